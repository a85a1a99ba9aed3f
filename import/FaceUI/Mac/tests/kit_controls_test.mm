// The kit's controls in process: sizes, truncation, archives, icons and the shared artwork that
// drawing must leave as it is.
#import <AppKit/AppKit.h>
#import "GlintKit.h"

#include <gtest/gtest.h>

#include "GkObjCTest.h"

namespace {

const auto* kEnv = ::testing::AddGlobalTestEnvironment(new gktest::KitEnvironment);
using gktest::Pool;

NSDictionary* titleAttributes(NSButton* b) {
    return [[b attributedTitle] attributesAtIndex: 0 effectiveRange: NULL];
}

// No unpaired UTF-16 surrogate anywhere in s.
bool wellFormed(NSString* s) {
    for (NSUInteger i = 0; i < [s length]; ++i) {
        unichar c = [s characterAtIndex: i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= [s length]) return false;
            unichar d = [s characterAtIndex: ++i];
            if (d < 0xDC00 || d > 0xDFFF) return false;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

}  // namespace

TEST(ButtonSizes, CheckBoxesFitTheirTitles) {
    Pool pool;
    GkCheckBox* empty = [[[GkCheckBox alloc] initWithFrame: NSMakeRect(10, 10, 200, 50)] autorelease];
    [empty setTitle: @""];
    EXPECT_TRUE(NSEqualSizes([empty frame].size, NSMakeSize(30, 18)));
    EXPECT_EQ([(GkButtonCell*)[empty cell] buttonType], GkSwitchButtonType);

    for (NSString* title : {@"a", @"a longer title", @"Timecode"}) {
        SCOPED_TRACE([title UTF8String]);
        GkCheckBox* box = [[[GkCheckBox alloc] initWithFrame: NSMakeRect(10, 10, 200, 50)] autorelease];
        [box setTitle: title];
        NSSize text = [title sizeWithAttributes: titleAttributes(box)];
        EXPECT_EQ([box frame].size.width, text.width + 28);
        EXPECT_EQ([box frame].size.height, MAX(text.height, 18.0));
        [box setSize: 2];   // check boxes keep their frame
        [box setStyle: 3];
        EXPECT_EQ([box frame].size.width, text.width + 28);
        EXPECT_EQ([(GkButtonCell*)[box cell] style], 0);
    }
    GkRadioButton* radio = [[[GkRadioButton alloc] initWithFrame: NSMakeRect(0, 0, 100, 30)] autorelease];
    EXPECT_EQ([(GkButtonCell*)[radio cell] buttonType], GkRadioButtonType);
    EXPECT_EQ([(GkButtonCell*)[[[GkButtonCell alloc] init] autorelease] buttonType], GkUnknownButtonType);
}

TEST(ButtonSizes, SetSizeKeepsTheVerticalCentre) {
    Pool pool;
    struct Case { int size; NSRect expected; };
    const Case cases[] = {
        {0, NSMakeRect(5, 97, 80, 26)}, {1, NSMakeRect(5, 91, 80, 38)}, {2, NSMakeRect(5, 84, 80, 52)},
        {3, NSMakeRect(5, 100, 80, 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        GkButton* b = [[[GkButton alloc] initWithFrame: NSMakeRect(5, 100, 80, 20)] autorelease];
        [b setFrame: NSMakeRect(5, 100, 80, 20)];   // init gave it size 0
        [b setSize: c.size];
        EXPECT_TRUE(NSEqualRects([b frame], c.expected)) << [NSStringFromRect([b frame]) UTF8String];
        EXPECT_EQ([(GkButtonCell*)[b cell] size], c.size);
    }
}

TEST(ButtonTruncation, Table) {
    Pool pool;
    GkPopUpButtonCell* cell = [[[GkPopUpButtonCell alloc] initTextCell: @"" pullsDown: NO] autorelease];
    NSDictionary* attr = [GkFonts() fontAttrWithType: GkPopUpButtonFlag andTextStatus: 0];
    CGFloat dots = [@"..." sizeWithAttributes: attr].width;
    NSString* plain = @"The quick brown fox jumps over the lazy dog";
    CGFloat full = [plain sizeWithAttributes: attr].width;

    EXPECT_TRUE([[cell stringTruncatedToWidth: plain toWidth: full withAttributes: attr] isEqualToString: plain]);
    EXPECT_TRUE([[cell stringTruncatedToWidth: plain toWidth: dots - 1 withAttributes: attr] isEqualToString: @""]);
    for (CGFloat w : {full - 1, full / 2, dots + 8, dots + 1}) {
        SCOPED_TRACE(w);
        NSString* t = [cell stringTruncatedToWidth: plain toWidth: w withAttributes: attr];
        EXPECT_TRUE([t hasSuffix: @"..."]);
        EXPECT_TRUE([plain hasPrefix: [t substringToIndex: [t length] - 3]]);
        // It fits, unless a single character is all that is left before the "...".
        if ([t length] > 4) {
            EXPECT_LE([t sizeWithAttributes: attr].width, w + 0.001);
        }
    }
    // Text outside the basic plane is never cut inside a surrogate pair, at any width.
    NSString* wide = @"\U0001F600\U0001F601\U0001F602\U0001F603 a\U00010400\U00010401\U00010402b\U0001F604\U0001F605";
    CGFloat wideFull = [wide sizeWithAttributes: attr].width;
    for (CGFloat w = dots; w < wideFull; w += 1) {
        NSString* t = [cell stringTruncatedToWidth: wide toWidth: w withAttributes: attr];
        EXPECT_TRUE(wellFormed(t)) << "width " << w;
    }
}

TEST(ButtonArchive, MatrixOfPlainRadioCellsComesBackAsKitCells) {
    Pool pool;
    NSButtonCell* prototype = [[[NSButtonCell alloc] init] autorelease];
    [prototype setButtonType: NSRadioButton];
    NSMatrix* plain = [[[NSMatrix alloc] initWithFrame: NSMakeRect(0, 0, 120, 66) mode: NSRadioModeMatrix
                                             prototype: prototype numberOfRows: 3 numberOfColumns: 1] autorelease];
    NSArray* titles = [NSArray arrayWithObjects: @"25", @"29.97", @"30", nil];
    for (NSInteger r = 0; r < 3; ++r) [[plain cellAtRow: r column: 0] setTitle: [titles objectAtIndex: r]];
    NSButtonCell* push = [[[NSButtonCell alloc] initTextCell: @"push"] autorelease];
    [plain putCell: push atRow: 2 column: 0];

    NSData* data = [NSKeyedArchiver archivedDataWithRootObject: plain];
    NSKeyedUnarchiver* un = [[[NSKeyedUnarchiver alloc] initForReadingWithData: data] autorelease];
    [un setClass: [GkMatrix class] forClassName: @"NSMatrix"];
    GkMatrix* kit = [un decodeObjectForKey: @"root"];
    ASSERT_TRUE([kit isKindOfClass: [GkMatrix class]]);
    ASSERT_EQ([kit numberOfRows], 3);
    const NSInteger types[] = {GkRadioButtonType, GkRadioButtonType, NSMomentaryLightButton};
    for (NSInteger r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        GkButtonCell* c = (GkButtonCell*)[kit cellAtRow: r column: 0];
        ASSERT_TRUE([c isKindOfClass: [GkButtonCell class]]);
        EXPECT_EQ([c buttonType], types[r]);
        EXPECT_TRUE([[c title] isEqualToString: r == 2 ? @"push" : [titles objectAtIndex: r]]);
    }
}

TEST(ButtonIcons, ZeroSizeIconIsNotDrawnAndResizableIconsFitTheHeight) {
    Pool pool;
    GkButton* b = [[[GkButton alloc] initWithFrame: NSMakeRect(0, 0, 100, 26)] autorelease];
    GkButtonCell* cell = [b cell];
    [cell setImagePosition: NSImageLeft];
    for (NSSize s : {NSMakeSize(0, 16), NSMakeSize(16, 0), NSMakeSize(0, 0)}) {
        NSImage* icon = [[[NSImage alloc] initWithSize: s] autorelease];
        EXPECT_TRUE(NSEqualSizes([cell adjustIconSize: icon bySize: NSMakeSize(96, 22)], NSZeroSize));
        EXPECT_TRUE(NSEqualRects([cell calculateIconRect: icon position: NSImageLeft andSizeType: 0], NSZeroRect));
    }
    NSImage* big = [[[NSImage alloc] initWithSize: NSMakeSize(200, 40)] autorelease];
    EXPECT_TRUE(NSEqualSizes([cell adjustIconSize: big bySize: NSMakeSize(96, 22)], NSMakeSize(110, 22)));
    NSImage* small = [[[NSImage alloc] initWithSize: NSMakeSize(10, 10)] autorelease];
    EXPECT_TRUE(NSEqualSizes([cell adjustIconSize: small bySize: NSMakeSize(96, 22)], NSMakeSize(10, 10)));
    [cell setIconResizable: YES];
    EXPECT_TRUE(NSEqualSizes([cell adjustIconSize: small bySize: NSMakeSize(96, 22)], NSMakeSize(22, 22)));
    [b setIcon: small];
    EXPECT_EQ([b iconImage], small);
    [b removeIcon];
    EXPECT_EQ([b iconImage], nil);
}

// The pop-up cell slices the shared combo image as it is: a combo box drawn after it finds the
// image unchanged.
TEST(PopUpButton, DrawingLeavesTheSharedComboImageAsItIs) {
    Pool pool;
    NSImage* combo = [GkImages() comboBoxImageWithSize: 0 andStatus: 3];
    NSSize before = [combo size];
    NSWindow* w = [[NSWindow alloc] initWithContentRect: NSMakeRect(0, 0, 300, 100) styleMask: NSBorderlessWindowMask
                                                backing: NSBackingStoreBuffered defer: NO];
    GkPopUpButton* popup = [[[GkPopUpButton alloc] initWithFrame: NSMakeRect(10, 10, 200, 30) pullsDown: NO] autorelease];
    [popup addItemsWithTitles: [NSArray arrayWithObjects: @"one", @"two", nil]];
    [[w contentView] addSubview: popup];
    [w orderFront: nil];
    [popup display];
    EXPECT_TRUE(NSEqualSizes([combo size], before));
    EXPECT_TRUE(NSEqualSizes([[GkImages() comboBoxImageWithSize: 0 andStatus: 3] size], before));
    [w close];
}

TEST(ComboBox, TextFieldsMadeAfterItKeepTheirOwnCells) {
    Pool pool;
    GkComboBox* combo = [[[GkComboBox alloc] initWithFrame: NSMakeRect(0, 0, 120, 24)] autorelease];
    EXPECT_TRUE([[combo cell] isKindOfClass: [GkComboBoxCell class]]);
    NSTextField* plain = [[[NSTextField alloc] initWithFrame: NSMakeRect(0, 0, 120, 24)] autorelease];
    GkTextField* kit = [[[GkTextField alloc] initWithFrame: NSMakeRect(0, 0, 120, 24)] autorelease];
    EXPECT_FALSE([[plain cell] isKindOfClass: [GkComboBoxCell class]]);
    EXPECT_TRUE([[kit cell] isKindOfClass: [GkTextFieldCell class]]);
    EXPECT_FALSE([[kit cell] isKindOfClass: [GkComboBoxCell class]]);
}

TEST(MinorControls, EachAnswersItsKitCellAndATokenFieldCanBeShown) {
    Pool pool;
    struct Pair { Class control, cell; };
    const Pair pairs[] = {
        {[GkBrowser class], [GkBrowserCell class]}, {[GkDatePicker class], [GkDatePickerCell class]},
        {[GkForm class], [GkFormCell class]}, {[GkImageView class], [GkImageCell class]},
        {[GkLevelIndicator class], [GkLevelIndicatorCell class]}, {[GkMenuItem class], [GkMenuItemCell class]},
        {[GkSearchField class], [GkSearchFieldCell class]}, {[GkTokenField class], [GkTokenFieldCell class]},
        {[GkTextField class], [GkTextFieldCell class]}, {[GkSecureTextField class], [GkSecureTextFieldCell class]},
        {[GkButton class], [GkButtonCell class]}, {[GkMatrix class], [GkButtonCell class]},
        {[GkPopUpButton class], [GkPopUpButtonCell class]},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(class_getName(p.control));
        EXPECT_EQ([p.control cellClass], p.cell);
    }
    // Plain subclasses exist with their platform bases.
    EXPECT_TRUE([GkColorWell isSubclassOfClass: [NSColorWell class]]);
    EXPECT_TRUE([GkPathControl isSubclassOfClass: [NSPathControl class]]);
    EXPECT_TRUE([GkSegmentedControl isSubclassOfClass: [NSSegmentedControl class]]);
    EXPECT_TRUE([GkTableColumn isSubclassOfClass: [NSTableColumn class]]);
    EXPECT_TRUE([GkMenu isSubclassOfClass: [NSMenu class]]);

    NSWindow* w = [[NSWindow alloc] initWithContentRect: NSMakeRect(0, 0, 300, 100) styleMask: NSBorderlessWindowMask
                                                backing: NSBackingStoreBuffered defer: NO];
    GkTokenField* tokens = [[[GkTokenField alloc] initWithFrame: NSMakeRect(10, 10, 200, 24)] autorelease];
    ASSERT_NE(tokens, nil);
    EXPECT_TRUE([[tokens cell] isKindOfClass: [GkTokenFieldCell class]]);
    [tokens setStringValue: @"one,two"];
    [[w contentView] addSubview: tokens];
    [w orderFront: nil];
    [tokens display];
    EXPECT_EQ([GkTokenFieldCell defaultCompletionDelay], 0.0);
    EXPECT_TRUE([[GkTokenFieldCell defaultTokenizingCharacterSet] characterIsMember: ',']);

    // Deleting a digit never lets a platform exception out (GNUstep has no such step: a no-op).
    GkDatePickerCell* date = [[[GkDatePickerCell alloc] init] autorelease];
    [date _deleteDigit];
    [w close];
}
