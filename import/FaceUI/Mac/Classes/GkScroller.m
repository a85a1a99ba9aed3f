#import "GkScroller.h"
#import "GkControlSupport.h"
#import "GkImageLib.h"
#import "GkEventWake.h"

#import <AppKit/AppKit.h>

/* Image parts of scrollBarImageWithDirection:andParts:atStatus:. */
enum { GkSlotPart = 0, GkIncArrowPart = 1, GkKnobEndPart = 2, GkKnobGripPart = 3,
       GkKnobBodyPart = 4, GkKnobStartPart = 5, GkDecArrowPart = 6 };

@implementation GkScroller

/* The kit's scroll-bar images are 15 points thick. */
+ (CGFloat) scrollerWidth
{
  return 15;
}

+ (CGFloat) scrollerWidthForControlSize: (NSControlSize)size
{
  (void)size;
  return 15;
}

- (id) initWithFrame: (NSRect)frame
{
  self = [super initWithFrame: frame];
  if (self != nil)
    {
      _hoverPart = NSScrollerNoPart;
      _decArrowDisabled = NO;
      _knobHighlighted = NO;
    }
  return self;
}

- (void) dealloc
{
  GkUntrack(self, &_knobTrackingTag);
  GkUntrack(self, &_incArrowTrackingTag);
  GkUntrack(self, &_decArrowTrackingTag);
  [super dealloc];
}

- (BOOL) isHorizontalGk
{
  NSRect b = [self bounds];

  return NSWidth(b) > NSHeight(b);
}

- (unsigned) direction
{
  return [self isHorizontalGk] ? 1 : 0;
}

- (unsigned) hoverPart
{
  return _hoverPart;
}

/* GNUstep keeps a scroller's enabled state in its own flags (turned off by the scroll view while
   the document fits) and leaves the control's answer at YES: the kit draws from the flags, so a
   scroller with nothing to scroll shows no knob and disabled arrows. */
- (BOOL) isEnabled
{
  return _scFlags.isEnabled;
}

- (BOOL) isIncArrowDisabled
{
  return _incArrowDisabled || ![self isEnabled];
}

- (BOOL) isDecArrowDisabled
{
  return _decArrowDisabled || ![self isEnabled];
}

- (BOOL) isKnobHighlighted
{
  return _knobHighlighted;
}

- (NSRect) rectForPart: (NSScrollerPart)part
{
  NSRect r = [super rectForPart: part];

  if (NSIsEmptyRect(r))
    {
      return r;
    }
  if (part == NSScrollerDecrementLine)
    {
      CGFloat side = [self isHorizontalGk] ? NSHeight([self bounds]) : NSWidth([self bounds]);

      r.size = NSMakeSize(side, side);
    }
  else if (part == NSScrollerIncrementLine)
    {
      if ([self isHorizontalGk])
        {
          r.origin.x = floor(r.origin.x + r.size.width - r.size.height);
          r.size.width = r.size.height;
        }
      else
        {
          r.origin.y = floor(r.origin.y + r.size.height - r.size.width);
          r.size.height = r.size.width;
        }
    }
  return r;
}

- (unsigned) testHoverPart: (NSPoint)point
{
  if (NSMouseInRect(point, [self rectForPart: NSScrollerDecrementLine], [self isFlipped]))
    return NSScrollerDecrementLine;
  if (NSMouseInRect(point, [self rectForPart: NSScrollerIncrementLine], [self isFlipped]))
    return NSScrollerIncrementLine;
  if (NSMouseInRect(point, [self rectForPart: NSScrollerKnob], [self isFlipped]))
    return NSScrollerKnob;
  return NSScrollerNoPart;
}

- (unsigned) hoverAtMouse
{
  NSWindow *w = [self window];

  if (w == nil)
    {
      return NSScrollerNoPart;
    }
  return [self testHoverPart: [self convertPoint: [w mouseLocationOutsideOfEventStream] fromView: nil]];
}

- (void) mouseEntered: (NSEvent *)event
{
  _hoverPart = [self testHoverPart: [self convertPoint: [event locationInWindow] fromView: nil]];
  [self setNeedsDisplay: YES];
}

- (void) mouseExited: (NSEvent *)event
{
  (void)event;
  _hoverPart = [self hoverAtMouse];
  [self setNeedsDisplay: YES];
}

/* GNUstep tracks the arrows with button cells of its own look: the kit tracks them itself,
   scrolling a line on the press and then periodically while the mouse stays on the arrow. */
- (void) trackScrollButtons: (NSEvent *)event
{
  unsigned part = [self testHoverPart: [self convertPoint: [event locationInWindow] fromView: nil]];
  NSRect arrow;
  NSEventType type;

  if (part != NSScrollerDecrementLine && part != NSScrollerIncrementLine)
    {
      return;
    }
  arrow = [self rectForPart: part];
  /* The loop waits for the mouse-up with no time-out: see that a quick click's release is there. */
  GkEnsureMouseUp(event);
  [NSEvent startPeriodicEventsAfterDelay: 0.3 withPeriod: 0.05];
  do
    {
      BOOL inside = NSMouseInRect([self convertPoint: [event locationInWindow] fromView: nil], arrow, [self isFlipped]);

      type = [event type];
      _hitPart = inside ? part : NSScrollerNoPart;
      if (inside && (type == NSLeftMouseDown || type == NSPeriodic))
        {
          [self sendAction: _action to: _target];
        }
      [self setNeedsDisplayInRect: arrow];
      [self displayIfNeeded];
      if (type != NSLeftMouseUp)
        {
          NSEvent *next = [NSApp nextEventMatchingMask: NSLeftMouseUpMask | NSLeftMouseDraggedMask | NSPeriodicMask
                                             untilDate: [NSDate distantFuture] inMode: NSEventTrackingRunLoopMode
                                               dequeue: YES];

          /* Periodic events carry no location: keep the last one. */
          event = [next type] == NSPeriodic ? [NSEvent otherEventWithType: NSPeriodic location: [event locationInWindow]
                                                                modifierFlags: 0 timestamp: 0
                                                                 windowNumber: [[self window] windowNumber]
                                                                      context: nil subtype: 0 data1: 0 data2: 0]
                                            : next;
        }
    }
  while (type != NSLeftMouseUp);
  [NSEvent stopPeriodicEvents];
  _hitPart = NSScrollerNoPart;
  [self setNeedsDisplay: YES];
}

- (void) trackKnob: (NSEvent *)event
{
  _knobHighlighted = YES;
  [self setNeedsDisplay: YES];
  [super trackKnob: event];
  _knobHighlighted = NO;
  [self setNeedsDisplay: YES];
}

/* The arrow flags follow the knob at every redisplay request. */
- (void) setNeedsDisplayInRect: (NSRect)rect
{
  NSRect knob, slot;
  BOOL dec, inc;

  [super setNeedsDisplayInRect: rect];
  knob = [super rectForPart: NSScrollerKnob];
  slot = [super rectForPart: NSScrollerKnobSlot];
  if ([self isHorizontalGk])
    {
      dec = NSMinX(knob) == NSMinX(slot);
      inc = NSMaxX(knob) == NSMaxX(slot);
    }
  else
    {
      dec = NSMinY(knob) == NSMinY(slot);
      inc = NSMaxY(knob) == NSMaxY(slot);
    }
  if (NSIsEmptyRect(knob))
    {
      dec = inc = NO;
    }
  if (dec != _decArrowDisabled)
    {
      _decArrowDisabled = dec;
      [super setNeedsDisplayInRect: [self rectForPart: NSScrollerDecrementLine]];
    }
  if (inc != _incArrowDisabled)
    {
      _incArrowDisabled = inc;
      [super setNeedsDisplayInRect: [self rectForPart: NSScrollerIncrementLine]];
    }
}

- (void) updateTrackingAreas
{
  GkRetrack(self, &_incArrowTrackingTag, [self rectForPart: NSScrollerIncrementLine], self);
  GkRetrack(self, &_decArrowTrackingTag, [self rectForPart: NSScrollerDecrementLine], self);
  GkRetrack(self, &_knobTrackingTag, [self rectForPart: NSScrollerKnob], self);
}

- (void) drawImagePart: (unsigned)part status: (unsigned)status inRect: (NSRect)rect
{
  NSImage *image = [GkImages() scrollBarImageWithDirection: [self direction] andParts: part atStatus: status];

  if (image != nil && !NSIsEmptyRect(rect))
    {
      [image drawInRect: rect fromRect: NSZeroRect operation: NSCompositeCopy fraction: 1.0];
    }
}

- (void) drawKnobSlotInRect: (NSRect)slotRect highlight: (BOOL)flag
{
  (void)flag;
  [self drawImagePart: GkSlotPart status: 3 inRect: slotRect];
}

- (void) drawKnobSlot
{
  [self drawKnobSlotInRect: [self bounds] highlight: NO];
}

- (void) drawKnob
{
  NSRect k = [self rectForPart: NSScrollerKnob];
  unsigned status;
  NSRect start, end, grip;

  if (![self isEnabled] || NSIsEmptyRect(k))
    {
      return;
    }
  status = _knobHighlighted ? 2 : (_hoverPart == NSScrollerKnob ? 1 : 3);
  start = end = grip = k;
  if ([self isHorizontalGk])
    {
      start.size.width = end.size.width = 2;
      end.origin.x = NSMaxX(k) - 2;
      grip.origin.x = k.origin.x + (k.size.width - 10) / 2;
      grip.size.width = 10;
    }
  else
    {
      start.size.height = end.size.height = 2;
      end.origin.y = NSMaxY(k) - 2;
      grip.origin.y = k.origin.y + (k.size.height - 10) / 2;
      grip.size.height = 10;
    }
  [self drawImagePart: GkKnobBodyPart status: status inRect: k];
  [self drawImagePart: GkKnobStartPart status: status inRect: start];
  [self drawImagePart: GkKnobEndPart status: status inRect: end];
  [self drawImagePart: GkKnobGripPart status: status inRect: grip];
}

- (unsigned) arrowStatus: (BOOL)disabled highlighted: (BOOL)highlighted part: (unsigned)part
{
  if (![self isEnabled] || disabled)
    return 0;
  if (highlighted)
    return 2;
  if (_hoverPart == part)
    return 1;
  return 3;
}

- (void) drawIncrementArrow: (BOOL)highlighted
{
  [self drawImagePart: GkIncArrowPart
               status: [self arrowStatus: _incArrowDisabled highlighted: highlighted part: NSScrollerIncrementLine]
               inRect: [self rectForPart: NSScrollerIncrementLine]];
}

- (void) drawDecrementArrow: (BOOL)highlighted
{
  [self drawImagePart: GkDecArrowPart
               status: [self arrowStatus: _decArrowDisabled highlighted: highlighted part: NSScrollerDecrementLine]
               inRect: [self rectForPart: NSScrollerDecrementLine]];
}

- (void) drawArrow: (NSScrollerArrow)arrow highlightPart: (int)part
{
  if (arrow == NSScrollerDecrementArrow)
    [self drawDecrementArrow: part == 1];
  else
    [self drawIncrementArrow: part == 0];
}

/* GNUstep's button tracking draws the pressed arrow through this. */
- (void) drawArrow: (NSScrollerArrow)arrow highlight: (BOOL)flag
{
  [self drawArrow: arrow highlightPart: flag ? (int)arrow : -1];
}

- (void) drawRect: (NSRect)rect
{
  NSScrollerPart hit = [self hitPart];

  (void)rect;
  [self updateTrackingAreas];
  _hoverPart = [self hoverAtMouse];
  [self drawKnobSlotInRect: [self bounds] highlight: NO];
  [self drawKnob];
  [self drawIncrementArrow: hit == NSScrollerIncrementLine];
  [self drawDecrementArrow: hit == NSScrollerDecrementLine];
}

@end
