// The kit's table parts in process: header cells that outlive their header view, titles kept
// when a column is added, and the scroll view's refusal of platform scrollers.
#import <AppKit/AppKit.h>
#import "GlintKit.h"

#include <gtest/gtest.h>

#include "GkObjCTest.h"

namespace {

const auto* kEnv = ::testing::AddGlobalTestEnvironment(new gktest::KitEnvironment);
using gktest::Pool;

}  // namespace

TEST(KitHeaderCell, OutlivesItsHeaderViewAndIsFreedCleanly) {
    Pool pool;
    NSWindow* window = [[NSWindow alloc] initWithContentRect: NSMakeRect(0, 0, 300, 200)
                                                   styleMask: NSTitledWindowMask
                                                     backing: NSBackingStoreBuffered defer: NO];
    [window setReleasedWhenClosed: NO];
    GkTableView* table = [[GkTableView alloc] initWithFrame: NSMakeRect(0, 0, 300, 150)];
    NSTableColumn* column = [[[NSTableColumn alloc] initWithIdentifier: @"size"] autorelease];
    [[column headerCell] setStringValue: @"Size"];
    [table addTableColumn: column];
    GkTableHeaderCell* cell = (GkTableHeaderCell*)[[column headerCell] retain];
    ASSERT_TRUE([cell isKindOfClass: [GkTableHeaderCell class]]);
    EXPECT_TRUE([[cell stringValue] isEqualToString: @"Size"]);

    GkTableHeaderView* header = (GkTableHeaderView*)[table headerView];
    ASSERT_TRUE([header isKindOfClass: [GkTableHeaderView class]]);
    GkScrollView* sv = [[GkScrollView alloc] initWithFrame: NSMakeRect(0, 0, 300, 200)];
    [sv setHasVerticalScroller: YES];
    [sv setDocumentView: table];
    [table release];
    [[window contentView] addSubview: sv];
    [window orderFront: nil];
    [window display];   // the cell records the view (and on a second draw, its tracking rectangle)
    [header setNeedsDisplay: YES];
    [window display];
    EXPECT_EQ([cell headerView], header);

    [sv removeFromSuperview];
    [sv release];        // the scroll view, table and header view go first
    EXPECT_EQ([cell headerView], nil);
    [cell release];     // must not message the freed view
    [window close];
    [window release];
}

TEST(KitScrollView, KeepsItsKitScrollers) {
    Pool pool;
    GkScrollView* sv = [[[GkScrollView alloc] initWithFrame: NSMakeRect(0, 0, 200, 100)] autorelease];
    [sv setHasVerticalScroller: YES];
    NSScroller* platform = [[[NSScroller alloc] initWithFrame: NSMakeRect(0, 0, 15, 100)] autorelease];
    [sv setVerticalScroller: platform];
    [sv setHorizontalScroller: platform];
    EXPECT_TRUE([[sv verticalScroller] isKindOfClass: [GkScroller class]]);
    EXPECT_TRUE([[sv horizontalScroller] isKindOfClass: [GkScroller class]]);
    EXPECT_EQ([sv borderType], NSLineBorder);
    EXPECT_TRUE([[[NSUserDefaults standardUserDefaults] stringForKey: @"AppleScrollBarVariant"] isEqualToString: @"Single"]);
}

TEST(KitComboBox, SettingsAcceptOnlyTheirRanges) {
    Pool pool;
    GkComboBox* box = [[[GkComboBox alloc] initWithFrame: NSMakeRect(0, 0, 200, 24)] autorelease];
    [box setNumberOfVisibleItems: 5];
    EXPECT_EQ([box numberOfVisibleItems], 5);
    [box setNumberOfVisibleItems: 8];
    EXPECT_EQ([box numberOfVisibleItems], 8);
    [box setItemHeight: 14];
    EXPECT_EQ([box itemHeight], 16);
    [box setItemHeight: 14.5];
    EXPECT_EQ([box itemHeight], 14.5);
    // A data source is taken only in data-source mode.
    [box setDataSource: box];
    EXPECT_EQ([box dataSource], nil);
    // Completion: the first longer item with the prefix, else the string itself.
    [box addItemsWithObjectValues: [NSArray arrayWithObjects: @"abc", @"abd", @"GkSeparator", @"b", nil]];
    GkComboBoxCell* cell = [box cell];
    EXPECT_TRUE([[cell completedString: @"ab"] isEqualToString: @"abc"]);
    EXPECT_TRUE([[cell completedString: @"abc"] isEqualToString: @"abc"]);
    EXPECT_TRUE([[cell completedString: @"G"] isEqualToString: @"G"]);   // never a separator
    EXPECT_EQ([cell completedString: nil], nil);
    EXPECT_TRUE([box IsSeparator: 2]);
    EXPECT_FALSE([box IsSeparator: 9]);
}
