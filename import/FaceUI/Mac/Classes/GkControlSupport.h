/* What the kit's controls share: the theme's libraries, the control status of a hovered cell,
   truncation with "...", the user's first language, tracking rectangles owned by cells. */
#ifndef GK_CONTROL_SUPPORT_H
#define GK_CONTROL_SUPPORT_H

#import <AppKit/AppKit.h>

@class GkImageLib, GkColorLib, GkFontLib;

/* The hover flag of a kit cell: buttons answer setHover:, text fields setMouseHover:. */
@protocol GkHoverLook <NSObject>
@optional
- (void) setHover: (BOOL)hover;
- (void) setMouseHover: (BOOL)hover;
@end

#ifdef __cplusplus
extern "C" {
#endif

GkImageLib *GkImages(void);
GkColorLib *GkColors(void);
GkFontLib *GkFonts(void);

/* 0 disabled, 2 highlighted, 1 hovered (flag set and the mouse in the cell's frame), else 3. */
unsigned GkHoverStatus(NSCell *cell, BOOL hover, NSRect cellFrame, NSView *controlView);

/* The string cut at its end to fit width with "..." appended; unchanged when it fits, empty when
   not even "..." fits. Cuts whole composed characters (never inside a surrogate pair). */
NSString *GkTruncateString(NSString *string, CGFloat width, NSDictionary *attributes);

/* The first of the user's preferred languages is Japanese or Chinese. */
BOOL GkPreferredLanguageIsCJK(void);

/* Replaces *tag (0: none) by a tracking rectangle over rect of view, owned by owner. */
void GkRetrack(NSView *view, NSTrackingRectTag *tag, NSRect rect, id owner);
void GkUntrack(NSView *view, NSTrackingRectTag *tag);

/* The focus notifications of the kit's text controls. */
extern NSString *const GkTextFieldChangeNotification;        /* "NotificationForTextFieldChange" */
extern NSString *const GkSecureTextFieldChangeNotification;  /* "NotificationForSecureTextFieldChange" */
extern NSString *const GkTextViewChangeNotification;         /* "NotificationForTextViewChange" */
void GkPostFocusNotifications(NSString *first, NSString *second, id object);

#ifdef __cplusplus
}
#endif

#endif
