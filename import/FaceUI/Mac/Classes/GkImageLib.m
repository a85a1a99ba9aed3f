#import "GkImageLib.h"
#import "GkAssert.h"
#import "GkThemeDefines.h"

/* An index outside its name table stops in the lookup's own assertion. */
#define GK_INDEX(where, index, table) GK_ASSERT(where, (index) < GK_COUNT(table))

static NSArray *GkNames(NSString *const *table, NSUInteger count)
{
  return [NSArray arrayWithObjects: table count: count];
}

/* Each prefix followed by each status name, prefix by prefix. */
static NSArray *GkWithStatus(NSString *const *prefixes, NSUInteger count)
{
  NSMutableArray *names = [NSMutableArray arrayWithCapacity: count * 4];
  NSUInteger p, s;

  for (p = 0; p < count; p++)
    {
      for (s = 0; s < 4; s++)
        {
          [names addObject: [prefixes[p] stringByAppendingString: GkStringStatus[s]]];
        }
    }
  return names;
}

static NSArray *GkPath(NSString *first, ...)
{
  NSMutableArray *path = [NSMutableArray arrayWithObject: first];
  NSString *key;
  va_list ap;

  va_start(ap, first);
  while ((key = va_arg(ap, NSString *)) != nil)
    {
      [path addObject: key];
    }
  va_end(ap);
  return path;
}

static void GkEmpty(NSMutableDictionary *dict)
{
  NSEnumerator *e = [dict objectEnumerator];
  id value;

  while ((value = [e nextObject]) != nil)
    {
      if ([value isKindOfClass: [NSMutableDictionary class]])
        {
          GkEmpty(value);
        }
    }
  [dict removeAllObjects];
}

@interface GkImageLib (Loading)
- (NSImage *) image: (unsigned)index of: (unsigned)kind names: (NSString *const *)table
              count: (NSUInteger)count type: (NSString *)type where: (const char *)where;
@end

@implementation GkImageLib

- (id) init
{
  if ((self = [super init]) != nil)
    {
      NSString *path;

      _FrameBundle = [[NSBundle bundleForClass: [GkImageLib class]] retain];
      path = [_FrameBundle pathForResource: @"Images" ofType: @"plist"];
      _imagePathDict = [[NSDictionary alloc] initWithContentsOfFile: path];
      _imageDict = [[NSMutableDictionary alloc] initWithCapacity: 24];
    }
  return self;
}

- (void) dealloc
{
  GkEmpty(_imageDict);
  [_imageDict release];
  [_imagePathDict release];
  [_FrameBundle release];
  [super dealloc];
}

- (void) writeLog: (NSString *)message
{
  (void)message;
}

/* The value under a key path of a nested dictionary, nil when any step is missing. */
static id GkAt(NSDictionary *dict, NSArray *path)
{
  id node = dict;
  NSEnumerator *e = [path objectEnumerator];
  NSString *key;

  while (node != nil && (key = [e nextObject]) != nil)
    {
      node = [node isKindOfClass: [NSDictionary class]] ? [node objectForKey: key] : nil;
    }
  return node;
}

- (void) cache: (id)value at: (NSArray *)path
{
  NSMutableDictionary *node = _imageDict;
  NSUInteger i;

  for (i = 0; i + 1 < [path count]; i++)
    {
      NSMutableDictionary *next = [node objectForKey: [path objectAtIndex: i]];

      if (next == nil)
        {
          next = [NSMutableDictionary dictionary];
          [node setObject: next forKey: [path objectAtIndex: i]];
        }
      node = next;
    }
  [node setObject: value forKey: [path lastObject]];
}

- (NSImage *) loadImage: (NSString *)name ofType: (NSString *)type inFolder: (NSString *)folder
                flipped: (BOOL)flipped size: (NSSize)size
{
  NSString *path = [_FrameBundle pathForResource: name ofType: type inDirectory: folder];
  NSImage *image = nil;

  if (path != nil)
    {
      image = [[[NSImage alloc] initWithContentsOfFile: path] autorelease];
    }
  if (image != nil)
    {
      [image setFlipped: flipped];
      if (size.width > 0)
        {
          [image setSize: size];
        }
    }
  return image;
}

/* Loads the files of one folder (named in the "Images" list by folderPath) into a new
   dictionary cached at cachePath. A required file that cannot be loaded is fatal; others are
   left out. */
- (NSMutableDictionary *) loadFamily: (NSArray *)cachePath folder: (NSArray *)folderPath
                               names: (NSArray *)names type: (NSString *)type
                             flipped: (BOOL)flipped size: (NSSize)size required: (BOOL)required
{
  NSString *folder = GkAt(_imagePathDict, folderPath);
  NSMutableDictionary *family = [NSMutableDictionary dictionaryWithCapacity: [names count]];
  NSEnumerator *e = [names objectEnumerator];
  NSString *name;

  if (required)
    {
      GK_ASSERT("GkImageLib: folder of the \"Images\" list", [folder isKindOfClass: [NSString class]]);
    }
  while ((name = [e nextObject]) != nil)
    {
      NSImage *image = [self loadImage: name ofType: type inFolder: folder flipped: flipped size: size];

      if (required)
        {
          GK_ASSERT([[folder stringByAppendingPathComponent: name] UTF8String], image != nil);
        }
      if (image != nil)
        {
          [family setObject: image forKey: name];
        }
    }
  [self cache: family at: cachePath];
  return family;
}

- (NSMutableDictionary *) family: (NSArray *)path names: (NSArray *)names type: (NSString *)type
                         flipped: (BOOL)flipped
{
  NSMutableDictionary *family = GkAt(_imageDict, path);

  if (family == nil)
    {
      family = [self loadFamily: path folder: path names: names type: type flipped: flipped
                           size: NSZeroSize required: YES];
    }
  return family;
}

/* Buttons */

- (NSDictionary *) buttonImageWithStyle: (unsigned)style andSize: (unsigned)size
{
  NSDictionary *set;

  GK_INDEX("buttonImageWithStyle:andSize:", style, GkButtonStyleString);
  GK_INDEX("buttonImageWithStyle:andSize:", size, GkButtonSizeString);
  @synchronized (self)
    {
      BOOL toggle = (style == 1 || style == 3);

      set = [self family: GkPath(GkControlName[GkButtonFlag], GkButtonStyleString[style],
                                 GkButtonSizeString[size], nil)
                   names: toggle ? GkWithStatus(GkStringState, 2) : GkNames(GkStringStatus, 4)
                    type: GkImageFileType flipped: YES];
    }
  return set;
}

- (NSImage *) buttonImageWithStyle: (unsigned)style andSize: (unsigned)size
                           atState: (unsigned)state status: (unsigned)status
{
  NSDictionary *set = [self buttonImageWithStyle: style andSize: size];
  NSString *key;
  NSImage *image;

  GK_INDEX("buttonImageWithStyle:andSize:atState:status:", state, GkStringState);
  GK_INDEX("buttonImageWithStyle:andSize:atState:status:", status, GkStringStatus);
  if (set == nil)
    {
      return nil;
    }
  key = GkStringStatus[status];
  if (style == 1 || style == 3)
    {
      key = [GkStringState[state] stringByAppendingString: key];
    }
  image = [set objectForKey: key];
  GK_ASSERT("buttonImageWithStyle:andSize:atState:status:", image != nil);
  return image;
}

/* Check boxes and radio buttons */

- (NSDictionary *) switchButtonImages: (unsigned)kind
{
  if (kind != GkCheckBoxFlag && kind != GkRadioButtonFlag)
    {
      return nil;
    }
  return [self family: GkPath(GkControlName[kind], nil) names: GkWithStatus(GkStringStateOn, 2)
                 type: GkImageFileType flipped: YES];
}

- (NSImage *) switchImage: (unsigned)kind state: (unsigned)state status: (unsigned)status
                    where: (const char *)where
{
  NSImage *image;

  GK_INDEX(where, state, GkStringStateOn);
  GK_INDEX(where, status, GkStringStatus);
  image = [[self switchButtonImages: kind]
    objectForKey: [GkStringStateOn[state] stringByAppendingString: GkStringStatus[status]]];
  GK_ASSERT(where, image != nil);
  return image;
}

- (NSImage *) checkBoxImageWithState: (unsigned)state andStatus: (unsigned)status
{
  return [self switchImage: GkCheckBoxFlag state: state status: status
                     where: "checkBoxImageWithState:andStatus:"];
}

- (NSImage *) checkBoxMixedImageWithStatus: (unsigned)status
{
  static NSString *const mixed[] = {@"mixed_"};
  NSDictionary *family;

  GK_INDEX("checkBoxMixedImageWithStatus:", status, GkStringStatus);
  @synchronized (self)
    {
      /* Kept apart from the on and off family, under a key of its own. */
      family = GkAt(_imageDict, GkPath(@"CheckBoxMixed", nil));
      if (family == nil)
        {
          family = [self loadFamily: GkPath(@"CheckBoxMixed", nil)
                             folder: GkPath(GkControlName[GkCheckBoxFlag], nil)
                              names: GkWithStatus(mixed, 1) type: GkImageFileType flipped: YES
                               size: NSZeroSize required: NO];
        }
      return [[[family objectForKey: [mixed[0] stringByAppendingString: GkStringStatus[status]]] retain] autorelease];
    }
}

- (NSImage *) radioButtonImageWithState: (unsigned)state andStatus: (unsigned)status
{
  return [self switchImage: GkRadioButtonFlag state: state status: status
                     where: "radioButtonImageWithState:andStatus:"];
}

/* Scroll bars: a missing file is left out. */

- (NSDictionary *) scrollBarImageWithDirection: (unsigned)direction
{
  NSArray *path;
  NSDictionary *dir;
  unsigned part;

  GK_INDEX("scrollBarImageWithDirection:", direction, GkStringDirection);
  path = GkPath(GkControlName[GkScrollBarFlag], GkStringDirection[direction], nil);
  dir = GkAt(_imageDict, path);
  if (dir != nil)
    {
      return dir;
    }
  for (part = 0; part < 7; part++)
    {
      NSArray *partPath = [path arrayByAddingObject: GkScrollBarPartsName[direction][part]];

      [self loadFamily: partPath folder: partPath names: GkNames(GkStringStatus, 4)
                  type: GkImageFileType2 flipped: YES size: NSZeroSize required: NO];
    }
  return GkAt(_imageDict, path);
}

- (NSImage *) scrollBarImageWithDirection: (unsigned)direction andParts: (unsigned)part
                                 atStatus: (unsigned)status
{
  NSDictionary *dir = [self scrollBarImageWithDirection: direction];

  GK_INDEX("scrollBarImageWithDirection:andParts:atStatus:", part, GkScrollBarPartsName[0]);
  GK_INDEX("scrollBarImageWithDirection:andParts:atStatus:", status, GkStringStatus);
  return [[dir objectForKey: GkScrollBarPartsName[direction][part]] objectForKey: GkStringStatus[status]];
}

/* Sliders: both directions load the one "Slider" folder. */

- (NSDictionary *) sliderImageWithDirection: (unsigned)direction
{
  NSArray *path;
  NSDictionary *dir;
  NSMutableArray *names;

  GK_INDEX("sliderImageWithDirection:", direction, GkStringDirection);
  path = GkPath(GkControlName[GkSliderFlag], GkStringDirection[direction], nil);
  dir = GkAt(_imageDict, path);
  if (dir == nil)
    {
      names = [NSMutableArray arrayWithArray: GkWithStatus(&GkSliderCtrlPartsStr[3], 1)];
      [names addObjectsFromArray: GkNames(GkSliderCtrlPartsStr, 3)];
      dir = [self loadFamily: path folder: GkPath(GkControlName[GkSliderFlag], nil) names: names
                        type: GkImageFileType2 flipped: YES size: NSZeroSize required: YES];
    }
  return dir;
}

- (NSImage *) sliderImageWithDirection: (unsigned)direction sliderPart: (unsigned)part
                              atStatus: (unsigned)status
{
  NSDictionary *dir = [self sliderImageWithDirection: direction];
  NSString *key;
  NSImage *image;

  GK_INDEX("sliderImageWithDirection:sliderPart:atStatus:", part, GkSliderCtrlPartsStr);
  key = GkSliderCtrlPartsStr[part];
  if (part == 3)
    {
      GK_INDEX("sliderImageWithDirection:sliderPart:atStatus:", status, GkStringStatus);
      key = [key stringByAppendingString: GkStringStatus[status]];
    }
  image = [dir objectForKey: key];
  GK_ASSERT("sliderImageWithDirection:sliderPart:atStatus:", image != nil);
  return image;
}

/* Combo boxes and spin boxes: one size at a time. */

- (NSDictionary *) comboBoxImageWithSize: (unsigned)size
{
  GK_INDEX("comboBoxImageWithSize:", size, GkComboBoxSizeStr);
  return [self family: GkPath(GkControlName[GkComboBoxFlag], GkComboBoxSizeStr[size], nil)
                names: GkNames(GkStringStatus, 4) type: GkImageFileType2 flipped: YES];
}

- (NSImage *) comboBoxImageWithSize: (unsigned)size andStatus: (unsigned)status
{
  NSImage *image;

  GK_INDEX("comboBoxImageWithSize:andStatus:", status, GkStringStatus);
  image = [[self comboBoxImageWithSize: size] objectForKey: GkStringStatus[status]];
  GK_ASSERT("comboBoxImageWithSize:andStatus:", image != nil);
  return image;
}

- (NSDictionary *) spinCtrlImageWithSize: (unsigned)size
{
  NSArray *path;
  NSDictionary *dir;
  unsigned part;

  GK_INDEX("spinCtrlImageWithSize:", size, GkSpinCtrlSizeStr);
  path = GkPath(GkControlName[GkSpinCtrlFlag], GkSpinCtrlSizeStr[size], nil);
  dir = GkAt(_imageDict, path);
  if (dir != nil)
    {
      return dir;
    }
  for (part = 0; part < 2; part++)
    {
      [self family: [path arrayByAddingObject: GkSpinCtrlPartName[part]]
             names: GkNames(GkStringStatus, 4) type: GkImageFileType2 flipped: NO];
    }
  return GkAt(_imageDict, path);
}

- (NSImage *) spinCtrlImageWithSize: (unsigned)size atPart: (unsigned)part status: (unsigned)status
{
  NSDictionary *dir = [self spinCtrlImageWithSize: size];
  NSImage *image;

  GK_INDEX("spinCtrlImageWithSize:atPart:status:", part, GkSpinCtrlPartName);
  GK_INDEX("spinCtrlImageWithSize:atPart:status:", status, GkStringStatus);
  image = [[dir objectForKey: GkSpinCtrlPartName[part]] objectForKey: GkStringStatus[status]];
  GK_ASSERT("spinCtrlImageWithSize:atPart:status:", image != nil);
  return image;
}

/* Title bar, system buttons and disclosure folders: every state and type at once. */

- (NSDictionary *) wholeFamily: (unsigned)kind groups: (NSString *const *)groups count: (unsigned)count
                         names: (NSArray *)names type: (NSString *)type flipped: (BOOL)flipped
                          size: (NSSize)size
{
  NSArray *path = GkPath(GkControlName[kind], nil);
  NSDictionary *all = GkAt(_imageDict, path);
  unsigned g;

  if (all != nil)
    {
      return all;
    }
  for (g = 0; g < count; g++)
    {
      NSArray *groupPath = [path arrayByAddingObject: groups[g]];

      [self loadFamily: groupPath folder: groupPath names: names type: type flipped: flipped
                  size: size required: YES];
    }
  return GkAt(_imageDict, path);
}

/* One image of a family loaded whole: its group (state or type) and its name by index. */
- (NSImage *) image: (unsigned)name inGroup: (unsigned)group of: (unsigned)kind
             groups: (NSString *const *)groups count: (unsigned)groupCount
              names: (NSString *const *)names count: (unsigned)nameCount
               type: (NSString *)type flipped: (BOOL)flipped size: (NSSize)size where: (const char *)where
{
  NSImage *image;

  GK_ASSERT(where, name < nameCount);
  GK_ASSERT(where, group < groupCount);
  image = [[[self wholeFamily: kind groups: groups count: groupCount names: GkNames(names, nameCount)
                         type: type flipped: flipped size: size]
    objectForKey: groups[group]] objectForKey: names[name]];
  GK_ASSERT(where, image != nil);
  return image;
}

- (NSImage *) titlebarImageWithPart: (unsigned)part andState: (unsigned)state
{
  return [self image: part inGroup: state of: GkTitleBarFlag groups: GkSysBtnStateStr count: 2
               names: GkTitlBarPartName count: 3 type: GkImageFileType2 flipped: NO size: NSZeroSize
               where: "titlebarImageWithPart:andState:"];
}

- (NSImage *) sysButtonImageWithType: (unsigned)type status: (unsigned)status
{
  return [self image: status inGroup: type of: GkSysButtonFlag groups: GkSysBtnTypeName count: 4
               names: GkStringStatus count: 4 type: GkImgTypePng flipped: NO size: NSZeroSize
               where: "sysButtonImageWithType:status:"];
}

- (NSImage *) foldaImageWithState: (unsigned)state andStatus: (unsigned)status
{
  return [self image: status inGroup: state of: GkOutlineViewFlag groups: GkStringStateOpen count: 2
               names: GkStringStatus count: 4 type: GkImageFileType2 flipped: YES size: NSMakeSize(11, 11)
               where: "foldaImageWithState:andStatus:"];
}

/* Column header */

- (NSImage *) tabHeaderView: (unsigned)part
{
  return [self image: part of: GkColumnFlag names: GkTabHeaderViewPartName
               count: GK_COUNT(GkTabHeaderViewPartName) type: GkImageFileType2 where: "tabHeaderView:"];
}

/* Tabs: one part at a time; the loader reports each file to writeLog:. */

- (NSDictionary *) tabViewImageWithPart: (unsigned)part
{
  NSArray *path;
  NSMutableDictionary *family;
  NSString *folder;
  NSArray *names;
  NSEnumerator *e;
  NSString *name;
  BOOL flipped = (part != 0);
  NSSize size = NSZeroSize;

  GK_INDEX("tabViewImageWithPart:", part, GkTabViewPartsName);
  path = GkPath(GkControlName[GkTabViewFlag], GkTabViewPartsName[part], nil);
  family = GkAt(_imageDict, path);
  if (family != nil)
    {
      return family;
    }
  if (part == 0)
    {
      names = GkNames(GkTabViewImageName, 24);
      size = NSMakeSize(64, 21);
    }
  else if (part == 1)
    {
      names = GkNames(GkStringStatus, 4);
      size = NSMakeSize(11, 11);
    }
  else
    {
      names = GkWithStatus(GkTabViewButtonPartName, 2);
    }
  folder = GkAt(_imagePathDict, path);
  GK_ASSERT("tabViewImageWithPart:", [folder isKindOfClass: [NSString class]]);
  family = [NSMutableDictionary dictionaryWithCapacity: [names count]];
  e = [names objectEnumerator];
  while ((name = [e nextObject]) != nil)
    {
      NSImage *image;

      [self writeLog: [_FrameBundle pathForResource: name ofType: GkImageFileType2 inDirectory: folder]];
      image = [self loadImage: name ofType: GkImageFileType2 inFolder: folder flipped: flipped size: size];
      GK_ASSERT([[folder stringByAppendingPathComponent: name] UTF8String], image != nil);
      [self writeLog: @"read successfully"];
      [family setObject: image forKey: name];
    }
  [self cache: family at: path];
  return family;
}

- (NSImage *) tabViewImageWith: (unsigned)image andParts: (unsigned)side
{
  NSImage *result;

  GK_ASSERT("tabViewImageWith:andParts:", image < 8 && side < 3);
  result = [[self tabViewImageWithPart: 0] objectForKey: GkTabViewImageName[image + 8 * side]];
  GK_ASSERT("tabViewImageWith:andParts:", result != nil);
  return result;
}

- (NSImage *) tabViewButtonImageWithPart: (unsigned)part andStatus: (unsigned)status
{
  NSImage *image;

  GK_INDEX("tabViewButtonImageWithPart:andStatus:", part, GkTabViewButtonPartName);
  GK_INDEX("tabViewButtonImageWithPart:andStatus:", status, GkStringStatus);
  image = [[self tabViewImageWithPart: 2]
    objectForKey: [GkTabViewButtonPartName[part] stringByAppendingString: GkStringStatus[status]]];
  GK_ASSERT("tabViewButtonImageWithPart:andStatus:", image != nil);
  return image;
}

- (NSImage *) tabViewCloseImageWithStatus: (unsigned)status
{
  NSImage *image;

  GK_INDEX("tabViewCloseImageWithStatus:", status, GkStringStatus);
  image = [[self tabViewImageWithPart: 1] objectForKey: GkStringStatus[status]];
  GK_ASSERT("tabViewCloseImageWithStatus:", image != nil);
  return image;
}

/* Progress bar, spinner, split handle, menu */

/* One image of a family kept in one folder, by its index in the family's name table. */
- (NSImage *) image: (unsigned)index of: (unsigned)kind names: (NSString *const *)table
              count: (NSUInteger)count type: (NSString *)type where: (const char *)where
{
  NSImage *image;

  GK_ASSERT(where, index < count);
  @synchronized (self)
    {
      image = [[self family: GkPath(GkControlName[kind], nil) names: GkNames(table, count) type: type
                    flipped: YES] objectForKey: table[index]];
    }
  GK_ASSERT(where, image != nil);
  return image;
}

- (NSImage *) progressImage: (unsigned)part
{
  return [self image: part of: GkProgressBarFlag names: GkProgressPartName
               count: GK_COUNT(GkProgressPartName) type: GkImgTypePng where: "progressImage:"];
}

- (NSImage *) progressSpinImage: (unsigned)frame
{
  return [self image: frame of: GkProgressSpinFlag names: GkProgressSpinPartName
               count: GK_COUNT(GkProgressSpinPartName) type: GkImgTypePng where: "progressSpinImage:"];
}

- (NSImage *) splitViewImageWithParts: (unsigned)part
{
  return [self image: part of: GkHandleFlag names: GkSplitHandleName
               count: GK_COUNT(GkSplitHandleName) type: GkImageFileType2 where: "splitViewImageWithParts:"];
}

- (NSImage *) menuBackgroundImage
{
  NSImage *image = GkAt(_imageDict, GkPath(@"Menu", nil));

  if (image == nil)
    {
      NSString *folder = GkAt(_imagePathDict, GkPath(@"Menu", nil));

      image = [self loadImage: @"MenuBg" ofType: GkImgTypePng inFolder: folder flipped: NO size: NSZeroSize];
      GK_ASSERT("menuBackgroundImage", image != nil);
      [_imageDict setObject: image forKey: @"Menu"];
    }
  return image;
}

@end
