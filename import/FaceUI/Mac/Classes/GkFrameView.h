/* GkFrameView: the whole area of a kit window: a 27-point title bar drawn from bitmaps with the
   title, an icon and the close, minimise and zoom buttons, a resize grip, and the application's
   content view below the title bar. Moves and resizes its window from mouse drags. */
#ifndef GK_FRAME_VIEW_H
#define GK_FRAME_VIEW_H

#import <AppKit/AppKit.h>

@class GkSysButton;

extern const CGFloat GkTitleBarHeight;   /* 27 */
extern const CGFloat GkButtonStripWidth; /* 68: the buttons and the title's left limit */

#ifdef __cplusplus
extern "C" {
#endif
/* The frame a drag from start by (dx, dy) gives (op 0 move, 1 resize; zero rectangle when
   nothing moves). Screens as NSValue rectangles, the first the main screen; the resize keeps
   the window within minSize (at least 68 x 45) and maxSize. */
NSRect GkDragFrame(int op, NSRect start, CGFloat dx, CGFloat dy, BOOL resizable, NSSize minSize,
                   NSSize maxSize, NSArray *visibleFrames, NSArray *fullFrames);
/* The screens' visible and full frames as NSValue rectangles, the main screen first. */
NSArray *GkScreenVisibleFrames(void);
NSArray *GkScreenFullFrames(void);
#ifdef __cplusplus
}
#endif

@interface GkFrameView : NSView
{
  GkSysButton *m_closeBtn, *m_minBtn, *m_maxBtn;
  NSImage *m_icon;
  unsigned m_nDisableFlag;
  NSRect m_rcInitialWindow;
  NSPoint m_ptInitialLocation;
  int m_eDragOperation;
  NSImage *m_imgTitlebar_l, *m_imgTitlebar_c, *m_imgTitlebar_r, *m_imgResize;
  NSDictionary *m_titleAttr;
  NSTrackingRectTag m_TrackingTag;
  NSView *m_contentView;
  NSView *m_gripView;   /* the resize grip, above the content view */
  unsigned m_windowStyleMask;
  NSColor *m_colorBackground;
  BOOL m_isEditing;
  BOOL m_isActive;
}
- (id) initWithFrame: (NSRect)frame styleMask: (unsigned)styleMask;
- (void) initWindowStyleMask: (unsigned)styleMask;
- (unsigned) styleMask;
- (void) activeFrame: (BOOL)active;
- (BOOL) isActive;
- (void) setButtonImage: (int)type status: (unsigned)status;
- (void) setButtonAlternateImage: (int)type;
- (void) setEnabled: (BOOL)flag standardButton: (int)button;
- (BOOL) isEnabledButton: (int)button;
/* The close (0), minimise (1) or zoom (2) button; nil when not made. */
- (NSButton *) standardButton: (int)button;
- (void) setEditing: (BOOL)editing;
- (void) onClose: (id)sender;
- (void) onMin: (id)sender;
- (void) onMax: (id)sender;
- (NSView *) contentView;
- (void) setContentView: (NSView *)view;
- (NSImage *) icon;
- (void) setIcon: (NSImage *)icon;
- (NSColor *) backgroundColor;
- (void) setBackgroundColor: (NSColor *)color;
- (void) setNeedsDisplayTitle;
- (NSRect) titleBarRect;
- (NSRect) contentAreaRect;
- (NSRect) resizeRect;
/* The title as drawn (line breaks removed) and the rectangle it is drawn in. */
- (NSString *) drawnTitle;
- (NSRect) titleRect;
- (NSDictionary *) titleAttributes;
/* -1 outside, 0 title bar, 1 grip, 2 elsewhere (point in window coordinates). */
- (int) hitFrame: (NSPoint)point;
- (BOOL) isDragging;
- (int) dragOperation;
- (NSRect) mouseDraggedEx: (NSEvent *)event;
/* The frame for the mouse at screenPoint, from the state of the last mouse-down. */
- (NSRect) frameForMouseAt: (NSPoint)screenPoint visibleFrames: (NSArray *)visible fullFrames: (NSArray *)full;
- (void) uninitButtonTracker;
@end

#endif
