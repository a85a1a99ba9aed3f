/* A pane's column of labelled read-only texts, each the value of one accessor of the selected
   row. */
#import <AppKit/AppKit.h>

typedef struct {
  NSString *labelKey; /* string-table key of the label */
  SEL accessor;       /* of Node, answering an NSString */
} QXInformationField;

/* Adds one label and one value field per entry to `view`, from its top; the value fields carry
   the tags 1, 2, ... in table order. Answers the y below the last row. */
CGFloat QXAddInformationFields(NSView *view, const QXInformationField *fields, int count, CGFloat top);
/* Shows `row`'s values in the fields made above (empty without a row). */
void QXShowInformationFields(NSView *view, const QXInformationField *fields, int count, id row);
/* A pane's status image with its tool tip (the text of `tipKey`); nil clears both. */
void QXSetStatusImage(NSImageView *view, NSString *imageName, NSString *tipKey);
