/* Scene "buttons": push buttons of every style and size, check boxes, radio buttons, a radio
   matrix, boxes with and without a title, a pop-up button and a title-bar button. Controls are
   named for the state lines and actions:
   "enable NAME 0|1", "focus NAME", "frame NAME x y w h" (content coordinates, origin top left),
   "towindow NAME" (moves it into the second window), "matrix addrow|removerow|renew R C|frame W H",
   "redrawbox" (redraws a strip of the titled box). */
#import "GalleryControls.h"
#import "GlintKit.h"

@interface FlippedView : NSView
@end

@implementation FlippedView
- (BOOL) isFlipped
{
  return YES;
}
- (void) drawRect: (NSRect)r
{
  [[NSColor colorWithDeviceRed: 0.1 green: 0.1 blue: 0.1 alpha: 1.0] set];
  NSRectFill(r);
}
@end

@interface ButtonsScene : GalleryControls <GalleryScene>
{
  NSWindow *second;
}
@end

@implementation ButtonsScene

- (void) setUp
{
  NSView *content;
  int s, z;
  GkButton *b;
  GkCheckBox *check;
  GkRadioButton *radio;
  GkBox *box;
  GkMatrix *matrix;
  GkPopUpButton *popup;
  GkSysButton *sys;
  NSButtonCell *prototype;

  window = GalleryWindow(@"buttons", 10, 10, 860, 560);
  second = GalleryWindow(@"second", 10, 600, 300, 120);
  content = [[FlippedView alloc] initWithFrame: [[window contentView] frame]];
  [window setContentView: content];
  [content release];
  content = [[FlippedView alloc] initWithFrame: [[second contentView] frame]];
  [second setContentView: content];
  [content release];

  for (s = 0; s < 4; s++)
    {
      for (z = 0; z < 4; z++)
        {
          CGFloat w = z == 3 ? 180 : 110;

          b = [[GkButton alloc] initWithFrame: NSMakeRect(10 + z * 130 + (z == 3 ? 0 : 0), 10 + s * 64, w, 26)];
          if (z == 3)
            {
              [b setFrameOrigin: NSMakePoint(400, 10 + s * 64)];
            }
          [b setTitle: @"go"];
          if (s == 1 || s == 3)
            {
              [b setButtonType: NSPushOnPushOffButton];
            }
          [b setStyle: s];
          [b setSize: z];
          [b setToolTip: [NSString stringWithFormat: @"push %d %d", s, z]];
          [self add: b named: [NSString stringWithFormat: @"push%d%d", s, z]];
        }
    }
  b = [[GkButton alloc] initWithFrame: NSMakeRect(600, 10, 110, 26)];
  [b setTitle: @"off"];
  [b setEnabled: NO];
  [self add: b named: @"disabled"];
  b = [[GkButton alloc] initWithFrame: NSMakeRect(600, 50, 110, 26)];
  [b setTitle: @"Upper"];
  [self add: b named: @"upper"];
  b = [[GkButton alloc] initWithFrame: NSMakeRect(600, 90, 110, 26)];
  [b setTitle: @"lower"];
  [self add: b named: @"lower"];

  check = [[GkCheckBox alloc] initWithFrame: NSMakeRect(10, 270, 100, 18)];
  [check setTitle: @"check"];
  [self add: check named: @"check"];
  check = [[GkCheckBox alloc] initWithFrame: NSMakeRect(130, 270, 100, 18)];
  [check setTitle: @"on"];
  [check setState: NSOnState];
  [self add: check named: @"checkon"];
  check = [[GkCheckBox alloc] initWithFrame: NSMakeRect(250, 270, 100, 18)];
  [check setTitle: @"off"];
  [check setEnabled: NO];
  [self add: check named: @"checkoff"];
  check = [[GkCheckBox alloc] initWithFrame: NSMakeRect(490, 270, 100, 18)];
  [check setTitle: @"mixed"];
  [check setAllowsMixedState: YES];
  [check setState: NSMixedState];
  [self add: check named: @"checkmixed"];
  radio = [[GkRadioButton alloc] initWithFrame: NSMakeRect(370, 270, 100, 18)];
  [radio setTitle: @"radio"];
  [self add: radio named: @"radio"];

  prototype = [[NSButtonCell alloc] init];
  [prototype setButtonType: NSRadioButton];
  matrix = [[GkMatrix alloc] initWithFrame: NSMakeRect(10, 310, 200, 66) mode: NSRadioModeMatrix
                                 prototype: prototype numberOfRows: 3 numberOfColumns: 1];
  [prototype release];
  [matrix setCellSize: NSMakeSize(200, 22)];
  [[matrix cellAtRow: 0 column: 0] setTitle: @"25"];
  [[matrix cellAtRow: 1 column: 0] setTitle: @"29.97"];
  [[matrix cellAtRow: 2 column: 0] setTitle: @"30"];
  [self add: matrix named: @"matrix"];
  [matrix addTrackingCellRect];

  box = [[GkBox alloc] initWithFrame: NSMakeRect(250, 310, 200, 100)];
  [box setTitle: @"Box"];
  [self add: box named: @"box"];
  box = [[GkBox alloc] initWithFrame: NSMakeRect(470, 310, 200, 100)];
  [box setTitlePosition: NSNoTitle];
  [self add: box named: @"plainbox"];

  popup = [[GkPopUpButton alloc] initWithFrame: NSMakeRect(10, 430, 160, 24) pullsDown: NO];
  [popup addItemsWithTitles: [NSArray arrayWithObjects: @"first item", @"second", nil]];
  [self add: popup named: @"popup"];

  sys = [[GkSysButton alloc] initWithFrame: NSMakeRect(200, 430, 16, 16)];
  [sys setBordered: NO];
  [sys setImagePosition: NSImageOnly];
  [sys setImage: [GkImages() sysButtonImageWithType: 0 status: 3]];
  [sys setAlternateImage: [GkImages() sysButtonImageWithType: 0 status: 2]];
  [self add: sys named: @"sys"];

  [second orderFront: nil];
  [window makeKeyAndOrderFront: nil];
  [window makeFirstResponder: nil];
}

- (void) printState
{
  NSEnumerator *e = [order objectEnumerator];
  NSString *name;

  while ((name = [e nextObject]) != nil)
    {
      NSView *v = [controls objectForKey: name];

      GalleryPrint(@"control %@ %@ %@", name, GalleryScreenRect(v, [v bounds]),
                   [v window] == window ? @"main" : @"second");
      if ([v isKindOfClass: [GkButton class]] && [[(GkButton *)v cell] isKindOfClass: [GkButtonCell class]])
        {
          GkButtonCell *cell = [(GkButton *)v cell];
          NSPoint p = [cell calculateTitlePoint: [(GkButton *)v title] position: [cell imagePosition]];

          GalleryPrint(@"title %@ %g %g hover=%d", name, (double)p.x, (double)p.y, (int)[cell isHovered]);
        }
      if ([v isKindOfClass: [GkMatrix class]])
        {
          GkMatrix *m = (GkMatrix *)v;
          NSInteger rows, cols, r, c;

          [m getNumberOfRows: &rows columns: &cols];
          for (r = 0; r < rows; r++)
            {
              for (c = 0; c < cols; c++)
                {
                  GkButtonCell *cell = (GkButtonCell *)[m cellAtRow: r column: c];

                  GalleryPrint(@"cell %ld %ld %@ hover=%d type=%ld state=%ld title=%@ class=%@", (long)r, (long)c,
                               GalleryScreenRect(m, [m cellFrameAtRow: r column: c]),
                               (int)[cell isHovered], (long)[cell buttonType], (long)[cell state],
                               [cell title], NSStringFromClass([cell class]));
                }
            }
        }
    }
  GalleryPrintToolTip();
  GalleryPrint(@"language %@", [[NSLocale preferredLanguages] count] ? [[NSLocale preferredLanguages] objectAtIndex: 0] : @"-");
}

- (BOOL) perform: (NSArray *)words
{
  NSString *action = [words objectAtIndex: 0];
  NSView *v = [words count] > 1 ? [controls objectForKey: [words objectAtIndex: 1]] : nil;

  if ([action isEqualToString: @"enable"] && v != nil && [words count] > 2)
    {
      [(NSControl *)v setEnabled: [[words objectAtIndex: 2] intValue] != 0];
      return YES;
    }
  if ([action isEqualToString: @"focus"] && v != nil)
    {
      [window makeKeyAndOrderFront: nil];
      [window makeFirstResponder: v];
      [v setNeedsDisplay: YES];
      return YES;
    }
  if ([action isEqualToString: @"frame"] && v != nil && [words count] > 5)
    {
      [[v superview] setNeedsDisplayInRect: [v frame]];
      [v setFrame: NSMakeRect([[words objectAtIndex: 2] doubleValue], [[words objectAtIndex: 3] doubleValue],
                              [[words objectAtIndex: 4] doubleValue], [[words objectAtIndex: 5] doubleValue])];
      [v setNeedsDisplay: YES];
      return YES;
    }
  if ([action isEqualToString: @"towindow"] && v != nil)
    {
      [v retain];
      [v removeFromSuperview];
      [v setFrameOrigin: NSMakePoint(10, 10)];
      [[second contentView] addSubview: v];
      [v release];
      [[window contentView] setNeedsDisplay: YES];
      return YES;
    }
  if ([action isEqualToString: @"matrix"] && [words count] > 1)
    {
      GkMatrix *m = [controls objectForKey: @"matrix"];
      NSString *what = [words objectAtIndex: 1];

      if ([what isEqualToString: @"addrow"])
        {
          [m addRow];
          [[m cellAtRow: [m numberOfRows] - 1 column: 0] setTitle: @"new"];
        }
      else if ([what isEqualToString: @"removerow"])
        {
          [m removeRow: 0];
        }
      else if ([what isEqualToString: @"renew"] && [words count] > 3)
        {
          [m renewRows: [[words objectAtIndex: 2] intValue] columns: [[words objectAtIndex: 3] intValue]];
        }
      else if ([what isEqualToString: @"frame"] && [words count] > 3)
        {
          [m setFrameSize: NSMakeSize([[words objectAtIndex: 2] doubleValue], [[words objectAtIndex: 3] doubleValue])];
        }
      else
        {
          return NO;
        }
      [m sizeToCells];
      [[window contentView] setNeedsDisplay: YES];
      return YES;
    }
  if ([action isEqualToString: @"redrawbox"])
    {
      GkBox *box = [controls objectForKey: @"box"];

      [box setNeedsDisplayInRect: NSMakeRect(50, 20, 60, NSHeight([box bounds]) - 20)];
      [box displayIfNeeded];
      return YES;
    }
  return NO;
}

@end
