/* Scene "text": an editable text field whose whole text is selected in the key window. */
#import "GalleryScene.h"
#import "GlintKit.h"

@interface TextScene : NSObject <GalleryScene>
{
  NSWindow *window;
  NSTextField *field;
}
@end

@implementation TextScene

- (void) setUp
{
  window = GalleryWindow(@"text", 60, 60, 420, 120);
  field = [[NSTextField alloc] initWithFrame: NSMakeRect(20, 40, 380, 40)];
  [field setFont: [NSFont systemFontOfSize: 24]];
  [field setStringValue: @"MMMM WWWW MMMM"];
  [[window contentView] addSubview: field];
  [window makeKeyAndOrderFront: nil];
  [window makeFirstResponder: field];
  [field selectText: nil];
}

- (void) printState
{
  GalleryPrint(@"field %@", GalleryScreenRect(field, [field bounds]));
  GalleryPrint(@"key %@", [NSApp keyWindow] ? [[NSApp keyWindow] title] : @"-");
}

- (BOOL) perform: (NSArray *)words
{
  if ([[words objectAtIndex: 0] isEqualToString: @"select"])
    {
      [window makeFirstResponder: field];
      [field selectText: nil];
      return YES;
    }
  return NO;
}

@end
