#import "GkSlider.h"
#import "GkColorLib.h"
#import "GkControlSupport.h"
#import "GkEventWake.h"
#import "GkSliderCell.h"
#import "GkToolTip.h"

#import <AppKit/AppKit.h>

@implementation GkSlider

+ (Class) cellClass
{
  return [GkSliderCell class];
}

- (id) initWithCoder: (NSCoder *)coder
{
  if ((self = [super initWithCoder: coder]) != nil)
    {
      NSRect frame = [self frame];

      if (![[self cell] isKindOfClass: [GkSliderCell class]])
        {
          GkSliderCell *cell = [[GkSliderCell alloc] init];

          [self setCell: cell];
          [cell release];
        }
      frame.size.height = [(GkSliderCell *)[self cell] sliderStyle] == 2 ? 40 : 30;
      [self setFrameSize: frame.size];
    }
  return self;
}

- (void) dealloc
{
  GkUntrack(self, &trackingArea);
  [_toolTip release];
  [super dealloc];
}

- (void) setSliderStyle: (unsigned)style
{
  GkSliderCell *cell = [self cell];
  NSSize size = [self frame].size;

  if (style == 2 && [cell sliderStyle] != 2)
    {
      size.height = 40;
      [self setFrameSize: size];
    }
  else if (style != 2 && [cell sliderStyle] == 2)
    {
      size.height = 30;
      [self setFrameSize: size];
    }
  [cell setSliderStyle: style];
  [self setNeedsDisplay: YES];
}

/* Over the whole slider until the knob is first drawn, then over the knob. */
- (void) retrack
{
  NSRect knob = [(GkSliderCell *)[self cell] knobRect];

  GkRetrack(self, &trackingArea, NSIsEmptyRect(knob) ? [self bounds] : knob, self);
}

- (void) viewDidMoveToWindow
{
  [super viewDidMoveToWindow];
  [self retrack];
}

- (void) setFrameSize: (NSSize)size
{
  [super setFrameSize: size];
  [self retrack];
}

- (BOOL) mousePointInKnobRect: (NSRect)rect
{
  NSPoint p = [self convertPoint: [[self window] mouseLocationOutsideOfEventStream] fromView: nil];

  return NSMouseInRect(p, rect, [self isFlipped]);
}

- (void) mouseEntered: (NSEvent *)event
{
  (void)event;
  [(GkSliderCell *)[self cell] setHoverState: YES];
  [GkToolTip showToolTip: [self toolTip]];
  [self setNeedsDisplay: YES];
}

- (void) mouseExited: (NSEvent *)event
{
  (void)event;
  [(GkSliderCell *)[self cell] setHoverState: NO];
  [GkToolTip hideToolTip];
  [self setNeedsDisplay: YES];
}

- (void) drawRect: (NSRect)rect
{
  GkSliderCell *cell = [self cell];
  NSRect before = [cell knobRect];

  if ([self window] != nil && [self mousePointInKnobRect: before])
    {
      [cell setHoverState: YES];
    }
  [[GkColors() WindowBackground] set];
  NSRectFill(rect);
  [super drawRect: rect];
  if (!NSEqualRects(before, [cell knobRect]))
    {
      [self retrack];
    }
}

#define GK_TOOL_TIP _toolTip
#include "GkToolTipProperty.inc"

/* GNUstep's cell tracks the knob until the mouse-up with no time-out: see that a quick click's
   release is there. */
- (void) mouseDown: (NSEvent *)event
{
  GkEnsureMouseUp(event);
  [super mouseDown: event];
}

@end
