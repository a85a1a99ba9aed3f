#import "GkButton.h"
#import "GkButtonCell.h"
#import "GkControlSupport.h"
#import "GkEventWake.h"
#import "GkToolTip.h"

#import <AppKit/AppKit.h>

@interface GkButton (Private)
- (BOOL) isSwitchOrRadio;
@end

@implementation GkButton

+ (Class) cellClass
{
  return [GkButtonCell class];
}

- (void) setUpAsPushButton
{
  GkButtonCell *cell = [[GkButtonCell alloc] init];

  [self setCell: cell];
  [cell release];
  [self setBordered: NO];
  [self setButtonType: NSMomentaryLightButton];
  [self setStyle: 0];
  [self setSize: 0];
}

- (id) init
{
  return [self initWithFrame: NSMakeRect(0, 0, 80, 26)];
}

- (id) initWithFrame: (NSRect)frame
{
  if ((self = [super initWithFrame: frame]) != nil)
    {
      [self setUpAsPushButton];
    }
  return self;
}

- (id) initWithCoder: (NSCoder *)coder
{
  if ((self = [super initWithCoder: coder]) != nil)
    {
      if (![[self cell] isKindOfClass: [GkButtonCell class]])
        {
          GkButtonCell *cell = [[GkButtonCell alloc] init];

          [self setCell: cell];
          [cell release];
        }
      [self setBordered: NO];
      if ([self isSwitchOrRadio])
        {
          [self adjustFrameSize];
        }
      else
        {
          [self setStyle: 0];
          [self setSize: 0];
        }
    }
  return self;
}

- (void) dealloc
{
  GkUntrack(self, &_cellTrackingTag);
  [_toolTip release];
  [super dealloc];
}

- (BOOL) isSwitchOrRadio
{
  NSInteger type = [(GkButtonCell *)[self cell] buttonType];

  return type == GkSwitchButtonType || type == GkRadioButtonType;
}

#define GK_TRACKING_TAG _cellTrackingTag
#define GK_TOOL_TIP _toolTip
#include "GkCellTracking.inc"

- (void) setStyle: (int)style
{
  if ([self isSwitchOrRadio])
    {
      return;
    }
  [(GkButtonCell *)[self cell] setStyle: style];
  [self setNeedsDisplay: YES];
}

- (void) setSize: (int)size
{
  NSRect frame = [self frame];
  static const CGFloat heights[] = {26, 38, 52};

  if ([self isSwitchOrRadio])
    {
      return;
    }
  if (size >= 0 && size < 3)
    {
      CGFloat h = heights[size];

      frame.origin.y += (NSHeight(frame) - h) / 2;
      frame.size.height = h;
      [self setFrame: frame];
    }
  [(GkButtonCell *)[self cell] setSize: size];
  [self setNeedsDisplay: YES];
}

- (void) adjustFrameSize
{
  NSAttributedString *title;
  NSRect frame = [self frame];

  if (![self isSwitchOrRadio])
    {
      return;
    }
  title = [self attributedTitle];
  if ([title length] > 0)
    {
      NSSize s = [[title string] sizeWithAttributes: [title attributesAtIndex: 0 effectiveRange: NULL]];

      frame.size = NSMakeSize(s.width + 28, MAX(s.height, 18));
    }
  else
    {
      frame.size = NSMakeSize(30, 18);
    }
  [self setFrameSize: frame.size];
}

- (void) setTitle: (NSString *)title
{
  [super setTitle: title];
  [self adjustFrameSize];
}

- (void) setIcon: (NSImage *)icon
{
  [(GkButtonCell *)[self cell] _setIcon: icon];
}

- (void) removeIcon
{
  [(GkButtonCell *)[self cell] _removeIcon];
}

- (NSImage *) iconImage
{
  return [(GkButtonCell *)[self cell] _iconImage];
}

- (void) mouseDown: (NSEvent *)event
{
  [GkToolTip hideToolTipInstant];
  GkPostFocusNotifications(GkTextFieldChangeNotification, GkTextViewChangeNotification, nil);
  /* GNUstep's cell tracks the click until its mouse-up with no time-out: see that a quick
     click's release is there. */
  GkEnsureMouseUp(event);
  [super mouseDown: event];
}

@end
