/* The format's progress window: a spinner whose frames advance from a main-thread timer while a
   detached worker formats the card named at its start with `volumeLetter`. The end (`closeGUI`,
   on the main thread) stops the window's modal run and posts "NOTICE_REMOVE_OR_FORMAT_END"
   ("formatResultIsError"). */
#import <AppKit/AppKit.h>

@class CustomSpinIndication;
@class GkTextField;

@interface AllRemoveOrFormatProcessWinCnt : NSWindowController
{
  NSOperationQueue *queue;
  NSString *processType;
  NSString *processingTip;
  int completedPercent;   /* atomic: 100 once the worker has stored isError */
  CustomSpinIndication *progressIndicator2;
  NSTimer *timer2;
  GkTextField *percent;
  NSString *volumeLetter;
  NSNumber *isError;
  NSImageView *spinImage;
  int isLoop;
  int m_frame;
  NSString *m_bsdName;   /* the card and drive to format, copied on the main thread */
  NSString *m_serial;
}
@property (retain) NSOperationQueue *queue;
@property (copy) NSString *processType;
@property (copy) NSString *processingTip;
@property (retain) CustomSpinIndication *progressIndicator2;
@property (retain) NSTimer *timer2;
@property (retain) GkTextField *percent;
@property (copy) NSString *volumeLetter;
@property (retain) NSImageView *spinImage;
- (int) completedPercent;
- (NSNumber *) isError;
/* The card's BSD name and its drive's serial number; before the window loads. */
- (void) setTargetBsdName: (NSString *)bsdName serial: (NSString *)serial;
- (void) awakeFromNib;
/* One spinner frame, "spin_1.png" to "spin_8.png". */
- (void) showLoadingImage;
- (int) loadingFrame;
- (void) backgroundOperation;
- (void) formatOperator;
- (void) closeGUI;
@end
