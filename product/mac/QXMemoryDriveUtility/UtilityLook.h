/* The utility's shared look: the alert font, "Hiragino Kaku Gothic Pro" or a DejaVu face where
   it is not installed, and the application icon, "QXMemoryDriver_Appli_Icon.icns" or, where
   icns cannot be read (GNUstep), the same picture as PNG. */
#import <AppKit/AppKit.h>

/* A text cell whose text, when wider than the cell, is drawn cut at the end with an ellipsis
   (GNUstep clips it mid-letter whatever the line break mode). */
@interface QXEllipsisCell : NSTextFieldCell
@end

#ifdef __cplusplus
extern "C" {
#endif
NSFont *QXAlertFont(CGFloat size);
/* The utility's own text colours on the kit's dark grounds: texts and values, and the labels
   beside values (dimmer, still above 4.5:1 on the panes' and tables' grounds). */
NSColor *QXTextColor(void);
NSColor *QXLabelColor(void);
NSImage *QXApplicationIcon(void);
#ifdef __cplusplus
}
#endif
