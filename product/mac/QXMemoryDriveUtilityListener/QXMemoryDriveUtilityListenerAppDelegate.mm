#import "QXMemoryDriveUtilityListenerAppDelegate.h"

#include "DODILogger.h"
#include "DODIMacros.h"
#include "ListenerChecks.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

static IONotificationPortRef gNotifyPort = nullptr;
static io_object_t gDeviceInjectedIter = 0;
// The descriptor the run loop watches: once the host drops, the port answers -1 for it.
static int gWatchedFd = -1;

static NSString* const kUtilityName = @"QXMemoryDriveUtility";
static NSString* const kUtilityBundle = @"QXMemoryDriveUtility.app";
static const NSTimeInterval kConnectInterval = 0.25;

#define LISTENER_LOG(level, ...)                                                                           \
    DODILogger::WriteLog(0, DODILogger::level, DODILogger::TARGET_UTILITY, nullptr, nullptr, 0, __VA_ARGS__)

void MediaDeviceInjected(void* refcon, io_service_t service)
{
    QXMemoryDriveUtilityListenerAppDelegate* delegate = (QXMemoryDriveUtilityListenerAppDelegate*)refcon;
    [delegate performSelector:@selector(addToBatch:) withObject:[NSNumber numberWithUnsignedLongLong:service]];
}

// A live process (not a zombie) whose parent is this process and whose program (or first
// argument) lies at or below `path`: the utility as the workspace or this listener started it.
static bool haveLiveChildAt(const std::string& path)
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    const pid_t self = ::getpid();
    const auto below = [&path](const std::string& p) {
        return p.compare(0, path.size(), path) == 0 && (p.size() == path.size() || p[path.size()] == '/');
    };
    bool found = false;
    while (dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end)
            continue;
        const std::string dir = std::string("/proc/") + e->d_name;
        std::ifstream statFile(dir + "/stat");
        std::string stat;
        std::getline(statFile, stat);
        const size_t close = stat.rfind(')');
        char state = 0;
        long ppid = 0;
        if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) != 2 ||
            ppid != self || state == 'Z')
            continue;
        std::ifstream cmdline(dir + "/cmdline");
        std::string argv0;
        std::getline(cmdline, argv0, '\0');
        char exe[PATH_MAX] = {};
        const ssize_t n = ::readlink((dir + "/exe").c_str(), exe, sizeof exe - 1);
        if (below(argv0) || (n > 0 && below(std::string(exe, n)))) {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

@interface QXMemoryDriveUtilityListenerAppDelegate (Private)
- (void)waitForHost;
- (void)hostGone;
- (void)drainPort;
- (void)addToBatch:(NSNumber*)service;
- (NSString*)utilityPath;
- (BOOL)utilityRuns;
@end

@implementation QXMemoryDriveUtilityListenerAppDelegate

- (id)init
{
    if ((self = [super init]))
        batch = [[NSMutableArray alloc] init];
    return self;
}

- (void)dealloc
{
    [batch release];
    [child release];
    [window release];
    [super dealloc];
}

- (NSWindow*)window
{
    return window;
}

- (void)setWindow:(NSWindow*)aWindow
{
    [aWindow retain];
    [window release];
    window = aWindow;
}

- (void)applicationDidFinishLaunching:(NSNotification*)notification
{
    (void)notification;
    [self initIOReg];
}

// Connects to the kernel host and arms the notification; when the host is not there, tries again
// on a timer until it is.
- (void)initIOReg
{
    const OSValueDictionary matching = IOServiceMatching("IOMedia");
    gNotifyPort = IONotificationPortCreate(kIOMasterPortDefault);
    if (!gNotifyPort) {
        [self waitForHost];
        return;
    }
    if (IOServiceAddMatchingNotification(gNotifyPort, kIOMatchedNotification, matching, MediaDeviceInjected, self,
                                         &gDeviceInjectedIter) != kIOReturnSuccess) {
        IONotificationPortDestroy(gNotifyPort);
        gNotifyPort = nullptr;
        [self waitForHost];
        return;
    }
    [connectTimer invalidate];
    connectTimer = nil;
    gWatchedFd = IONotificationPortGetFileDescriptor(gNotifyPort);
    [[NSRunLoop currentRunLoop] addEvent:(void*)(intptr_t)gWatchedFd
                                    type:ET_RDESC
                                 watcher:(id<RunLoopEvents>)self
                                 forMode:NSDefaultRunLoopMode];
    LISTENER_LOG(LOG_INFO, L"Watching for memory cards.\n");
    // The media objects present now come with the first dispatch.
    [self drainPort];
}

- (void)waitForHost
{
    if (connectTimer)
        return;
    connectTimer = [NSTimer scheduledTimerWithTimeInterval:kConnectInterval
                                                    target:self
                                                  selector:@selector(retryConnect:)
                                                  userInfo:nil
                                                   repeats:YES];
}

- (void)retryConnect:(NSTimer*)timer
{
    (void)timer;
    if (!gNotifyPort)
        [self initIOReg];
}

// The connection dropped (the host ended or restarted): forget the port and wait for the host.
- (void)hostGone
{
    [[NSRunLoop currentRunLoop] removeEvent:(void*)(intptr_t)gWatchedFd
                                       type:ET_RDESC
                                    forMode:NSDefaultRunLoopMode
                                        all:YES];
    gWatchedFd = -1;
    IONotificationPortDestroy(gNotifyPort);
    gNotifyPort = nullptr;
    gDeviceInjectedIter = 0;
    qxkernd_disconnect();
    LISTENER_LOG(LOG_WARNING, L"The kernel host went away; waiting for it.\n");
    [self waitForHost];
}

- (void)receivedEvent:(void*)data type:(RunLoopEventType)type extra:(void*)extra forMode:(NSString*)mode
{
    (void)data;
    (void)type;
    (void)extra;
    (void)mode;
    [self drainPort];
}

- (void)addToBatch:(NSNumber*)service
{
    [batch addObject:service];
}

- (void)drainPort
{
    if (!gNotifyPort)
        return;
    [batch removeAllObjects];
    const int delivered = IONotificationPortDispatch(gNotifyPort, 0);
    NSArray* services = [[batch copy] autorelease];
    [batch removeAllObjects];
    if ([services count])
        [self mediaDeviceInjected:services];
    if (delivered < 0)
        [self hostGone];
}

- (void)mediaDeviceInjected:(NSArray*)services
{
    for (NSUInteger i = 0; i < [services count]; ++i) {
        const io_service_t media = [[services objectAtIndex:i] unsignedLongLongValue];
        std::string className;
        if (IOObjectGetClass(media, &className) != kIOReturnSuccess || className != "IOMedia4QX")
            continue;
        const OSValue bsdName = IORegistryEntryCreateCFProperty(media, "BSD Name");
        io_registry_entry_t parent = 0, drive = 0;
        if (!bsdName.getString() ||
            IORegistryEntryGetParentEntry(media, kIOServicePlane, &parent) != kIOReturnSuccess || !parent ||
            IORegistryEntryGetParentEntry(parent, kIOServicePlane, &drive) != kIOReturnSuccess || !drive)
            continue;
        if (!QxListenerChecks::IsQXMemoryDevice(drive)) {
            LISTENER_LOG(LOG_INFO, L"Card %s ignored: not in a QX-T7 drive\n", bsdName.getString()->c_str());
            continue;
        }
        const bool attention = QxListenerChecks::NeedsAttention(drive);
        LISTENER_LOG(LOG_INFO, L"Card %s examined: %s\n", bsdName.getString()->c_str(),
                     attention ? "needs attention" : "nothing to do");
        if (attention)
            [self launchDestApp];
    }
}

// The program to start: the user default "UtilityPath" when set, else the utility's bundle in the
// folder that holds this listener's bundle.
- (NSString*)utilityPath
{
    NSString* configured = [[NSUserDefaults standardUserDefaults] stringForKey:@"UtilityPath"];
    if ([configured length])
        return configured;
    NSString* folder = [[[NSBundle mainBundle] bundlePath] stringByDeletingLastPathComponent];
    return [folder stringByAppendingPathComponent:kUtilityBundle];
}

- (BOOL)utilityRuns
{
    if (child && [child isRunning])
        return YES;
    NSString* path = [[self utilityPath] stringByResolvingSymlinksInPath];
    if (haveLiveChildAt([path fileSystemRepresentation]))
        return YES;
    NSArray* launched = [[[[NSWorkspace sharedWorkspace] launchedApplications] copy] autorelease];
    for (NSUInteger i = 0; i < [launched count]; ++i) {
        NSDictionary* app = [launched objectAtIndex:i];
        if (![[app objectForKey:@"NSApplicationName"] isEqualToString:kUtilityName])
            continue;
        NSNumber* pid = [app objectForKey:@"NSApplicationProcessIdentifier"];
        if (!pid || ::kill([pid intValue], 0) == 0 || errno == EPERM)
            return YES;
    }
    return NO;
}

- (void)launchDestApp
{
    if ([self utilityRuns])
        return;
    NSString* path = [self utilityPath];
    BOOL isFolder = NO;
    if (![[NSFileManager defaultManager] fileExistsAtPath:path isDirectory:&isFolder]) {
        LISTENER_LOG(LOG_ERROR, L"Cannot start %s: %s\n", [path UTF8String], "no such file");
        return;
    }
    if (isFolder && [[path pathExtension] isEqualToString:@"app"]) {
        if (![[NSWorkspace sharedWorkspace] launchApplication:path]) {
            LISTENER_LOG(LOG_ERROR, L"Cannot start %s: %s\n", [path UTF8String], "the workspace did not launch it");
            return;
        }
    } else {
        NSTask* task = [[NSTask alloc] init];
        [task setLaunchPath:path];
        [task setArguments:[NSArray array]];
        @try {
            [task launch];
        } @catch (NSException* e) {
            LISTENER_LOG(LOG_ERROR, L"Cannot start %s: %s\n", [path UTF8String], [[e reason] UTF8String]);
            [task release];
            return;
        }
        [child release];
        child = task;
    }
    LISTENER_LOG(LOG_INFO, L"Started %s\n", [path UTF8String]);
}

@end
