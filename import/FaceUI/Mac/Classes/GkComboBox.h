/* GkComboBox: the kit's combo box, a text field with a drop-down button and a pop-up list of its
   own items or a data source's, inline completion, separator items ("GkSeparator") and two
   selection notifications posted with the combo box as object. */
#ifndef GK_COMBO_BOX_H
#define GK_COMBO_BOX_H

#import "GkTextField.h"
#import "GkBaseButtonCell.h"

/* Presents the combo box to its users, together with its button part and the messages it exchanges
   with a data source and a delegate. GkComboBox adds just one field, m_buttonSize, to the text
   field; the item list, selection and data source are fields of GkComboBoxCell. Apart from the two
   table view methods, each method of GkComboBox has a twin of the same name in the cell, so a
   changed signature has to change in both classes. */
extern NSString *const GkComboBoxSelectionDidChangeNotifidation;
extern NSString *const GkComboBoxSelectionIsChangingNotifidation;

@class GkComboBox, GkComboBoxCell;

/* Data-source methods, each optional; the combo-box form is tried before the cell form. */
@interface NSObject (GkComboBoxDataSource)
- (NSInteger) numberOfItemsInGkComboBox: (GkComboBox *)comboBox;
- (NSInteger) numberOfItemsInGkComboBoxCell: (GkComboBoxCell *)cell;
- (id) gkcomboBox: (GkComboBox *)comboBox objectValueForItemAtIndex: (NSInteger)index;
- (id) gkcomboBoxCell: (GkComboBoxCell *)cell objectValueForItemAtIndex: (NSInteger)index;
- (NSString *) gkcomboBox: (GkComboBox *)comboBox completedString: (NSString *)string;
- (NSString *) gkcomboBoxCell: (GkComboBoxCell *)cell completedString: (NSString *)string;
- (NSUInteger) gkcomboBoxCell: (GkComboBoxCell *)cell indexOfItemWithStringValue: (NSString *)string;
/* The category only declares these methods, so a source must be asked with respondsToSelector:
   before each kind of call; sending one it lacks raises an exception. The lookup by string value
   exists in the cell form alone, so a source written purely with the combo-box forms does not
   offer it. */
@end

/* Delegate methods. */
@interface NSObject (GkComboBoxDelegate)
- (void) gkcomboBoxSelectionDidChange: (NSNotification *)notification;
- (void) gkcomboBoxSelectionIsChanging: (NSNotification *)notification;
/* Both receive the notification instead of the combo box, so a delegate shared by several combo
   boxes tells them apart by the notification's object. */
@end

@interface GkComboBoxButtonCell : GkBaseButtonCell
{
  int m_size;
  int m_style;
}
- (void) setSize: (int)size;
- (void) setStyle: (int)style;
/* Size and style are also fields of GkComboBoxCell, so the two copies have to be kept in step. */
@end

@interface GkComboBox : GkTextField
{
  int m_buttonSize;
}
- (BOOL) IsSeparator: (NSInteger)index;
- (void) DeleteSeparator: (NSInteger)index;
- (void) InsertSeparator: (NSInteger)index;
- (void) AddSeparator;
- (void) setComboBoxStyle: (int)style;
- (void) setComboBoxSize: (int)size;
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
- (void) tableViewSelectionIsChanging: (NSNotification *)notification;
- (void) tableViewSelectionDidChange: (NSNotification *)notification;
@end

#endif
