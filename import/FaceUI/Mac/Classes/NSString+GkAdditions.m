#import "NSString+GkAdditions.h"

NSString *const ELLIPSIS_STRING = @"...";

@implementation NSString (GkAdditions)

- (NSString *) substringOmmitToIndex: (NSUInteger)index
{
  if (index > [self length])
    {
      return self;
    }
  return [[self substringToIndex: index] stringByAppendingString: ELLIPSIS_STRING];
}

@end
