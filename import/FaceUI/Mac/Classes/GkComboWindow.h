/* GkComboWindow: the one pop-up panel that every combo box borrows while its list is open; it
   runs its own event loop until a choice is made or the user clicks elsewhere. */
#ifndef GK_COMBO_WINDOW_H
#define GK_COMBO_WINDOW_H

#import <AppKit/NSPanel.h>
#import <AppKit/NSTableView.h>

@class GkComboBoxCell, GkScrollView;

@interface GkComboBoxTableView : NSTableView
- (NSColor *) _highlightColorForCell: (NSCell *)cell;
- (void) drawSeparatorForRow: (NSInteger)row clipRect: (NSRect)clipRect;
@end

@interface GkComboWindow : NSPanel
{
  GkComboBoxTableView *_tableView;
  GkComboBoxCell *_cell;
  GkScrollView *_scrollView;
  BOOL _stopped;
}
+ (GkComboWindow *) defaultPopUp;
- (GkComboBoxTableView *) tableView;
- (BOOL) IsSeparator: (NSInteger)index;
- (void) onWindowEdited: (NSNotification *)notification;
- (void) stopWindow;
- (void) selectItemAtIndex: (NSInteger)index;
- (void) deselectItemAtIndex: (NSInteger)index;
- (void) scrollItemAtIndexToVisible: (NSInteger)index;
- (void) scrollItemAtIndexToTop: (NSInteger)index;
- (void) reloadData;
- (void) noteNumberOfItemsChanged;
- (NSSize) sizeForBorderType: (NSBorderType)type;
- (void) popUpForComboBoxCell: (GkComboBoxCell *)cell;
- (void) layoutWithComboBoxCell: (GkComboBoxCell *)cell;
- (void) positionWithComboBoxCell: (GkComboBoxCell *)cell;
- (void) runModalPopUpWithComboBoxCell: (GkComboBoxCell *)cell;
- (void) runLoopWithComboBoxCell: (GkComboBoxCell *)cell;
- (void) moveUpSelection;
- (void) moveDownSelection;
- (void) clickItem: (id)sender;
- (void) validateSelection;
@end

#endif
