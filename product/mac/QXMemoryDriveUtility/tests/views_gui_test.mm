// The device list's outline view, its cells and the spinner, in process on the test display
// (gkxrun): drawn into a window and checked on screenshots of the display.
#import <AppKit/AppKit.h>

#import "CustomSpinIndication.h"
#import "CustomWindowManage.h"
#import "DriveInformationViewController.h"
#import "MediaInformationViewController.h"
#import "MainMenuBuilder.h"
#import "MainWindowTabs.h"
#import "OperationWindow.h"
#import "QXMemoryDriveUtilityAppDelegate.h"
#import "GlintKit.h"
#import "Data_Delegate.h"
#import "Node.h"
#import "SubNode.h"
#import "ZNBEjectCell.h"
#import "ZNBOutlineView.h"
#import "ZNBTableCell.h"

#include "GkObjCTest.h"
#include "GkTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <tuple>

using gktest::Pool;
using gktest::Rgb;
using gktest::Shot;

namespace {

const auto* kEnv = ::testing::AddGlobalTestEnvironment(new gktest::KitEnvironment);

const Rgb kDriveBlue{0x3c, 0x78, 0xd8};
const Rgb kCardGreen{0x38, 0xa8, 0x5c};
const Rgb kGlyphGrey{220, 220, 220};
const Rgb kWhite{255, 255, 255};
const Rgb kSpinLit[8] = {{0xff, 0x40, 0x40}, {0xff, 0x9a, 0x40}, {0xf0, 0xf0, 0x40}, {0x40, 0xff, 0x40},
                         {0x40, 0xf0, 0xf0}, {0x40, 0x80, 0xff}, {0xa0, 0x40, 0xff}, {0xff, 0x40, 0xc0}};

// Runs the main run loop for a while, so that timers fire and drawing reaches the display.
void spin(double seconds)
{
    [[NSRunLoop currentRunLoop] runUntilDate: [NSDate dateWithTimeIntervalSinceNow: seconds]];
}

// A view's rectangle in X11 screen coordinates.
gktest::Box onScreen(NSView* view, NSRect rect)
{
    NSRect r = [view convertRect: rect toView: nil];
    NSRect w = [[view window] frame];
    CGFloat screenHeight = NSHeight([[NSScreen mainScreen] frame]);
    return gktest::Box{int(NSMinX(w) + NSMinX(r)), int(screenHeight - (NSMinY(w) + NSMaxY(r))), int(NSWidth(r)),
                       int(NSHeight(r))};
}

NSWindow* testWindow(NSRect frame)
{
    NSWindow* window = [[NSWindow alloc] initWithContentRect: frame styleMask: NSBorderlessWindowMask
                                                     backing: NSBackingStoreBuffered defer: NO];
    [window setReleasedWhenClosed: NO];
    [window setBackgroundColor: [NSColor blackColor]];
    [window orderFront: nil];
    return window;
}

} // namespace

namespace {

struct DeviceList {
    NSWindow* window;
    ZNBOutlineView* outline;
    Data_Delegate* source;   // the device model, the list's data source
    NSTableColumn* eject;

    DeviceList()
    {
        window = testWindow(NSMakeRect(100, 300, 300, 200));
        outline = [[ZNBOutlineView alloc] initWithFrame: NSMakeRect(0, 0, 300, 200)];
        NSTableColumn* name = [[[NSTableColumn alloc] initWithIdentifier: @"name"] autorelease];
        [name setWidth: 220];
        [name setDataCell: [[[ZNBTableCell alloc] initTextCell: @""] autorelease]];
        eject = [[[NSTableColumn alloc] initWithIdentifier: @"eject"] autorelease];
        [eject setWidth: 40];
        [eject setDataCell: [[[ZNBEjectCell alloc] initTextCell: @""] autorelease]];
        [outline addTableColumn: name];
        [outline addTableColumn: eject];
        [outline setOutlineTableColumn: name];
        [outline setRowHeight: 20];
        [outline setIndentationPerLevel: 24];
        [outline setHeaderView: nil];
        [outline setDelegate: (id)outline];
        // Two drives, the first holding a card.
        Node* a = [[[Node alloc] init] autorelease];
        [a setModelName: @"QX-T7"];
        [a setDriverSerialNumber: @"0000001"];
        [a setM_HaveMedia: YES];
        [a setVolumeName: @"CARD"];
        Node* b = [[[Node alloc] init] autorelease];
        [b setModelName: @"QX-T7"];
        [b setDriverSerialNumber: @"0000042"];
        source = [[Data_Delegate alloc] init];
        [source setMSourceListView: outline];
        [outline setDataSource: (id)source];
        [source setDeviceArray: [NSMutableArray arrayWithObjects: b, a, nil]];
        [[window contentView] addSubview: outline];
        [source setTreeControllerContent];
        [window display];
        spin(0.4);
    }
    ~DeviceList()
    {
        [outline setDataSource: nil];
        [outline removeFromSuperview];
        [outline release];
        [source release];
        [window close];
        [window release];
    }
    gktest::Box rowBox(NSInteger row, NSInteger column)
    {
        return onScreen(outline, [outline frameOfCellAtColumn: column row: row]);
    }
};

} // namespace

TEST(UtilityDeviceList, AlwaysOpen)
{
    Pool pool;
    DeviceList list;
    ASSERT_EQ([list.outline numberOfRows], 3);
    Node* drive = [list.outline itemAtRow: 0];   // sorted by serial: 0000001 first
    EXPECT_TRUE([[drive driverSerialNumber] isEqualToString: @"0000001"]);
    EXPECT_TRUE([list.outline isItemExpanded: drive]);
    EXPECT_FALSE([list.outline outlineView: list.outline shouldCollapseItem: drive]);
    [list.outline collapseItem: drive];
    EXPECT_TRUE([list.outline isItemExpanded: drive]);
    [list.outline reloadData];
    EXPECT_EQ([list.outline numberOfRows], 3);
    EXPECT_TRUE([[list.outline itemAtRow: 1] isMedia]);
    EXPECT_EQ([list.outline levelForRow: 1], 1);
    EXPECT_TRUE(NSIsEmptyRect([list.outline frameOfOutlineCellAtRow: 0]));
}

TEST(UtilityDeviceList, IconsTreeLinesAndEjectGlyph)
{
    Pool pool;
    DeviceList list;
    if (const char* keep = std::getenv("QX_SHOT_DIR"))
        (void)!std::system(("import -window root " + std::string(keep) + "/devicelist.png").c_str());
    Shot shot = Shot::take();
    const int h = 20;
    for (NSInteger row = 0; row < 3; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        const gktest::Box cell = list.rowBox(row, 0);
        const gktest::Box eject = list.rowBox(row, 1);
        const gktest::Box whole = onScreen(list.outline, [list.outline rectOfRow: row]);
        const bool card = row == 1;
        if (!card) {
            // The drive icon at x 3, h x h at the cell's top.
            EXPECT_TRUE(gktest::near(shot.at(whole.x + 3 + h / 2, cell.y + 6), kDriveBlue, 10))
                << gktest::toString(shot.at(whole.x + 3 + h / 2, cell.y + 6));
            EXPECT_FALSE(shot.contains(eject.x, eject.y, eject.w, eject.h, kGlyphGrey, 4));
        } else {
            // The card icon indented by the row height from its cell, with the tree lines.
            const int iconX = cell.x + 3 - h;
            EXPECT_TRUE(gktest::near(shot.at(iconX + h / 2, cell.y + h / 2 + 2), kCardGreen, 10))
                << gktest::toString(shot.at(iconX + h / 2, cell.y + h / 2 + 2));
            EXPECT_FALSE(shot.contains(whole.x, cell.y, 3 + h / 2 - 2, h, kDriveBlue, 10));
            const int lineX = whole.x + h / 2 + 3;
            EXPECT_TRUE(shot.contains(lineX - 1, cell.y + 2, 3, 4, kWhite, 60));          // up to the drive
            EXPECT_TRUE(shot.contains(lineX + 2, cell.y + h / 2 - 1, 3, 3, kWhite, 60));  // across to the icon
            // The eject glyph: its triangle and bar.
            EXPECT_TRUE(gktest::near(shot.at(eject.cx(), eject.y + eject.h / 3 + 1), kGlyphGrey, 6));
            EXPECT_TRUE(gktest::near(shot.at(eject.cx(), eject.y + 3 * eject.h / 4), kGlyphGrey, 6));
        }
    }
}

TEST(UtilitySpinner, CyclesEightFramesWhileRunning)
{
    Pool pool;
    NSWindow* window = testWindow(NSMakeRect(600, 300, 60, 60));
    CustomSpinIndication* spinner = [[[CustomSpinIndication alloc] initWithFrame: NSMakeRect(20, 20, 17, 17)] autorelease];
    [[window contentView] addSubview: spinner];
    [window display];
    EXPECT_EQ([spinner spinImageNum], 0);
    const gktest::Box box = onScreen(spinner, [spinner bounds]);
    auto litFrame = [&](const Shot& shot) {
        for (int f = 0; f < 8; ++f)
            if (shot.contains(box.x, box.y, box.w, box.h, kSpinLit[f], 6))
                return f;
        return -1;
    };
    EXPECT_EQ(litFrame(Shot::take()), -1);   // nothing drawn before it starts
    [spinner startAnimation: nil];
    [spinner startAnimation: nil];           // a second start changes nothing
    // Every tick advances the frame by one, 7 wraps to 0: watched in small steps.
    std::vector<int> numbers{[spinner spinImageNum]};
    for (int i = 0; i < 150 && numbers.size() < 12; ++i) {
        spin(0.01);
        if ([spinner spinImageNum] != numbers.back())
            numbers.push_back([spinner spinImageNum]);
    }
    ASSERT_GE(numbers.size(), 10u);
    for (size_t i = 1; i < numbers.size(); ++i)
        EXPECT_EQ(numbers[i], (numbers[i - 1] + 1) % 8) << "frame " << numbers[i - 1] << " then " << numbers[i];
    // What the display shows is the current frame's image (no tick between the two looks).
    std::set<int> seen;
    for (int i = 0; i < 16; ++i) {
        spin(0.07);
        [window display];
        const int current = [spinner spinImageNum];
        const int f = litFrame(Shot::take());
        EXPECT_EQ(f, current);
        seen.insert(f);
    }
    EXPECT_GE(seen.size(), 6u);
    [spinner stopAnimation: nil];
    EXPECT_EQ([spinner spinImageNum], 0);
    EXPECT_FALSE([spinner isAnimating]);
    [window display];
    spin(0.1);
    EXPECT_EQ(litFrame(Shot::take()), -1);
    [window close];
    [window release];
}

namespace {

// WCAG's relative luminance and contrast ratio.
double luminance(const Rgb& c)
{
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

double contrast(const Rgb& a, const Rgb& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A text as drawn in a box of the display: the ground is the box's commonest colour, the text
// the colour farthest from it in contrast that covers at least 3 pixels (a stem's full colour,
// not the antialiased edge).
struct Drawn {
    Rgb text, ground;
    double ratio = 0;
};

Drawn drawnText(const Shot& shot, const gktest::Box& b)
{
    std::map<std::tuple<int, int, int>, int> counts;
    for (int y = b.y; y < b.y + b.h; ++y)
        for (int x = b.x; x < b.x + b.w; ++x) {
            const Rgb c = shot.at(x, y);
            ++counts[{c.r, c.g, c.b}];
        }
    Drawn d;
    int most = 0;
    for (const auto& [c, n] : counts)
        if (n > most) {
            most = n;
            d.ground = Rgb{std::get<0>(c), std::get<1>(c), std::get<2>(c)};
        }
    for (const auto& [c, n] : counts) {
        const Rgb colour{std::get<0>(c), std::get<1>(c), std::get<2>(c)};
        if (n >= 3 && contrast(colour, d.ground) > d.ratio) {
            d.ratio = contrast(colour, d.ground);
            d.text = colour;
        }
    }
    return d;
}

void collectFields(NSView* view, std::vector<NSTextField*>& out)
{
    NSArray* subs = [view subviews];
    for (NSUInteger i = 0; i < [subs count]; ++i) {
        NSView* sub = [subs objectAtIndex: i];
        if ([sub isKindOfClass: [NSTextField class]] && ![sub isHiddenOrHasHiddenAncestor] &&
            [[(NSTextField*)sub stringValue] length] > 0)
            out.push_back((NSTextField*)sub);
        collectFields(sub, out);
    }
}

// The box of a field's text (its cell's size from the top left, inside the field).
gktest::Box textBox(NSTextField* field)
{
    NSRect bounds = [field bounds];
    NSSize size = [[field cell] cellSize];
    NSRect r = NSMakeRect(0, [field isFlipped] ? 0 : NSHeight(bounds) - std::min(size.height, NSHeight(bounds)),
                          std::min(size.width, NSWidth(bounds)), std::min(size.height, NSHeight(bounds)));
    return onScreen(field, r);
}

std::string name(const Rgb& c)
{
    return gktest::toString(c);
}

// The utility as it starts: its menu, tabs and log table's data source set up; its window at
// (20, 40), not yet on screen. nil when it cannot be built.
QXMemoryDriveUtilityAppDelegate* builtUtility()
{
    QXMemoryDriveUtilityAppDelegate* app = QXBuildMainMenu();
    if (app == nil)
        return nil;
    [app initTab];
    [app awakeFromNib];   // the log table's data source
    [[app window] setFrameOrigin: NSMakePoint(20, 40)];
    return app;
}

} // namespace

// Every text whose colour the utility chooses, measured from the pixels drawn in the states a
// person reads it: the card and drive panes' labels and values, the log table's rows (plain and
// selected), an alert's text and an operation window's text. Each reaches 4.5:1.
TEST(UtilityContrast, OwnTextsReachFourAndAHalfToOne)
{
    Pool pool;
    QXMemoryDriveUtilityAppDelegate* app = builtUtility();
    ASSERT_NE(app, nil);
    NSWindow* main = [app window];
    [main orderFront: nil];
    Node* drive = [[[Node alloc] init] autorelease];
    [drive setModelName: @"QX-T7"];
    [drive setDriverSerialNumber: @"1234567"];
    [drive setDriverCurrentVersion: @"0.100"];
    [drive setDriverUpdateVersion: @"0.200"];
    [drive setM_HaveMedia: YES];
    [drive setM_driveBsdName: @"disk4"];
    [drive setVolumeName: @"QXMEM_SAMPLE"];
    [drive setMediaCapacity: @"QX-MQA7K1S64"];
    [drive setMediaSerialNumber: @"00001"];
    [drive setTotalNumberOfFile: @"0"];
    [drive setFreeSpace: @"68 GByte"];
    [drive setMountState: @"Normal"];
    [drive setWriteSituation: @"Read/Write"];
    [drive setDriverCourt: @"00-0000"];
    [drive setMediaCourt: @"00-0000"];
    [[app dataDelegate] setDeviceArray: [NSMutableArray arrayWithObject: drive]];
    [[app dataDelegate] setTreeControllerContent];

    std::vector<std::string> failures;
    std::string table;
    auto measure = [&](const std::string& where, NSView* root) {
        [[root window] display];
        spin(0.4);
        const Shot shot = Shot::take();
        std::vector<NSTextField*> fields;
        collectFields(root, fields);
        EXPECT_FALSE(fields.empty()) << where;
        for (NSTextField* f : fields) {
            const Drawn d = drawnText(shot, textBox(f));
            const std::string line = where + " \"" + [[f stringValue] UTF8String] + "\": " + name(d.text) + " on " +
                                     name(d.ground) + " " + std::to_string(d.ratio);
            table += line + "\n";
            if (d.ratio < 4.5)
                failures.push_back(line);
        }
    };
    for (NSInteger row : {1, 0}) {   // the card row, then the drive row
        [[app mSourceListView] selectRowIndexes: [NSIndexSet indexSetWithIndex: row] byExtendingSelection: NO];
        [[app dataDelegate] outlineViewSelectionDidChange: nil];
        measure(row == 1 ? "card pane" : "drive pane", [app tabContentView1]);
    }

    // The log table: rows light on the table's rows, and on its selection.
    [[app tabView] selectTab: 1 updateDisplay: YES];
    NSMutableArray* rows = [NSMutableArray array];
    NSArray* messages = [NSArray arrayWithObjects: @"Ejecting the memory card finished. Drive Serial No:1234567",
                                                   @"Tc Mode:VITC", @"Changing user settings finished. Utility:42", nil];
    for (NSUInteger i = 0; i < [messages count]; ++i)
        [rows addObject: [NSDictionary dictionaryWithObjectsAndKeys: @"09:05:03.000", @"aaa", @"Information", @"bbb",
                                                                     [messages objectAtIndex: i], @"ccc", nil]];
    [[app arrayController] setContent: rows];
    NSTableView* log = [app m_logTable];
    [log reloadData];
    ASSERT_EQ([log numberOfRows], 3);
    [log selectRowIndexes: [NSIndexSet indexSetWithIndex: 0] byExtendingSelection: NO];
    [main display];
    spin(0.4);
    const Shot shot = Shot::take();
    for (NSInteger row = 0; row < 3; ++row)
        for (NSInteger column = 0; column < 3; ++column) {
            NSRect cell = [log frameOfCellAtColumn: column row: row];
            cell.size.width = std::min<CGFloat>(NSWidth(cell), 90);
            const Drawn d = drawnText(shot, onScreen(log, cell));
            const std::string line = "log row " + std::to_string(row) + (row == 0 ? " (selected)" : "") + " column " +
                                     std::to_string(column) + ": " + name(d.text) + " on " + name(d.ground) + " " +
                                     std::to_string(d.ratio);
            table += line + "\n";
            if (d.ratio < 4.5)
                failures.push_back(line);
        }

    // An alert's text and an operation window's text.
    CustomWindowManage* alert = [[[CustomWindowManage alloc] initWith: @"Apply"
                                                         textContext: @"The setting was changed."
                                                       defaultButton: @"OK"
                                                      altButtonTitle: nil
                                                         otherButton: nil
                                                          windowType: 17] autorelease];
    [[alert window] orderFront: nil];
    measure("alert", [[alert window] contentView]);
    [[alert window] orderOut: nil];
    GkCustomWindow* operation = QXOperationWindow(@"Write Protect", NSMakeSize(340, 120));
    QXOperationText([[[operation contentView] subviews] objectAtIndex: 0], NSMakeRect(16, 60, 300, 20),
                    @"Updating the firmware. Do not remove the drive.");
    [operation orderFront: nil];
    measure("operation window", [operation contentView]);
    [operation orderOut: nil];
    [operation release];

    EXPECT_TRUE(failures.empty()) << "below 4.5:1:\n" << [&] {
        std::string all;
        for (const auto& f : failures)
            all += f + "\n";
        return all;
    }() << "all:\n" << table;
    std::printf("%s", table.c_str());
    [main orderOut: nil];
}

// The status images carry tool tips saying what they mean; a cleared image has none.
TEST(UtilityPanes, StatusImagesHaveToolTips)
{
    Pool pool;
    DriveInformationViewController* drive = [[[DriveInformationViewController alloc]
        initWithFrame: NSMakeRect(0, 0, 470, 420)] autorelease];
    MediaInformationViewController* card = [[[MediaInformationViewController alloc]
        initWithFrame: NSMakeRect(0, 0, 470, 420)] autorelease];
    const struct {
        id pane;
        NSInteger code;
        bool second;   // iconImage (false) or iiconImage (true)
        const char* tip;
    } cases[] = {
        {drive, 1, true, "Caution: see the alarm detail."},
        {drive, 2, true, "Error: see the alarm detail."},
        {drive, 0, true, ""},
        {drive, 3, false, "A newer firmware is available: Update firmware installs it."},
        {drive, 4, false, ""},
        {card, 1, false, "Caution: see the alarm detail."},
        {card, 2, false, "Error: see the alarm detail."},
        {card, 0, false, ""},
        {card, 3, true, "A newer firmware is available: Update firmware installs it."},
        {card, 4, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pane == drive ? "drive" : "card") + " code " + std::to_string(c.code));
        [c.pane setIconImages: c.code];
        NSImageView* view = c.second ? [c.pane iiconImage] : [c.pane iconImage];
        EXPECT_EQ([view image] != nil, *c.tip != 0);
        EXPECT_EQ(std::string([view toolTip] ? [[view toolTip] UTF8String] : ""), c.tip);
    }
}

// A 32-character label stays clear of the card picture, ends in an ellipsis where it does not
// fit, and is shown whole in its tool tip; a short one has no tool tip.
TEST(UtilityPanes, LongValuesStayClearOfThePictureWithTheirToolTip)
{
    Pool pool;
    MediaInformationViewController* card = [[[MediaInformationViewController alloc]
        initWithFrame: NSMakeRect(0, 0, 470, 420)] autorelease];
    NSView* view = [card view];
    NSTextField* label = (NSTextField*)[view viewWithTag: 1];   // the volume label's value
    NSView* picture = [view viewWithTag: 101];
    ASSERT_NE(label, nil);
    ASSERT_NE(picture, nil);
    EXPECT_LE(NSMaxX([label frame]), NSMinX([picture frame]) - 4);
    for (NSString* name : {@"WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", @"CARD_01"}) {
        SCOPED_TRACE([name UTF8String]);
        Node* row = [[[Node alloc] init] autorelease];
        [row setVolumeName: name];
        [card showNode: row];
        EXPECT_EQ(std::string([[label stringValue] UTF8String]), [name UTF8String]);
        const bool longer = [name length] == 32;
        EXPECT_EQ(std::string([label toolTip] ? [[label toolTip] UTF8String] : ""), longer ? [name UTF8String] : "");
        EXPECT_TRUE([[label cell] isKindOfClass: [QXEllipsisCell class]]);
    }
}

namespace {

// The platform's tool tip shown near the pointer at row y: the bounding box of its pale yellow
// within 120 rows of the pointer (width 0: none shows).
gktest::Box toolTipBox(const Shot& shot, int y)
{
    const Rgb pale{255, 255, 230};
    int left = shot.width(), right = -1, top = shot.height(), bottom = -1;
    for (int row = std::max(0, y - 120); row < std::min(y + 120, shot.height()); ++row)
        for (int col = 0; col < shot.width(); ++col)
            if (gktest::near(shot.at(col, row), pale, 3)) {
                left = std::min(left, col);
                right = std::max(right, col);
                top = std::min(top, row);
                bottom = std::max(bottom, row);
            }
    return right < 0 ? gktest::Box{} : gktest::Box{left, top, right - left + 1, bottom - top + 1};
}

// Hands the display's events to the application for a while (the pointer's moves reach the
// windows only so), running timers meanwhile.
void pumpEvents(double seconds)
{
    NSDate* until = [NSDate dateWithTimeIntervalSinceNow: seconds];
    while ([until timeIntervalSinceNow] > 0) {
        NSEvent* e = [NSApp nextEventMatchingMask: NSAnyEventMask untilDate: until inMode: NSDefaultRunLoopMode
                                          dequeue: YES];
        if (e != nil)
            [NSApp sendEvent: e];
    }
}

} // namespace

// A card label or log message cut with an ellipsis shows whole in a tool tip when the pointer
// rests on it; a text that fits has none.
TEST(UtilityLists, CutTextsShowWholeInAToolTip)
{
    Pool pool;
    QXMemoryDriveUtilityAppDelegate* app = builtUtility();
    ASSERT_NE(app, nil);
    NSWindow* main = [app window];
    [NSApp activateIgnoringOtherApps: YES];
    [main makeKeyAndOrderFront: nil];   // the platform shows tool tips of the key window
    NSString* label = @"QXMEM_SAMPLE_LABEL_OF_32_LETTERS";
    NSString* message = @"Ejecting the memory card finished. Drive Serial No:1234567 Media Serial No:00001 "
                        @"Volume:QXMEM_SAMPLE_LABEL_OF_32_LETTERS";
    Node* drive = [[[Node alloc] init] autorelease];
    [drive setModelName: @"QX-T7"];
    [drive setDriverSerialNumber: @"1234567"];
    [drive setM_HaveMedia: YES];
    [drive setVolumeName: label];
    [[app dataDelegate] setDeviceArray: [NSMutableArray arrayWithObject: drive]];
    [[app dataDelegate] setTreeControllerContent];
    NSMutableArray* rows = [NSMutableArray array];
    for (NSString* m : std::initializer_list<NSString*>{message, @"Tc Mode:VITC"})
        [rows addObject: [NSDictionary dictionaryWithObjectsAndKeys: @"09:05:03.000", @"aaa", @"Information", @"bbb",
                                                                     m, @"ccc", nil]];
    NSTableView* list = [app mSourceListView];
    NSTableView* log = [app m_logTable];
    [log reloadData];

    const struct {
        const char* what;
        int tab;
        NSTableView* table;
        NSInteger row, column;
        NSString* tip;   // nil: the text fits
    } cases[] = {
        {"card label", 0, list, 1, 0, label},
        {"drive title", 0, list, 0, 0, nil},
        {"long log message", 1, log, 0, 2, message},
        {"short log message", 1, log, 1, 2, nil},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        [[app tabView] selectTab: c.tab updateDisplay: YES];
        if (c.table == log)   // the tab reads the day's log files (none here): its rows are set after
            [[app arrayController] setContent: rows];
        [c.table reloadData];
        [main display];
        ASSERT_GT([c.table numberOfRows], c.row);
        const NSRect cell = [c.table frameOfCellAtColumn: c.column row: c.row];
        NSString* cut = QXCutTextAt(c.table, NSMakePoint(NSMidX(cell), NSMidY(cell)));
        EXPECT_EQ(std::string(cut ? [cut UTF8String] : "-"), c.tip ? [c.tip UTF8String] : "-");
        // The pointer away, then on the text.
        const gktest::Box box = onScreen(c.table, cell);
        gktest::mouseMove(1000, 760);
        EXPECT_TRUE(gktest::waitUntil([&] { pumpEvents(0.05); return toolTipBox(Shot::take(), box.cy()).w == 0; }));
        gktest::mouseMove(box.cx(), box.cy());
        gktest::Box tip;
        const bool shown =
            gktest::waitUntil([&] { pumpEvents(0.1); return (tip = toolTipBox(Shot::take(), box.cy())).w > 0; }, c.tip ? 6 : 3);
        EXPECT_EQ(shown, c.tip != nil);
        if (shown && c.tip) {
            // Room for the whole text: wider than the cell that cuts it, or on more lines than one.
            EXPECT_TRUE(tip.w > box.w || tip.h > 2 * box.h) << tip.w << "x" << tip.h << " over a cell " << box.w;
        }
    }
    gktest::mouseMove(1000, 760);
    [main orderOut: nil];
}
