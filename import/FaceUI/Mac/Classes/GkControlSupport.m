#import "GkControlSupport.h"
#import "GkThemeManager.h"
#import "NSString+GkAdditions.h"

NSString *const GkTextFieldChangeNotification = @"NotificationForTextFieldChange";
NSString *const GkSecureTextFieldChangeNotification = @"NotificationForSecureTextFieldChange";
NSString *const GkTextViewChangeNotification = @"NotificationForTextViewChange";

GkImageLib *GkImages(void)
{
  return [[GkThemeManager themeManager] libForKey: @"image"];
}

GkColorLib *GkColors(void)
{
  return [[GkThemeManager themeManager] libForKey: @"color"];
}

GkFontLib *GkFonts(void)
{
  return [[GkThemeManager themeManager] libForKey: @"font"];
}

unsigned GkHoverStatus(NSCell *cell, BOOL hover, NSRect cellFrame, NSView *controlView)
{
  if (![cell isEnabled])
    {
      return 0;
    }
  if ([cell isHighlighted])
    {
      return 2;
    }
  if (hover && [controlView window] != nil)
    {
      NSPoint p = [[controlView window] mouseLocationOutsideOfEventStream];

      p = [controlView convertPoint: p fromView: nil];
      if (NSMouseInRect(p, cellFrame, [controlView isFlipped]))
        {
          return 1;
        }
    }
  return 3;
}

NSString *GkTruncateString(NSString *string, CGFloat width, NSDictionary *attributes)
{
  CGFloat full = [string sizeWithAttributes: attributes].width;
  NSUInteger length, cut;
  NSString *rest;

  if (full <= width)
    {
      return string;
    }
  if (width < [ELLIPSIS_STRING sizeWithAttributes: attributes].width)
    {
      return @"";
    }
  length = [string length];
  cut = (NSUInteger)(length * (full - width) / full);
  length = length > cut ? length - cut : 0;
  /* Never keep half of a composed character (a surrogate pair, a base with its marks). */
  if (length > 0 && length < [string length])
    {
      NSRange r = [string rangeOfComposedCharacterSequenceAtIndex: length];

      if (r.location < length)
        {
          length = r.location;
        }
    }
  rest = [string substringToIndex: length];
  while ([[rest stringByAppendingString: ELLIPSIS_STRING] sizeWithAttributes: attributes].width > width
         && [rest length] > 1)
    {
      NSRange last = [rest rangeOfComposedCharacterSequenceAtIndex: [rest length] - 1];

      if (last.location == 0)
        {
          break;
        }
      rest = [rest substringToIndex: last.location];
    }
  return [rest stringByAppendingString: ELLIPSIS_STRING];
}

BOOL GkPreferredLanguageIsCJK(void)
{
  NSArray *languages = [NSLocale preferredLanguages];
  NSString *first = [languages count] > 0 ? [languages objectAtIndex: 0] : @"";

  return [first isEqualToString: @"ja"] || [first isEqualToString: @"zh-Hans"]
    || [first isEqualToString: @"zh-Hant"];
}

void GkUntrack(NSView *view, NSTrackingRectTag *tag)
{
  if (*tag != 0)
    {
      [view removeTrackingRect: *tag];
      *tag = 0;
    }
}

void GkRetrack(NSView *view, NSTrackingRectTag *tag, NSRect rect, id owner)
{
  GkUntrack(view, tag);
  if ([view window] != nil)
    {
      *tag = [view addTrackingRect: rect owner: owner userData: NULL assumeInside: NO];
    }
}

void GkPostFocusNotifications(NSString *first, NSString *second, id object)
{
  NSNotificationCenter *center = [NSNotificationCenter defaultCenter];

  [center postNotificationName: first object: object];
  if (second != nil)
    {
      [center postNotificationName: second object: object];
    }
}
