/* The card pane: the selected card row's texts. */
#import <AppKit/AppKit.h>

@interface MediaInformationViewController : NSViewController
- (id) initWithFrame: (NSRect)frame;
- (void) showNode: (id)row;
@end
