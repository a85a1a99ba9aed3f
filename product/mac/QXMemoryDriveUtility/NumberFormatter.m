#import "NumberFormatter.h"

@implementation NumberFormatter

+ (BOOL) isAcceptableSerial: (NSString *)text
{
  if ([text length] > 6)
    return NO;
  NSCharacterSet *digits = [NSCharacterSet characterSetWithCharactersInString: @"0123456789"];
  for (NSUInteger i = 0; i < [text length]; ++i)
    if (![digits characterIsMember: [text characterAtIndex: i]])
      return NO;
  return YES;
}

- (NSString *) stringForObjectValue: (id)object
{
  return object;
}

/* The text as it is for editing and drawing too (the number formatter's own forms read a text
   as a number). */
- (NSString *) editingStringForObjectValue: (id)object
{
  return object;
}

- (NSAttributedString *) attributedStringForObjectValue: (id)object withDefaultAttributes: (NSDictionary *)attributes
{
  (void)object;
  (void)attributes;
  return nil;
}

- (BOOL) getObjectValue: (id *)object forString: (NSString *)string errorDescription: (NSString **)error
{
  (void)error;
  if (object)
    *object = string;
  return YES;
}

- (BOOL) isPartialStringValid: (NSString *)partial
             newEditingString: (NSString **)newString
             errorDescription: (NSString **)error
{
  (void)error;
  if ([NumberFormatter isAcceptableSerial: partial])
    {
      if (newString)
        *newString = partial;
      return YES;
    }
  NSBeep();
  return NO;
}

@end

@implementation SerialTextField

- (BOOL) textView: (NSTextView *)textView
  shouldChangeTextInRange: (NSRange)range
        replacementString: (NSString *)replacement
{
  if (replacement == nil)
    return YES;
  NSString *now = [[textView string] stringByReplacingCharactersInRange: range withString: replacement];
  if (![NumberFormatter isAcceptableSerial: now])
    {
      NSBeep();
      return NO;
    }
  return YES;
}

@end
