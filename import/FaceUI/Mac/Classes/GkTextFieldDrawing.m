#import "GkTextFieldDrawing.h"
#import "GkColorLib.h"
#import "GkControlSupport.h"
#import "GkTextFieldCell.h"

#import <AppKit/AppKit.h>

/* The cell's kit colour accessors, shared by both cell classes. */
@interface NSTextFieldCell (GkFieldColours)
- (NSColor *) Gk_backgroundColor;
- (NSColor *) Gk_textColor;
- (NSColor *) Gk_borderColor;
- (NSColor *) Gk_shadowColor;
- (void) Gk_setBackgroundColor: (NSColor *)color;
- (void) Gk_setTextColor: (NSColor *)color;
- (void) Gk_setBorderColor: (NSColor *)color;
- (void) Gk_setShadowColor: (NSColor *)color;
@end

static void GkChooseColours(NSTextFieldCell *cell, int state, BOOL focused)
{
  GkColorLib *c = GkColors();

  if (state == GkFieldDisabled)
    {
      [cell Gk_setBackgroundColor: [c EditBackgroundDisable]];
      [cell Gk_setTextColor: [c EditTextDisable]];
    }
  else if (state == GkFieldReadOnly)
    {
      [cell Gk_setBackgroundColor: [c EditBackgroundReadOnly]];
      [cell Gk_setTextColor: [c EditTextReadOnly]];
    }
  else if (focused)
    {
      [cell Gk_setBackgroundColor: [c EditBackgroundFocused]];
      [cell Gk_setTextColor: [c EditTextFocused]];
      [cell Gk_setShadowColor: [c EditShadow]];
    }
  else
    {
      [cell Gk_setBackgroundColor: state == GkFieldHover ? [c EditBackgroundHover] : [c EditBackground]];
      [cell Gk_setTextColor: state == GkFieldHover ? [c EditTextHover] : [c EditText]];
      [cell Gk_setShadowColor: [c EditShadow]];
    }
  [cell Gk_setBorderColor: [c EditEdge]];
}

static NSBezierPath *GkOutline(NSTextFieldCell *cell, NSRect r)
{
  NSBezierPath *path;
  CGFloat radius = NSHeight(r) / 2;

  if ([cell bezelStyle] != NSTextFieldRoundedBezel)
    {
      return [NSBezierPath bezierPathWithRect: r];
    }
  path = [NSBezierPath bezierPath];
  [path appendBezierPathWithArcWithCenter: NSMakePoint(NSMinX(r) + radius, NSMinY(r) + radius)
                                   radius: radius startAngle: 90 endAngle: 270];
  [path appendBezierPathWithArcWithCenter: NSMakePoint(NSMaxX(r) - radius, NSMinY(r) + radius)
                                   radius: radius startAngle: 270 endAngle: 90];
  [path closePath];
  return path;
}

void GkDrawTextFieldCell(NSTextFieldCell *cell, int state, BOOL focused, NSRect frame, NSView *view)
{
  NSBezierPath *outline;

  GkChooseColours(cell, state, focused);
  /* Given to the platform cell only when they change: setting them asks for a redisplay. */
  if (![[cell backgroundColor] isEqual: [cell Gk_backgroundColor]])
    {
      [cell setBackgroundColor: [cell Gk_backgroundColor]];
    }
  if (![[cell textColor] isEqual: [cell Gk_textColor]])
    {
      [cell setTextColor: [cell Gk_textColor]];
    }
  outline = GkOutline(cell, frame);
  if ([cell drawsBackground])
    {
      [[cell Gk_backgroundColor] set];
      NSRectFill(frame);
    }
  if ([cell isBordered])
    {
      [NSGraphicsContext saveGraphicsState];
      if ([cell isEnabled] && [cell isEditable])
        {
          NSShadow *shadow = [[[NSShadow alloc] init] autorelease];

          [shadow setShadowColor: [cell Gk_shadowColor]];
          [shadow setShadowBlurRadius: 3];
          [shadow setShadowOffset: NSMakeSize(1, 1)];
          [shadow set];
        }
      [outline setLineWidth: 1];
      [[cell Gk_borderColor] set];
      [outline stroke];
      [NSGraphicsContext restoreGraphicsState];
    }
  if ([view isKindOfClass: [NSTextField class]] && [cell isEditable])
    {
      NSBezierPath *black = [NSBezierPath bezierPathWithRect: frame];

      [black setLineWidth: 1];
      [[NSColor blackColor] set];
      [black stroke];
    }
  if (![cell isEnabled])
    {
      /* The platform draws a disabled cell's text in its own dim grey (1.4:1 on this ground);
         a detached copy drawn as enabled shows the kit's disabled text colour instead. */
      NSTextFieldCell *shown = [[cell copy] autorelease];

      [shown setControlView: nil];
      [shown setEnabled: YES];
      [shown drawInteriorWithFrame: frame inView: view];
      return;
    }
  [cell drawInteriorWithFrame: frame inView: view];
}
