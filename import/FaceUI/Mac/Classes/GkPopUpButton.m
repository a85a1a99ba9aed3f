#import "GkPopUpButton.h"
#import "GkControlSupport.h"
#import "GkPopUpButtonCell.h"
#import "GkToolTip.h"

#import <AppKit/AppKit.h>

@implementation GkPopUpButton

+ (Class) cellClass
{
  return [GkPopUpButtonCell class];
}

- (void) dealloc
{
  GkUntrack(self, &_cellTrackingTag);
  [_toolTip release];
  [super dealloc];
}

- (void) retrackCell
{
  [[self cell] setControlView: self];
  GkRetrack(self, &_cellTrackingTag, [self bounds], [self cell]);
}

- (void) viewDidMoveToWindow
{
  [super viewDidMoveToWindow];
  [self retrackCell];
}

- (void) setFrameSize: (NSSize)size
{
  [super setFrameSize: size];
  [self retrackCell];
}

- (void) setFrameOrigin: (NSPoint)origin
{
  [super setFrameOrigin: origin];
  [self retrackCell];
}

- (void) setCell: (NSCell *)cell
{
  GkUntrack(self, &_cellTrackingTag);
  [super setCell: cell];
  [self retrackCell];
}

- (NSString *) toolTip
{
  return _toolTip;
}

- (void) setToolTip: (NSString *)toolTip
{
  [toolTip retain];
  [_toolTip release];
  _toolTip = toolTip;
}

- (void) mouseDown: (NSEvent *)event
{
  [GkToolTip hideToolTipInstant];
  GkPostFocusNotifications(GkTextFieldChangeNotification, GkTextViewChangeNotification, nil);
  [super mouseDown: event];
}

@end
