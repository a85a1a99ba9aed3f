/* The kit's plain backgrounds and panes: the dark body of a dialog, bevelled panes and panels, a
   status line, views filled with the list background and a flipped plain view. */
#ifndef GK_PANES_H
#define GK_PANES_H

#import <AppKit/AppKit.h>

@class GkProgressIndicator;

/* Fills with the list background colour. */
@interface GkView : NSView
@end

@interface GkClipView : NSClipView
@end

@interface GkFlipView : NSView
@end

/* A dialog's body: black with a bevelled 4-point grey border. */
@interface GkOuterFrameView : GkView
- (CGFloat) panePaddingX;
- (CGFloat) panePaddingY;
@end

@interface GkPaneView : NSView
@end

/* A bevelled panel that shows its tool tip (the kit's) while the mouse is over it. */
@interface GkPanel : NSView
{
  NSString *_toolTip;
  NSTrackingRectTag m_TrackingArea;
}
- (void) setToolTip: (NSString *)toolTip;
- (NSString *) toolTip;
- (void) updateTrackingAreas;
@end

/* A status line: text at the left, an image and a spinner at the right. */
@interface GkStatusView : NSView
{
  NSImage *m_Image;
  NSString *m_strInfo;
  NSDictionary *m_attrInfo;
  GkProgressIndicator *m_spiningProgress;
}
- (void) setImage: (NSImage *)image;
- (NSImage *) image;
- (void) setString: (NSString *)string;
- (NSString *) string;
- (GkProgressIndicator *) spinProgress;
- (void) startSpinAnimation;
- (void) stopSpinAnimation;
@end

#endif
