/* The main interface, built in code: the menu, the main window with its three tabs and the device
   list, the application delegate and the device model with their outlets set; then each object
   gets awakeFromNib. Answers the application delegate. */
#import <AppKit/AppKit.h>

@class QXMemoryDriveUtilityAppDelegate;

#ifdef __cplusplus
extern "C" {
#endif
QXMemoryDriveUtilityAppDelegate *QXBuildMainMenu(void);
#ifdef __cplusplus
}
#endif
