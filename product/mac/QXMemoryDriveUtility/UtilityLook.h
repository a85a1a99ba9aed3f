/* The utility's shared look: the alert font, "Hiragino Kaku Gothic Pro" or a DejaVu face where
   it is not installed, and the application icon, "QXMemoryDriver_Appli_Icon.icns" or, where
   icns cannot be read (GNUstep), the same picture as PNG. */
#import <AppKit/AppKit.h>

/* A text cell whose text, when wider than the cell, is drawn cut at the end with an ellipsis
   (GNUstep clips it mid-letter whatever the line break mode). */
@interface QXEllipsisCell : NSTextFieldCell
/* Whether the text is wider than the cell drawn in frame (it is then cut). */
- (BOOL) cutsTextInFrame: (NSRect)frame;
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
/* The whole text of the ellipsis cell at point in table (its coordinates) when the cell cuts it,
   else nil. */
NSString *QXCutTextAt(NSTableView *table, NSPoint point);
/* Gives table a tool tip over its bounds that shows a cut text whole (none over texts that
   fit); called again whenever the table's size or window changes. */
void QXTipCutTexts(NSTableView *table);
#ifdef __cplusplus
}
#endif
