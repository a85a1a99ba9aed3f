// The kit's combo box in gkgallery's "combo" scene, driven by synthetic input: the list's size
// and place, completion while typing, keys and clicks while the list is open, the list closing
// when a timer moves its window, and calls outside the list.
#include <gtest/gtest.h>

#include <thread>

#include "GkTestSupport.h"

using namespace gktest;

namespace {

class ComboScene {
public:
    ComboScene() : g_("combo") {}
    Gallery& g() { return g_; }
    std::string combo(const std::string& name) {
        auto l = g_.state("combo " + name + " ");
        return l.empty() ? "" : l[0];
    }
    std::string list() {
        auto l = g_.state("list ");
        return l.empty() ? "" : l[0];
    }
    Box rect(const std::string& name) { return boxAt(words(combo(name)), 2); }
    Box button(const std::string& name) { return boxField(combo(name), "button"); }
    bool open() { return field(list(), "open") == "1"; }
    int count(const std::string& key) { return std::stoi(field(list(), key)); }
    // Clicks the combo's button and waits for the list.
    bool openList(const std::string& name) {
        Box b = button(name);
        click(b.cx(), b.cy());
        return waitUntil([&] { return open(); }, 2);
    }
    bool waitClosed(double seconds) { return waitUntil([&] { return !open(); }, seconds); }
    // Clicks the text part and waits until it edits.
    bool clickText(const std::string& name) {
        Box r = rect(name);
        click(r.x + 20, r.cy());
        return waitUntil([&] { return field(combo(name), "editing") == "1"; });
    }
    // Waits until the combo's field `key` reads `value`; answers what it read last.
    std::string waitField(const std::string& name, const std::string& key, const std::string& value) {
        std::string seen;
        waitUntil([&] { return (seen = field(combo(name), key)) == value; });
        return seen;
    }
private:
    Gallery g_;
};

}  // namespace

TEST(ComboList, HeightByFormulaBelowOrAboveNearTheScreensBottom) {
    ComboScene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    // 7 items, 5 visible, item height 16, spacing 2, border 1: 16 + 4 x 18 + 2 = 90 high, 1 point
    // below the text part, as wide as the control.
    Box box = s.rect("list");
    ASSERT_TRUE(s.openList("list"));
    std::string l = s.list();
    Box frame = boxField(l, "frame");
    EXPECT_EQ(frame.h, 90);
    EXPECT_EQ(frame.w, box.w);
    EXPECT_EQ(frame.x, box.x);
    EXPECT_EQ(frame.y, box.y + box.h + 1);
    EXPECT_EQ(field(l, "level"), "101");
    click(box.x + 300, box.y + 150);   // elsewhere in the window: closes without a choice
    EXPECT_TRUE(s.waitClosed(2));
    EXPECT_EQ(s.count("actions"), 0);

    // 3 items near the bottom: 16 + 2 x 18 + 2 = 54 high, above the control.
    Box bottom = s.rect("bottom");
    ASSERT_TRUE(s.openList("bottom"));
    frame = boxField(s.list(), "frame");
    EXPECT_EQ(frame.h, 54);
    EXPECT_EQ(frame.y + frame.h + 1, bottom.y);
    click(bottom.x + bottom.w + 40, bottom.cy());   // its window, beside it
    EXPECT_TRUE(s.waitClosed(2));
}

// Lists of 1, 2, 6 (all visible) and many items open below the control at the formula's height,
// show every visible row's text and a scroller only when rows lie beyond, and close; a data
// source without items opens none and the gallery goes on. A one-item list was an 18-point panel
// holding only a scroller.
TEST(ComboList, EveryItemCountOpensShowsItsRowsAndCloses) {
    ComboScene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    struct Case { int items; int height; bool scroller; };
    // 6 visible, item height 16, spacing 2, border 1: 16 + (r - 1) x 18 + 2.
    const Case cases[] = {{1, 18, false}, {2, 36, false}, {6, 108, false}, {40, 108, true}, {0, 0, false}};
    const Rgb white{255, 255, 255};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.items) + " items");
        ASSERT_TRUE(s.g().command("count " + std::to_string(c.items)));
        if (c.items == 0) {
            Box b = s.button("source");
            click(b.cx(), b.cy());
            // A click into its text after it is handled after it (a list would stay open).
            EXPECT_TRUE(s.clickText("source"));
            EXPECT_FALSE(s.open());
            continue;
        }
        ASSERT_TRUE(s.openList("source"));
        std::string l = s.list();
        Box frame = boxField(l, "frame"), clip = boxField(l, "clip");
        EXPECT_EQ(frame.h, c.height) << l;
        EXPECT_EQ(field(l, "rows"), std::to_string(c.items)) << l;
        EXPECT_EQ(field(l, "scroller"), c.scroller ? "1" : "0") << l;
        EXPECT_GE(clip.h, std::min(c.items, 6) * 16) << l;
        // Every visible row shows its text (white on the list's background), left of any scroller.
        for (int row = 0; row < std::min(c.items, 6); ++row) {
            const int top = clip.y + row * 16;
            EXPECT_TRUE(waitUntil([&] { return Shot::take().contains(clip.x + 2, top + 2, 60, 12, white, 40); }))
                << "row " << row << " shows no text";
        }
        Box box = s.rect("source");
        click(box.x + 100, box.y + 150);   // elsewhere in the window
        EXPECT_TRUE(s.waitClosed(3));
    }
    EXPECT_EQ(s.g().waitExit(0.1), -1);   // still running
}

TEST(ComboTyping, CompletesTheTailAndDeletingDoesNotCompleteAgain) {
    ComboScene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    ASSERT_TRUE(s.clickText("list"));
    typeText("ab");
    EXPECT_EQ(s.waitField("list", "editor", "abc"), "abc");
    EXPECT_EQ(field(s.combo("list"), "sel"), "2,1");
    pressKey("BackSpace");
    EXPECT_EQ(s.waitField("list", "editor", "ab"), "ab");
    EXPECT_EQ(field(s.combo("list"), "sel"), "2,0");
    pressKey("BackSpace");
    EXPECT_EQ(s.waitField("list", "editor", "a"), "a");
}

TEST(ComboKeys, ArrowsSkipSeparatorsAndReturnChooses) {
    ComboScene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    ASSERT_TRUE(s.openList("list"));
    // Items: abc, abd, separator, xyz, separator, separator, last.
    const std::vector<std::pair<std::string, std::string>> steps{
        {"Down", "0"}, {"Down", "1"}, {"Down", "3"}, {"Down", "6"}, {"Down", "6"}, {"Up", "3"}, {"Up", "1"}};
    std::string seen;
    for (const auto& [k, row] : steps) {
        pressKey(k);
        // Where a key leaves the row as it was, the next step's change shows it was read.
        waitUntil([&] { return (seen = field(s.list(), "row")) == row; }, 2);
        EXPECT_EQ(seen, row) << "after " << k;
    }
    pressKey("Down");   // xyz
    EXPECT_TRUE(waitUntil([&] { return field(s.list(), "row") == "3"; }));
    pressKey("Return");
    EXPECT_TRUE(s.waitClosed(2));
    std::string c = s.combo("list");
    EXPECT_EQ(field(c, "text"), "xyz");
    EXPECT_EQ(field(c, "selected"), "3");
    EXPECT_EQ(s.count("actions"), 1);
    EXPECT_GE(s.count("did"), 1);
}

TEST(ComboClicks, TextKeepsTheListOpenElsewhereAndTabClose) {
    ComboScene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    ASSERT_TRUE(s.clickText("list"));
    ASSERT_TRUE(s.openList("list"));
    ASSERT_TRUE(s.clickText("list"));
    EXPECT_TRUE(s.open());
    Box box = s.rect("list");
    click(box.x + 300, box.y + 150);   // the window, outside the combo box
    EXPECT_TRUE(s.waitClosed(2));
    EXPECT_EQ(field(s.combo("list"), "text"), "-");

    ASSERT_TRUE(s.clickText("list"));
    ASSERT_TRUE(s.openList("list"));
    pressKey("Tab");
    EXPECT_TRUE(s.waitClosed(2));
    EXPECT_EQ(s.count("actions"), 0);
}

// A quick click (press and release back to back) on the button opens the list and ends the
// button's tracking loop: the scene answers again at once.
TEST(ComboClicks, AQuickClickOnTheButtonOpensTheList) {
    ComboScene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    Box b = s.button("list");
    ASSERT_GT(b.w, 0);
    quickClick(b.cx(), b.cy());
    std::string l;
    EXPECT_TRUE(waitUntil([&] { return field(l = s.list(), "open") == "1"; }, 10)) << l;
    ASSERT_FALSE(l.empty()) << "no answer: the button still tracks the click";
}

TEST(ComboClicks, AClickOnARowChoosesAndPostsBothNotifications) {
    ComboScene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    ASSERT_TRUE(s.openList("list"));
    Box frame = boxField(s.list(), "frame");
    click(frame.x + 30, frame.y + 1 + 18 + 8);   // row 1, "abd"
    EXPECT_TRUE(s.waitClosed(2));
    EXPECT_EQ(field(s.combo("list"), "text"), "abd");
    EXPECT_EQ(s.count("actions"), 1);
    EXPECT_GE(s.count("did"), 1);
    EXPECT_GE(s.count("changing"), 1);
}

TEST(ComboTimer, TheListClosesWhenATimerMovesItsWindow) {
    ComboScene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    ASSERT_TRUE(s.g().command("movetimer 1.5"));
    auto t = Clock::now();
    ASSERT_TRUE(s.openList("list"));
    ASSERT_LT(secondsSince(t), 1.4);
    EXPECT_TRUE(s.waitClosed(3));
    // The timer fired at 1.5 s; the loop's short waits end the list within 0.5 s of it.
    EXPECT_LT(secondsSince(t), 1.5 + 0.5 + 0.2);
    EXPECT_EQ(s.count("actions"), 0);
}

TEST(ComboBadCalls, SelectionKeptOnItsItemOrClearedAndNoEmptyList) {
    ComboScene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    auto selected = [&](const std::string& name) { return field(s.combo(name), "selected"); };
    ASSERT_TRUE(s.g().command("select list 3"));           // xyz
    ASSERT_TRUE(s.g().command("remove list 0"));
    EXPECT_EQ(selected("list"), "2");                      // still xyz
    ASSERT_TRUE(s.g().command("insert list 0 new"));
    EXPECT_EQ(selected("list"), "3");
    ASSERT_TRUE(s.g().command("select list 2"));           // a separator is never selected
    EXPECT_EQ(selected("list"), "3");
    auto bad = s.g().command("bad list");
    ASSERT_TRUE(bad);
    for (const auto& l : *bad) {
        if (l.rfind("bad selected", 0) == 0) {
            EXPECT_EQ(field(l, "selected"), "xyz");
            EXPECT_EQ(field(l, "items"), "7");
        } else {
            EXPECT_EQ(field(l, "value"), "nil") << l;
            EXPECT_EQ(field(l, "separator"), "0") << l;
        }
    }
    ASSERT_TRUE(s.g().command("remove list 3"));           // the selected item
    EXPECT_EQ(selected("list"), "-1");
    ASSERT_TRUE(s.g().command("select list 0"));
    ASSERT_TRUE(s.g().command("removeall list"));
    EXPECT_EQ(selected("list"), "-1");
    EXPECT_EQ(field(s.combo("list"), "items"), "0");

    // A data source that shrinks under its selection.
    ASSERT_TRUE(s.g().command("select source 7"));
    EXPECT_EQ(selected("source"), "7");
    ASSERT_TRUE(s.g().command("count 3"));
    EXPECT_EQ(selected("source"), "-1");

    // Combo boxes without items open no list.
    for (const char* name : {"list", "empty"}) {
        Box b = s.button(name);
        click(b.cx(), b.cy());
        // A click into its text after it is handled after it (a list would stay open).
        EXPECT_TRUE(s.clickText(name)) << name;
        EXPECT_FALSE(s.open()) << name;
    }
    EXPECT_EQ(s.g().waitExit(0.1), -1);   // still running
}
