#import "subApp.h"

@implementation subApp

- (void) sendEvent: (NSEvent *)event
{
  if ([event type] == NSKeyDown)
    {
      NSUInteger flags = [event modifierFlags] & 0xFFFF0000;
      NSString *key = [event charactersIgnoringModifiers];
      SEL action = NULL;
      if (flags == NSCommandKeyMask)
        {
          if ([key isEqualToString: @"x"]) action = @selector(cut:);
          else if ([key isEqualToString: @"c"]) action = @selector(copy:);
          else if ([key isEqualToString: @"v"]) action = @selector(paste:);
          else if ([key isEqualToString: @"z"]) action = @selector(undo:);
          else if ([key isEqualToString: @"a"]) action = @selector(selectAll:);
        }
      else if (flags == (NSCommandKeyMask | NSShiftKeyMask) && [key isEqualToString: @"Z"])
        action = @selector(redo:);
      if (action && [self sendAction: action to: nil from: self])
        return;
    }
  [super sendEvent: event];
}

@end
