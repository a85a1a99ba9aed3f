/* GkComboBoxCell: the combo box's cell: its items (or data source), selection, completion, the
   button cell and the geometry of its text and button parts. */
#ifndef GK_COMBO_BOX_CELL_H
#define GK_COMBO_BOX_CELL_H

#import "GkTextFieldCell.h"

/* Holds the state behind a combo box and divides its frame into a text part and a button part.
   Items come from m_popUpList or from m_dataSource, with m_usesDataSource telling which. The list
   itself is shown by GkComboWindow, which is handed this cell when it opens. Since that panel is
   shared, it may be showing another cell's list, so code that updates a visible list needs
   openPopUp and must allow for nil. */
@class GkComboBoxButtonCell, GkComboWindow;

/* NSCell copies its fields bit by bit in copyWithZone:, so an object field added here that the
   cell owns needs its own retain or copy there, or two cells would release one object. The
   observation of m_editor has to end with the editing session, because a window normally lends the
   same field editor to its other text fields, and their edits would then reach this cell. */
@interface GkComboBoxCell : GkTextFieldCell
{
  id m_dataSource;
  GkComboBoxButtonCell *m_buttonCell;
  NSMutableArray *m_popUpList;
  BOOL m_usesDataSource;
  BOOL m_hasVerticalScroller;
  BOOL m_completes;
  int m_visibleItems;
  NSSize m_intercellSpacing;
  float m_itemHeight;
  int m_selectedItem;
  NSRect m_lastValidFrame;
  NSRange m_prevSelectedRange;
  NSSize m_buttonSize;
  int m_size;
  int m_style;
  NSSize m_borderSize;
  NSRect m_buttonRect;
  NSRect m_textRect;
  NSMutableDictionary *m_attr;
  GkComboWindow *m_popup;
  NSText *m_editor;   /* observed from selectWithFrame: to endEditing: */
}
- (BOOL) IsSeparator: (NSInteger)index;
- (void) DeleteSeparator: (NSInteger)index;
- (void) InsertSeparator: (NSInteger)index;
- (void) AddSeparator;
- (void) setComboBoxStyle: (int)style;
- (void) setComboBoxSize: (int)size;
- (int) getStyle;
- (NSMutableDictionary *) getAttr;
- (void) setButtonBordered: (BOOL)flag;
- (BOOL) isButtonBordered;
- (void) setCompletes: (BOOL)flag;
- (BOOL) completes;
- (NSArray *) objectValues;
- (NSInteger) indexOfItemWithObjectValue: (id)object;
- (id) objectValueOfSelectedItem;
- (id) itemObjectValueAtIndex: (NSInteger)index;
- (void) selectItemWithObjectValue: (id)object;
- (void) removeAllItems;
- (void) removeItemAtIndex: (NSInteger)index;
- (void) removeItemWithObjectValue: (id)object;
- (void) insertItemWithObjectValue: (id)object atIndex: (NSInteger)index;
- (void) addItemsWithObjectValues: (NSArray *)objects;
- (void) addItemWithObjectValue: (id)object;
- (void) setDataSource: (id)source;
- (id) dataSource;
- (NSInteger) numberOfItems;
- (NSInteger) indexOfSelectedItem;
- (void) deselectItemAtIndex: (NSInteger)index;
- (void) selectItemAtIndex: (NSInteger)index;
- (void) _setSelectedItem: (NSInteger)index;
- (void) scrollItemAtIndexToVisible: (NSInteger)index;
- (void) scrollItemAtIndexToTop: (NSInteger)index;
- (void) setUsesDataSource: (BOOL)flag;
- (BOOL) usesDataSource;
- (void) noteNumberOfItemsChanged;
- (void) reloadData;
- (void) setNumberOfVisibleItems: (NSInteger)count;
- (NSInteger) numberOfVisibleItems;
- (void) setItemHeight: (CGFloat)height;
- (CGFloat) itemHeight;
- (void) setIntercellSpacing: (NSSize)spacing;
- (NSSize) intercellSpacing;
- (void) setHasVerticalScroller: (BOOL)flag;
- (BOOL) hasVerticalScroller;
- (void) setBorderType: (NSInteger)type;
- (NSRect) textCellFrameFromRect: (NSRect)rect;
- (NSRect) buttonCellFrameFromRect: (NSRect)rect;
- (NSRect) _textCellFrame;
- (NSRect) _buttonCellFrame;
- (BOOL) hitTestOnButton: (NSPoint)point;
- (NSString *) _stringValueAtIndex: (NSInteger)index;
- (NSString *) completedString: (NSString *)string;
- (void) _selectCompleted;
- (BOOL) _isWantedEvent: (NSEvent *)event;
- (void) _didClickWithinButton: (id)sender;
- (void) _performClickWithFrame: (NSRect)frame inView: (NSView *)view;
- (GkComboWindow *) _popup;
/* The pop-up while it is open for this cell, else nil. */
- (GkComboWindow *) openPopUp;
- (GkComboBoxButtonCell *) buttonCell;
- (void) drawTextOnbutton: (NSRect)frame inView: (NSView *)view;
- (NSString *) stringTruncatedToWidth: (NSString *)string toWidth: (CGFloat)width
                       withAttributes: (NSDictionary *)attributes;
/* Separators are items and take up an index: with A, a separator and B, the last is at index 2,
   not 1. Indexes are passed as NSInteger but m_selectedItem is an int, and m_itemHeight is a float
   where the methods use CGFloat, so a height such as 17.3 may not compare equal after being
   stored, while 17 does. */
@end

#endif
