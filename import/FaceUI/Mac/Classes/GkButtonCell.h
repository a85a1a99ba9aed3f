/* GkButtonCell: push buttons in four styles and four sizes, check boxes and radio buttons drawn
   from the theme's images, with an optional icon, focus and pressed rectangles and the theme's
   title attributes. It keeps the type given to setButtonType: (GNUstep cannot answer it). */
#ifndef GK_BUTTON_CELL_H
#define GK_BUTTON_CELL_H

#import "GkBaseButtonCell.h"

enum {
  GkSwitchButtonType = 3,   /* check box */
  GkRadioButtonType = 4,
  GkUnknownButtonType = 7   /* momentary push-in: a type the cell cannot learn */
};

@interface GkButtonCell : GkBaseButtonCell
{
  int style;
  int size;
  BOOL _hover;
  BOOL _iconFlag;
  BOOL customIconFlag;
  BOOL iconResizable;
  NSImage *_iconImage;
  NSImage *hoverImage;
  NSRect _imageRect;
  BOOL flipped;
  NSInteger _gkButtonType;
}
+ (NSDictionary *) unflippedCheckBoxImageDictionary;
- (int) style;
- (void) setStyle: (int)aStyle;
- (int) size;
- (void) setSize: (int)aSize;
- (NSImage *) hoverImage;
- (void) setHoverImage: (NSImage *)image;
- (BOOL) isFlipped;
- (void) setFlipped: (BOOL)flag;
- (BOOL) customIconFlag;
- (void) setCustomIconFlag: (BOOL)flag;
- (BOOL) iconResizable;
- (void) setIconResizable: (BOOL)flag;
- (NSImage *) _iconImage;
- (void) _setIcon: (NSImage *)icon;
- (void) _removeIcon;
- (NSInteger) buttonType;
- (unsigned) cellStatus;
- (NSPoint) calculateTitlePoint: (NSString *)title position: (NSCellImagePosition)position;
- (NSRect) calculateIconRect: (NSImage *)icon position: (NSCellImagePosition)position andSizeType: (int)aSize;
- (NSSize) adjustIconSize: (NSImage *)icon bySize: (NSSize)available;
/* Where the icon was last drawn. */
- (NSRect) iconRect;
@end

#endif
