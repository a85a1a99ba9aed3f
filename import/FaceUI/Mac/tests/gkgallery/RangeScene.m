/* Scene "range": sliders of styles 0 to 2, a stepper (0 to 20, autorepeat, no wrapping), bars
   (value 50 of 0 to 100 in 204 points, an empty range, a value past the end, indeterminate) and
   a spinner. Actions: "stepper VALUE", "spin start|stop|remove". */
#import "GalleryControls.h"
#import "GlintKit.h"

@interface RangeScene : GalleryControls <GalleryScene>
@end

@implementation RangeScene

- (GkProgressIndicator *) bar: (NSString *)name frame: (NSRect)frame min: (double)min max: (double)max
                        value: (double)value
{
  GkProgressIndicator *bar = [self add: [[GkProgressIndicator alloc] initWithFrame: frame] named: name];

  [bar setStyle: NSProgressIndicatorBarStyle];
  [bar setIndeterminate: NO];
  [bar setMinValue: min];
  [bar setMaxValue: max];
  [bar setDoubleValue: value];
  return bar;
}

- (void) setUp
{
  unsigned style;
  GkStepper *stepper;
  GkProgressIndicator *bar, *spin;

  window = GalleryWindow(@"range", 20, 40, 700, 420);
  for (style = 0; style < 3; style++)
    {
      GkSlider *slider = [self add: [[GkSlider alloc] initWithFrame: NSMakeRect(20, 340 - 60.0 * style, 300, 30)]
                             named: [NSString stringWithFormat: @"slider%u", style]];

      [slider setMinValue: 0];
      [slider setMaxValue: 100];
      [slider setNumberOfTickMarks: 20];
      [slider setSliderStyle: style];
      [slider setDoubleValue: 25 * style];
    }
  stepper = [self add: [[GkStepper alloc] initWithFrame: NSMakeRect(400, 320, 13, 26)] named: @"stepper"];
  [stepper setMinValue: 0];
  [stepper setMaxValue: 20];
  [stepper setIncrement: 1];
  [stepper setValueWraps: NO];
  [stepper setAutorepeat: YES];
  [stepper setIntValue: 1];

  [self bar: @"bar" frame: NSMakeRect(20, 120, 204, 20) min: 0 max: 100 value: 50];
  [self bar: @"empty" frame: NSMakeRect(260, 120, 204, 20) min: 5 max: 5 value: 5];
  [self bar: @"over" frame: NSMakeRect(20, 80, 204, 20) min: 0 max: 100 value: 250];
  bar = [self bar: @"busy" frame: NSMakeRect(260, 80, 204, 20) min: 0 max: 100 value: 0];
  [bar setIndeterminate: YES];
  spin = [self add: [[GkProgressIndicator alloc] initWithFrame: NSMakeRect(500, 120, 17, 17)] named: @"spin"];
  [spin setStyle: NSProgressIndicatorSpinningStyle];
  [window makeKeyAndOrderFront: nil];
  [bar startAnimation: nil];
  [spin startAnimation: nil];
}

- (void) printState
{
  NSEnumerator *e = [order objectEnumerator];
  NSString *name;

  while ((name = [e nextObject]) != nil)
    {
      NSView *v = [controls objectForKey: name];
      NSString *extra = @"";

      if ([v isKindOfClass: [GkStepper class]])
        {
          GkStepper *s = (GkStepper *)v;

          extra = [NSString stringWithFormat: @" value=%d up=%u down=%u", [s intValue], [s arrowStatus: 0],
                   [s arrowStatus: 1]];
        }
      else if ([v isKindOfClass: [GkProgressIndicator class]])
        {
          GkProgressIndicator *p = (GkProgressIndicator *)v;

          extra = [NSString stringWithFormat: @" frame=%d spinning=%d window=%d hidden=%d style=%d fill=%@", [p spinImageNumber],
                   (int)[p isSpinning], [p window] != nil, (int)[p isHidden], (int)[p style],
                   NSIsEmptyRect([p fillRect]) ? @"0 0 0 0" : GalleryScreenRect(p, [p fillRect])];
        }
      else if ([v isKindOfClass: [GkSlider class]])
        {
          extra = [NSString stringWithFormat: @" value=%g knob=%@ ticks=%ld", [(GkSlider *)v doubleValue],
                   GalleryScreenRect(v, [(GkSliderCell *)[(GkSlider *)v cell] knobRect]),
                   (long)[(GkSlider *)v numberOfTickMarks]];
        }
      GalleryPrint(@"control %@ %@%@", name, [v window] ? GalleryScreenRect(v, [v bounds]) : @"0 0 0 0", extra);
    }
}

- (BOOL) perform: (NSArray *)words
{
  NSString *action = [words objectAtIndex: 0];
  GkProgressIndicator *spin = [controls objectForKey: @"spin"];

  if ([action isEqualToString: @"stepper"] && [words count] > 1)
    {
      [(GkStepper *)[controls objectForKey: @"stepper"] setIntValue: [[words objectAtIndex: 1] intValue]];
      return YES;
    }
  if ([action isEqualToString: @"spin"] && [words count] > 1)
    {
      NSString *what = [words objectAtIndex: 1];

      if ([what isEqualToString: @"start"])
        [spin startAnimation: nil];
      else if ([what isEqualToString: @"stop"])
        [spin stopAnimation: nil];
      else if ([what isEqualToString: @"remove"])
        [spin removeFromSuperview];
      else
        return NO;
      return YES;
    }
  return NO;
}

@end
