/* The firmware update's progress sheet: a bar and a percentage polled every 0.02 s from
   `completedPercent`, while `updateOperator` downloads the image on `queue`. The worker updates
   only the target copied on the main thread at confirmation (`setTargetSerial:bsdName:`). Its
   end is posted as "NOTICE_UPDATE_END" ("UPDATE_RESULT", "DEVICE_TYPE"). */
#import <AppKit/AppKit.h>

@class GkProgressIndicator;
@class GkTextField;

@interface UpdateProcessWindowController : NSWindowController
{
  NSOperationQueue *queue;
  /* Shared with the worker through atomic loads and stores: the result and m_finished are
     stored before the final 100, and read only after m_finished. */
  int completedPercent;
  int updateResult;
  int m_finished;
  GkProgressIndicator *progressIndicator;
  NSTimer *timer;
  GkTextField *percent;
  BOOL isDriver;
  NSString *updateProgressWindowText;
  NSTextField *m_text;
  NSString *m_serial;    /* the drive's serial number, copied at confirmation */
  NSString *m_bsdName;   /* the card's BSD name, copied at confirmation (card update) */
  BOOL m_posted;         /* "NOTICE_UPDATE_END" has been posted */
}
@property (retain) GkProgressIndicator *progressIndicator;
@property (retain) NSOperationQueue *queue;
@property (retain) NSTimer *timer;
@property (retain) GkTextField *percent;
@property (copy) NSString *updateProgressWindowText;
- (BOOL) isDriver;
- (void) setIsDriver: (BOOL)driver;
- (int) completedPercent;
- (void) setCompletedPercent: (int)value;
- (void) setTargetSerial: (NSString *)serial bsdName: (NSString *)bsdName;
- (void) awakeFromNib;
/* Starts the poll (default and modal-panel modes) and the worker; once, after the sheet is up. */
- (void) operateA;
- (void) updatePer: (int)value;
- (void) testCompletedPercent;
- (void) updateOperator;
/* Stops the poll; once the progress sheet has ended. */
- (void) stopPolling;
@end

#ifdef __cplusplus
extern "C" {
#endif
/* The drive library's progress function: forwards to the running update's controller. */
void updateCallBack(int value);
#ifdef __cplusplus
}
#endif
