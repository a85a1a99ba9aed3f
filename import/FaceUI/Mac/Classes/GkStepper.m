#import "GkStepper.h"
#import "GkControlSupport.h"
#import "GkImageLib.h"
#import "GkStepperCell.h"
#import "GkToolTip.h"

#import <AppKit/AppKit.h>

@implementation GkStepper

+ (Class) cellClass
{
  return [GkStepperCell class];
}

- (void) gkSetUp
{
  _stepperState[0] = 3;
  _stepperState[1] = 3;
  [self setStepperType: YES andSize: 1];
}

- (id) initWithFrame: (NSRect)frame
{
  if ((self = [super initWithFrame: frame]) != nil)
    {
      [self gkSetUp];
    }
  return self;
}

- (id) initWithCoder: (NSCoder *)coder
{
  if ((self = [super initWithCoder: coder]) != nil)
    {
      [self gkSetUp];
    }
  return self;
}

- (void) dealloc
{
  GkUntrack(self, &_incArrowTrackingTag);
  GkUntrack(self, &_decArrowTrackingTag);
  [_toolTip release];
  [super dealloc];
}

- (void) setStepperType: (BOOL)vertical andSize: (int)size
{
  NSSize s = [[GkImages() spinCtrlImageWithSize: size atPart: 0 status: 3] size];

  _bVertical = vertical;
  _stepperSize = size;
  [self setFrameSize: vertical ? NSMakeSize(s.width, 2 * s.height) : NSMakeSize(2 * s.width, s.height)];
}

- (BOOL) isVertical
{
  return _bVertical;
}

- (unsigned) arrowStatus: (int)index
{
  return _stepperState[index ? 1 : 0];
}

- (void) layoutArrows
{
  NSRect b = [self bounds];

  if (_bVertical)
    {
      _UpRect = NSMakeRect(NSMinX(b), NSMinY(b) + NSHeight(b) / 2, NSWidth(b), NSHeight(b) / 2);
      _DownRect = NSMakeRect(NSMinX(b), NSMinY(b), NSWidth(b), NSHeight(b) / 2);
    }
  else
    {
      _UpRect = NSMakeRect(NSMinX(b) + NSWidth(b) / 2, NSMinY(b), NSWidth(b) / 2, NSHeight(b));
      _DownRect = NSMakeRect(NSMinX(b), NSMinY(b), NSWidth(b) / 2, NSHeight(b));
    }
  if ([self isFlipped])
    {
      NSRect t = _UpRect;

      _UpRect = _bVertical ? _DownRect : _UpRect;
      _DownRect = _bVertical ? t : _DownRect;
    }
}

- (void) drawRect: (NSRect)rect
{
  GkImageLib *lib = GkImages();

  (void)rect;
  if (![self isEnabled])
    {
      _stepperState[0] = 0;
      _stepperState[1] = 0;
    }
  [self layoutArrows];
  [[lib spinCtrlImageWithSize: _stepperSize atPart: 0 status: _stepperState[0]]
    drawInRect: _UpRect fromRect: NSZeroRect operation: NSCompositeCopy fraction: 1.0];
  [[lib spinCtrlImageWithSize: _stepperSize atPart: 1 status: _stepperState[1]]
    drawInRect: _DownRect fromRect: NSZeroRect operation: NSCompositeCopy fraction: 1.0];
}

- (int) testMousePoisiton: (NSPoint)point
{
  [self layoutArrows];
  return NSMouseInRect(point, _DownRect, [self isFlipped]) ? 1 : 0;
}

- (BOOL) atEnd: (BOOL)up
{
  if ([[self cell] valueWraps])
    {
      return NO;
    }
  return up ? [self doubleValue] >= [self maxValue] : [self doubleValue] <= [self minValue];
}

- (void) updateStepperStatus
{
  if ([self atEnd: YES])
    {
      _stepperState[0] = 0;
    }
  if ([self atEnd: NO])
    {
      _stepperState[1] = 0;
    }
  [self setNeedsDisplay: YES];
}

- (void) setIntValue: (int)value
{
  [super setIntValue: value];
  [self updateStepperStatus];
}

- (void) mouseDown: (NSEvent *)event
{
  NSPoint p = [self convertPoint: [event locationInWindow] fromView: nil];
  int index = [self testMousePoisiton: p];
  double inc = [[self cell] increment];
  BOOL wraps = [[self cell] valueWraps];

  if (_stepperState[index] == 0)
    {
      return;
    }
  _stepperState[index] = 2;
  if (index == 0)
    {
      if (_stepperState[1] == 0)
        _stepperState[1] = 3;
      if ([self doubleValue] + inc == [self maxValue] && !wraps)
        _stepperState[0] = 0;
    }
  else
    {
      if (_stepperState[0] == 0)
        _stepperState[0] = 3;
      if ([self doubleValue] - inc == [self minValue] && !wraps)
        _stepperState[1] = 0;
    }
  [self display];
  [[self cell] trackMouse: event inRect: [self bounds] ofView: self untilMouseUp: YES];
  [self gKmouseUp: index];
  [self setNeedsDisplay: YES];
}

- (void) gKmouseUp: (int)index
{
  if (_stepperState[index] != 0)
    {
      _stepperState[index] = 1;
    }
  if ([self atEnd: YES])
    {
      _stepperState[0] = 0;
    }
  if ([self atEnd: NO])
    {
      _stepperState[1] = 0;
    }
}

- (void) mouseEntered: (NSEvent *)event
{
  NSPoint p = [self convertPoint: [[self window] mouseLocationOutsideOfEventStream] fromView: nil];
  int index = [self testMousePoisiton: p];

  (void)event;
  if (_stepperState[index] != 0)
    {
      _stepperState[index] = 1;
    }
  [GkToolTip showToolTip: [self toolTip]];
  [self setNeedsDisplay: YES];
}

- (void) mouseExited: (NSEvent *)event
{
  (void)event;
  if (_stepperState[0] != 3 && _stepperState[0] != 0)
    {
      _stepperState[0] = 3;
    }
  else if (_stepperState[1] != 3 && _stepperState[1] != 0)
    {
      _stepperState[1] = 3;
    }
  [GkToolTip hideToolTip];
  [self setNeedsDisplay: YES];
}

- (void) updateTrackingAreas
{
  [self layoutArrows];
  GkRetrack(self, &_incArrowTrackingTag, _UpRect, self);
  GkRetrack(self, &_decArrowTrackingTag, _DownRect, self);
}

- (void) viewDidMoveToWindow
{
  [super viewDidMoveToWindow];
  [self updateTrackingAreas];
}

- (void) setFrameSize: (NSSize)size
{
  [super setFrameSize: size];
  [self updateTrackingAreas];
}

- (void) moveUp: (id)sender
{
  if ([[self cell] respondsToSelector: @selector(moveUp:)])
    {
      [self lockFocus];
      [[self cell] moveUp: sender];
      [self unlockFocus];
    }
  [self setNeedsDisplay: YES];
}

#define GK_TOOL_TIP _toolTip
#include "GkToolTipProperty.inc"

@end
