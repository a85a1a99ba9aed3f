/* GkTextView: a text view in the theme's edit colours with hover and focus looks; resigning the
   focus clears its selection. */
#ifndef GK_TEXT_VIEW_H
#define GK_TEXT_VIEW_H

#import <AppKit/NSTextView.h>

@interface GkTextView : NSTextView
{
  NSTrackingRectTag m_TrackingArea;
  int currentState;
  BOOL m_bMouseHover;
  BOOL keyDownFlag;
  BOOL _gkObserving;
  NSColor *m_backgroundcolor;
  NSColor *m_textcolor;
  NSColor *m_bordercolor;
  NSColor *m_shadowcolor;
}
- (BOOL) mouseHover;
- (void) setMouseHover: (BOOL)hover;
/* The view shows the focus look. */
- (BOOL) keyDownFlag;
- (NSColor *) Gk_backgroundColor;
- (NSColor *) Gk_textColor;
- (NSColor *) Gk_borderColor;
- (NSColor *) Gk_shadowColor;
- (void) Gk_setBackgroundColor: (NSColor *)color;
- (void) Gk_setTextColor: (NSColor *)color;
- (void) Gk_setBorderColor: (NSColor *)color;
- (void) Gk_setShadowColor: (NSColor *)color;
- (void) changeTextViewStatus: (NSNotification *)notification;
- (void) updateTrackingAreas;
@end

#endif
