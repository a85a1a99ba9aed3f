#import "GkDatePicker.h"
#import "GkControlSupport.h"
#import "GkDatePickerCell.h"
#import "GkColorLib.h"

@implementation GkDatePicker

+ (Class) cellClass
{
  return [GkDatePickerCell class];
}

/* GNUstep draws the date as black text on nothing (unreadable on the kit's dark windows) and
   nothing at all without a date: the kit's picker draws on the calendar background of the colour
   table and starts at the current date. */
- (void) applyKitLook
{
  GkColorLib *colours = GkColors();
  BOOL enabled = [self isEnabled];

  [self setDrawsBackground: YES];
  [self setBackgroundColor: enabled ? [colours CalenderBackground] : [colours CalenderBackgroundDisabled]];
  [self setTextColor: enabled ? [colours CalenderText] : [colours CalenderDisableText]];
  if ([self dateValue] == nil)
    [self setDateValue: [NSDate date]];
}

- (id) initWithFrame: (NSRect)frame
{
  self = [super initWithFrame: frame];
  if (self != nil)
    [self applyKitLook];
  return self;
}

- (id) initWithCoder: (NSCoder *)coder
{
  self = [super initWithCoder: coder];
  if (self != nil)
    [self applyKitLook];
  return self;
}

- (void) setEnabled: (BOOL)enabled
{
  [super setEnabled: enabled];
  [self applyKitLook];
  [self setNeedsDisplay: YES];
}

/* GNUstep's cell draws no background of its own. */
- (void) drawRect: (NSRect)rect
{
  [[self backgroundColor] set];
  NSRectFill(NSIntersectionRect(rect, [self bounds]));
  [super drawRect: rect];
}

- (BOOL) becomeFirstResponder
{
  GkPostFocusNotifications(GkTextFieldChangeNotification, nil, nil);
  return [super becomeFirstResponder];
}

@end
