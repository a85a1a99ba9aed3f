/* Kit subclasses of platform controls and cells that add nothing of their own, so that every
   control can be named by a kit class; and those that only pair a control with its kit cell. */
#ifndef GK_PLAIN_CONTROLS_H
#define GK_PLAIN_CONTROLS_H

#import <AppKit/AppKit.h>

@interface GkBrowserCell : NSBrowserCell
@end
@interface GkColorWell : NSColorWell
@end
@interface GkFormCell : NSFormCell
@end
@interface GkImageCell : NSImageCell
@end
@interface GkLevelIndicatorCell : NSLevelIndicatorCell
@end
@interface GkMenuItemCell : NSMenuItemCell
@end
/* Draws its URL's path as text in the kit's colours: the folder names from the left, "›" between
   them, the leading ones replaced by "…" when the whole does not fit. */
@interface GkPathCell : NSPathCell
// The text drawn in a frame `width` wide.
- (NSString *) shownPathForWidth: (CGFloat)width;
@end
@interface GkPathComponentCell : NSPathComponentCell
@end
@interface GkPathControl : NSPathControl
@end
@interface GkPredicateEditor : NSPredicateEditor
@end
@interface GkRuleEditor : NSRuleEditor
@end
@interface GkSearchFieldCell : NSSearchFieldCell
@end
@interface GkSegmentedCell : NSSegmentedCell
@end
@interface GkSegmentedControl : NSSegmentedControl
@end
@interface GkTableColumn : NSTableColumn
@end

/* GkTokenFieldCell answers the two defaults that GNUstep 0.29 asks of a token field cell when
   any token field is made (it has no answer of its own and raises). */
@interface GkTokenFieldCell : NSTokenFieldCell
+ (NSTimeInterval) defaultCompletionDelay;
+ (NSCharacterSet *) defaultTokenizingCharacterSet;
- (NSTimeInterval) defaultCompletionDelay;
- (NSCharacterSet *) defaultTokenizingCharacterSet;
@end

/* Controls paired with their kit cells. */
@interface GkBrowser : NSBrowser
@end
@interface GkForm : NSForm
@end
@interface GkImageView : NSImageView
@end
@interface GkLevelIndicator : NSLevelIndicator
@end
@interface GkMenuItem : NSMenuItem
+ (Class) cellClass;
@end
@interface GkSearchField : NSSearchField
@end
@interface GkTokenField : NSTokenField
@end

#endif
