/* The utility's shared look: the alert font, "Hiragino Kaku Gothic Pro" or a DejaVu face where
   it is not installed, and the application icon, "QXMemoryDriver_Appli_Icon.icns" or, where
   icns cannot be read (GNUstep), the same picture as PNG. */
#import <AppKit/AppKit.h>

#ifdef __cplusplus
extern "C" {
#endif
NSFont *QXAlertFont(CGFloat size);
NSImage *QXApplicationIcon(void);
#ifdef __cplusplus
}
#endif
