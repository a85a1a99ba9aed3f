#import "GkSliderCell.h"
#import "GkColorLib.h"
#import "GkControlSupport.h"
#import "GkImageLib.h"

#import <AppKit/AppKit.h>

/* Knob at rest, pressed, hover and disabled; track start, middle and end at rest. */
static NSImage *knobImages[4];
static NSImage *trackImages[3];

@implementation GkSliderCell

+ (void) initialize
{
  if (self == [GkSliderCell class] && knobImages[0] == nil)
    {
      GkImageLib *lib = GkImages();
      const unsigned knobStatus[4] = {3, 2, 1, 0};
      unsigned i;

      for (i = 0; i < 4; i++)
        {
          knobImages[i] = [[lib sliderImageWithDirection: 1 sliderPart: 3 atStatus: knobStatus[i]] retain];
        }
      for (i = 0; i < 3; i++)
        {
          trackImages[i] = [[lib sliderImageWithDirection: 1 sliderPart: i atStatus: 3] retain];
        }
    }
}

- (void) gkSetUp
{
  isHover = NO;
  isPressed = NO;
  [attributes release];
  attributes = [[self tickMarkTextAttribute] retain];
}

- (id) init
{
  if ((self = [super init]) != nil)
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
      numberOfTickMarks = 12;
      [super setNumberOfTickMarks: 12];
      [self setMaxValue: 1530];
      [self setSliderStyle: 2];
      [super setTickMarkPosition: NSTickMarkBelow];
    }
  return self;
}

- (void) dealloc
{
  [attributes release];
  [super dealloc];
}

- (id) copyWithZone: (NSZone *)zone
{
  GkSliderCell *copy = [super copyWithZone: zone];

  [copy->attributes retain];
  return copy;
}

- (void) setNumberOfTickMarks: (NSInteger)count
{
  numberOfTickMarks = (int)count;
  [super setNumberOfTickMarks: MIN(count, 15)];
}

- (void) setSliderStyle: (unsigned)style
{
  [super setNumberOfTickMarks: style != 0 ? MIN(numberOfTickMarks, 15) : 0];
  sliderStyle = style;
}

- (unsigned) sliderStyle
{
  return sliderStyle;
}

- (void) setTickMarkPosition: (NSTickMarkPosition)position
{
  (void)position;
  [super setTickMarkPosition: NSTickMarkBelow];
}

- (NSControlSize) controlSize
{
  return NSSmallControlSize;
}

- (void) setControlSize: (NSControlSize)size
{
  (void)size;
}

- (void) setSliderType: (NSSliderType)type
{
  (void)type;
}

- (BOOL) startTrackingAt: (NSPoint)point inView: (NSView *)view
{
  isPressed = YES;
  return [super startTrackingAt: point inView: view];
}

- (void) stopTracking: (NSPoint)last at: (NSPoint)stop inView: (NSView *)view mouseIsUp: (BOOL)up
{
  isPressed = NO;
  [super stopTracking: last at: stop inView: view mouseIsUp: up];
}

- (void) setHoverState: (BOOL)hover
{
  isHover = hover;
}

- (NSRect) knobRect
{
  return knobRect;
}

- (NSColor *) tickMarkColor
{
  return [self isEnabled] ? [GkColors() FrameTextColor] : [GkColors() FrameBottomEdge];
}

- (NSColor *) tickMarkTextColor
{
  return [self tickMarkColor];
}

- (NSDictionary *) tickMarkTextAttribute
{
  NSMutableParagraphStyle *style = [[[NSMutableParagraphStyle alloc] init] autorelease];

  [style setLineBreakMode: NSLineBreakByTruncatingTail];
  return [NSDictionary dictionaryWithObjectsAndKeys: [NSFont labelFontOfSize: 7], NSFontAttributeName,
    [self tickMarkTextColor], NSForegroundColorAttributeName, style, NSParagraphStyleAttributeName, nil];
}

- (void) drawKnob: (NSRect)rect
{
  NSImage *image;

  knobRect = rect;
  if (![self isEnabled])
    image = knobImages[3];
  else if (isPressed)
    image = knobImages[1];
  else if (isHover)
    image = knobImages[2];
  else
    image = knobImages[0];
  isHover = NO;   /* decided again on every draw */
  [image drawInRect: rect fromRect: NSZeroRect operation: NSCompositeCopy fraction: 1.0];
}

- (void) drawBarInside: (NSRect)rect flipped: (BOOL)flipped
{
  GkImageLib *lib = GkImages();
  unsigned status = [self isEnabled] ? 3 : 0;
  NSImage *start = status == 3 ? trackImages[0] : [lib sliderImageWithDirection: 1 sliderPart: 0 atStatus: 0];
  NSImage *middle = status == 3 ? trackImages[1] : [lib sliderImageWithDirection: 1 sliderPart: 1 atStatus: 0];
  NSImage *end = status == 3 ? trackImages[2] : [lib sliderImageWithDirection: 1 sliderPart: 2 atStatus: 0];
  CGFloat t = [middle size].height;
  CGFloat y = NSHeight(rect) > t ? floor(NSMinY(rect) + (NSHeight(rect) - t) / 2 + 0.5) : NSMinY(rect);
  CGFloat sw = [start size].width, ew = [end size].width;

  if ([self numberOfTickMarks] > 0)
    {
      y -= 1;
    }
  trackRect = NSMakeRect(NSMinX(rect), y, NSWidth(rect), t);
  trackFlipped = flipped;
  [start drawInRect: NSMakeRect(NSMinX(rect), y, sw, t) fromRect: NSZeroRect operation: NSCompositeCopy fraction: 1.0];
  [middle drawInRect: NSMakeRect(NSMinX(rect) + sw, y, NSWidth(rect) - sw - ew, t) fromRect: NSZeroRect
           operation: NSCompositeCopy fraction: 1.0];
  [end drawInRect: NSMakeRect(NSMaxX(rect) - ew, y, ew, t) fromRect: NSZeroRect operation: NSCompositeCopy
         fraction: 1.0];
  if ([self numberOfTickMarks] > 0 && sliderStyle != 0)
    {
      [super setNumberOfTickMarks: MIN(numberOfTickMarks, 15)];
      [self drawTickMarks];
    }
}

/* Each tick is a 1-point mark under the track where the knob's centre stands for the tick's
   value (from half a knob in at the first to half a knob in from the end at the last), the first
   and last 2 points taller. GNUstep's tick rectangles are spaced over more than the track and put
   the last one past the cell's end. */
- (void) drawTickMarks
{
  NSInteger i, n = [self numberOfTickMarks];
  CGFloat knob = [self knobThickness];
  CGFloat span = NSWidth(trackRect) - knob;

  for (i = 0; i < n; i++)
    {
      CGFloat x = NSMinX(trackRect) + knob / 2 + (n > 1 ? span * i / (n - 1) : span / 2);
      CGFloat h = (i == 0 || i == n - 1) ? 6 : 4;
      NSRect tick = NSMakeRect(MIN(floor(x), NSMaxX(trackRect) - 1),
                               trackFlipped ? NSMaxY(trackRect) + 6 - h : NSMinY(trackRect) - 6, 1, h);

      [[self tickMarkColor] set];
      NSRectFill(tick);
      if (sliderStyle == 2)
        {
          [self drawTickMarkText: [NSString stringWithFormat: @"%1.0f", [self tickMarkValueAtIndex: i]]
                        withRect: tick];
        }
    }
}

- (void) drawTickMarkText: (NSString *)text withRect: (NSRect)rect
{
  NSSize s = [text sizeWithAttributes: attributes];

  CGFloat y = trackFlipped ? NSMaxY(rect) : NSMinY(rect) - s.height;

  [text drawAtPoint: NSMakePoint(NSMinX(rect) - (s.width - NSWidth(rect)) / 2, y) withAttributes: attributes];
}

@end
