/* The desktop utility. */
#import <AppKit/AppKit.h>
#import "GkEventWake.h"

#import "MainMenuBuilder.h"
#import "QXMemoryDriveUtilityAppDelegate.h"
#import "subApp.h"

#include "UtilityLog.h"

#include <stdio.h>
#include <string.h>

static void usage(void)
{
  printf("Usage: QXMemoryDriveUtility [/M]\n"
         "The desktop utility of the QX-T7 drives of the kernel host (qxkernd): lists the drives and\n"
         "their memory cards and runs their operations. /M, the only argument, shows the\n"
         "maintenance settings.\n");
}

int main(int argc, const char *argv[])
{
  for (int i = 1; i < argc; ++i)
    {
      if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0)
        {
          usage();
          return 0;
        }
    }
  mainteMode = (argc == 2 && strcmp(argv[1], "/M") == 0) ? 0 : 1;
  QXUtilityLogStart();
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  [subApp sharedApplication];
  GkInstallEventWake();
  [NSApp setDelegate: QXBuildMainMenu()];
  [pool release];
  return NSApplicationMain(argc, argv);
}
