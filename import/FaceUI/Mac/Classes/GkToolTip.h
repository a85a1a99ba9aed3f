/* GkToolTip: the kit's own tool tip, one per process: shown near the mouse after a delay (short
   when another tip was hidden moments ago), kept up for at most ten seconds, faded out. */
#ifndef GK_TOOL_TIP_H
#define GK_TOOL_TIP_H

#import <Foundation/Foundation.h>
#import <AppKit/NSWindow.h>

@class GkToolTipField;

extern const float TOOLTIP_DELAY;              /* 2 s before the first tip */
extern const float TOOLTIP_INSTANT_DELAY;      /* 0.2 s when one was hidden moments ago */
extern const float TOOLTIP_MAINTAIN_INTERVAL;  /* 2 s: how long "moments ago" lasts */
extern const float TOOLTIP_HIDING_DELAY;       /* 10 s on screen at most */
extern const float TOOLTIP_HIDING_INTERVAL;    /* 0.05 s fade step */
extern const float TOOLTIP_HIDING_DURATION;    /* 0.6 s fade */
extern const float TOOLTIP_CURSOR_OFFSET_X;    /* 0 */
extern const float TOOLTIP_CURSOR_OFFSET_Y;    /* -20: below the cursor */
extern const float TOOLTIP_EXTEND_X;           /* 5 */
extern const float TOOLTIP_EXTEND_Y;           /* 2 */

/* Above GNUstep's modal panels (100), as the system's tips are above the system's panels. */
extern const NSInteger GkToolTipDefaultLevel;

@interface GkToolTip : NSObject
{
  NSWindow *window;
  GkToolTipField *textField;
  NSDictionary *textAttributes;
  NSString *string;
  NSTimer *timer;
  double hidingTimeLeft;
  BOOL initialized;
  double lastHidingTime;
  double lastStartTime;
  NSInteger windowLevel;
}
+ (void) showToolTip: (NSString *)aString;
+ (void) hideToolTip;
+ (void) hideToolTipInstant;
+ (void) setWindowLevel: (NSInteger)level;
/* The process's tip, nil before the first show or level change. */
+ (GkToolTip *) sharedToolTip;

- (void) showToolTip: (NSString *)aString;
- (void) hideToolTip: (BOOL)instantly;
- (void) displayToolTip;
- (void) hideToolTipOfTimer;
- (void) displayHidingToolTip;
- (void) killTimer;
- (void) initWindow;
- (NSPoint) adjustPoint: (NSPoint)point withSize: (NSSize)size;
- (void) setWindowLevel: (NSInteger)level;
- (NSString *) string;
- (void) setString: (NSString *)aString;
- (void) windowDidResignKey: (NSNotification *)notification;
- (NSWindow *) window;
@end

#endif
