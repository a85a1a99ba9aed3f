/* The device model: the drive rows of the device list, kept from the device watch's
   notifications, and the list's data source (drives sorted by serial number, a drive's card row
   under it). */
#import <AppKit/AppKit.h>

@class DriveInformationViewController;
@class MediaInformationViewController;
@class Node;
@class ZNBOutlineView;

@interface Data_Delegate : NSObject
{
  NSMutableArray *deviceArray;
  ZNBOutlineView *mSourceListView;
  NSView *m_layoutView;
  DriveInformationViewController *driveInformationViewController;
  MediaInformationViewController *mediaInformationViewController;
  NSNumber *driveButtonEnabled;
  NSNumber *mediaButtonEnabled;
  BOOL isNomalUpdate;
  NSArray *m_rows;               /* deviceArray sorted by serial number, as shown */
  NSMutableDictionary *m_cards;  /* drive row -> its card row, made once per listing */
  NSMutableSet *m_detailReads;   /* "BSD name, card serial" of the cards read in detail now (main thread) */
}
@property (retain) NSMutableArray *deviceArray;
@property (retain) ZNBOutlineView *mSourceListView;
@property (retain) NSView *m_layoutView;
@property (retain) DriveInformationViewController *driveInformationViewController;
@property (retain) MediaInformationViewController *mediaInformationViewController;
@property (retain) NSNumber *driveButtonEnabled;
@property (retain) NSNumber *mediaButtonEnabled;

- (void) awakeFromNib;
- (void) didDriverInjectNotication: (NSNotification *)notification;
- (void) didDriverEjectNotication: (NSNotification *)notification;
- (void) didMediaInjectNotication: (NSNotification *)notification;
- (void) didMediaEjectNotication: (NSNotification *)notification;
- (void) didUpdateNotication: (NSNotification *)notification;
- (void) addMediaToTree: (NSString *)bsdName;
- (void) getLastErrorCalled;
/* The eject action: the drive pane ejects handleDriver's card. */
- (void) unlockMedia: (id)sender;
/* Reads the rows again, keeping the selection. */
- (void) updateControllerView;
/* The drive pane's maintenance apply (button 306). */
- (void) mainteModeSet: (id)sender;
- (void) updateGuiInfo;
- (void) setTreeControllerContent;
- (id) selectedObject;
- (BOOL) isDevExist: (Node *)node;
/* The pane of the selected row: the card pane for a card row, else the drive pane. */
- (void) outlineViewSelectionDidChange: (NSNotification *)notification;
@end
