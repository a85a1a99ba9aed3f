#import "InformationFields.h"
#import "UtilityLook.h"
#import "UtilityText.h"

static NSTextField *Text(NSRect frame, NSString *value, BOOL label)
{
  NSTextField *field = [[[NSTextField alloc] initWithFrame: frame] autorelease];
  if (!label)
    [field setCell: [[[QXEllipsisCell alloc] initTextCell: @""] autorelease]];
  [field setEditable: NO];
  [field setSelectable: !label];
  [field setBordered: NO];
  [field setBezeled: NO];
  [field setDrawsBackground: NO];
  [field setTextColor: label ? QXLabelColor() : QXTextColor()];
  [field setStringValue: value ? value : @""];
  return field;
}

CGFloat QXAddInformationFields(NSView *view, const QXInformationField *fields, int count, CGFloat top)
{
  CGFloat y = top;
  for (int i = 0; i < count; ++i)
    {
      y -= 22;
      [view addSubview: Text(NSMakeRect(10, y, 130, 18), QX_TEXT(fields[i].labelKey), YES)];
      /* Clear of the pictures' column at the pane's right (64 wide, 10 from the edge). */
      NSTextField *value = Text(NSMakeRect(145, y, NSWidth([view frame]) - 145 - 84, 18), @"", NO);
      [value setTag: i + 1];
      [view addSubview: value];
    }
  return y;
}

void QXShowInformationFields(NSView *view, const QXInformationField *fields, int count, id row)
{
  for (int i = 0; i < count; ++i)
    {
      id value = [row respondsToSelector: fields[i].accessor] ? [row performSelector: fields[i].accessor] : nil;
      NSTextField *field = (NSTextField *)[view viewWithTag: i + 1];
      [field setStringValue: [value isKindOfClass: [NSString class]] ? value : @""];
      /* A value cut short (with an ellipsis) is shown whole in its tool tip. */
      const BOOL cut = [[field cell] cellSize].width > NSWidth([field frame]);
      [field setToolTip: cut ? [field stringValue] : nil];
    }
}

void QXSetStatusImage(NSImageView *view, NSString *imageName, NSString *tipKey)
{
  [view setImage: imageName ? [NSImage imageNamed: imageName] : nil];
  [view setToolTip: imageName && tipKey ? QX_TEXT(tipKey) : nil];
}
