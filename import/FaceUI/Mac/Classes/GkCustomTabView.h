/* GkCustomTabView: the kit's tab control: a row of bitmap labels along the top, a bordered panel
   below, one content view per tab of which only the selected one shows. Lays its labels out
   itself (natural, equal or shrunk widths), scrolls the row with two buttons when it overflows,
   can give each tab a close button; a delegate may refuse selection and removal. */
#ifndef GK_CUSTOM_TAB_VIEW_H
#define GK_CUSTOM_TAB_VIEW_H

#import <AppKit/AppKit.h>

@class GkCustomTabView, GkFlipView;

enum {
  GkTabStyleScrollButtons = 0x1,
  GkTabStyleShrink = 0x2,
  GkTabStyleLimitCaption = 0x4,
  GkTabStyleSelectAdded = 0x10,
  GkTabStyleEqualWidth = 0x20,
  GkTabStyleTakeFocus = 0x200
};

@interface GkCustomTabViewItem : NSObject
{
  NSString *m_caption;
  NSView *m_view;
  id m_data;
  float m_fCaptionDefWidth;
  float m_fCaptionWidth;
  NSView *m_InitialFirstResponder;
  int m_status;
  NSButton *m_closeButton;
  NSImage *m_image;
}
- (NSString *) caption;
- (void) setCaption: (NSString *)caption;
- (NSView *) view;
- (void) setView: (NSView *)view;
- (id) data;
- (void) setData: (id)data;
- (float) captionDefWidth;
- (void) setCaptionDefWidth: (float)width;
- (float) captionWidth;
- (void) setCaptionWidth: (float)width;
- (NSView *) initialFirstResponder;
- (void) setInitialFirstResponder: (NSView *)view;
- (int) status;
- (void) setStatus: (int)status;
- (NSButton *) closeButton;
- (void) setCloseButton: (NSButton *)button;
- (NSImage *) image;
- (void) setImage: (NSImage *)image;
@end

@protocol GkCustomTabViewDelegate
@optional
- (BOOL) tabView: (GkCustomTabView *)tabView shouldSelectTab: (NSInteger)index;
- (void) tabView: (GkCustomTabView *)tabView didSelectTab: (NSInteger)index;
- (BOOL) tabView: (GkCustomTabView *)tabView shouldRemoveTab: (NSInteger)index;
- (void) tabView: (GkCustomTabView *)tabView didRemoveTab: (NSInteger)index;
@end

@interface GkCustomTabView : NSView
{
  NSMutableArray *m_arrayItems;
  NSDictionary *m_attributes;
  GkFlipView *m_contentsView;
  NSColor *m_bckgrdColor;
  BOOL m_bHighlight;
  NSInteger m_nCurrentIndex;
  id m_delegate;
  float m_fTabHeight, m_fTabLeft, m_fTabRight;
  unsigned m_nLabelLength;
  unsigned m_nStyleFlag;
  NSInteger m_nScrollCount;
  BOOL m_bScrollButton;
  NSSize m_szScrollBtnSize;
  NSButton *m_buttonLeft, *m_buttonRight, *m_buttonClose;
  NSInteger m_nPressIndex, m_nHoverIndex, m_nClickedIndex;
  NSTrackingRectTag m_tabTrackingArea;
  NSRect m_buttonRect;
  BOOL m_canClose;
  float m_fTopOffset, m_fBottomOffset, m_fLeftOffset, m_fRightOffset;
}
- (void) setStyle: (unsigned)style flagUpdate: (BOOL)update;
- (unsigned) style;
- (void) setLabelLimitLength: (unsigned)length;
- (unsigned) labelLimitLength;
- (void) setTabCanClose: (BOOL)flag;
- (void) setBackgroundColor: (NSColor *)color;
- (NSColor *) backgroundColor;
- (void) setDelegate: (id)delegate;
- (id) delegate;
- (void) setHighlight: (BOOL)flag withDraw: (BOOL)draw;
- (void) inflateContensFrameTop: (float)top left: (float)left bottom: (float)bottom right: (float)right;
- (void) restoreContentView;
- (NSView *) contentView;
- (NSRect) contentsBounds;
- (void) addContentView: (NSView *)view;
- (NSRect) labelBaseBounds;
- (NSRect) panelBounds;
- (NSRect) contentFrame;
- (float) tabLabelHeight;

- (BOOL) addViewItem: (NSView *)view caption: (NSString *)caption data: (id)data;
- (BOOL) addDataItem: (NSString *)caption data: (id)data;
- (BOOL) insertViewItem: (NSView *)view caption: (NSString *)caption data: (id)data atIndex: (NSInteger)index;
- (BOOL) removeItem: (NSInteger)index;
- (void) removeItemFromView: (NSView *)view;
- (void) removeItemFromData: (id)data;
- (BOOL) removeItemDirect: (NSInteger)index;
- (BOOL) selectTab: (NSInteger)index updateDisplay: (BOOL)update;
- (NSInteger) count;
- (NSInteger) selectIndex;
- (NSInteger) clickedIndex;
- (NSArray *) tabViewItems;
- (NSInteger) indexOfTabViewItem: (GkCustomTabViewItem *)item;
- (GkCustomTabViewItem *) tabViewItemAtIndex: (NSInteger)index;
- (GkCustomTabViewItem *) tabViewItemAtPoint: (NSPoint)point;
- (NSInteger) indexFromView: (NSView *)view;
- (NSInteger) indexFromData: (id)data;
- (id) itemData: (NSInteger)index;
- (id) selectItemData;
- (void) updateCaption: (NSString *)caption atIndex: (NSInteger)index;
- (void) updateIconImage: (NSImage *)image atIndex: (NSInteger)index;
- (NSImage *) leftImage: (unsigned)image;
- (NSImage *) middleImage: (unsigned)image;
- (NSImage *) rightImage: (unsigned)image;
- (NSImage *) lastImage: (unsigned)image;

/* Lays the labels out for width; answers whether the row overflows. */
- (BOOL) updateLabelInfo: (float)width boundsOfLabel: (NSRect)bounds flagAbbreviate: (BOOL)abbreviate
            isOverBounds: (BOOL *)over;
- (NSInteger) hitTestLabel: (NSPoint)point;
/* The label rectangle of a tab as last laid out (zero when scrolled out). */
- (NSRect) labelRect: (NSInteger)index;
// The caption as drawn (cut with an ellipsis to its room) and where.
- (NSString *) shownCaption: (NSInteger)index;
- (NSRect) captionRect: (NSInteger)index;
- (NSInteger) scrollCount;
- (BOOL) scrollButtonShown;
- (NSButton *) scrollButton: (int)right;
- (void) onCommand: (id)sender;
@end

#endif
