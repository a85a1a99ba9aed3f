// The theme libraries in process: colour and font tables, the manager, every generated image
// through the image library, the cache, the lookups' assertions, and the kit's categories.
#import <AppKit/AppKit.h>
#import "GlintKit.h"

#include <gtest/gtest.h>

#include "GkObjCTest.h"
#include <sys/inotify.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <sstream>

#include "GkTestSupport.h"

using namespace gktest;

namespace {

const auto* kEnv = ::testing::AddGlobalTestEnvironment(new gktest::KitEnvironment);
using gktest::Pool;

GkImageLib* imageLib() { return [[GkThemeManager themeManager] libForKey: @"image"]; }

// Every colour name with its red, green and blue (one number: grey), or nil.
const char* const kColourTable = R"(
SysBtnBoxShadow nil, SysBtnBoxDarkShadow nil, SysBtnBaseNonActive nil, SysBtnBaseActive nil,
ToolTipText 21, TabBorder2 21, TabBorder 62, TabPanelBack 38, TabWindowBack 0,
panelRightBottom 21, panelLeftUpEdge 62, panelCenter 38, panelBackground 0, EdgeNormalTab 40,
EdgeFocusTab 208, ButtonBackGround 110, ButtonDisableText 108, ButtonText 220,
CalenderDisableText 170, CalenderText 0, CalenderBackgroundDisabled 85,
CalenderBackgroundHover 202 207 252, CalenderBackgroundFocused 202 207 252,
CalenderBackground 153, LinkTextClicked 220 165 255, LinkTextHover 28 226 249, LinkBack 125,
LinkText 160 200 250, TimecodeBoxCTLTextDisable 48 114 83, TimecodeBoxCTLText 100 190 80,
TimecodeBoxTextDisable 188 101 0, TimecodeBoxText 255 153 0, TimecodeBoxBackgroundHighlight 90,
TimecodeBoxBackgroundFocused 38, TimecodeBoxBackground 0, CheckBoxDisableText 158,
CheckBoxText 255, CheckBoxBackground 40, ComboBoxListBackgroundSelect 0 108 200,
ComboBoxListBackground 59, DropDownListHover 210, DropDownListPressed 210,
DropDownListDisable 100, DropDownListFocused 210, DropDownListReadOnly 210,
DropDownListText 210, ComboBoxBackgroundHover 204, ComboBoxTextHover 255,
ComboBoxTextPressed 255, ComboBoxTextDisable 142, ComboBoxTextFocused 255,
ComboBoxTextReadOnly 220, ComboBoxText 255, ComboBoxBackgroundPressed 204,
ComboBoxBackgroundDisable 85, ComboBoxBackgroundFocused 204, ComboBoxBackgroundReadOnly 22,
ComboBoxBackground 153, PlaylinePositionBar 255 0 0, PlaylineScale 132,
PlaylineHighlightBackground 32, PlaylineDarkBackground 32, MenuSeperator 21,
MenuBarItemSelBackground 38 87 128, MenuItemHoverBackground 0 108 200,
MenuItemSelBackground 0 108 200, MenuItemBackground 78, MenuSelectedText 255,
MenuHighlightEdge 255, MenuHighlightDarkEdge 77, MenuHighlightBackgorund 204,
MenuLightShadow 77, MenuDarkShadow 61, MenuLightEdge 204, MenuDarkEdge 100, MenuBackground 78,
MenuDisableText 143, MenuText 220, TabCtrlDarkShadow 40, TabCtrlShadow 53, TabCtrlDarkEdge 76,
TabCtrlEdge 48, TabCtrlLightEdge 38, TabCtrlSelectedWindow_light 38, TabCtrlWindow_light 38,
TabCtrlSelectedWindow_dark 38, TabCtrlWindow_dark 38, TabCtrlTextColoDisabled 104,
TabCtrlTextColorUnsel 180, TabCtrlTextColor 220, HeaderShadow 34, HeaderEdge 183,
HeaderBackground 125, HeaderText 150, OutlineViewShadow 62, OutlineViewEdge 21,
OutlineViewLine 255, OutlineViewCutBackground 115,
OutlineViewDropHighlightedBackground2 130 150 128, OutlineViewSelectedBackground2 80 89 160,
OutlineViewDropHighlightedBackground 130 150 128, OutlineViewSelectedBackground 38 87 128,
OutlineViewFocusedBackground 0 108 200, OutlineViewBackground 59, OutlineViewCutText 255,
OutlineViewDropHighlightText 255, OutlineViewSelectedText 255, OutlineViewFocusedText 255,
OutlineViewText 255, TableViewBackground_even 54, TableViewBackground_odd 59,
TableViewShadow 62, TableViewEdge 21, TableViewCutBackground 115,
TableViewDropHighlightedBackground 80 89 160, TableViewSelectedBackground 44,
TableViewFocusedBackground 0 108 200, TableViewBackground 139, TableViewCutText 255,
TableViewDisableText 185, TableViewDropHighlightText 255, TableViewSelectedText 255,
TableViewFocusedText 255, TableViewText 255, WindowCtrlShadow 62, WindowCtrlEdge 145,
ProgressShadow 118, ProgressEdge 35, ScrollBarShadow 62, ScrollBarBackground 116,
SliderTick 255, BoxBorderColor 40, BoxTextDisable 185, BoxTextColor 220, EditTextPressed 0,
EditBackgroundPressed 200, EditTextHover 255, EditTextDisable 142, EditTextFocused 0,
EditTextReadOnly 220, EditText 255, EditDarkShadow 65, EditShadow 57, EditLightShadow 100,
EditDarkEdge 156, EditEdge 21, EditLightEdge 186, EditBackgroundHover 110,
EditBackgroundDisable 65, EditBackgroundFocused 200, EditBackgroundReadOnly 48,
EditBackground 78, FrameBase 75, FrameBackGround 104, FrameTopEdge13 102, FrameTopEdge12 100,
FrameTopEdge11 98, FrameTopEdge10 96, FrameTopEdge9 94, FrameTopEdge8 92, FrameTopEdge7 90,
FrameTopEdge6 88, FrameTopEdge5 86, FrameTopEdge4 83, FrameTopEdge3 78, FrameTopEdge2 68,
FrameTopEdge1 56, FrameBottomEdge 87, FrameTextColor 255, WindowText 255, WindowBottomRight 89,
FrameBorder 0, WindowBackground 40
)";

struct Expected {
    std::string name;
    bool none = false;
    int r = 0, g = 0, b = 0;
};

std::vector<Expected> colourTable() {
    std::vector<Expected> out;
    std::string t(kColourTable);
    for (char& c : t) if (c == ',' || c == '\n') c = ';';
    std::istringstream items(t);
    std::string item;
    while (std::getline(items, item, ';')) {
        auto w = words(item);
        if (w.empty()) continue;
        Expected e;
        e.name = w[0];
        if (w[1] == "nil") e.none = true;
        else if (w.size() == 2) e.r = e.g = e.b = std::stoi(w[1]);
        else { e.r = std::stoi(w[1]); e.g = std::stoi(w[2]); e.b = std::stoi(w[3]); }
        out.push_back(e);
    }
    return out;
}

}  // namespace

TEST(ThemeTables, ColoursAreDeviceRgbOfTheTable) {
    Pool pool;
    GkColorLib* colours = [[GkThemeManager themeManager] libForKey: @"color"];
    auto table = colourTable();
    ASSERT_EQ(table.size(), 173u);
    int nils = 0;
    for (const auto& e : table) {
        SCOPED_TRACE(e.name);
        SEL sel = NSSelectorFromString([NSString stringWithUTF8String: e.name.c_str()]);
        ASSERT_TRUE([colours respondsToSelector: sel]);
        NSColor* c = [colours performSelector: sel];
        if (e.none) {
            EXPECT_EQ(c, nil);
            ++nils;
            continue;
        }
        ASSERT_NE(c, nil);
        EXPECT_TRUE([[c colorSpaceName] isEqualToString: NSDeviceRGBColorSpace]);
        EXPECT_NEAR([c redComponent], e.r / 255.0, 1e-6);
        EXPECT_NEAR([c greenComponent], e.g / 255.0, 1e-6);
        EXPECT_NEAR([c blueComponent], e.b / 255.0, 1e-6);
        EXPECT_EQ([c alphaComponent], 1.0);
    }
    EXPECT_EQ(nils, 4);
}

TEST(ThemeTables, FontEntriesAndTheDefault) {
    Pool pool;
    GkFontLib* fonts = [[GkThemeManager themeManager] libForKey: @"font"];
    NSDictionary* def = [fonts defaultFontAttr];
    EXPECT_EQ([[def objectForKey: NSFontAttributeName] pointSize], 11.0);
    EXPECT_NEAR([[def objectForKey: NSForegroundColorAttributeName] redComponent], 1.0, 1e-6);
    EXPECT_EQ([MENU_FONT pointSize], 14.0);

    // kind, status, grey (-1: the default dictionary), point size, tail truncation
    struct Case { unsigned kind, status; int grey; double size; bool tail; };
    const Case cases[] = {
        {0, 0, 220, 11, false}, {0, 3, 108, 11, false}, {3, 0, 255, 11, false}, {3, 3, 220, 11, false},
        {13, 0, 220, 11, true}, {13, 7, 180, 11, true}, {13, 3, 104, 11, true},
        {15, 0, 220, 11, false}, {15, 3, 108, 11, false},
        {18, 0, 220, 14, false}, {18, 1, 255, 14, false}, {18, 3, 143, 14, false},
        {17, 0, 255, 11, true}, {17, 7, 160, 11, true},
        {13, 2, -1, 11, false}, {0, 1, -1, 11, false}, {22, 0, -1, 11, false},
        // Outside the name tables: the default, never a read past them.
        {23, 0, -1, 11, false}, {0, 8, -1, 11, false}, {1000, 1000, -1, 11, false}, {UINT_MAX, 0, -1, 11, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.status));
        NSDictionary* attr = [fonts fontAttrWithType: c.kind andTextStatus: c.status];
        ASSERT_NE(attr, nil);
        if (c.grey < 0) {
            EXPECT_EQ(attr, def);
            continue;
        }
        NSColor* fg = [attr objectForKey: NSForegroundColorAttributeName];
        EXPECT_NEAR([fg redComponent], c.grey / 255.0, 1e-6);
        EXPECT_NEAR([fg blueComponent], c.grey / 255.0, 1e-6);
        EXPECT_EQ([[attr objectForKey: NSFontAttributeName] pointSize], c.size);
        NSParagraphStyle* style = [attr objectForKey: NSParagraphStyleAttributeName];
        EXPECT_EQ(style != nil, c.tail);
        if (style) {
            EXPECT_EQ([style lineBreakMode], NSLineBreakByTruncatingTail);
        }
    }
    // Kinds 14 and 22 share one key, so one dictionary.
    NSMutableDictionary* panel = [fonts addFontByType: 14 andStatus: 5];
    [panel setObject: MENU_FONT forKey: NSFontAttributeName];
    EXPECT_EQ([fonts fontAttrWithType: 22 andTextStatus: 5], panel);
}

TEST(ThemeTables, LibForKey) {
    Pool pool;
    GkThemeManager* m = [GkThemeManager themeManager];
    struct Case { NSString* key; Class cls; };
    const Case cases[] = {{@"image", [GkImageLib class]}, {@"color", [GkColorLib class]},
                          {@"font", [GkFontLib class]}, {@"Image", Nil}, {@"colour", Nil}, {@"", Nil}, {nil, Nil}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key ? [c.key UTF8String] : "nil");
        id lib = [m libForKey: c.key];
        if (c.cls == Nil) {
            EXPECT_EQ(lib, nil);
        } else {
            EXPECT_TRUE([lib isKindOfClass: c.cls]);
        }
    }
}

TEST(ThemeTables, OneManagerAcrossSetThemeKey) {
    Pool pool;
    GkThemeManager* m = [GkThemeManager themeManager];
    EXPECT_EQ([GkThemeManager themeManager], m);
    EXPECT_EQ([GkThemeManager alloc], nil);
    EXPECT_EQ([m retainCount], NSUInteger(UINT_MAX));
    [m release];
    [m release];
    for (NSString* key : {@"smart", @"default", @"anything"}) {
        SCOPED_TRACE([key UTF8String]);
        id oldImages = [m libForKey: @"image"];
        EXPECT_EQ([GkThemeManager setThemeKey: key], m);
        EXPECT_EQ([GkThemeManager themeManager], m);
        EXPECT_TRUE([[m libForKey: @"image"] isKindOfClass: [GkImageLib class]]);
        EXPECT_TRUE([[m libForKey: @"color"] isKindOfClass: [GkColorLib class]]);
        EXPECT_TRUE([[m libForKey: @"font"] isKindOfClass: [GkFontLib class]]);
        EXPECT_NE([m libForKey: @"image"], oldImages);
    }
}

namespace {

NSUInteger indexIn(NSString* const* table, size_t n, NSString* name) {
    for (size_t i = 0; i < n; ++i)
        if ([table[i] isEqualToString: name]) return i;
    ADD_FAILURE() << "no " << [name UTF8String] << " in its table";
    return 0;
}
#define INDEX_IN(table, name) indexIn(table, GK_COUNT(table), name)

// The image of a manifest path, asked of the image library by family, or of the bundle for the
// grip; flipped answers whether the family marks it flipped.
NSImage* lookUp(GkImageLib* lib, const std::string& path, bool* flipped) {
    NSArray* p = [[NSString stringWithUTF8String: path.c_str()] pathComponents];
    NSString* file = [[p lastObject] stringByDeletingPathExtension];
    *flipped = true;
    if ([p count] == 1) {
        *flipped = false;
        return [NSImage imageByResource: file bundleClass: [GkImageLib class]];
    }
    NSString* family = [p objectAtIndex: 1];
    auto at = [&](NSUInteger i) { return (NSString*)[p objectAtIndex: i]; };
    if ([family isEqualToString: @"Buttons"])
        return [[lib buttonImageWithStyle: INDEX_IN(GkButtonStyleString, at(2))
                                  andSize: INDEX_IN(GkButtonSizeString, at(3))] objectForKey: file];
    if ([family isEqualToString: @"CheckBox"] && [file hasPrefix: @"mixed_"])
        return [lib checkBoxMixedImageWithStatus: INDEX_IN(GkStringStatus, [file substringFromIndex: 6])];
    if ([family isEqualToString: @"CheckBox"])
        return [[lib switchButtonImages: 1] objectForKey: file];
    if ([family isEqualToString: @"RadioButton"])
        return [[lib switchButtonImages: 8] objectForKey: file];
    if ([family isEqualToString: @"ScrollBar"]) {
        NSUInteger d = INDEX_IN(GkStringDirection, at(2));
        return [[[lib scrollBarImageWithDirection: d] objectForKey: at(3)] objectForKey: file];
    }
    if ([family isEqualToString: @"Slider"]) {
        EXPECT_NE([[lib sliderImageWithDirection: 1] objectForKey: file], nil);   // one folder, both directions
        return [[lib sliderImageWithDirection: 0] objectForKey: file];
    }
    if ([family isEqualToString: @"ComboBox"])
        return [[lib comboBoxImageWithSize: INDEX_IN(GkComboBoxSizeStr, at(2))] objectForKey: file];
    if ([family isEqualToString: @"SpinBox"]) {
        *flipped = false;
        return [lib spinCtrlImageWithSize: INDEX_IN(GkSpinCtrlSizeStr, at(2))
                                   atPart: INDEX_IN(GkSpinCtrlPartName, at(3))
                                   status: INDEX_IN(GkStringStatus, file)];
    }
    if ([family isEqualToString: @"Titlebar"]) {
        *flipped = false;
        return [lib titlebarImageWithPart: INDEX_IN(GkTitlBarPartName, file)
                                 andState: INDEX_IN(GkSysBtnStateStr, at(2))];
    }
    if ([family isEqualToString: @"SystemButton"]) {
        *flipped = false;
        return [lib sysButtonImageWithType: INDEX_IN(GkSysBtnTypeName, at(2))
                                    status: INDEX_IN(GkStringStatus, file)];
    }
    if ([family isEqualToString: @"Column"])
        return [lib tabHeaderView: INDEX_IN(GkTabHeaderViewPartName, file)];
    if ([family isEqualToString: @"Tab"]) {
        NSUInteger part = INDEX_IN(GkTabViewPartsName, at(2));
        *flipped = part != 0;
        return [[lib tabViewImageWithPart: part] objectForKey: file];
    }
    if ([family isEqualToString: @"Folda_Open"])
        return [lib foldaImageWithState: INDEX_IN(GkStringStateOpen, at(2))
                              andStatus: INDEX_IN(GkStringStatus, file)];
    if ([family isEqualToString: @"ProgressBar"])
        return [lib progressImage: INDEX_IN(GkProgressPartName, file)];
    if ([family isEqualToString: @"ProgressSpin"])
        return [lib progressSpinImage: INDEX_IN(GkProgressSpinPartName, file)];
    if ([family isEqualToString: @"Handle"])
        return [lib splitViewImageWithParts: INDEX_IN(GkSplitHandleName, file)];
    if ([family isEqualToString: @"Menu"]) {
        *flipped = false;
        return [lib menuBackgroundImage];
    }
    ADD_FAILURE() << "no family for " << path;
    return nil;
}

Rgb pixel(NSImage* image, int x, int y) {
    NSBitmapImageRep* rep = nil;
    NSArray* reps = [image representations];
    for (NSUInteger i = 0; i < [reps count]; ++i)
        if ([[reps objectAtIndex: i] isKindOfClass: [NSBitmapImageRep class]]) rep = [reps objectAtIndex: i];
    if (!rep) return Rgb{-1, -1, -1};
    NSColor* c = [[rep colorAtX: x y: y] colorUsingColorSpaceName: NSDeviceRGBColorSpace];
    return Rgb{int(std::lround([c redComponent] * 255)), int(std::lround([c greenComponent] * 255)),
               int(std::lround([c blueComponent] * 255))};
}

}  // namespace

TEST(Artwork, EveryImageLoadsAtItsManifestSize) {
    Pool pool;
    auto manifest = readManifest(resourcesDir());
    ASSERT_EQ(manifest.size(), 292u);   // every file the name tables name, the grip and the mixed check box
    GkImageLib* lib = imageLib();
    for (const auto& [path, e] : manifest) {
        SCOPED_TRACE(path);
        bool flipped = true;
        NSImage* image = lookUp(lib, path, &flipped);
        ASSERT_NE(image, nil);
        NSImageRep* rep = [[image representations] lastObject];
        ASSERT_NE(rep, nil);
        EXPECT_EQ([rep pixelsWide], e.w);
        EXPECT_EQ([rep pixelsHigh], e.h);
        EXPECT_EQ([image size].width, e.w);
        EXPECT_EQ([image size].height, e.h);
        EXPECT_EQ(bool([image isFlipped]), flipped);
        for (auto [x, y] : {std::pair{e.w / 2, e.h / 2}, std::pair{0, 0}, std::pair{e.w - 1, e.h - 1}})
            EXPECT_EQ(pixel(image, x, y), e.fileAt(x, y)) << x << "," << y;
    }
}

TEST(Artwork, LookupKeysAndNilAnswers) {
    Pool pool;
    GkImageLib* lib = imageLib();
    EXPECT_EQ([lib buttonImageWithStyle: 1 andSize: 0 atState: 1 status: 1],
              [[lib buttonImageWithStyle: 1 andSize: 0] objectForKey: @"selected_hover"]);
    for (unsigned state : {0u, 1u})
        EXPECT_EQ([lib buttonImageWithStyle: 0 andSize: 2 atState: state status: 2],
                  [[lib buttonImageWithStyle: 0 andSize: 2] objectForKey: @"pressed"]);
    EXPECT_EQ([lib checkBoxImageWithState: 1 andStatus: 0], [[lib switchButtonImages: 1] objectForKey: @"on_disabled"]);
    EXPECT_EQ([lib radioButtonImageWithState: 0 andStatus: 3], [[lib switchButtonImages: 8] objectForKey: @"off_rest"]);
    EXPECT_EQ([lib switchButtonImages: 2], nil);
    EXPECT_EQ([lib switchButtonImages: 0], nil);
    EXPECT_EQ([lib sliderImageWithDirection: 1 sliderPart: 3 atStatus: 2],
              [[lib sliderImageWithDirection: 1] objectForKey: @"thumb_pressed"]);
    EXPECT_EQ([lib tabViewImageWith: 5 andParts: 1], [[lib tabViewImageWithPart: 0] objectForKey: @"UnSelHR"]);
    EXPECT_EQ([lib tabViewButtonImageWithPart: 0 andStatus: 1], [[lib tabViewImageWithPart: 2] objectForKey: @"left_hover"]);
    // Tab tags report 64 x 21 whatever their files hold; close and disclosure 11 x 11.
    EXPECT_TRUE(NSEqualSizes([[lib tabViewImageWith: 0 andParts: 2] size], NSMakeSize(64, 21)));
    EXPECT_TRUE(NSEqualSizes([[lib tabViewCloseImageWithStatus: 0] size], NSMakeSize(11, 11)));
    EXPECT_TRUE(NSEqualSizes([[lib foldaImageWithState: 0 andStatus: 0] size], NSMakeSize(11, 11)));
    // BMP and bmp are different types: the button family's files are "BMP" only.
    NSBundle* kit = [NSBundle bundleForClass: [GkImageLib class]];
    EXPECT_NE([kit pathForResource: @"rest" ofType: @"BMP" inDirectory: @"Images/Buttons/Button/H26"], nil);
    EXPECT_EQ([kit pathForResource: @"rest" ofType: @"bmp" inDirectory: @"Images/Buttons/Button/H26"], nil);
}

namespace {

// Counts the opens and reads of files in one folder while alive.
class FolderWatch {
public:
    explicit FolderWatch(const std::string& dir) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        wd_ = inotify_add_watch(fd_, dir.c_str(), IN_OPEN | IN_ACCESS);
    }
    ~FolderWatch() { close(fd_); }
    bool ok() const { return fd_ >= 0 && wd_ >= 0; }
    int events() {
        int n = 0;
        alignas(inotify_event) char buf[8192];
        ssize_t len;
        while ((len = read(fd_, buf, sizeof buf)) > 0) {
            for (char* p = buf; p < buf + len;) {
                auto* ev = reinterpret_cast<inotify_event*>(p);
                if (!(ev->mask & IN_ISDIR)) ++n;
                p += sizeof(inotify_event) + ev->len;
            }
        }
        return n;
    }
private:
    int fd_ = -1, wd_ = -1;
};

}  // namespace

TEST(Artwork, SecondComboRequestReadsNoFile) {
    Pool pool;
    [GkThemeManager setThemeKey: @"default"];   // a fresh, empty image cache
    GkImageLib* lib = imageLib();
    FolderWatch h26(resourcesDir() + "/Images/ComboBox/H26");
    FolderWatch h24(resourcesDir() + "/Images/ComboBox/H24");
    ASSERT_TRUE(h26.ok() && h24.ok());

    NSImage* first = [lib comboBoxImageWithSize: 1 andStatus: 1];
    EXPECT_GT(h26.events(), 0);
    EXPECT_EQ(h24.events(), 0);   // one size at a time
    NSImage* again = [lib comboBoxImageWithSize: 1 andStatus: 1];
    NSDictionary* set = [lib comboBoxImageWithSize: 1];
    EXPECT_EQ(h26.events(), 0);
    EXPECT_EQ(first, again);
    EXPECT_EQ([set objectForKey: @"hover"], first);
}

// An index outside its name table ends in the lookup's own assertion, never a read past it.
TEST(MendedFaults, IndexOutsideItsTableEndsInTheNamedAssertion) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    GkImageLib* lib = imageLib();
    EXPECT_DEATH([lib buttonImageWithStyle: 4 andSize: 0], "buttonImageWithStyle:andSize:: Assertion failed");
    EXPECT_DEATH([lib buttonImageWithStyle: 0 andSize: 0 atState: 2 status: 0],
                 "buttonImageWithStyle:andSize:atState:status:: Assertion failed");
    EXPECT_DEATH([lib checkBoxImageWithState: 0 andStatus: 4], "checkBoxImageWithState:andStatus:: Assertion failed");
    EXPECT_DEATH([lib scrollBarImageWithDirection: 0 andParts: 7 atStatus: 0],
                 "scrollBarImageWithDirection:andParts:atStatus:: Assertion failed");
    EXPECT_DEATH([lib sliderImageWithDirection: 2], "sliderImageWithDirection:: Assertion failed");
    EXPECT_DEATH([lib comboBoxImageWithSize: 2 andStatus: 0], "comboBoxImageWithSize:: Assertion failed");
    EXPECT_DEATH([lib spinCtrlImageWithSize: 0 atPart: 2 status: 0], "spinCtrlImageWithSize:atPart:status:: Assertion failed");
    EXPECT_DEATH([lib titlebarImageWithPart: 3 andState: 0], "titlebarImageWithPart:andState:: Assertion failed");
    EXPECT_DEATH([lib sysButtonImageWithType: 4 status: 0], "sysButtonImageWithType:status:: Assertion failed");
    EXPECT_DEATH([lib tabViewImageWith: 8 andParts: 0], "tabViewImageWith:andParts:: Assertion failed");
    EXPECT_DEATH([lib tabViewImageWith: 0 andParts: 3], "tabViewImageWith:andParts:: Assertion failed");
    EXPECT_DEATH([lib progressSpinImage: 10], "progressSpinImage:: Assertion failed");
    EXPECT_DEATH([lib splitViewImageWithParts: UINT_MAX], "splitViewImageWithParts:: Assertion failed");
    EXPECT_DEATH([lib tabHeaderView: 5], "tabHeaderView:: Assertion failed");
}

// A holder that retains a title-bar image keeps a valid image after the theme is rebuilt.
TEST(MendedFaults, HeldTitleBarImageSurvivesSetThemeKey) {
    auto manifest = readManifest(resourcesDir());
    const ArtEntry& left = manifest.at("Images/Titlebar/Active/left.bmp");
    NSImage* held = nil;
    {
        Pool pool;
        held = [[imageLib() titlebarImageWithPart: 0 andState: 1] retain];
    }
    {
        Pool pool;
        [GkThemeManager setThemeKey: @"smart"];
        [imageLib() titlebarImageWithPart: 0 andState: 1];
    }
    EXPECT_NE([imageLib() titlebarImageWithPart: 0 andState: 1], held);
    EXPECT_TRUE(NSEqualSizes([held size], NSMakeSize(left.w, left.h)));
    EXPECT_EQ(pixel(held, left.w / 2, 13), left.fileAt(left.w / 2, 13));
    [held release];
}

TEST(Extensions, SubstringOmmitToIndex) {
    Pool pool;
    struct Case { NSString* s; NSUInteger index; NSString* expected; };
    const Case cases[] = {
        {@"abcdefgh", 5, @"abcde..."}, {@"abcdefgh", 0, @"..."}, {@"abcdefgh", 8, @"abcdefgh..."},
        // Past the end: the string unchanged (the platform would raise).
        {@"abcdefgh", 9, @"abcdefgh"}, {@"abcdefgh", NSUIntegerMax, @"abcdefgh"}, {@"", 1, @""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.index));
        EXPECT_TRUE([[c.s substringOmmitToIndex: c.index] isEqualToString: c.expected])
            << [[c.s substringOmmitToIndex: c.index] UTF8String];
    }
    EXPECT_TRUE([ELLIPSIS_STRING isEqualToString: @"..."]);
}

TEST(Extensions, WideStringsRoundTrip) {
    Pool pool;
    const std::wstring cases[] = {L"abc", std::wstring(L"a\0b", 3), L"", L"\u00e9t\u00e9",
                                  L"\U0001F600 smile", L"\u65e5\u672c"};
    for (const auto& ws : cases) {
        SCOPED_TRACE(ws.size());
        NSString* s = [NSString stringWithwstring: ws];
        ASSERT_NE(s, nil);
        EXPECT_EQ([s getwstring], ws);
        std::wstring upToZero = L"junk";
        [s getwstring: upToZero];
        EXPECT_EQ(upToZero, ws.substr(0, ws.find(L'\0')));
    }
    NSString* azb = [NSString stringWithwstring: std::wstring(L"a\0b", 3)];
    EXPECT_EQ([azb length], 3u);
    EXPECT_EQ([azb getwstring].size(), 3u);
    std::wstring one;
    [azb getwstring: one];
    EXPECT_EQ(one, L"a");
    EXPECT_EQ([[NSString stringWithwstring: L"\U0001F600"] length], 2u);   // one pair in UTF-16
    EXPECT_TRUE([[NSString stringWithwstring: L"abc"] isEqualToString: @"abc"]);
}

TEST(Extensions, SelectionColoursAndBundleImages) {
    Pool pool;
    NSColor* fg = [NSColor selectedTextColor];
    NSColor* bg = [NSColor selectedTextBackgroundColor];
    EXPECT_TRUE([[fg colorSpaceName] isEqualToString: NSDeviceRGBColorSpace]);
    EXPECT_EQ([fg redComponent], 1.0);
    EXPECT_EQ([fg greenComponent], 1.0);
    EXPECT_EQ([fg blueComponent], 1.0);
    EXPECT_EQ([bg redComponent], 0.0);
    EXPECT_NEAR([bg greenComponent], 108 / 255.0, 1e-6);
    EXPECT_NEAR([bg blueComponent], 200 / 255.0, 1e-6);
    EXPECT_EQ([bg alphaComponent], 1.0);

    // The kit's classes live in its framework bundle, found also by identifier.
    NSBundle* kit = [NSBundle bundleForClass: [GkThemeManager class]];
    EXPECT_NE(kit, [NSBundle mainBundle]);
    EXPECT_TRUE([[kit bundlePath] hasSuffix: @"GlintKit.framework"]);
    EXPECT_EQ([NSBundle bundleWithIdentifier: @"com.vonq.GlintKitFramework"], kit);
    EXPECT_EQ([NSImage imageByResource: @"no-such-image" bundle: kit], nil);
    EXPECT_EQ([NSImage imageByResource: @"resize" bundle: [NSBundle mainBundle]], nil);
    NSImage* grip = [NSImage imageInGlintKitBundleForName: @"resize"];
    ASSERT_NE(grip, nil);
    EXPECT_TRUE(NSEqualSizes([grip size], NSMakeSize(14, 14)));
    EXPECT_NE([NSImage imageByResource: @"resize" bundleClass: [GkToolTip class]], nil);
}
