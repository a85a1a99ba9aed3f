/* GkPopUpButtonCell: draws the selected item over the combo-box artwork of size "H24". */
#ifndef GK_POP_UP_BUTTON_CELL_H
#define GK_POP_UP_BUTTON_CELL_H

#import <AppKit/NSPopUpButtonCell.h>

/* Pairs a stored hover flag, with its setter and mouse enter and exit handlers, with separate
   drawing methods for the image and the text, and a helper that cuts a string to a width. */
@interface GkPopUpButtonCell : NSPopUpButtonCell
{
  BOOL _isHover;
}
- (void) setHover: (BOOL)hover;
- (void) mouseEntered: (NSEvent *)event;
- (void) mouseExited: (NSEvent *)event;
- (void) drawImage: (NSImage *)image inRect: (NSRect)frame inView: (NSView *)view;
- (void) drawText: (NSString *)text inRect: (NSRect)frame inView: (NSView *)view;
- (NSString *) stringTruncatedToWidth: (NSString *)string toWidth: (CGFloat)width
                       withAttributes: (NSDictionary *)attributes;
@end

#endif
