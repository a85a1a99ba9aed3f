#import "GkPlainControls.h"

@implementation GkBrowserCell
@end
@implementation GkColorWell
@end
@implementation GkFormCell
@end
@implementation GkImageCell
@end
/* GNUstep draws the rating style from star images it does not have (noise where the stars should
   be), and answers it as the default: the kit's cell shows a continuous capacity bar unless
   given another style, and discrete segments for the rating style. */
@implementation GkLevelIndicatorCell
- (id) initWithLevelIndicatorStyle: (NSLevelIndicatorStyle)style
{
  self = [super initWithLevelIndicatorStyle: style];
  if (self != nil && style == NSRatingLevelIndicatorStyle)
    [self setLevelIndicatorStyle: NSContinuousCapacityLevelIndicatorStyle];
  return self;
}

- (id) initTextCell: (NSString *)text
{
  self = [super initTextCell: text];
  if (self != nil)
    [self setLevelIndicatorStyle: NSContinuousCapacityLevelIndicatorStyle];
  return self;
}

- (void) setLevelIndicatorStyle: (NSLevelIndicatorStyle)style
{
  [super setLevelIndicatorStyle: style == NSRatingLevelIndicatorStyle ? NSDiscreteCapacityLevelIndicatorStyle : style];
}
@end
@implementation GkMenuItemCell
@end
@implementation GkPathCell

static NSDictionary *PathAttributes(BOOL enabled)
{
  CGFloat grey = (enabled ? 220 : 140) / 255.0;

  return [NSDictionary dictionaryWithObjectsAndKeys: [NSFont labelFontOfSize: 11], NSFontAttributeName,
                       [NSColor colorWithDeviceRed: grey green: grey blue: grey alpha: 1.0],
                       NSForegroundColorAttributeName, nil];
}

- (NSString *) shownPathForWidth: (CGFloat)width
{
  NSDictionary *attr = PathAttributes(YES);
  NSString *sep = [NSString stringWithFormat: @" %C ", (unichar)0x203A];
  NSString *dots = [NSString stringWithFormat: @"%C", (unichar)0x2026];
  NSMutableArray *parts = [NSMutableArray array];
  NSEnumerator *e = [[[[self URL] path] pathComponents] objectEnumerator];
  NSString *part, *text;
  NSUInteger first;

  while ((part = [e nextObject]) != nil)
    {
      if ([part length] > 0 && ![part isEqualToString: @"/"])
        [parts addObject: part];
    }
  if ([parts count] == 0)
    return [self URL] != nil ? @"/" : @"";
  text = [parts componentsJoinedByString: sep];
  for (first = 1; [text sizeWithAttributes: attr].width > width && first < [parts count]; first++)
    text = [dots stringByAppendingString:
                   [[parts subarrayWithRange: NSMakeRange(first, [parts count] - first)] componentsJoinedByString: sep]];
  return text;
}

- (void) drawWithFrame: (NSRect)frame inView: (NSView *)view
{
  [self drawInteriorWithFrame: frame inView: view];
}

- (void) drawInteriorWithFrame: (NSRect)frame inView: (NSView *)view
{
  NSRect inner = NSInsetRect(frame, 4, 0);
  NSDictionary *attr = PathAttributes([self isEnabled]);
  NSString *text = [self shownPathForWidth: NSWidth(inner)];
  NSSize size = [text sizeWithAttributes: attr];

  (void)view;
  if ([text length] == 0)
    return;
  [NSGraphicsContext saveGraphicsState];
  NSRectClip(inner);
  [text drawAtPoint: NSMakePoint(NSMinX(inner), NSMinY(inner) + floor((NSHeight(inner) - size.height) / 2))
     withAttributes: attr];
  [NSGraphicsContext restoreGraphicsState];
}
@end
@implementation GkPathComponentCell
@end
@implementation GkPathControl
+ (Class) cellClass
{
  return [GkPathCell class];
}
@end
@implementation GkPredicateEditor
@end
@implementation GkRuleEditor
@end
@implementation GkSearchFieldCell
@end
@implementation GkSegmentedCell
@end
@implementation GkSegmentedControl
@end
@implementation GkTableColumn
@end

@implementation GkTokenFieldCell
+ (NSTimeInterval) defaultCompletionDelay
{
  return 0;
}

+ (NSCharacterSet *) defaultTokenizingCharacterSet
{
  return [NSCharacterSet characterSetWithCharactersInString: @","];
}

/* GNUstep 0.29 asks the cell itself. */
- (NSTimeInterval) defaultCompletionDelay
{
  return [[self class] defaultCompletionDelay];
}

- (NSCharacterSet *) defaultTokenizingCharacterSet
{
  return [[self class] defaultTokenizingCharacterSet];
}
@end

@implementation GkBrowser
+ (Class) cellClass
{
  return [GkBrowserCell class];
}
@end

@implementation GkForm
+ (Class) cellClass
{
  return [GkFormCell class];
}
@end

@implementation GkImageView
+ (Class) cellClass
{
  return [GkImageCell class];
}
@end

@implementation GkLevelIndicator
+ (Class) cellClass
{
  return [GkLevelIndicatorCell class];
}
@end

@implementation GkMenuItem
+ (Class) cellClass
{
  return [GkMenuItemCell class];
}
@end

@implementation GkSearchField
+ (Class) cellClass
{
  return [GkSearchFieldCell class];
}
@end

@implementation GkTokenField
+ (Class) cellClass
{
  return [GkTokenFieldCell class];
}
@end
