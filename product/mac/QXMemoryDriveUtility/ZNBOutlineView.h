/* The device list: always fully open, a drive icon on drive rows, a card icon and tree lines on
   card rows, no disclosure triangles. */
#import "GlintKit.h"

@interface ZNBOutlineView : GkOutlineView
{
  id m_ejectTarget; /* not retained */
  SEL m_ejectAction;
}
/* Sent, with the list, when a card row's eject glyph is clicked. */
- (void) setEjectTarget: (id)target action: (SEL)action;
- (BOOL) outlineView: (NSOutlineView *)outlineView shouldCollapseItem: (id)item;
- (BOOL) outlineView: (NSOutlineView *)outlineView shouldShowOutlineCellForItem: (id)item;
- (void) outlineViewSelectionDidChange: (NSNotification *)notification;
@end

extern NSString *const ZNBOutlineViewSelectionDidChangeNotification;
