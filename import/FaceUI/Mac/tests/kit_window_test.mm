// The kit's window, tab view and docking in process: geometry by style mask, the drag, snap and
// glue computations as tables (two screens included), zoom, the tab view's bookkeeping and the
// key-view walk.
#import <AppKit/AppKit.h>
#import "GlintKit.h"

#include <gtest/gtest.h>

#include "GkObjCTest.h"

namespace {

const auto* kEnv = ::testing::AddGlobalTestEnvironment(new gktest::KitEnvironment);
using gktest::Pool;

const NSUInteger kTitled = NSTitledWindowMask, kClosable = NSClosableWindowMask,
                 kMini = NSMiniaturizableWindowMask, kResizable = NSResizableWindowMask;

GkCustomWindow* makeWindow(NSRect content, NSUInteger mask) {
    GkCustomWindow* w = [[GkCustomWindow alloc] initWithContentRect: content styleMask: mask
                                                           backing: NSBackingStoreRetained defer: YES];
    [w setReleasedWhenClosed: NO];
    return [w autorelease];
}

NSArray* rects(std::initializer_list<NSRect> list) {
    NSMutableArray* a = [NSMutableArray array];
    for (NSRect r : list) [a addObject: [NSValue valueWithRect: r]];
    return a;
}

std::string str(NSRect r) { return [NSStringFromRect(r) UTF8String]; }

}  // namespace

@interface RefusingDelegate : NSObject
@end
@implementation RefusingDelegate
- (BOOL) windowShouldZoom: (NSWindow*)w toFrame: (NSRect)f { (void)w; (void)f; return NO; }
- (BOOL) windowShouldClose: (id)w { (void)w; return NO; }
- (BOOL) tabView: (GkCustomTabView*)t shouldSelectTab: (NSInteger)i { (void)t; (void)i; return NO; }
- (BOOL) tabView: (GkCustomTabView*)t shouldRemoveTab: (NSInteger)i { (void)t; (void)i; return NO; }
@end

TEST(CustomWindow, TitledGeometryAndTheButtonStripByStyleMask) {
    Pool pool;
    GkCustomWindow* w = makeWindow(NSMakeRect(100, 100, 400, 300), kTitled | kClosable | kMini | kResizable);
    EXPECT_TRUE(NSEqualRects([w frame], NSMakeRect(100, 100, 400, 326))) << str([w frame]);
    EXPECT_TRUE(NSEqualSizes([[w contentView] frame].size, NSMakeSize(400, 299)));
    EXPECT_EQ([[w contentView] superview], [w frameView]);
    EXPECT_EQ([w styleMask] & (kTitled | kClosable | kResizable), 0u);   // created without a system frame
    EXPECT_TRUE(NSEqualRects([GkCustomWindow contentRectForFrameRect: NSMakeRect(0, 0, 400, 326) styleMask: kTitled],
                             NSMakeRect(0, 0, 400, 300)));
    GkCustomWindow* plain = makeWindow(NSMakeRect(0, 0, 200, 100), 0);
    EXPECT_TRUE(NSEqualRects([plain frame], NSMakeRect(0, 0, 200, 100)));

    struct Case { NSUInteger mask; bool made; bool enabled[3]; };
    const Case cases[] = {
        {kTitled, false, {false, false, false}},
        {kTitled | kClosable, true, {true, false, false}},
        {kTitled | kClosable | kMini | kResizable, true, {true, true, true}},
        {kTitled | kResizable, true, {false, false, true}},
        {0, false, {false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        GkFrameView* f = [makeWindow(NSMakeRect(0, 0, 300, 200), c.mask) frameView];
        for (int b = 0; b < 3; ++b) {
            NSButton* button = [f standardButton: b];
            EXPECT_EQ(button != nil, c.made);
            if (button == nil) continue;
            EXPECT_EQ([button isEnabled], c.enabled[b]) << "button " << b;
            NSImage* expected = [GkImages() sysButtonImageWithType: b status: c.enabled[b] ? GkStatusRest : GkStatusDisabled];
            EXPECT_EQ([button image], expected) << "button " << b;
            EXPECT_EQ([button alternateImage], [GkImages() sysButtonImageWithType: b status: GkStatusPressed]);
        }
    }
    // Disabling a present button shows its disabled image; a bad type changes nothing.
    GkFrameView* f = [makeWindow(NSMakeRect(0, 0, 300, 200), kTitled | kClosable) frameView];
    [f setEnabled: NO standardButton: 0];
    EXPECT_FALSE([f isEnabledButton: 0]);
    EXPECT_EQ([[f standardButton: 0] image], [GkImages() sysButtonImageWithType: 0 status: GkStatusDisabled]);
    [f setButtonImage: 7 status: 1];
    EXPECT_EQ([[f standardButton: 0] image], [GkImages() sysButtonImageWithType: 0 status: GkStatusDisabled]);
}

TEST(CustomWindow, HitTestAndTitleRoom) {
    Pool pool;
    GkCustomWindow* w = makeWindow(NSMakeRect(0, 0, 400, 300), kTitled | kClosable | kResizable);
    GkFrameView* f = [w frameView];
    // Window coordinates grow upward: the title bar is the top 27 points of 326.
    EXPECT_EQ([f hitFrame: NSMakePoint(200, 320)], 0);
    EXPECT_EQ([f hitFrame: NSMakePoint(390, 10)], 1);
    EXPECT_EQ([f hitFrame: NSMakePoint(200, 150)], 2);
    EXPECT_EQ([f hitFrame: NSMakePoint(500, 150)], -1);

    // Line breaks: one line, words kept apart, leading blanks kept.
    const std::pair<NSString*, NSString*> titles[] = {{@"two\nlines\r", @"two lines"},
        {@"a\r\nb\n\nc", @"a b c"}, {@"    Utility\n", @"    Utility"}, {@"plain", @"plain"}};
    for (const auto& [title, drawn] : titles) {
        [w setTitle: title];
        EXPECT_TRUE([[f drawnTitle] isEqualToString: drawn]) << [[f drawnTitle] UTF8String];
    }
    NSMutableString* longTitle = [NSMutableString string];
    for (int i = 0; i < 40; ++i) [longTitle appendString: @"long title "];
    [w setTitle: longTitle];
    NSRect tr = [f titleRect];
    EXPECT_EQ(NSMinX(tr), 68);
    EXPECT_EQ(NSWidth(tr), 400 - 68);
}

TEST(CustomWindow, DragMovesAndResizesWithinLimits) {
    Pool pool;
    const NSRect screen = NSMakeRect(0, 0, 1024, 768), visible = NSMakeRect(0, 0, 1024, 746);
    const NSRect start = NSMakeRect(100, 300, 400, 326);
    const NSSize noMin = NSMakeSize(0, 0), noMax = NSMakeSize(10000, 10000);
    struct Case { const char* name; int op; CGFloat dx, dy; BOOL resizable; NSSize min, max; NSArray* vis; NSArray* full; NSRect expected; };
    const Case cases[] = {
        {"move", 0, 10, -20, YES, noMin, noMax, rects({visible}), rects({screen}), NSMakeRect(110, 280, 400, 326)},
        {"move stops under the menu bar", 0, 0, 200, YES, noMin, noMax, rects({visible}), rects({screen}),
         NSMakeRect(100, 746 - 326, 400, 326)},
        {"move off the first screen's span is free", 0, -600, 200, YES, noMin, noMax, rects({visible}), rects({screen}),
         NSMakeRect(-500, 500, 400, 326)},
        // A second screen above the first: the limit is the top of both.
        {"second screen above", 0, 0, 1400, YES, noMin, noMax, rects({visible, NSMakeRect(0, 768, 1024, 768)}),
         rects({screen, NSMakeRect(0, 768, 1024, 768)}), NSMakeRect(100, 1536 - 326, 400, 326)},
        // A second screen beside the first: the first screen's own top holds.
        {"second screen beside", 0, 0, 600, YES, noMin, noMax, rects({visible, NSMakeRect(1024, 0, 1024, 768)}),
         rects({screen, NSMakeRect(1024, 0, 1024, 768)}), NSMakeRect(100, 746 - 326, 400, 326)},
        {"resize", 1, 50, -40, YES, noMin, noMax, rects({visible}), rects({screen}), NSMakeRect(100, 260, 450, 366)},
        {"resize keeps 68 x 45, top fixed", 1, -1000, 1000, YES, noMin, noMax, rects({visible}), rects({screen}),
         NSMakeRect(100, 626 - 45, 68, 45)},
        {"resize keeps a larger minimum", 1, -1000, 1000, YES, NSMakeSize(200, 150), noMax, rects({visible}), rects({screen}),
         NSMakeRect(100, 626 - 150, 200, 150)},
        {"resize keeps the maximum, top fixed", 1, 1000, -1000, YES, noMin, NSMakeSize(600, 500), rects({visible}),
         rects({screen}), NSMakeRect(100, 626 - 500, 600, 500)},
        {"not resizable", 1, 50, -40, NO, noMin, noMax, rects({visible}), rects({screen}), NSZeroRect},
        {"no drag", 2, 50, -40, YES, noMin, noMax, rects({visible}), rects({screen}), NSZeroRect},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NSRect r = GkDragFrame(c.op, start, c.dx, c.dy, c.resizable, c.min, c.max, c.vis, c.full);
        EXPECT_TRUE(NSEqualRects(r, c.expected)) << str(r);
    }
}

TEST(CustomWindow, ZoomAndZoomAgainRestoresUnlessRefused) {
    Pool pool;
    GkCustomWindow* w = makeWindow(NSMakeRect(50, 60, 300, 200), kTitled | kClosable | kMini | kResizable);
    NSRect before = [w frame];
    [w zoom: nil];
    EXPECT_TRUE(NSEqualRects([w frame], [w standardFrame])) << str([w frame]);
    EXPECT_TRUE(NSEqualSizes([[w frameView] frame].size, [w frame].size));
    EXPECT_EQ(NSHeight([[w contentView] frame]), NSHeight([w frame]) - 27);
    [w zoom: nil];
    EXPECT_TRUE(NSEqualRects([w frame], before)) << str([w frame]);

    RefusingDelegate* d = [[RefusingDelegate new] autorelease];
    [w setDelegate: d];
    [w zoom: nil];
    [w zoom: nil];
    EXPECT_TRUE(NSEqualRects([w frame], [w standardFrame]));
    [w performClose: nil];   // refused too
    [w setDelegate: nil];
}

TEST(CustomWindow, NextValidKeyViewEndsWithoutAValidView) {
    Pool pool;
    GkCustomWindow* w = makeWindow(NSMakeRect(0, 0, 300, 200), kTitled);
    GkFrameView* f = [w frameView];
    NSView* a = [[[NSView alloc] initWithFrame: NSMakeRect(0, 0, 10, 10)] autorelease];
    NSView* b = [[[NSView alloc] initWithFrame: NSMakeRect(0, 0, 10, 10)] autorelease];
    [[w contentView] addSubview: a];
    [[w contentView] addSubview: b];
    // A loop of views that cannot become key and never reaches back to the frame view.
    [f setNextKeyView: a];
    [a setNextKeyView: b];
    [b setNextKeyView: a];
    EXPECT_EQ([f nextValidKeyView], nil);
    // A text field in the chain is found.
    NSTextField* t = [[[NSTextField alloc] initWithFrame: NSMakeRect(0, 0, 50, 20)] autorelease];
    [[w contentView] addSubview: t];
    [b setNextKeyView: t];
    EXPECT_EQ([f nextValidKeyView], t);
}

TEST(CustomWindow, CloseMenuItemIsDisabledWhileAnotherWindowRunsModal) {
    Pool pool;
    GkCustomWindow* w = makeWindow(NSMakeRect(0, 0, 300, 200), kTitled | kClosable);
    NSMenuItem* close = [[[NSMenuItem alloc] initWithTitle: @"Close" action: @selector(performClose:) keyEquivalent: @""] autorelease];
    NSMenuItem* zoom = [[[NSMenuItem alloc] initWithTitle: @"Zoom" action: @selector(performZoom:) keyEquivalent: @""] autorelease];
    EXPECT_TRUE([w validateMenuItem: close]);
    EXPECT_FALSE([w validateMenuItem: zoom]);   // not resizable
    NSPanel* modal = [[[NSPanel alloc] initWithContentRect: NSMakeRect(0, 0, 100, 100) styleMask: NSTitledWindowMask
                                                   backing: NSBackingStoreBuffered defer: NO] autorelease];
    NSModalSession session = [NSApp beginModalSessionForWindow: modal];
    EXPECT_FALSE([w validateMenuItem: close]);
    [NSApp endModalSession: session];
    [modal orderOut: nil];
    EXPECT_TRUE([w validateMenuItem: close]);
}

TEST(TabView, IndexesOutOfRangeIncludingNegativeOnes) {
    Pool pool;
    GkCustomTabView* t = [[[GkCustomTabView alloc] initWithFrame: NSMakeRect(0, 0, 600, 200)] autorelease];
    NSView* views[3];
    for (int i = 0; i < 3; ++i) {
        views[i] = [[[NSView alloc] initWithFrame: NSZeroRect] autorelease];
        [t addViewItem: views[i] caption: [NSString stringWithFormat: @"tab %d", i] data: nil];
    }
    EXPECT_EQ([t selectIndex], 0);
    NSView* stranger = [[[NSView alloc] initWithFrame: NSZeroRect] autorelease];
    EXPECT_EQ([t indexFromView: stranger], -1);
    for (NSInteger bad : {(NSInteger)-1, (NSInteger)-5, (NSInteger)3}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE([t selectTab: bad updateDisplay: NO]);
        EXPECT_FALSE([t removeItem: bad]);
        EXPECT_FALSE([t removeItemDirect: bad]);
        EXPECT_EQ([t tabViewItemAtIndex: bad], nil);
        [t updateCaption: @"x" atIndex: bad];
    }
    // indexFromView's -1 passed straight on removes nothing.
    EXPECT_FALSE([t removeItem: [t indexFromView: stranger]]);
    EXPECT_EQ([t count], 3);
    // An insertion index past the end (or below 0) is the kit's fatal assertion.
    EXPECT_DEATH([t insertViewItem: nil caption: @"x" data: nil atIndex: 4],
                 "Invalid parameter not satisfying: nIndex <= \\[m_arrayItems count\\]");
    EXPECT_DEATH([t insertViewItem: nil caption: @"x" data: nil atIndex: -1], "Assertion failed");
    EXPECT_EQ([t count], 3);
}

TEST(TabView, SelectionFollowsInsertAndRemove) {
    Pool pool;
    GkCustomTabView* t = [[[GkCustomTabView alloc] initWithFrame: NSMakeRect(0, 0, 600, 200)] autorelease];
    NSView* v[4];
    for (int i = 0; i < 3; ++i) {
        v[i] = [[[NSView alloc] initWithFrame: NSZeroRect] autorelease];
        [t addViewItem: v[i] caption: [NSString stringWithFormat: @"tab %d", i] data: nil];
    }
    ASSERT_TRUE([t selectTab: 1 updateDisplay: NO]);
    EXPECT_FALSE([v[1] isHidden]);
    EXPECT_TRUE([v[0] isHidden]);
    // Inserting before the selected tab keeps that tab selected one place on.
    v[3] = [[[NSView alloc] initWithFrame: NSZeroRect] autorelease];
    [t insertViewItem: v[3] caption: @"new" data: nil atIndex: 0];
    EXPECT_EQ([t selectIndex], 2);
    EXPECT_EQ([t indexFromView: v[1]], 2);
    // Removing a tab before the selected one keeps it; removing the selected one selects the last.
    ASSERT_TRUE([t removeItem: 0]);
    EXPECT_EQ([t selectIndex], 1);
    EXPECT_EQ([t indexFromView: v[1]], 1);
    ASSERT_TRUE([t removeItem: 1]);
    EXPECT_EQ([t selectIndex], 1);
    EXPECT_EQ([t indexFromView: v[2]], 1);
    EXPECT_EQ([v[1] superview], nil);

    // A refusing delegate keeps the old tab, its view, and every tab.
    RefusingDelegate* d = [[RefusingDelegate new] autorelease];
    [t setDelegate: d];
    EXPECT_FALSE([t selectTab: 0 updateDisplay: NO]);
    EXPECT_EQ([t selectIndex], 1);
    EXPECT_FALSE([v[2] isHidden]);
    EXPECT_TRUE([v[0] isHidden]);
    EXPECT_FALSE([t removeItem: 0]);
    EXPECT_EQ([t count], 2);
    [t setDelegate: nil];
}

TEST(TabView, LabelWidthsByStyle) {
    Pool pool;
    GkCustomTabView* t = [[[GkCustomTabView alloc] initWithFrame: NSMakeRect(0, 0, 600, 200)] autorelease];
    [t setStyle: 0x20 | 0x4 flagUpdate: NO];
    [t addDataItem: @"a" data: nil];
    [t addDataItem: @"a longer caption" data: nil];
    [t addDataItem: @"twenty-five characters!!!" data: nil];
    EXPECT_EQ([t selectIndex], 0);
    EXPECT_TRUE([[[t tabViewItemAtIndex: 2] caption] isEqualToString: @"twenty-five characte..."]);
    BOOL over = YES;
    [t updateLabelInfo: 584 boundsOfLabel: [t labelBaseBounds] flagAbbreviate: NO isOverBounds: &over];
    EXPECT_FALSE(over);
    float widest = [[t tabViewItemAtIndex: 2] captionDefWidth];
    for (int i = 0; i < 3; ++i) EXPECT_EQ([[t tabViewItemAtIndex: i] captionWidth], widest);
    NSRect l0 = [t labelRect: 0], l1 = [t labelRect: 1];
    EXPECT_EQ(NSWidth(l0), floorf(widest) + 32);
    EXPECT_EQ(NSMinX(l1), NSMaxX(l0) + 2);

    // Equal widths in a row too narrow for them: narrowed alike, the last label inside the panel.
    [t setFrame: NSMakeRect(0, 0, 300, 200)];
    NSRect last = [t labelRect: 2];
    ASSERT_FALSE(NSIsEmptyRect(last));
    EXPECT_LE(NSMaxX(last), 296);
    EXPECT_EQ([[t tabViewItemAtIndex: 0] captionWidth], [[t tabViewItemAtIndex: 2] captionWidth]);
    EXPECT_LT([[t tabViewItemAtIndex: 2] captionWidth], widest);

    // Many tabs in a narrow row, shrinking: no label gets a negative width.
    GkCustomTabView* narrow = [[[GkCustomTabView alloc] initWithFrame: NSMakeRect(0, 0, 120, 200)] autorelease];
    [narrow setStyle: 0x3 flagUpdate: NO];
    for (int i = 0; i < 12; ++i) [narrow addDataItem: [NSString stringWithFormat: @"caption number %d", i] data: nil];
    for (float w : {120.f, 60.f, 10.f, 0.f}) {
        SCOPED_TRACE(w);
        [narrow updateLabelInfo: w boundsOfLabel: [narrow labelBaseBounds] flagAbbreviate: YES isOverBounds: &over];
        EXPECT_TRUE(over);
        for (int i = 0; i < 12; ++i) EXPECT_GE([[narrow tabViewItemAtIndex: i] captionWidth], 0.f) << i;
    }
}

TEST(Docking, IntersectionTable) {
    struct Case { NSRect a, b; float tol; BOOL expected; };
    const Case cases[] = {
        {NSMakeRect(0, 0, 10, 10), NSMakeRect(15, 0, 10, 10), 5, YES},
        {NSMakeRect(0, 0, 10, 10), NSMakeRect(15, 0, 10, 10), 4, NO},
        {NSMakeRect(0, 0, 10, 10), NSMakeRect(10, 10, 10, 10), 0, YES},   // corners touch
        {NSMakeRect(0, 0, 10, 10), NSMakeRect(0, 11, 10, 10), 0, NO},
        {NSMakeRect(0, 0, 100, 100), NSMakeRect(40, 40, 5, 5), 0, YES},   // inside
        {NSMakeRect(0, 0, 10, 10), NSMakeRect(-30, 0, 10, 10), 9, NO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(str(c.b) + " tol " + std::to_string(c.tol));
        EXPECT_EQ(IsIntersectRect(c.a, c.b, c.tol), c.expected);
        EXPECT_EQ(IsIntersectRect(c.b, c.a, c.tol), c.expected);
    }
}

TEST(Docking, SnapTable) {
    const NSRect left = NSMakeRect(0, 0, 1024, 746), right = NSMakeRect(1024, 0, 1024, 768);
    const NSRect other = NSMakeRect(400, 300, 200, 200);
    struct Case { const char* name; NSRect proposed; unsigned sides; NSArray* targets; NSArray* screens; BOOL snap; NSRect expected; };
    const Case cases[] = {
        {"6 from another's left edge lands flush", NSMakeRect(94 + 0, 300, 300, 200), 15, rects({other}), rects({left}), YES,
         NSMakeRect(100, 300, 300, 200)},
        {"snapping off", NSMakeRect(94, 300, 300, 200), 15, rects({other}), rects({left}), NO, NSMakeRect(94, 300, 300, 200)},
        {"beyond 10 stays", NSMakeRect(89, 320, 300, 200), 15, rects({other}), rects({left}), YES, NSMakeRect(89, 320, 300, 200)},
        {"to the screen's left edge", NSMakeRect(7, 300, 300, 200), 15, rects({}), rects({left}), YES,
         NSMakeRect(0, 300, 300, 200)},
        {"to the second screen's edge", NSMakeRect(1030, 300, 300, 200), 15, rects({}), rects({left, right}), YES,
         NSMakeRect(1024, 300, 300, 200)},
        {"resize: the right edge to another's left", NSMakeRect(50, 250, 345, 200), 10, rects({other}), rects({left}), YES,
         NSMakeRect(50, 250, 350, 200)},
        {"resize: the bottom to the screen's bottom", NSMakeRect(50, 4, 300, 200), 10, rects({}), rects({left}), YES,
         NSMakeRect(50, 0, 300, 204)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NSRect r = GkDockSnapFrame(c.proposed, c.sides, c.targets, NULL, c.screens, c.snap);
        EXPECT_TRUE(NSEqualRects(r, c.expected)) << str(r);
    }
}

TEST(Docking, GlueMakeRectAndLimits) {
    CGFloat x, y;
    unsigned tgt;
    // A window whose right edge touches another's left: glued right to left.
    unsigned src = GkDockEdgeLengths(0, NSMakeRect(0, 0, 100, 100), NSMakeRect(100, 20, 50, 50), 10, &y, &x, &tgt);
    EXPECT_EQ(src, 8u);
    EXPECT_EQ(tgt, 1u);
    EXPECT_EQ(GkDockEdgeLengths(0, NSMakeRect(0, 0, 100, 100), NSMakeRect(101, 20, 50, 50), 10, &y, &x, &tgt), 0u);

    struct Case { NSRect r; NSSize v; unsigned sides; NSRect expected; };
    const Case cases[] = {
        {NSMakeRect(100, 100, 50, 50), NSMakeSize(10, 5), 1, NSMakeRect(110, 100, 40, 50)},
        {NSMakeRect(100, 100, 50, 50), NSMakeSize(10, 5), 8, NSMakeRect(100, 100, 60, 50)},
        {NSMakeRect(100, 100, 50, 50), NSMakeSize(10, 5), 2, NSMakeRect(100, 105, 50, 45)},
        {NSMakeRect(100, 100, 50, 50), NSMakeSize(10, 5), 4, NSMakeRect(100, 100, 50, 55)},
        {NSMakeRect(100, 100, 50, 50), NSMakeSize(10, 5), 15, NSMakeRect(110, 105, 50, 50)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sides);
        EXPECT_TRUE(NSEqualRects(GkDockMakeRect(c.r, c.v, c.sides), c.expected)) << str(GkDockMakeRect(c.r, c.v, c.sides));
    }
    // A glued neighbour's left edge may not shrink it below its minimum.
    NSSize v = GkDockLimitedVector(NSMakeRect(100, 0, 100, 100), NSMakeSize(80, 0), NSMakeSize(1000, 1000),
                                   NSMakeSize(68, 45), 1);
    EXPECT_EQ(v.width, 32);
    v = GkDockLimitedVector(NSMakeRect(0, 0, 100, 100), NSMakeSize(500, -500), NSMakeSize(300, 250), NSMakeSize(68, 45), 10);
    EXPECT_EQ(v.width, 200);
    EXPECT_EQ(v.height, -150);
}

TEST(Docking, ResizeDragsANeighbourAndForgetsOneThatUnregisters) {
    Pool pool;
    GkDockManager* m = [GkDockManager allocDefaultManager];
    [m setCurrentSnapMode: YES];
    auto make = [](NSRect content) {
        GkDockCustomWindow* w = [[GkDockCustomWindow alloc] initWithContentRect: content
            styleMask: NSTitledWindowMask | NSResizableWindowMask backing: NSBackingStoreBuffered defer: NO];
        [w setReleasedWhenClosed: NO];
        [w orderFront: nil];
        return w;
    };
    GkDockCustomWindow* a = make(NSMakeRect(100, 300, 300, 200));
    GkDockCustomWindow* b = make(NSMakeRect(400, 250, 200, 200));   // left edge on a's right edge
    EXPECT_EQ([[m dockWindows] count], 2u);
    ASSERT_TRUE([m windowWillChangeLayout: a newFrame: [a frame] targetSide: 10]);
    ASSERT_EQ([[m resizeItems] count], 1u);
    NSRect af = [a frame];
    [m layoutWindow: a frame: NSMakeRect(NSMinX(af), NSMinY(af), NSWidth(af) + 30, NSHeight(af)) layoutSide: 10];
    EXPECT_EQ(NSMaxX([a frame]), 430);
    EXPECT_EQ(NSMinX([b frame]), 430);
    EXPECT_EQ(NSMaxX([b frame]), 600);

    // b goes while the resize runs: the glued list forgets it and the resize goes on alone.
    [b close];
    [b release];
    EXPECT_EQ([[m resizeItems] count], 0u);
    af = [a frame];
    [m layoutWindow: a frame: NSMakeRect(NSMinX(af), NSMinY(af), NSWidth(af) + 20, NSHeight(af)) layoutSide: 10];
    EXPECT_EQ(NSMaxX([a frame]), 450);
    [m windowDidChangeLayout: a];
    [a close];
    [a release];
    EXPECT_EQ([[m dockWindows] count], 0u);
    [GkDockManager releaseDefaultManager];
    EXPECT_EQ([GkDockManager defaultManager], nil);
}

TEST(TabView, CloseButtonActionRemovesItsOwnTabWhereverTheMouseIs) {
    Pool pool;
    GkCustomTabView* t = [[[GkCustomTabView alloc] initWithFrame: NSMakeRect(0, 0, 600, 200)] autorelease];
    [t setTabCanClose: YES];
    for (NSString* c : {@"one", @"two", @"three"}) [t addDataItem: c data: c];
    // The action comes with no mouse over any label (an in-process call): the sender decides.
    [t onCommand: [[t tabViewItemAtIndex: 2] closeButton]];
    ASSERT_EQ([t count], 2);
    EXPECT_TRUE([[[t tabViewItemAtIndex: 0] caption] isEqualToString: @"one"]);
    EXPECT_TRUE([[[t tabViewItemAtIndex: 1] caption] isEqualToString: @"two"]);
    [t onCommand: [[t tabViewItemAtIndex: 0] closeButton]];
    ASSERT_EQ([t count], 1);
    EXPECT_TRUE([[[t tabViewItemAtIndex: 0] caption] isEqualToString: @"two"]);
    EXPECT_EQ([t selectIndex], 0);
}
