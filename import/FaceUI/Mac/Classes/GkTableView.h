/* GkTableView: a table in the kit's colours (alternating rows, the selection filled per cell in
   the focused or unfocused colour), kit header cells and corner view, and the kit's tool tip. */
#ifndef GK_TABLE_VIEW_H
#define GK_TABLE_VIEW_H

#import <AppKit/NSTableView.h>

@interface GkTableView : NSTableView
{
  NSString *_toolTip;
  NSTrackingRectTag m_TrackingArea;
  BOOL headerSelectedFlag;
  BOOL _gkAlternatingRows;
}
- (BOOL) headerSelectedFlag;
- (void) setHeaderSelectedFlag: (BOOL)flag;
- (void) updateTrackingAreas;
- (NSArray *) _alternatingRowBackgroundColors;
- (NSColor *) _highlightColorForCell: (NSCell *)cell;
- (void) drawHighlightedSelection: (NSRect)rect;
@end

#endif
