/* The software write-protect sheet: a check box (checked: protect on) with OK and Cancel. OK
   sends the change to the selected drive's card; a refused change is told by an alert, and the
   card row is refreshed either way. */
#import <AppKit/AppKit.h>

@class GkButton;

@interface BurnSettingWindowController : NSWindowController
{
  GkButton *checkButton;
}
@property (retain) GkButton *checkButton;
- (void) awakeFromNib;
- (void) okBtnOnClick: (id)sender;
- (void) cancelBtnOnClick: (id)sender;
- (void) sheetBurnSettingDidEnd: (NSWindow *)sheet returnCode: (NSInteger)code contextInfo: (void *)context;
@end
