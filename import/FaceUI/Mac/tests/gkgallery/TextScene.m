/* Scene "text": a platform text field whose whole text is selected in the key window, and the
   kit's text controls: "kfield", "ksecure" (a key loop with kfield), "kview", "kbutton",
   "kdate", "kdisabled", "kreadonly". Actions: "select" (the platform field again),
   "focusk NAME" (makes it first responder), "selectall kview". */
#import "GalleryControls.h"
#import "GlintKit.h"

@interface TextScene : GalleryControls <GalleryScene>
{
  NSTextField *field;
}
@end

@implementation TextScene

- (void) setUp
{
  GkTextField *kfield;
  GkSecureTextField *ksecure;
  GkTextView *kview;
  GkButton *button;
  GkDatePicker *date;
  GkTextField *other;

  window = GalleryWindow(@"text", 60, 60, 600, 420);
  field = [[NSTextField alloc] initWithFrame: NSMakeRect(20, 340, 380, 40)];
  [field setFont: [NSFont systemFontOfSize: 24]];
  [field setStringValue: @"MMMM WWWW MMMM"];
  [[window contentView] addSubview: field];

  kfield = [self add: [[GkTextField alloc] initWithFrame: NSMakeRect(20, 280, 200, 24)] named: @"kfield"];
  [kfield setStringValue: @"kit field"];
  ksecure = [self add: [[GkSecureTextField alloc] initWithFrame: NSMakeRect(240, 280, 200, 24)] named: @"ksecure"];
  [ksecure setStringValue: @"secret"];
  [kfield setNextKeyView: ksecure];
  [ksecure setNextKeyView: kfield];
  kview = [self add: [[GkTextView alloc] initWithFrame: NSMakeRect(20, 150, 300, 100)] named: @"kview"];
  [kview setString: @"A kit text view with some text in it."];
  button = [self add: [[GkButton alloc] initWithFrame: NSMakeRect(340, 220, 100, 26)] named: @"kbutton"];
  [button setTitle: @"button"];
  date = [self add: [[GkDatePicker alloc] initWithFrame: NSMakeRect(340, 150, 200, 28)] named: @"kdate"];
  [date setDateValue: [NSDate dateWithTimeIntervalSinceReferenceDate: 0]];
  other = [self add: [[GkTextField alloc] initWithFrame: NSMakeRect(20, 100, 200, 24)] named: @"kdisabled"];
  [other setStringValue: @"disabled"];
  [other setEnabled: NO];
  other = [self add: [[GkTextField alloc] initWithFrame: NSMakeRect(240, 100, 200, 24)] named: @"kreadonly"];
  [other setStringValue: @"read-only"];
  [other setEditable: NO];

  [window makeKeyAndOrderFront: nil];
  [window makeFirstResponder: field];
  [field selectText: nil];
}

- (void) printState
{
  NSEnumerator *e = [order objectEnumerator];
  NSString *name;
  GkTextView *kview = [controls objectForKey: @"kview"];

  GalleryPrint(@"field %@", GalleryScreenRect(field, [field bounds]));
  while ((name = [e nextObject]) != nil)
    {
      NSView *v = [controls objectForKey: name];
      int focused = 0;

      if ([v isKindOfClass: [GkTextField class]])
        focused = [GkTextFieldCell focusedField] == v;
      else if ([v isKindOfClass: [GkSecureTextField class]])
        focused = [GkSecureTextFieldCell focusedField] == v;
      else if ([v isKindOfClass: [GkTextView class]])
        focused = [(GkTextView *)v keyDownFlag];
      NSString *text = @"-";

      if ([v isKindOfClass: [NSControl class]])
        text = [(NSControl *)v currentEditor] != nil ? [[(NSControl *)v currentEditor] string]
                                                      : [(NSControl *)v stringValue];
      else if ([v isKindOfClass: [NSTextView class]])
        text = [(NSTextView *)v string];
      GalleryPrint(@"kit %@ %@ focused=%d text=%@", name, GalleryScreenRect(v, [v bounds]), focused,
                   [text length] ? [text stringByReplacingOccurrencesOfString: @" " withString: @"_"] : @"-");
    }
  GalleryPrint(@"selection kview %lu %lu", (unsigned long)[kview selectedRange].location,
               (unsigned long)[kview selectedRange].length);
  GalleryPrint(@"key %@", [NSApp keyWindow] ? [[NSApp keyWindow] title] : @"-");
}

- (BOOL) perform: (NSArray *)words
{
  NSString *action = [words objectAtIndex: 0];
  NSView *v = [words count] > 1 ? [controls objectForKey: [words objectAtIndex: 1]] : nil;

  if ([action isEqualToString: @"select"])
    {
      [window makeFirstResponder: field];
      [field selectText: nil];
      return YES;
    }
  if ([action isEqualToString: @"focusk"] && v != nil)
    {
      [window makeFirstResponder: v];
      return YES;
    }
  if ([action isEqualToString: @"selectall"] && [v isKindOfClass: [GkTextView class]])
    {
      [window makeFirstResponder: v];
      [(GkTextView *)v selectAll: nil];
      return YES;
    }
  return NO;
}

@end
