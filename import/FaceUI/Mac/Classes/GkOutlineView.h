/* GkOutlineView: an outline view in the kit's colours (selected rows filled in the focused or
   unfocused colour, the kit's text colours), the kit corner view and the kit's tool tip. */
#ifndef GK_OUTLINE_VIEW_H
#define GK_OUTLINE_VIEW_H

#import <AppKit/NSOutlineView.h>

@interface GkOutlineView : NSOutlineView
{
  NSString *_toolTip;
  NSTrackingRectTag m_TrackingArea;
}
- (void) updateTrackingAreas;
- (NSColor *) _highlightColorForCell: (NSCell *)cell;
- (void) drawHighlightedSelection: (NSRect)rect;
- (NSInteger) outlineColumnIndex;
@end

#endif
