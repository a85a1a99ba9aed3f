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
