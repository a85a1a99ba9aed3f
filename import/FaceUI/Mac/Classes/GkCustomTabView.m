#import "GkCustomTabView.h"

#import "GkAssert.h"
#import "GkBaseButtonCell.h"
#import "GkColorLib.h"
#import "GkControlSupport.h"
#import "GkFontLib.h"
#import "GkImageLib.h"
#import "GkPanes.h"
#import "GkThemeDefines.h"
#import "NSString+GkAdditions.h"

#include <math.h>

static const float kLabelPad = 32, kLabelGap = 2, kLabelLeft = 12;
/* The narrowest an abbreviated caption gets: a letter or two and the ellipsis. */
static const float kMinCaption = 24;

@implementation GkCustomTabViewItem

- (void) dealloc
{
  [m_caption release];
  [m_view release];
  [m_data release];
  [m_closeButton release];
  [m_image release];
  [super dealloc];
}

#define GK_RETAINED_PROPERTY(getter, setter, ivar, type) \
  - (type) getter { return ivar; } \
  - (void) setter (type)value { [value retain]; [ivar release]; ivar = value; }

GK_RETAINED_PROPERTY(caption, setCaption:, m_caption, NSString *)
GK_RETAINED_PROPERTY(view, setView:, m_view, NSView *)
GK_RETAINED_PROPERTY(data, setData:, m_data, id)
GK_RETAINED_PROPERTY(closeButton, setCloseButton:, m_closeButton, NSButton *)
GK_RETAINED_PROPERTY(image, setImage:, m_image, NSImage *)

- (float) captionDefWidth { return m_fCaptionDefWidth; }
- (void) setCaptionDefWidth: (float)width { m_fCaptionDefWidth = width; }
- (float) captionWidth { return m_fCaptionWidth; }
- (void) setCaptionWidth: (float)width { m_fCaptionWidth = width; }
- (NSView *) initialFirstResponder { return m_InitialFirstResponder; }
- (void) setInitialFirstResponder: (NSView *)view { m_InitialFirstResponder = view; }
- (int) status { return m_status; }
- (void) setStatus: (int)status { m_status = status; }

@end

static NSArray *CloseImages(void)
{
  static NSArray *closeImage;

  if (closeImage == nil)
    {
      GkImageLib *lib = GkImages();

      closeImage = [[NSArray alloc] initWithObjects: [lib tabViewCloseImageWithStatus: 0],
                                    [lib tabViewCloseImageWithStatus: 1], [lib tabViewCloseImageWithStatus: 2],
                                    [lib tabViewCloseImageWithStatus: 3], nil];
    }
  return closeImage;
}

@implementation GkCustomTabView

- (NSButton *) makeImageButton: (NSArray *)images frame: (NSRect)frame
{
  NSButton *b = [[NSButton alloc] initWithFrame: frame];
  GkBaseButtonCell *cell = [[GkBaseButtonCell alloc] init];

  [cell setImageList: images];
  [cell setBordered: NO];
  [cell setImagePosition: NSImageOnly];
  [cell setImage: [images objectAtIndex: 3]];
  [cell setAlternateImage: [images objectAtIndex: 2]];
  [cell setButtonType: NSMomentaryChangeButton];
  [cell setImageDimsWhenDisabled: NO];
  [b setCell: cell];
  [cell release];
  [b setTarget: self];
  [b setAction: @selector(onCommand:)];
  return b;
}

- (NSArray *) scrollImages: (unsigned)part
{
  GkImageLib *lib = GkImages();

  return [NSArray arrayWithObjects: [lib tabViewButtonImageWithPart: part andStatus: 0],
                  [lib tabViewButtonImageWithPart: part andStatus: 1], [lib tabViewButtonImageWithPart: part andStatus: 2],
                  [lib tabViewButtonImageWithPart: part andStatus: 3], nil];
}

- (void) setUpTabView
{
  NSMutableParagraphStyle *p = [[[NSParagraphStyle defaultParagraphStyle] mutableCopy] autorelease];
  NSSize img;
  NSRect b = [self bounds];

  m_nPressIndex = m_nHoverIndex = -1;
  m_nCurrentIndex = -1;
  [p setLineBreakMode: NSLineBreakByTruncatingTail];
  m_attributes = [[NSDictionary alloc] initWithObjectsAndKeys: [NSFont labelFontOfSize: 10], NSFontAttributeName,
                                       [NSColor whiteColor], NSForegroundColorAttributeName,
                                       p, NSParagraphStyleAttributeName, nil];
  m_arrayItems = [[NSMutableArray alloc] init];
  m_nStyleFlag = GkTabStyleScrollButtons;
  m_nLabelLength = 20;
  m_fTabHeight = [[self middleImage: 0] size].height;
  m_fTabLeft = [[self middleImage: 0] size].width;
  m_fTabRight = [[self rightImage: 0] size].width;
  m_bckgrdColor = [[GkColors() TabWindowBack] retain];
  m_contentsView = [[GkFlipView alloc] initWithFrame: [self contentFrame]];
  [m_contentsView setAutoresizingMask: NSViewWidthSizable | NSViewHeightSizable];
  [self addSubview: m_contentsView];

  img = [[GkImages() tabViewButtonImageWithPart: 0 andStatus: 3] size];
  m_szScrollBtnSize = NSMakeSize(2 * (img.width + 1) - 3, (m_fTabHeight + 2) / 2 + 12);
  m_buttonLeft = [self makeImageButton: [self scrollImages: 0]
                                 frame: NSMakeRect(NSWidth(b) - 2 * (img.width + 1), NSHeight(b) - m_szScrollBtnSize.height,
                                                   img.width + 1, m_fTabHeight + 2)];
  m_buttonRight = [self makeImageButton: [self scrollImages: 1]
                                  frame: NSMakeRect(NSWidth(b) - (img.width + 1), NSHeight(b) - m_szScrollBtnSize.height,
                                                    img.width + 1, m_fTabHeight + 2)];
  [m_buttonLeft setAutoresizingMask: NSViewMinXMargin | NSViewMinYMargin];
  [m_buttonRight setAutoresizingMask: NSViewMinXMargin | NSViewMinYMargin];
  [m_buttonLeft setHidden: YES];
  [m_buttonRight setHidden: YES];
  [self addSubview: m_buttonLeft];
  [self addSubview: m_buttonRight];
}

- (id) initWithFrame: (NSRect)frame
{
  if ((self = [super initWithFrame: frame]) != nil)
    {
      [self setUpTabView];
    }
  return self;
}

- (id) initWithCoder: (NSCoder *)coder
{
  if ((self = [super initWithCoder: coder]) != nil)
    {
      [self setUpTabView];
    }
  return self;
}

- (void) dealloc
{
  GkUntrack(self, &m_tabTrackingArea);
  [m_arrayItems release];
  [m_attributes release];
  [m_contentsView release];
  [m_bckgrdColor release];
  [m_buttonLeft release];
  [m_buttonRight release];
  [super dealloc];
}

- (BOOL) acceptsFirstMouse: (NSEvent *)event
{
  (void)event;
  return YES;
}

/* Style */

- (void) setStyle: (unsigned)style flagUpdate: (BOOL)update
{
  m_nStyleFlag = style;
  if (update)
    [self setNeedsDisplay: YES];
}

- (unsigned) style { return m_nStyleFlag; }
- (void) setLabelLimitLength: (unsigned)length { m_nLabelLength = length; }
- (unsigned) labelLimitLength { return m_nLabelLength; }
- (void) setTabCanClose: (BOOL)flag { m_canClose = flag; }
- (NSColor *) backgroundColor { return m_bckgrdColor; }
- (void) setDelegate: (id)delegate { m_delegate = delegate; }
- (id) delegate { return m_delegate; }

- (void) setBackgroundColor: (NSColor *)color
{
  [color retain];
  [m_bckgrdColor release];
  m_bckgrdColor = color;
  [self setNeedsDisplay: YES];
}

- (void) setHighlight: (BOOL)flag withDraw: (BOOL)draw
{
  m_bHighlight = flag;
  if (draw)
    [self setNeedsDisplay: YES];
}

/* Geometry */

- (NSRect) labelBaseBounds
{
  NSRect b = [self bounds];

  return NSMakeRect(NSMinX(b) + kLabelLeft, NSMinY(b) + NSHeight(b) - m_fTabHeight - 4, NSWidth(b), m_fTabHeight);
}

- (NSRect) panelBounds
{
  NSRect b = [self bounds];

  return NSMakeRect(NSMinX(b) + 4, NSMinY(b) + 4, NSWidth(b) - 8, NSHeight(b) - (m_fTabHeight + 8));
}

- (NSRect) contentFrame
{
  NSRect p = [self panelBounds];

  return NSMakeRect(NSMinX(p) + m_fLeftOffset + 1, NSMinY(p) + m_fTopOffset + 1,
                    NSWidth(p) - (m_fLeftOffset + m_fRightOffset + 2), NSHeight(p) - (m_fTopOffset + m_fBottomOffset + 2));
}

- (float) tabLabelHeight
{
  return m_fTabHeight + 14;
}

- (NSRect) labelBand
{
  NSRect b = [self bounds];

  return NSMakeRect(NSMinX(b), NSMinY(b) + NSHeight(b) - (m_fTabHeight + 12), NSWidth(b), m_fTabHeight + 12);
}

- (void) inflateContensFrameTop: (float)top left: (float)left bottom: (float)bottom right: (float)right
{
  m_fTopOffset = top;
  m_fLeftOffset = left;
  m_fBottomOffset = bottom;
  m_fRightOffset = right;
  [m_contentsView setFrame: [self contentFrame]];
}

- (void) restoreContentView
{
  if (!NSEqualRects([m_contentsView frame], [self contentFrame]))
    [m_contentsView setFrame: [self contentFrame]];
}

- (NSView *) contentView { return m_contentsView; }
- (NSRect) contentsBounds { return [m_contentsView frame]; }

- (void) addContentView: (NSView *)view
{
  if (view == nil)
    return;
  [view setFrame: [m_contentsView bounds]];
  [m_contentsView addSubview: view];
}

/* Tracking */

- (void) retrack
{
  GkRetrack(self, &m_tabTrackingArea, [self labelBand], self);
}

- (void) viewWillMoveToWindow: (NSWindow *)window
{
  GkUntrack(self, &m_tabTrackingArea);
  [super viewWillMoveToWindow: window];
}

- (void) viewDidMoveToWindow
{
  [super viewDidMoveToWindow];
  [self retrack];
  [[self window] setAcceptsMouseMovedEvents: YES];
}

- (void) setFrame: (NSRect)frame
{
  [super setFrame: frame];
  [self retrack];
}

/* Items */

- (NSString *) limitedCaption: (NSString *)caption
{
  if (caption == nil)
    caption = @"";
  if ((m_nStyleFlag & GkTabStyleLimitCaption) && [caption length] > m_nLabelLength)
    return [caption substringOmmitToIndex: m_nLabelLength];
  return caption;
}

- (float) naturalWidth: (GkCustomTabViewItem *)item
{
  float w = [[item caption] sizeWithAttributes: m_attributes].width;
  NSImage *image = [item image];

  if (image != nil)
    w += MIN([image size].width, m_fTabHeight) + 2;
  return w;
}

- (GkCustomTabViewItem *) makeItem: (NSView *)view caption: (NSString *)caption data: (id)data
{
  GkCustomTabViewItem *item = [[[GkCustomTabViewItem alloc] init] autorelease];

  [item setCaption: [self limitedCaption: caption]];
  [item setView: view];
  [item setData: data];
  [item setInitialFirstResponder: view];
  [item setCaptionDefWidth: [self naturalWidth: item]];
  if (view != nil)
    {
      [view setHidden: YES];
      [m_contentsView addSubview: view];
    }
  if (m_canClose)
    {
      NSButton *b = [self makeImageButton: CloseImages() frame: NSZeroRect];

      [b setAutoresizingMask: NSViewMinXMargin];
      [b setHidden: YES];
      [self addSubview: b];
      [item setCloseButton: b];
      [b release];
    }
  return item;
}

- (BOOL) addViewItem: (NSView *)view caption: (NSString *)caption data: (id)data
{
  [m_arrayItems addObject: [self makeItem: view caption: caption data: data]];
  if ((m_nStyleFlag & GkTabStyleSelectAdded) || [m_arrayItems count] == 1)
    [self selectTab: [m_arrayItems count] - 1 updateDisplay: YES];
  else
    [self setNeedsDisplay: YES];
  return YES;
}

- (BOOL) addDataItem: (NSString *)caption data: (id)data
{
  return [self addViewItem: nil caption: caption data: data];
}

- (BOOL) insertViewItem: (NSView *)view caption: (NSString *)caption data: (id)data atIndex: (NSInteger)index
{
  if (index < 0 || index > (NSInteger)[m_arrayItems count])
    {
      NSLog(@"Invalid parameter not satisfying: %s", "nIndex <= [m_arrayItems count]");
      GkAssertFailed("insertViewItem:caption:data:atIndex:", "nIndex <= [m_arrayItems count]");
    }
  [m_arrayItems insertObject: [self makeItem: view caption: caption data: data] atIndex: index];
  if (m_nStyleFlag & GkTabStyleSelectAdded)
    {
      [self selectTab: index updateDisplay: YES];
    }
  else if (index == m_nCurrentIndex)
    {
      m_nCurrentIndex = -1;
      if (![self selectTab: index + 1 updateDisplay: YES])
        m_nCurrentIndex = index + 1;
    }
  else if (m_nCurrentIndex >= 0 && index < m_nCurrentIndex)
    {
      m_nCurrentIndex++;
      [self setNeedsDisplay: YES];
    }
  else
    {
      [self setNeedsDisplay: YES];
    }
  return YES;
}

- (BOOL) inRange: (NSInteger)index
{
  return index >= 0 && index < (NSInteger)[m_arrayItems count];
}

- (BOOL) removeItem: (NSInteger)index
{
  if (![self inRange: index])
    return NO;
  if ([m_delegate respondsToSelector: @selector(tabView:shouldRemoveTab:)]
      && ![m_delegate tabView: self shouldRemoveTab: index])
    return NO;
  [self removeItemDirect: index];
  if ([m_delegate respondsToSelector: @selector(tabView:didRemoveTab:)])
    [m_delegate tabView: self didRemoveTab: index];
  return YES;
}

- (void) removeItemFromView: (NSView *)view
{
  NSInteger i = [self indexFromView: view];

  if (i >= 0)
    [self removeItem: i];
}

- (void) removeItemFromData: (id)data
{
  NSInteger i = [self indexFromData: data];

  if (i >= 0)
    [self removeItem: i];
}

- (BOOL) removeItemDirect: (NSInteger)index
{
  GkCustomTabViewItem *item, *selected;

  if (![self inRange: index])
    return NO;
  item = [[m_arrayItems objectAtIndex: index] retain];
  selected = [self tabViewItemAtIndex: m_nCurrentIndex];
  [[item view] removeFromSuperview];
  [[item closeButton] removeFromSuperview];
  [m_arrayItems removeObjectAtIndex: index];
  if (index == m_nCurrentIndex)
    {
      m_nCurrentIndex = -1;
      if ([m_arrayItems count] > 0)
        [self selectTab: [m_arrayItems count] - 1 updateDisplay: NO];
    }
  else
    {
      m_nCurrentIndex = selected != nil ? (NSInteger)[m_arrayItems indexOfObjectIdenticalTo: selected] : -1;
    }
  if (m_nPressIndex >= (NSInteger)[m_arrayItems count])
    m_nPressIndex = -1;
  if (m_nHoverIndex >= (NSInteger)[m_arrayItems count])
    m_nHoverIndex = -1;
  [item release];
  [self setNeedsDisplay: YES];
  return YES;
}

- (BOOL) selectTab: (NSInteger)index updateDisplay: (BOOL)update
{
  GkCustomTabViewItem *item, *old;
  NSView *first;
  NSWindow *window = [self window];

  if (![self inRange: index])
    return NO;
  if (index == m_nCurrentIndex)
    return YES;
  if ([m_delegate respondsToSelector: @selector(tabView:shouldSelectTab:)]
      && ![m_delegate tabView: self shouldSelectTab: index])
    return NO;
  item = [m_arrayItems objectAtIndex: index];
  old = [self tabViewItemAtIndex: m_nCurrentIndex];
  [[item view] setHidden: NO];
  first = [item initialFirstResponder];
  if (window != nil)
    {
      if (first != nil && [first acceptsFirstResponder])
        [window makeFirstResponder: first];
      else
        [window makeFirstResponder: nil];
    }
  if (old != item)
    [[old view] setHidden: YES];
  [window recalculateKeyViewLoop];
  m_nCurrentIndex = index;
  if (update)
    [self setNeedsDisplay: YES];
  if ([m_delegate respondsToSelector: @selector(tabView:didSelectTab:)])
    [m_delegate tabView: self didSelectTab: index];
  return YES;
}

- (NSInteger) count { return [m_arrayItems count]; }
- (NSInteger) selectIndex { return m_nCurrentIndex; }
- (NSInteger) clickedIndex { return 0; }
- (NSArray *) tabViewItems { return m_arrayItems; }
- (NSInteger) scrollCount { return m_nScrollCount; }
- (BOOL) scrollButtonShown { return m_bScrollButton; }

- (NSButton *) scrollButton: (int)right
{
  return right ? m_buttonRight : m_buttonLeft;
}

- (NSInteger) indexOfTabViewItem: (GkCustomTabViewItem *)item
{
  NSUInteger i = [m_arrayItems indexOfObjectIdenticalTo: item];

  return i == NSNotFound ? -1 : (NSInteger)i;
}

- (GkCustomTabViewItem *) tabViewItemAtIndex: (NSInteger)index
{
  return [self inRange: index] ? [m_arrayItems objectAtIndex: index] : nil;
}

- (GkCustomTabViewItem *) tabViewItemAtPoint: (NSPoint)point
{
  return [self tabViewItemAtIndex: [self hitTestLabel: point]];
}

- (NSInteger) indexFromView: (NSView *)view
{
  NSUInteger i;

  for (i = 0; i < [m_arrayItems count]; i++)
    if ([[m_arrayItems objectAtIndex: i] view] == view)
      return i;
  return -1;
}

- (NSInteger) indexFromData: (id)data
{
  NSUInteger i;

  for (i = 0; i < [m_arrayItems count]; i++)
    if ([[m_arrayItems objectAtIndex: i] data] == data)
      return i;
  return -1;
}

- (id) itemData: (NSInteger)index
{
  return [[self tabViewItemAtIndex: index] data];
}

- (id) selectItemData
{
  return [self itemData: m_nCurrentIndex];
}

- (void) updateCaption: (NSString *)caption atIndex: (NSInteger)index
{
  GkCustomTabViewItem *item = [self tabViewItemAtIndex: index];

  if (item == nil)
    return;
  [item setCaption: [self limitedCaption: caption]];
  [item setCaptionDefWidth: [self naturalWidth: item]];
  [self setNeedsDisplayInRect: [self labelBand]];
}

- (void) updateIconImage: (NSImage *)image atIndex: (NSInteger)index
{
  GkCustomTabViewItem *item = [self tabViewItemAtIndex: index];

  if (item == nil)
    return;
  [item setImage: image];
  [item setCaptionDefWidth: [self naturalWidth: item]];
  [self setNeedsDisplayInRect: [self labelBand]];
}

- (NSImage *) leftImage: (unsigned)image { return [GkImages() tabViewImageWith: image andParts: 0]; }
- (NSImage *) rightImage: (unsigned)image { return [GkImages() tabViewImageWith: image andParts: 1]; }
- (NSImage *) middleImage: (unsigned)image { return [GkImages() tabViewImageWith: image andParts: 2]; }
- (NSImage *) lastImage: (unsigned)image { (void)image; return nil; }

/* Layout */

/* The caption widths for a row `width` wide (from the first label's left to the row's end): each
   caption at its natural width when all fit; else, when abbreviating, the widest ones share what
   is left, none below kMinCaption (or its natural width). Answers whether the row still overflows. */
- (BOOL) updateLabelInfo: (float)width boundsOfLabel: (NSRect)bounds flagAbbreviate: (BOOL)abbreviate
            isOverBounds: (BOOL *)over
{
  NSUInteger n = [m_arrayItems count], i, k = 0;
  float share, cap, wide = 0, narrow = 0, widest = 0, room, total = 0;
  BOOL overflow = NO;

  (void)bounds;
  if (n == 0)
    {
      if (over)
        *over = NO;
      return NO;
    }
  room = MAX(width - kLabelPad * n - kLabelGap * (n - 1), 0);
  cap = MAX(width - kLabelPad, 0);
  if (m_nStyleFlag & GkTabStyleEqualWidth)
    {
      float w;

      for (i = 0; i < n; i++)
        widest = MAX(widest, [[m_arrayItems objectAtIndex: i] captionDefWidth]);
      w = widest;
      overflow = widest * n > room;
      if (overflow && abbreviate)
        w = MAX(floorf(room / n), MIN(widest, kMinCaption));
      for (i = 0; i < n; i++)
        [[m_arrayItems objectAtIndex: i] setCaptionWidth: w];
      total = floorf(w) * n;
    }
  else
    {
      share = room / n;
      for (i = 0; i < n; i++)
        {
          float m = MIN(cap, [[m_arrayItems objectAtIndex: i] captionDefWidth]);

          if (share < m)
            {
              k++;
              wide += m;
            }
          else
            narrow += m;
        }
      overflow = room < wide + narrow;
      for (i = 0; i < n; i++)
        {
          GkCustomTabViewItem *item = [m_arrayItems objectAtIndex: i];
          float natural = [item captionDefWidth], m = MIN(cap, natural);

          if (overflow && abbreviate && share < m)
            m = MAX(floorf((room - narrow) / k), MIN(natural, kMinCaption));
          [item setCaptionWidth: m];
          total += floorf(m);
        }
    }
  /* What the row needs after abbreviating, its labels' edges and gaps included. */
  overflow = total + kLabelPad * n + kLabelGap * (n - 1) > width;
  if (over)
    *over = overflow;
  return overflow;
}

/* Where the row of labels ends: before the scroll buttons when they show, else at the panel's
   right edge. */
- (float) labelLimit
{
  if (m_bScrollButton)
    return NSMinX(m_buttonRect) - kLabelGap;
  return NSMaxX([self panelBounds]);
}

/* Lays out the row for the view's width: caption widths, whether scroll buttons show and how far
   the row may be scrolled. */
- (void) layoutLabels
{
  NSRect strip = [self labelBaseBounds];
  NSInteger n = [m_arrayItems count];
  BOOL abbreviate = (m_nStyleFlag & GkTabStyleShrink) || !(m_nStyleFlag & GkTabStyleScrollButtons);
  BOOL overflow = NO;

  m_buttonRect = NSUnionRect([m_buttonLeft frame], [m_buttonRight frame]);
  m_bScrollButton = NO;
  if (n == 0)
    {
      m_nScrollCount = 0;
      return;
    }
  [self updateLabelInfo: [self labelLimit] - NSMinX(strip) boundsOfLabel: strip flagAbbreviate: abbreviate
           isOverBounds: &overflow];
  if (overflow && n > 1 && (m_nStyleFlag & GkTabStyleScrollButtons))
    {
      m_bScrollButton = YES;
      [self updateLabelInfo: [self labelLimit] - NSMinX(strip) boundsOfLabel: strip flagAbbreviate: abbreviate
               isOverBounds: &overflow];
    }
  if (!m_bScrollButton)
    m_nScrollCount = 0;
  m_nScrollCount = MAX(0, MIN(m_nScrollCount, n - 1));
}

- (float) labelWidth: (GkCustomTabViewItem *)item
{
  return floorf([item captionWidth]) + kLabelPad;
}

/* A label's rectangle; empty when it is scrolled away or does not fit the row in full. */
- (NSRect) labelRect: (NSInteger)index
{
  NSRect strip = [self labelBaseBounds];
  float x = NSMinX(strip), w;
  NSInteger i;

  if (![self inRange: index] || index < m_nScrollCount)
    return NSZeroRect;
  [self layoutLabels];
  for (i = m_nScrollCount; i < index; i++)
    x += [self labelWidth: [m_arrayItems objectAtIndex: i]] + kLabelGap;
  w = [self labelWidth: [m_arrayItems objectAtIndex: index]];
  if (x + w > [self labelLimit] + 0.5)
    return NSZeroRect;
  return NSMakeRect(x, NSMinY(strip), w, NSHeight(strip));
}

- (NSInteger) hitTestLabel: (NSPoint)point
{
  NSInteger i;

  [self layoutLabels];
  if (m_bScrollButton && NSPointInRect(point, m_buttonRect))
    return -1;
  for (i = m_nScrollCount; i < (NSInteger)[m_arrayItems count]; i++)
    if (NSPointInRect(point, [self labelRect: i]))
      return i;
  return -1;
}

/* The caption cut with an ellipsis to `width` when it is wider. */
static NSString *FittedCaption(NSString *caption, NSDictionary *attr, float width)
{
  NSString *dots = [NSString stringWithFormat: @"%C", (unichar)0x2026];
  NSUInteger len = [caption length];

  if ([caption sizeWithAttributes: attr].width <= width)
    return caption;
  while (len > 0)
    {
      NSString *s;

      len--;
      s = [[caption substringToIndex: len] stringByAppendingString: dots];
      if ([s sizeWithAttributes: attr].width <= width)
        return s;
    }
  return [dots sizeWithAttributes: attr].width <= width ? dots : @"";
}

- (NSDictionary *) captionAttributes: (NSInteger)index
{
  return [GkFonts() fontAttrWithType: GkTabViewFlag
                       andTextStatus: index == m_nCurrentIndex ? GkTextNormal : GkTextUnSelected];
}

/* The room a label leaves its caption: inside its edges, right of its image, left of its close
   button. */
- (NSRect) captionRoom: (NSInteger)index
{
  NSRect label = [self labelRect: index];
  GkCustomTabViewItem *item;
  float left, right;

  if (NSIsEmptyRect(label))
    return NSZeroRect;
  item = [m_arrayItems objectAtIndex: index];
  left = NSMinX(label) + 4;
  right = NSMaxX(label) - 4;
  if ([item image] != nil)
    left += ([[item image] size].height > m_fTabHeight ? m_fTabHeight : [[item image] size].width) + 2;
  if ([item closeButton] != nil && [m_arrayItems count] > 1 && m_canClose)
    right -= [[CloseImages() objectAtIndex: 3] size].width + 2;
  if (right <= left)
    return NSZeroRect;
  return NSMakeRect(left, NSMinY(label), right - left, NSHeight(label));
}

- (NSString *) shownCaption: (NSInteger)index
{
  NSRect room = [self captionRoom: index];

  if (NSIsEmptyRect(room))
    return @"";
  return FittedCaption([[m_arrayItems objectAtIndex: index] caption], [self captionAttributes: index], NSWidth(room));
}

- (NSRect) captionRect: (NSInteger)index
{
  NSRect room = [self captionRoom: index];
  NSSize size;

  if (NSIsEmptyRect(room))
    return NSZeroRect;
  size = [[self shownCaption: index] sizeWithAttributes: [self captionAttributes: index]];
  if (size.width <= 0)
    return NSZeroRect;
  return NSMakeRect(floorf(NSMinX(room) + (NSWidth(room) - size.width) / 2),
                    floorf(NSMinY(room) + (NSHeight(room) - size.height) / 2), size.width, size.height);
}

/* Drawing */

- (void) drawRect: (NSRect)rect
{
  NSRect b = [self bounds], panel = [self panelBounds];
  NSUInteger n = [m_arrayItems count], i;
  GkColorLib *colours = GkColors();

  (void)rect;
  [m_bckgrdColor set];
  NSRectFill(b);
  [[colours TabPanelBack] set];
  NSRectFill(panel);
  [[colours TabBorder] set];
  NSRectFill(NSMakeRect(NSMinX(panel), NSMinY(panel), 1, NSHeight(panel)));
  NSRectFill(NSMakeRect(NSMinX(panel), NSMaxY(panel) - 1, NSWidth(panel), 1));
  [[colours TabBorder2] set];
  NSRectFill(NSMakeRect(NSMaxX(panel) - 1, NSMinY(panel), 1, NSHeight(panel)));
  NSRectFill(NSMakeRect(NSMinX(panel), NSMinY(panel), NSWidth(panel), 1));
  [self layoutLabels];
  for (i = 0; i < n; i++)
    {
      GkCustomTabViewItem *item = [m_arrayItems objectAtIndex: i];
      NSButton *close = [item closeButton];
      BOOL selected = (NSInteger)i == m_nCurrentIndex;
      BOOL closable = close != nil && n > 1 && m_canClose;
      NSRect label = [self labelRect: i], text;
      NSImage *image = [item image];
      NSSize cs = [[CloseImages() objectAtIndex: 3] size];

      if (NSIsEmptyRect(label) || NSWidth(label) <= 0)
        {
          [close setHidden: YES];
          continue;
        }
      [[self middleImage: selected ? 0 : 4]
        drawInRect: NSMakeRect(NSMinX(label), NSMinY(label), NSWidth(label), m_fTabHeight - (selected ? 0 : 2))
          fromRect: NSZeroRect operation: NSCompositeSourceAtop fraction: 1.0];
      if (image != nil)
        {
          NSSize s = [image size];
          float side = MIN(s.height, m_fTabHeight);
          float w = s.height > m_fTabHeight ? m_fTabHeight : s.width;

          [image drawInRect: NSMakeRect(NSMinX(label) + 4, NSMinY(label) + 3, w, side) fromRect: NSZeroRect
                  operation: NSCompositeSourceOver fraction: 1.0];
        }
      text = [self captionRect: i];
      if (!NSIsEmptyRect(text))
        {
          NSDictionary *attr = [self captionAttributes: i];

          [NSGraphicsContext saveGraphicsState];
          NSRectClip(NSMakeRect(NSMinX(text), NSMinY(label), NSWidth(text), NSHeight(label)));
          [[self shownCaption: i] drawAtPoint: text.origin withAttributes: attr];
          [NSGraphicsContext restoreGraphicsState];
        }
      if (close != nil)
        {
          if (closable)
            {
              [close setFrame: NSMakeRect(NSMaxX(label) - 4 - cs.width, NSMinY(label) + 5, cs.width, cs.height)];
              [close setHidden: NO];
            }
          else
            {
              [close setFrame: NSZeroRect];
              [close setHidden: YES];
            }
        }
    }
  [m_buttonLeft setHidden: !m_bScrollButton];
  [m_buttonRight setHidden: !m_bScrollButton];
  if (m_bScrollButton)
    {
      [[NSColor whiteColor] set];
      NSRectFill(m_buttonRect);
      [m_buttonLeft setEnabled: m_nScrollCount > 0];
      [m_buttonRight setEnabled: m_nScrollCount < (NSInteger)n - 1];
    }
  if (m_bHighlight)
    {
      NSBezierPath *path = [NSBezierPath bezierPathWithRect: NSInsetRect(b, 0.5, 0.5)];
      CGFloat dash[2] = {1, 1};

      [path setLineDash: dash count: 2 phase: 0];
      [[NSColor whiteColor] set];
      [path stroke];
    }
}

/* Mouse */

- (void) setItem: (NSInteger)index status: (int)status
{
  [[self tabViewItemAtIndex: index] setStatus: status];
}

- (void) mouseDown: (NSEvent *)event
{
  NSInteger hit;

  if (m_nStyleFlag & GkTabStyleTakeFocus)
    [[self window] makeFirstResponder: self];
  hit = [self hitTestLabel: [self convertPoint: [event locationInWindow] fromView: nil]];
  if (hit >= 0)
    {
      [self setItem: hit status: 2];
      m_nPressIndex = hit;
    }
}

- (void) mouseUp: (NSEvent *)event
{
  NSInteger hit;

  if (m_nPressIndex < 0)
    return;
  hit = [self hitTestLabel: [self convertPoint: [event locationInWindow] fromView: nil]];
  if (hit == m_nPressIndex)
    {
      [self selectTab: hit updateDisplay: YES];
      [self setItem: hit status: 1];
      m_nHoverIndex = hit;
    }
  else
    {
      [self setItem: m_nPressIndex status: 0];
    }
  m_nPressIndex = -1;
  [self setNeedsDisplay: YES];
}

- (void) mouseMoved: (NSEvent *)event
{
  NSPoint p = [self convertPoint: [event locationInWindow] fromView: nil];
  NSInteger hit;

  if (!NSPointInRect(p, [self labelBand]))
    {
      [super mouseMoved: event];
      return;
    }
  hit = [self hitTestLabel: p];
  if (hit >= 0 && hit != m_nPressIndex && hit != m_nHoverIndex)
    {
      [self setItem: m_nPressIndex status: 0];
      [self setItem: m_nHoverIndex status: 0];
      [self setItem: hit status: 1];
      m_nHoverIndex = hit;
      m_nPressIndex = -1;
      [self setNeedsDisplayInRect: [self labelBand]];
    }
  else if (hit < 0 && (m_nHoverIndex >= 0 || m_nPressIndex >= 0))
    {
      [self setItem: m_nPressIndex status: 0];
      [self setItem: m_nHoverIndex status: 0];
      m_nHoverIndex = m_nPressIndex = -1;
      [self setNeedsDisplayInRect: [self labelBand]];
    }
}

- (void) mouseExited: (NSEvent *)event
{
  [self setItem: m_nPressIndex status: 0];
  [self setItem: m_nHoverIndex status: 0];
  m_nHoverIndex = m_nPressIndex = -1;
  [self setNeedsDisplayInRect: [self labelBand]];
  [super mouseExited: event];
}

- (void) mouseEntered: (NSEvent *)event
{
  (void)event;
}

/* Actions */

- (void) onCommand: (id)sender
{
  NSInteger old = m_nScrollCount, n = [m_arrayItems count];

  if (sender == m_buttonLeft)
    {
      m_nScrollCount--;
      [m_buttonRight setEnabled: YES];
    }
  else if (sender == m_buttonRight)
    {
      m_nScrollCount++;
      [m_buttonLeft setEnabled: YES];
    }
  else if (m_canClose)
    {
      NSUInteger i;

      /* The tab whose button this is, whatever lies under the mouse by now. */
      for (i = 0; i < [m_arrayItems count]; i++)
        {
          if ([[m_arrayItems objectAtIndex: i] closeButton] == sender)
            {
              [self removeItem: i];
              break;
            }
        }
      n = [m_arrayItems count];
    }
  if (m_nScrollCount <= 0)
    {
      m_nScrollCount = 0;
      [m_buttonLeft setEnabled: NO];
    }
  if (n > 0 && m_nScrollCount >= n - 1)
    {
      m_nScrollCount = n - 1;
      [m_buttonRight setEnabled: NO];
    }
  if (m_nScrollCount != old)
    [self setNeedsDisplay: YES];
}

@end
