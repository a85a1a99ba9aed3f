/* The card pane: the selected card row's texts, the card picture (image view 101) and its status
   images. */
#import <AppKit/AppKit.h>

@interface MediaInformationViewController : NSViewController
{
  NSImageView *iconImage;
  NSImageView *iiconImage;
}
@property (retain) NSImageView *iconImage;
@property (retain) NSImageView *iiconImage;

- (id) initWithFrame: (NSRect)frame;
- (void) showNode: (id)row;
/* 0 none, 1 caution, 2 error (alarm image); 3 caution, others none (second image). */
- (void) setIconImages: (NSInteger)code;
/* The card picture by the card's model text: its last two characters "15" orange, "25" blue,
   anything else black; a shorter text leaves it. */
- (void) setCardPictureFor: (NSString *)mediaCapacity;
@end
