// The kit's scrollers, split views, table and outline view in gkgallery's "scroll" scene: arrow
// places, sizes and looks against the manifest, the selection colours by focus, alternating
// rows, the pressed header and the outline's text.
#include <gtest/gtest.h>

#include <iostream>
#include <thread>

#include "GkTestSupport.h"

using namespace gktest;

namespace {

class ScrollScene {
public:
    ScrollScene() : g_("scroll"), manifest_(readManifest(resourcesDir())) {}
    Gallery& g() { return g_; }
    Rgb art(const std::string& p) const { return manifest_.at("Images/" + p).body; }
    // The image's colour at (x, y) as the kit shows it.
    Rgb art(const std::string& p, int x, int y) const { return manifest_.at("Images/" + p).at(x, y); }
    std::string line(const std::string& prefix) {
        auto l = g_.state(prefix);
        return l.empty() ? "" : l[0];
    }
    Box rect(const std::string& prefix, size_t at = 2) { return boxAt(words(line(prefix)), at); }
private:
    Gallery g_;
    std::map<std::string, ArtEntry> manifest_;
};

const Rgb kFocused{0, 108, 200}, kUnfocused{38, 87, 128}, kOdd{59, 59, 59}, kEven{54, 54, 54};

}  // namespace

TEST(KitScroller, ArrowsAtBothEndsAndDisabledAtTheKnobsEnd) {
    ScrollScene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    std::string h = s.line("scroller h ");
    Box bar = s.rect("scroller h "), dec = boxField(h, "dec"), inc = boxField(h, "inc");
    // A horizontal kit scroller: 15 high, decrement square at the start, increment at the far end.
    EXPECT_EQ(bar.h, 15);
    EXPECT_EQ(dec.w, 15); EXPECT_EQ(dec.h, 15);
    EXPECT_EQ(inc.w, 15); EXPECT_EQ(inc.h, 15);
    EXPECT_EQ(dec.x, bar.x);
    EXPECT_EQ(inc.x + inc.w, bar.x + bar.w);
    EXPECT_EQ(field(h, "decDisabled"), "1");
    Shot shot = Shot::take();
    EXPECT_EQ(shot.at(dec.x + 3, dec.y + 3), s.art("ScrollBar/Horizontal/Left/disabled.bmp", 3, 3));
    EXPECT_EQ(shot.at(inc.x + 3, inc.y + 3), s.art("ScrollBar/Horizontal/Right/rest.bmp", 3, 3));

    // The vertical one: up arrow at the top, disabled with the knob there, enabled once it moves.
    std::string v = s.line("scroller v ");
    Box vbar = s.rect("scroller v "), up = boxField(v, "dec"), down = boxField(v, "inc");
    EXPECT_EQ(up.y, vbar.y);
    EXPECT_EQ(down.y + down.h, vbar.y + vbar.h);
    EXPECT_EQ(shot.at(up.x + 3, up.y + 3), s.art("ScrollBar/Vertical/Up/disabled.bmp", 3, 3));
    ASSERT_TRUE(s.g().command("scroll vscroll 0.5"));
    EXPECT_TRUE(waitUntil([&] { return field(s.line("scroller v "), "decDisabled") == "0"; }));
    const Rgb upRest = s.art("ScrollBar/Vertical/Up/rest.bmp", 3, 3);
    EXPECT_EQ(waitForColour(up.x + 3, up.y + 3, upRest), upRest);
    // And the increment arrow turns disabled at the far end.
    ASSERT_TRUE(s.g().command("scroll vscroll 1"));
    EXPECT_TRUE(waitUntil([&] { return field(s.line("scroller v "), "incDisabled") == "1"; }));
    const Rgb downDisabled = s.art("ScrollBar/Vertical/Down/disabled.bmp", 3, 3);
    EXPECT_EQ(waitForColour(down.x + 3, down.y + 3, downDisabled), downDisabled);
}

// A scroller whose document fits has nowhere to move a knob: none is drawn and both arrows look
// disabled; one whose document does not fit draws its knob. The outline's four rows fit, the
// table's twelve do not; the first view's document shrinks to fit and grows back.
TEST(KitScroller, NoKnobWhileTheDocumentFits) {
    ScrollScene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    mouseMove(1000, 760);
    const Rgb knob = s.art("ScrollBar/Vertical/HandleEnhancing/rest.bmp", 7, 4);
    const Rgb upDisabled = s.art("ScrollBar/Vertical/Up/disabled.bmp", 3, 3);
    const Rgb downDisabled = s.art("ScrollBar/Vertical/Down/disabled.bmp", 3, 3);
    // Rows of the slot, down its middle, in the knob's colour.
    auto knobRows = [&](const Shot& shot, const Box& bar) {
        int n = 0;
        for (int y = bar.y + 15; y < bar.y + bar.h - 15; ++y) n += near(shot.at(bar.x + 7, y), knob);
        return n;
    };
    auto looks = [&](const std::string& name, bool fits) {
        SCOPED_TRACE(name);
        const std::string prefix = "scroller " + name + " ";
        std::string l = s.line(prefix);
        Box bar = s.rect(prefix), up = boxField(l, "dec"), down = boxField(l, "inc");
        ASSERT_GT(bar.h, 60) << l;
        Shot shot;
        // Waited for: the scroller redraws at the scene's next turn.
        waitUntil([&] { return (knobRows(shot = Shot::take(), bar) == 0) == fits; });
        if (fits) {
            EXPECT_EQ(knobRows(shot, bar), 0);
            EXPECT_EQ(shot.at(up.x + 3, up.y + 3), upDisabled);
            EXPECT_EQ(shot.at(down.x + 3, down.y + 3), downDisabled);
            EXPECT_EQ(field(l, "decDisabled"), "1");
            EXPECT_EQ(field(l, "incDisabled"), "1");
        } else {
            EXPECT_GE(knobRows(shot, bar), 8);
        }
    };
    looks("outline", true);
    looks("table", false);
    looks("v", false);
    ASSERT_TRUE(s.g().command("docheight vscroll 100"));
    looks("v", true);
    ASSERT_TRUE(s.g().command("docheight vscroll 900"));
    looks("v", false);
}

// A quick click (press and release back to back) on an arrow scrolls and ends the arrow's
// tracking loop: the scene answers again at once.
TEST(KitScroller, AQuickClickOnAnArrowScrollsAndEnds) {
    ScrollScene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    Box down = boxField(s.line("scroller v "), "inc");
    ASSERT_GT(down.w, 0);
    quickClick(down.cx(), down.cy());
    std::string l;
    EXPECT_TRUE(waitUntil([&] {
        l = s.line("scroller v ");
        return !l.empty() && std::stod(field(l, "value")) > 0;
    }, 10)) << l;
    ASSERT_FALSE(l.empty()) << "no answer: the scroller still tracks the click";
}

TEST(KitScroller, APlatformScrollerLeavesTheKitScrollerInPlace) {
    ScrollScene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    EXPECT_EQ(field(s.line("scroller v "), "class"), "GkScroller");
}

TEST(KitScroller, HoverAndPressedImages) {
    ScrollScene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    ASSERT_TRUE(s.g().command("scroll vscroll 0.5"));
    std::string v = s.line("scroller v ");
    Box down = boxField(v, "inc"), knob = boxField(v, "knob");
    // Each look comes once the gallery's run loop has had its turn: waited for.
    auto look = [&](int x, int y, const char* image, int ix, int iy) {
        const Rgb want = s.art(image, ix, iy);
        EXPECT_EQ(waitForColour(x, y, want), want) << image;
    };
    mouseMove(down.x + 5, down.y + 5);
    look(down.x + 3, down.y + 3, "ScrollBar/Vertical/Down/hover.bmp", 3, 3);
    mouseDown();
    look(down.x + 3, down.y + 3, "ScrollBar/Vertical/Down/pressed.bmp", 3, 3);
    mouseUp();
    look(down.x + 3, down.y + 3, "ScrollBar/Vertical/Down/hover.bmp", 3, 3);   // released, still over it

    knob = boxField(s.line("scroller v "), "knob");
    int ky = knob.y + 4;   // in the knob's body: past its 2-point end, clear of the centred grip
    mouseMove(knob.x + 5, ky);
    look(knob.x + 3, ky, "ScrollBar/Vertical/HandleEnhancing/hover.bmp", 3, 1);
    mouseDown();
    look(knob.x + 3, ky, "ScrollBar/Vertical/HandleEnhancing/pressed.bmp", 3, 1);
    mouseUp();
    mouseMove(5, 5);
    look(knob.x + 3, ky, "ScrollBar/Vertical/HandleEnhancing/rest.bmp", 3, 1);

    // Along its length, down its middle column, the knob at rest is its plain body past its
    // 2-point ends, but for the grip drawn 10 long at its centre.
    const int mid = knob.y + (knob.h - 10) / 2;
    const Rgb body = s.art("ScrollBar/Vertical/HandleEnhancing/rest.bmp", 7, 4);
    const Shot shot = Shot::take();
    std::string unlike;
    for (int y = knob.y + 2; y < knob.y + knob.h - 2; ++y) {
        const Rgb want = y >= mid && y < mid + 10 ? s.art("ScrollBar/Vertical/HandleCenter/rest.bmp", 7, y - mid) : body;
        if (!near(shot.at(knob.x + 7, y), want)) unlike += " " + std::to_string(y - knob.y);
    }
    EXPECT_EQ(unlike, "") << "rows unlike the knob's body and grip, from the knob's top";
    EXPECT_FALSE(s.art("ScrollBar/Vertical/HandleCenter/rest.bmp", 7, 1) == body) << "a grip with no lines";
}

TEST(KitSplitView, HandlesWhereTheDividersAre) {
    ScrollScene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    Shot shot = Shot::take();
    // Vertical dividers: the 7x20 handle a quarter of its width in, centred in height.
    Box d = boxField(s.line("split vsplit "), "divider");
    ASSERT_GT(d.h, 0);
    EXPECT_EQ(shot.at(d.x + 4, d.cy()), s.art("Handle/handle_vartical.bmp"));
    EXPECT_FALSE(shot.at(d.x + 4, d.cy() - 14) == s.art("Handle/handle_vartical.bmp"));
    // Horizontal ones: the 20x7 handle centred in width, a quarter of its height down.
    d = boxField(s.line("split hsplit "), "divider");
    ASSERT_GT(d.w, 0);
    EXPECT_EQ(shot.at(d.cx(), d.y + 4), s.art("Handle/handle_level.bmp"));
    EXPECT_FALSE(shot.at(d.cx() - 14, d.y + 4) == s.art("Handle/handle_level.bmp"));
}

// A quick click (press and release back to back) on a divider ends the split view's tracking:
// the scene answers again at once.
TEST(KitSplitView, AQuickClickOnADividerEndsTheTracking) {
    for (const char* name : {"vsplit", "hsplit"}) {
        SCOPED_TRACE(name);
        ScrollScene s;
        ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
        Box d = boxField(s.line(std::string("split ") + name + " "), "divider");
        ASSERT_GT(d.w, 0);
        quickClick(d.cx(), d.cy());
        EXPECT_FALSE(s.line("split ").empty()) << "no answer: still tracking the click";
    }
}

TEST(KitTableView, SelectionColourFollowsTheFocusAndRowsAlternate) {
    ScrollScene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    ASSERT_EQ(field(s.line("table "), "first"), "1");
    Box c0 = boxField(s.line("column 0 "), "header"), c1 = boxField(s.line("column 1 "), "header");
    Box r0 = s.rect("row 0 "), r1 = s.rect("row 1 "), r2 = s.rect("row 2 ");
    const int x0 = c0.x + c0.w - 12, x1 = c1.x + c1.w - 12;   // right of each cell's text
    Shot shot = Shot::take();
    EXPECT_EQ(shot.at(x0, r1.cy()), kFocused);
    EXPECT_EQ(shot.at(x1, r1.cy()), kFocused);   // across both cells
    EXPECT_EQ(shot.at(x0, r0.cy()), kOdd);
    EXPECT_EQ(shot.at(x0, r2.cy()), kOdd);
    EXPECT_EQ(shot.at(x0, r2.cy() + r2.h), kEven);

    ASSERT_TRUE(s.g().command("focus none"));
    EXPECT_EQ(waitForColour(x0, r1.cy(), kUnfocused), kUnfocused);
    EXPECT_EQ(Shot::take().at(x1, r1.cy()), kUnfocused);
}

TEST(KitTableView, HeaderCellsKeepTitlesAndThePressedColumnIsDimmed) {
    ScrollScene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    std::string col1 = s.line("column 1 ");
    EXPECT_EQ(field(col1, "cell"), "GkTableHeaderCell");
    EXPECT_EQ(field(col1, "title"), "Size");
    Box h = boxField(col1, "header");
    const Rgb centre = s.art("Column/center.bmp", 2, 3);
    const int x = h.x + 8, y = h.y + 3;   // in the centre image, clear of the title
    EXPECT_EQ(Shot::take().at(x, y), centre);
    mouseMove(x, y);
    mouseDown();
    Shot down;
    // (The header tracks the press in its own loop: the scene answers after the release.)
    EXPECT_TRUE(waitUntil([&] { return !((down = Shot::take()).at(x, y) == centre); }));
    mouseUp();
    // The pressed header at opacity 0.8 over what lies behind it; the other header as it was.
    EXPECT_FALSE(down.at(x, y) == centre) << toString(down.at(x, y));
    Box h0 = boxField(s.line("column 0 "), "header");
    EXPECT_EQ(down.at(h0.x + 8, y), centre);
    EXPECT_EQ(field(s.line("column 1 "), "pressed"), "0");
    EXPECT_EQ(waitForColour(x, y, centre), centre);
}

TEST(KitOutlineView, SelectedRowFillAndWhiteText) {
    ScrollScene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    std::string o = s.line("outline ");
    Box row1 = boxField(o, "row1");
    ASSERT_GT(row1.w, 0);
    Shot shot = Shot::take();
    EXPECT_EQ(shot.at(row1.x + row1.w - 10, row1.cy()), kUnfocused);
    EXPECT_TRUE(shot.contains(row1.x, row1.y, 120, row1.h, Rgb{255, 255, 255}, 40));
    ASSERT_TRUE(s.g().command("focus outline"));
    EXPECT_EQ(waitForColour(row1.x + row1.w - 10, row1.cy(), kFocused), kFocused);
    shot = Shot::take();
    EXPECT_TRUE(shot.contains(row1.x, row1.y, 120, row1.h, Rgb{255, 255, 255}, 40));
}

// A quick click (press and release back to back) on a column's header ends the header's
// tracking: the scene answers again at once and the header is no longer pressed.
TEST(KitTableView, AQuickClickOnAHeaderEndsTheTracking) {
    ScrollScene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    Box h = boxField(s.line("column 1 "), "header");
    ASSERT_GT(h.w, 0);
    quickClick(h.cx(), h.cy());
    const std::string l = s.line("column 1 ");
    ASSERT_FALSE(l.empty()) << "no answer: still tracking the click";
    EXPECT_EQ(field(l, "pressed"), "0");
}

// The table's header titles and its rows' texts, selected with and without focus, against what
// is drawn behind them: at least 4.5:1.
TEST(KitTableView, HeaderAndRowTextsRead) {
    ScrollScene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    mouseMove(1000, 760);
    auto expectRatio = [](const std::string& what, double ratio) {
        std::cout << "contrast " << what << " " << ratio << "\n";
        EXPECT_GE(ratio, 4.5) << what;
    };
    Shot shot = Shot::take();
    for (int i = 0; i < 2; ++i) {
        Box h = boxField(s.line("column " + std::to_string(i) + " "), "header");
        const Rgb face = shot.at(h.x + 4, h.cy());
        expectRatio("header " + std::to_string(i), textContrast(shot, h.x + 2, h.y + 2, h.w - 4, h.h - 4, face));
    }
    Box row1 = boxField(s.line("outline "), "row1");
    ASSERT_GT(row1.w, 0);
    expectRatio("selected row (unfocused)", textContrast(shot, row1.x, row1.y, 120, row1.h, shot.at(row1.x + row1.w - 10, row1.cy())));
    ASSERT_TRUE(s.g().command("focus outline"));
    EXPECT_EQ(waitForColour(row1.x + row1.w - 10, row1.cy(), kFocused), kFocused);
    shot = Shot::take();
    expectRatio("selected row (focused)", textContrast(shot, row1.x, row1.y, 120, row1.h, kFocused));
}
