/* The firmware update's confirmation sheet: the installed version and the image's, OK and
   Cancel (tag 101). OK copies the target (the current drive's serial number, and its card's BSD
   name for a card) on the main thread and runs the progress sheet; its end is told in an alert
   and the device list is rebuilt. */
#import <AppKit/AppKit.h>

@class GkTextField;
@class UpdateProcessWindowController;

@interface UpdateDeviceWindowContr : NSWindowController
{
  UpdateProcessWindowController *processWindowController;
  GkTextField *m_currentVer;
  GkTextField *m_newVer;
  BOOL isDriver;
  BOOL updateResult;
  BOOL updateNotiTypeIsD;
  NSString *currentVerText;
  NSString *newVerText;
  NSString *updateTitle;
}
@property (retain) GkTextField *m_currentVer;
@property (retain) GkTextField *m_newVer;
@property (copy) NSString *currentVerText;
@property (copy) NSString *newVerText;
@property (copy) NSString *updateTitle;
- (BOOL) isDriver;
- (void) setIsDriver: (BOOL)driver;
- (BOOL) updateNotiTypeIsD;
- (void) setUpdateNotiTypeIsD: (BOOL)driver;
- (BOOL) updateResult;
- (UpdateProcessWindowController *) processWindowController;
- (void) awakeFromNib;
- (void) okBtnOnClick: (id)sender;
- (void) cancelBtnOnClick: (id)sender;
- (void) sheetDidEnd: (NSWindow *)sheet returnCode: (NSInteger)code contextInfo: (void *)context;
- (void) updateOperatorDidEnd: (NSNotification *)notification;
- (void) sheetProgressDidEnd: (NSWindow *)sheet returnCode: (NSInteger)code contextInfo: (void *)context;
@end
