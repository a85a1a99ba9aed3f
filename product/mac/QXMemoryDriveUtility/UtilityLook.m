#import "UtilityLook.h"

NSFont *QXAlertFont(CGFloat size)
{
  NSFont *font = [NSFont fontWithName: @"Hiragino Kaku Gothic Pro" size: size];
  if (font == nil)
    font = [NSFont fontWithName: @"DejaVuSans" size: size];
  return font ? font : [NSFont systemFontOfSize: size];
}

NSImage *QXApplicationIcon(void)
{
  NSImage *icon = [NSImage imageNamed: @"QXMemoryDriver_Appli_Icon.icns"];
  /* GNUstep names the file but cannot draw it. */
  return [icon isValid] ? icon : [NSImage imageNamed: @"QXMemoryDriver_Appli_Icon.png"];
}

NSColor *QXTextColor(void)
{
  return [NSColor colorWithDeviceRed: 220 / 255.0 green: 220 / 255.0 blue: 220 / 255.0 alpha: 1];
}

NSColor *QXLabelColor(void)
{
  return [NSColor colorWithDeviceRed: 170 / 255.0 green: 170 / 255.0 blue: 170 / 255.0 alpha: 1];
}

@implementation QXEllipsisCell

static NSString *Ellipsis(void)
{
  const unichar dots = 0x2026;
  return [NSString stringWithCharacters: &dots length: 1];
}

- (void) drawInteriorWithFrame: (NSRect)frame inView: (NSView *)view
{
  NSAttributedString *text = [self attributedStringValue];
  const CGFloat room = NSWidth([self titleRectForBounds: frame]) - 4;
  if ([text length] < 2 || [text size].width <= room)
    {
      [super drawInteriorWithFrame: frame inView: view];
      return;
    }
  /* The longest beginning that fits with the ellipsis. */
  NSUInteger low = 0, high = [text length];
  NSMutableAttributedString *cut = nil;
  while (low < high)
    {
      const NSUInteger middle = (low + high + 1) / 2;
      NSMutableAttributedString *trial = [[[text attributedSubstringFromRange: NSMakeRange(0, middle)]
                                            mutableCopy] autorelease];
      [trial appendAttributedString: [[[NSAttributedString alloc]
                                        initWithString: Ellipsis()
                                            attributes: [text attributesAtIndex: 0 effectiveRange: NULL]]
                                       autorelease]];
      if ([trial size].width <= room)
        {
          low = middle;
          cut = trial;
        }
      else
        high = middle - 1;
    }
  if (cut == nil)
    cut = [[[NSMutableAttributedString alloc] initWithString: Ellipsis()
                                                  attributes: [text attributesAtIndex: 0 effectiveRange: NULL]]
            autorelease];
  id whole = [[self objectValue] retain];
  [self setAttributedStringValue: cut];
  [super drawInteriorWithFrame: frame inView: view];
  [self setObjectValue: whole];
  [whole release];
}

@end
