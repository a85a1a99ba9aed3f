#import "UtilityLook.h"

NSFont *QXAlertFont(CGFloat size)
{
  NSFont *font = [NSFont fontWithName: @"Hiragino Kaku Gothic Pro" size: size];
  if (font == nil)
    font = [NSFont fontWithName: @"DejaVuSans" size: size];
  return font ? font : [NSFont systemFontOfSize: size];
}

NSImage *QXApplicationIcon(void)
{
  NSImage *icon = [NSImage imageNamed: @"QXMemoryDriver_Appli_Icon.icns"];
  /* GNUstep names the file but cannot draw it. */
  return [icon isValid] ? icon : [NSImage imageNamed: @"QXMemoryDriver_Appli_Icon.png"];
}

NSColor *QXTextColor(void)
{
  return [NSColor colorWithDeviceRed: 220 / 255.0 green: 220 / 255.0 blue: 220 / 255.0 alpha: 1];
}

NSColor *QXLabelColor(void)
{
  return [NSColor colorWithDeviceRed: 170 / 255.0 green: 170 / 255.0 blue: 170 / 255.0 alpha: 1];
}

@implementation QXEllipsisCell

static NSString *Ellipsis(void)
{
  const unichar dots = 0x2026;
  return [NSString stringWithCharacters: &dots length: 1];
}

- (BOOL) cutsTextInFrame: (NSRect)frame
{
  NSAttributedString *text = [self attributedStringValue];
  return [text length] >= 2 && [text size].width > NSWidth([self titleRectForBounds: frame]) - 4;
}

- (void) drawInteriorWithFrame: (NSRect)frame inView: (NSView *)view
{
  NSAttributedString *text = [self attributedStringValue];
  const CGFloat room = NSWidth([self titleRectForBounds: frame]) - 4;
  if (![self cutsTextInFrame: frame])
    {
      [super drawInteriorWithFrame: frame inView: view];
      return;
    }
  /* The longest beginning that fits with the ellipsis. */
  NSUInteger low = 0, high = [text length];
  NSMutableAttributedString *cut = nil;
  while (low < high)
    {
      const NSUInteger middle = (low + high + 1) / 2;
      NSMutableAttributedString *trial = [[[text attributedSubstringFromRange: NSMakeRange(0, middle)]
                                            mutableCopy] autorelease];
      [trial appendAttributedString: [[[NSAttributedString alloc]
                                        initWithString: Ellipsis()
                                            attributes: [text attributesAtIndex: 0 effectiveRange: NULL]]
                                       autorelease]];
      if ([trial size].width <= room)
        {
          low = middle;
          cut = trial;
        }
      else
        high = middle - 1;
    }
  if (cut == nil)
    cut = [[[NSMutableAttributedString alloc] initWithString: Ellipsis()
                                                  attributes: [text attributesAtIndex: 0 effectiveRange: NULL]]
            autorelease];
  id whole = [[self objectValue] retain];
  [self setAttributedStringValue: cut];
  [super drawInteriorWithFrame: frame inView: view];
  [self setObjectValue: whole];
  [whole release];
}

@end

NSString *QXCutTextAt(NSTableView *table, NSPoint point)
{
  const NSInteger row = [table rowAtPoint: point], column = [table columnAtPoint: point];
  if (row < 0 || column < 0)
    return nil;
  NSTableColumn *tableColumn = [[table tableColumns] objectAtIndex: (NSUInteger)column];
  NSCell *cell = [table preparedCellAtColumn: column row: row];
  id source = [table dataSource];
  /* The value as the row is drawn: the outline's rows ask their items. */
  if ([table isKindOfClass: [NSOutlineView class]])
    {
      if ([source respondsToSelector: @selector(outlineView:objectValueForTableColumn:byItem:)])
        [cell setObjectValue: [source outlineView: (NSOutlineView *)table objectValueForTableColumn: tableColumn
                                           byItem: [(NSOutlineView *)table itemAtRow: row]]];
    }
  else if ([source respondsToSelector: @selector(tableView:objectValueForTableColumn:row:)])
    [cell setObjectValue: [source tableView: table objectValueForTableColumn: tableColumn row: row]];
  else
    {
      /* A column bound to an array controller's arranged objects. */
      NSDictionary *binding = [tableColumn infoForBinding: NSValueBinding];
      id values = [[binding objectForKey: NSObservedObjectKey]
                    valueForKeyPath: [binding objectForKey: NSObservedKeyPathKey]];
      if ([values isKindOfClass: [NSArray class]] && (NSUInteger)row < [values count])
        [cell setObjectValue: [values objectAtIndex: (NSUInteger)row]];
    }
  if (![cell isKindOfClass: [QXEllipsisCell class]]
      || ![(QXEllipsisCell *)cell cutsTextInFrame: [table frameOfCellAtColumn: column row: row]])
    return nil;
  return [cell stringValue];
}

/* Answers the platform's tool tips of tables: the cut text under the pointer. One shared owner
   serves every table (the view is passed in). */
@interface QXCutTextTips : NSObject
@end

@implementation QXCutTextTips

+ (QXCutTextTips *) shared
{
  static QXCutTextTips *tips = nil;
  if (tips == nil)
    tips = [[QXCutTextTips alloc] init];
  return tips;
}

- (NSString *) view: (NSView *)view stringForToolTip: (NSToolTipTag)tag point: (NSPoint)point userData: (void *)data
{
  (void)tag;
  (void)data;
  return QXCutTextAt((NSTableView *)view, point);
}

@end

void QXTipCutTexts(NSTableView *table)
{
  [table removeAllToolTips];
  [table addToolTipRect: [table bounds] owner: [QXCutTextTips shared] userData: NULL];
}
