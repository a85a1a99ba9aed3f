// The listener: with a display, an application without windows under NSApplicationMain; without
// one, the same delegate on the main run loop, never touching a display server.
#import <AppKit/AppKit.h>

#import "QXMemoryDriveUtilityListenerAppDelegate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static void usage()
{
    std::printf("Usage: QXMemoryDriveUtilityListener [-UtilityPath PATH]\n"
                "Watches the QX-T7 drives of the kernel host (qxkernd) and starts the desktop utility\n"
                "when an inserted card needs attention: the program named by the default UtilityPath,\n"
                "else QXMemoryDriveUtility.app beside this bundle. Runs without a display when DISPLAY\n"
                "is unset. Runs until killed.\n");
}

int main(int argc, const char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage();
            return 0;
        }
    }
    const char* display = std::getenv("DISPLAY");
    if (display && *display) {
        NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
        // No application icon: the listener shows nothing.
        [[NSUserDefaults standardUserDefaults]
            registerDefaults:[NSDictionary dictionaryWithObject:@"YES" forKey:@"GSSuppressAppIcon"]];
        [[NSApplication sharedApplication] setDelegate:[[QXMemoryDriveUtilityListenerAppDelegate alloc] init]];
        [pool release];
        return NSApplicationMain(argc, argv);
    }
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    [[NSProcessInfo processInfo] setProcessName:@"QXMemoryDriveUtilityListener"];
    QXMemoryDriveUtilityListenerAppDelegate* delegate = [[QXMemoryDriveUtilityListenerAppDelegate alloc] init];
    [delegate initIOReg];
    [pool release];
    for (;;) {
        NSAutoreleasePool* loopPool = [[NSAutoreleasePool alloc] init];
        [[NSRunLoop currentRunLoop] runMode:NSDefaultRunLoopMode beforeDate:[NSDate distantFuture]];
        [loopPool release];
    }
}
