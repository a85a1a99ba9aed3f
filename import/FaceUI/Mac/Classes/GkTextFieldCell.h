/* GkTextFieldCell: a text field cell drawn in the theme's edit colours by its state, with hover,
   focus and read-only looks. The field whose cell last selected its text for editing looks
   focused until another kit control posts "NotificationForTextFieldChange". */
#ifndef GK_TEXT_FIELD_CELL_H
#define GK_TEXT_FIELD_CELL_H

#import <AppKit/NSTextFieldCell.h>

/* Cell states (getState). */
enum {
  GkFieldDisabled = 0,
  GkFieldHover = 1,
  GkFieldNormal = 2,
  GkFieldHighlighted = 3,
  GkFieldReadOnly = 4
};

#define GK_TEXT_FIELD_CELL_INTERFACE \
{ \
  int currentState; \
  BOOL m_bMouseHover; \
  BOOL _gkObserving; \
  NSColor *m_backgroundcolor; \
  NSColor *m_textcolor; \
  NSColor *m_bordercolor; \
  NSColor *m_shadowcolor; \
} \
+ (NSView *) focusedField; \
- (BOOL) mouseHover; \
- (void) setMouseHover: (BOOL)hover; \
- (NSColor *) Gk_backgroundColor; \
- (NSColor *) Gk_textColor; \
- (NSColor *) Gk_borderColor; \
- (NSColor *) Gk_shadowColor; \
- (void) Gk_setBackgroundColor: (NSColor *)color; \
- (void) Gk_setTextColor: (NSColor *)color; \
- (void) Gk_setBorderColor: (NSColor *)color; \
- (void) Gk_setShadowColor: (NSColor *)color; \
- (int) getState; \
- (BOOL) isFocused; \
- (void) mouseEntered: (NSEvent *)event; \
- (void) mouseExited: (NSEvent *)event; \
- (void) changeTextFieldStatus: (NSNotification *)notification;

@interface GkTextFieldCell : NSTextFieldCell
GK_TEXT_FIELD_CELL_INTERFACE
@end

#endif
