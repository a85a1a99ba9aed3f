// The listener's application delegate: watches for card media objects of the QX-T7 driver and
// starts the desktop utility when an inserted card needs the user's attention.
#import <AppKit/AppKit.h>

#include "IOKitUser.h"

@interface QXMemoryDriveUtilityListenerAppDelegate : NSObject {
    NSWindow* window;
    NSMutableArray* batch;  // media objects of the dispatch under way
    NSTimer* connectTimer;  // while the kernel host cannot be reached
    NSTask* child;          // the last plain program started
}
- (NSWindow*)window;
- (void)setWindow:(NSWindow*)aWindow;
- (void)initIOReg;
// One batch of new media objects (NSNumber registry ids).
- (void)mediaDeviceInjected:(NSArray*)services;
- (void)launchDestApp;
@end

// The matching callback: one media object at a time, gathered into the dispatch's batch.
void MediaDeviceInjected(void* refcon, io_service_t service);
