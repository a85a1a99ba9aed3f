#import "GkFontLib.h"
#import "GkThemeDefines.h"

#import <AppKit/NSAttributedString.h>
#import <AppKit/NSColor.h>
#import <AppKit/NSParagraphStyle.h>

NSFont *DEFAULT_FONT = nil;
NSFont *MENU_FONT = nil;

/* The registered entries, in registration order. */
static const struct {
  unsigned kind, status, grey;
  BOOL menuFont, truncateTail;
} kFontEntries[] = {
  {GkButtonFlag, GkTextNormal, 220, NO, NO},
  {GkButtonFlag, GkTextDisabled, 108, NO, NO},
  {GkComboBoxFlag, GkTextNormal, 255, NO, NO},
  {GkComboBoxFlag, GkTextDisabled, 220, NO, NO},
  {GkTabViewFlag, GkTextNormal, 220, NO, YES},
  {GkTabViewFlag, GkTextUnSelected, 180, NO, YES},
  {GkTabViewFlag, GkTextDisabled, 104, NO, YES},
  {GkPopUpButtonFlag, GkTextNormal, 220, NO, NO},
  {GkPopUpButtonFlag, GkTextDisabled, 108, NO, NO},
  {GkMenuFlag, GkTextNormal, 220, YES, NO},
  {GkMenuFlag, GkTextSelected, 255, YES, NO},
  {GkMenuFlag, GkTextDisabled, 143, YES, NO},
  {GkFrameViewFlag, GkTextNormal, 255, NO, YES},
  {GkFrameViewFlag, GkTextUnSelected, 160, NO, YES},
};

@implementation GkFontLib

+ (void) initialize
{
  if (self == [GkFontLib class] && DEFAULT_FONT == nil)
    {
      DEFAULT_FONT = [[NSFont labelFontOfSize: GkFontSize] retain];
      MENU_FONT = [[NSFont labelFontOfSize: MenuFontSize] retain];
    }
}

- (void) makeKindDictionaries
{
  unsigned k;

  _fontDict = [[NSMutableDictionary alloc] initWithCapacity: FONTCAPACITY];
  for (k = 0; k < GK_CONTROL_KINDS; k++)
    {
      [_fontDict setObject: [NSMutableDictionary dictionary] forKey: GkControlFlagName[k]];
    }
}

- (id) init
{
  if ((self = [super init]) != nil)
    {
      size_t i;

      [self defaultFontAttr];
      [self makeKindDictionaries];
      for (i = 0; i < GK_COUNT(kFontEntries); i++)
        {
          NSMutableDictionary *attr = [self addFontByType: kFontEntries[i].kind
                                                andStatus: kFontEntries[i].status];
          CGFloat grey = kFontEntries[i].grey / 255.0;

          [attr setObject: [NSColor colorWithDeviceRed: grey green: grey blue: grey alpha: 1.0]
                   forKey: NSForegroundColorAttributeName];
          [attr setObject: kFontEntries[i].menuFont ? MENU_FONT : DEFAULT_FONT
                   forKey: NSFontAttributeName];
          if (kFontEntries[i].truncateTail)
            {
              NSMutableParagraphStyle *style = [[NSMutableParagraphStyle alloc] init];

              [style setLineBreakMode: NSLineBreakByTruncatingTail];
              [attr setObject: style forKey: NSParagraphStyleAttributeName];
              [style release];
            }
        }
    }
  return self;
}

- (void) dealloc
{
  NSEnumerator *e = [_fontDict objectEnumerator];
  NSMutableDictionary *kindDict;

  while ((kindDict = [e nextObject]) != nil)
    {
      [kindDict removeAllObjects];
    }
  [_fontDict release];
  [_defaultFontDict release];
  [super dealloc];
}

- (NSDictionary *) defaultFontAttr
{
  if (_defaultFontDict == nil)
    {
      _defaultFontDict = [[NSMutableDictionary alloc] initWithObjectsAndKeys:
        [NSColor colorWithDeviceRed: 1.0 green: 1.0 blue: 1.0 alpha: 1.0], NSForegroundColorAttributeName,
        DEFAULT_FONT, NSFontAttributeName, nil];
    }
  return _defaultFontDict;
}

/* Kinds above 22 or statuses above 7 have no name: they answer the default, never a read past
   the name tables. */
- (NSDictionary *) fontAttrWithType: (unsigned)kind andTextStatus: (unsigned)status
{
  NSDictionary *attr = nil;

  if (kind < GK_CONTROL_KINDS && status < GK_TEXT_STATUSES)
    {
      attr = [[_fontDict objectForKey: GkControlFlagName[kind]] objectForKey: GkTextStatusName[status]];
    }
  return attr != nil ? attr : [self defaultFontAttr];
}

- (NSMutableDictionary *) addFontByType: (unsigned)kind andStatus: (unsigned)status
{
  NSMutableDictionary *kindDict;
  NSMutableDictionary *attr;

  if (kind >= GK_CONTROL_KINDS || status >= GK_TEXT_STATUSES)
    {
      return [NSMutableDictionary dictionary];
    }
  if (_fontDict == nil)
    {
      [self makeKindDictionaries];
    }
  kindDict = [_fontDict objectForKey: GkControlFlagName[kind]];
  attr = [kindDict objectForKey: GkTextStatusName[status]];
  if (attr == nil)
    {
      attr = [NSMutableDictionary dictionary];
      [kindDict setObject: attr forKey: GkTextStatusName[status]];
    }
  return attr;
}

@end
