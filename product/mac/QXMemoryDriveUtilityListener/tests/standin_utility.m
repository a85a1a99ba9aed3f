// A stand-in desktop utility for the listener's tests: appends "start PID" to the file named by
// LISTENER_TEST_RECORD when it starts, and quits when the file RECORD.quit appears.
#import <AppKit/AppKit.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

@interface StandIn : NSObject {
    NSString* quitFile;
}
@end

@implementation StandIn
- (void)applicationDidFinishLaunching:(NSNotification*)notification
{
    (void)notification;
    const char* record = getenv("LISTENER_TEST_RECORD");
    if (!record)
        return;
    FILE* f = fopen(record, "a");
    if (f) {
        fprintf(f, "start %d\n", (int)getpid());
        fclose(f);
    }
    quitFile = [[NSString alloc] initWithFormat:@"%s.quit", record];
    [NSTimer scheduledTimerWithTimeInterval:0.05 target:self selector:@selector(check:) userInfo:nil repeats:YES];
}

- (void)check:(NSTimer*)timer
{
    (void)timer;
    if ([[NSFileManager defaultManager] fileExistsAtPath:quitFile])
        [NSApp terminate:nil];
}
@end

int main(int argc, const char* argv[])
{
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    [[NSApplication sharedApplication] setDelegate:[[StandIn alloc] init]];
    [pool release];
    return NSApplicationMain(argc, argv);
}
