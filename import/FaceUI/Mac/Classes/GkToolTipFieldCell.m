#import "GkToolTipFieldCell.h"
#import "GkColorLib.h"
#import "GkThemeManager.h"

static NSColor *GkToolTipTextColor(void)
{
  return [[[GkThemeManager themeManager] libForKey: @"color"] ToolTipText];
}

@implementation GkToolTipFieldCell

- (id) initTextCell: (NSString *)aString
{
  if ((self = [super initTextCell: aString]) != nil)
    {
      [super setTextColor: GkToolTipTextColor()];
    }
  return self;
}

- (void) setTextColor: (NSColor *)color
{
  (void)color;
  [super setTextColor: GkToolTipTextColor()];
}

- (NSColor *) textColor
{
  return GkToolTipTextColor();
}

@end
