#import "GkBox.h"
#import "GkColorLib.h"
#import "GkControlSupport.h"

#import <AppKit/AppKit.h>

@implementation GkBox

/* GNUstep's title cell is a plain NSCell: the colour goes into its attributed title. */
- (void) colourTitle
{
  NSCell *cell = [self titleCell];
  NSString *title = [cell stringValue];
  NSDictionary *attr;

  if ([cell respondsToSelector: @selector(setTextColor:)])
    {
      [(id)cell setTextColor: [GkColors() BoxTextColor]];
      return;
    }
  attr = [NSDictionary dictionaryWithObjectsAndKeys: [GkColors() BoxTextColor], NSForegroundColorAttributeName,
    [cell font], NSFontAttributeName, nil];
  [cell setAttributedStringValue: [[[NSAttributedString alloc] initWithString: title attributes: attr] autorelease]];
}

- (void) setUpColours
{
  [self colourTitle];
  [self setBorderColor: [GkColors() BoxBorderColor]];
  [self setBorderWidth: 2];
}

- (void) setTitle: (NSString *)title
{
  [super setTitle: title];
  [self colourTitle];
}

- (id) initWithFrame: (NSRect)frame
{
  if ((self = [super initWithFrame: frame]) != nil)
    {
      [self setUpColours];
    }
  return self;
}

- (id) initWithCoder: (NSCoder *)coder
{
  if ((self = [super initWithCoder: coder]) != nil)
    {
      [self setUpColours];
    }
  return self;
}

static void GkLine(NSBezierPath *path, CGFloat x0, CGFloat y0, CGFloat x1, CGFloat y1)
{
  [path moveToPoint: NSMakePoint(x0, y0)];
  [path lineToPoint: NSMakePoint(x1, y1)];
}

/* The lines are those of the whole box, clipped to the rectangle to draw: a partial redraw
   leaves no gap. */
- (void) drawRect: (NSRect)dirty
{
  NSRect r = [self bounds];
  NSRect title = [self titleRect];
  NSBezierPath *path = [NSBezierPath bezierPath];

  if ([self boxType] == NSBoxSeparator)
    {
      if (NSWidth(r) > NSHeight(r))
        {
          r.size.height = 0;
        }
      else
        {
          r.size.width = 0;
        }
    }
  [NSGraphicsContext saveGraphicsState];
  NSRectClip(dirty);
  [[NSColor colorWithDeviceWhite: 78 / 255.0 alpha: 1.0] set];
  [path setLineWidth: 1];
  if (NSWidth(title) == 0 || [self titlePosition] == NSNoTitle)
    {
      NSRect b = NSInsetRect(r, 0.5, 0.5);

      GkLine(path, NSMinX(b), NSMaxY(b), NSMinX(b), NSMinY(b));
      GkLine(path, NSMinX(b), NSMinY(b), NSMaxX(b), NSMinY(b));
      GkLine(path, NSMaxX(b), NSMinY(b), NSMaxX(b), NSMaxY(b));
      GkLine(path, NSMaxX(b), NSMaxY(b), NSMinX(b), NSMaxY(b));
    }
  else
    {
      CGFloat left = NSMinX(r) + 0.5, right = NSMaxX(r) - 0.5, bottom = NSMinY(r) + 0.5;
      CGFloat m = floor(NSMinY(title) + NSHeight(title) / 2) + 0.5;

      GkLine(path, left, m, left, bottom);
      GkLine(path, left, bottom, right, bottom);
      GkLine(path, right, bottom, right, m);
      GkLine(path, left, m, NSMinX(title) + 2, m);
      GkLine(path, NSMaxX(title) - 2, m, right, m);
    }
  [path stroke];
  [[NSColor colorWithDeviceWhite: 220 / 255.0 alpha: 1.0] set];
  if (NSWidth(title) > 0 && [self titlePosition] != NSNoTitle
      && [[self titleCell] respondsToSelector: @selector(drawWithFrame:inView:)])
    {
      [[self titleCell] drawWithFrame: title inView: self];
    }
  [NSGraphicsContext restoreGraphicsState];
}

@end
