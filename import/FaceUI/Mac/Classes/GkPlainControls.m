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
@end
@implementation GkPathComponentCell
@end
@implementation GkPathControl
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
