// The kit's text controls in gkgallery's "text" scene: focus looks moved by Tab, cleared by a
// kit button click and by a kit date picker taking the focus; a text view's selection cleared
// when it resigns; disabled and read-only colours.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "GkTestSupport.h"

using namespace gktest;

namespace {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

void key(const std::string& k) {
    std::string cmd = "xdotool key " + k;
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
}

class TextScene {
public:
    TextScene() : g_("text") {}
    Gallery& g() { return g_; }
    Rect rect(const std::string& name) {
        for (const auto& l : g_.state("kit " + name + " ")) {
            auto w = words(l);
            return Rect{std::stoi(w[2]), std::stoi(w[3]), std::stoi(w[4]), std::stoi(w[5])};
        }
        ADD_FAILURE() << "no " << name;
        return {};
    }
    bool focused(const std::string& name) {
        for (const auto& l : g_.state("kit " + name + " ")) return field(l, "focused") == "1";
        return false;
    }
    size_t selectionLength() {
        for (const auto& l : g_.state("selection kview ")) return std::stoul(words(l)[3]);
        return 0;
    }
    // Clicks the control and waits until `name` has (or lacks) the focus.
    bool clickIn(const std::string& name, const std::string& focusOn, bool focus = true) {
        Rect r = rect(name);
        click(r.x + r.w / 2, r.y + r.h / 2);
        mouseMove(1000, 760);   // no hover look
        return waitUntil([&] { return focused(focusOn) == focus; });
    }
private:
    Gallery g_;
};

// The field's own background, just inside its border (the field editor covers the middle),
// once it is `want` (or as last seen).
Rgb fieldBackground(const Rect& r, const Rgb& want) { return waitForColour(r.x + 2, r.y + r.h / 2, want); }

const Rgb kEditBackground{78, 78, 78};
const Rgb kFocused{200, 200, 200};

}  // namespace

TEST(TextFocus, TabMovesTheFocusLookBetweenFieldAndSecureField) {
    TextScene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    ASSERT_TRUE(s.clickIn("kfield", "kfield"));
    Rect f = s.rect("kfield"), sec = s.rect("ksecure");
    EXPECT_EQ(fieldBackground(f, kFocused), kFocused);
    EXPECT_EQ(fieldBackground(sec, kEditBackground), kEditBackground);

    key("Tab");
    EXPECT_TRUE(waitUntil([&] { return s.focused("ksecure"); }));
    EXPECT_FALSE(s.focused("kfield"));
    EXPECT_EQ(fieldBackground(f, kEditBackground), kEditBackground);
    EXPECT_EQ(fieldBackground(sec, kFocused), kFocused);

    key("shift+Tab");
    EXPECT_TRUE(waitUntil([&] { return s.focused("kfield"); }));
    EXPECT_FALSE(s.focused("ksecure"));
    EXPECT_EQ(fieldBackground(f, kFocused), kFocused);
    EXPECT_EQ(fieldBackground(sec, kEditBackground), kEditBackground);
}

TEST(TextFocus, KitButtonClickAndDatePickerClearTheLook) {
    TextScene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    Rect f = s.rect("kfield");
    ASSERT_TRUE(s.clickIn("kfield", "kfield"));
    EXPECT_TRUE(s.clickIn("kbutton", "kfield", false));
    EXPECT_EQ(fieldBackground(f, kEditBackground), kEditBackground);

    // (The button took no focus: the field is still the first responder.)
    ASSERT_TRUE(s.g().command("focusk ksecure"));
    ASSERT_TRUE(s.g().command("focusk kfield"));
    ASSERT_TRUE(waitUntil([&] { return s.focused("kfield"); }));
    ASSERT_TRUE(s.g().command("focusk kdate"));
    EXPECT_TRUE(waitUntil([&] { return !s.focused("kfield"); }));
    EXPECT_EQ(fieldBackground(f, kEditBackground), kEditBackground);
}

TEST(TextFocus, ResigningATextViewClearsItsSelection) {
    TextScene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    ASSERT_TRUE(s.g().command("selectall kview"));
    EXPECT_GT(s.selectionLength(), 10u);
    EXPECT_TRUE(s.focused("kview"));
    EXPECT_TRUE(s.clickIn("kfield", "kfield"));
    EXPECT_TRUE(waitUntil([&] { return s.selectionLength() == 0u; }));
    EXPECT_FALSE(s.focused("kview"));
}

TEST(TextClicks, AQuickFirstClickLeavesNoInputStuck) {
    for (const char* name : {"kfield", "ksecure", "kview"}) {
        SCOPED_TRACE(name);
        TextScene s;
        ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
        Rect r = s.rect(name);
        quickClick(r.x + r.w / 2, r.y + r.h / 2);
        typeText("xyz");
        std::string text;
        EXPECT_TRUE(waitUntil([&] {
            auto l = s.g().state(std::string("kit ") + name + " ");
            return !l.empty() && (text = field(l[0], "text")).find("xyz") != std::string::npos;
        }, 10)) << "text " << text;
    }
}

TEST(TextLooks, DisabledAndReadOnlyColours) {
    TextScene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    mouseMove(1000, 760);
    Rect d = s.rect("kdisabled"), r = s.rect("kreadonly"), f = s.rect("kfield");
    EXPECT_EQ(waitForColour(d.x + d.w / 2, d.y + 2, Rgb{65, 65, 65}), (Rgb{65, 65, 65}));
    Shot shot = Shot::take();
    EXPECT_EQ(shot.at(r.x + r.w / 2, r.y + 2), (Rgb{48, 48, 48}));
    EXPECT_EQ(shot.at(f.x + f.w / 2, f.y + 3), kEditBackground);
    // Only editable fields get the black frame.
    EXPECT_EQ(shot.at(r.x, r.y + r.h / 2), (Rgb{48, 48, 48}));
    EXPECT_FALSE(shot.at(f.x, f.y + f.h / 2) == kEditBackground);
    // Their texts read on their grounds: 4.5:1, the disabled one 3:1.
    const struct {
        Rect r;
        Rgb ground;
        double least;
    } texts[] = {{d, {65, 65, 65}, 3.0}, {r, {48, 48, 48}, 4.5}, {f, kEditBackground, 4.5}};
    for (const auto& t : texts) {
        SCOPED_TRACE(toString(t.ground));
        EXPECT_GE(textContrast(shot, t.r.x + 3, t.r.y + 3, t.r.w - 6, t.r.h - 6, t.ground), t.least);
    }
}

TEST(MinorScene, ShowsOneOfEachMinorControlWithItsKitCell) {
    Gallery g("minor");
    ASSERT_TRUE(g.ready()) << g.stderrText();
    std::map<std::string, std::string> cells;
    for (const auto& l : g.state("control ")) cells[words(l)[1]] = field(l, "cell");
    EXPECT_EQ(cells.size(), 10u);
    EXPECT_EQ(cells["GkTokenField"], "GkTokenFieldCell");
    EXPECT_EQ(cells["GkSearchField"], "GkSearchFieldCell");
    EXPECT_EQ(cells["GkLevelIndicator"], "GkLevelIndicatorCell");
    EXPECT_EQ(cells["GkDatePicker"], "GkDatePickerCell");
    EXPECT_EQ(cells["GkImageView"], "GkImageCell");
    EXPECT_EQ(cells["GkForm"], "GkFormCell");
    EXPECT_EQ(cells["GkBrowser"], "GkBrowserCell");
    EXPECT_EQ(g.waitExit(0.1), -1);   // still running after drawing them all
}

// The path control shows its folders as text (GNUstep drew black names on the dark window, with
// placeholder icons and separators over the names): readable against what is around it.
TEST(MinorScene, PathControlShowsItsFoldersReadably) {
    Gallery g("minor");
    ASSERT_TRUE(g.ready()) << g.stderrText();
    std::string line;
    for (const auto& l : g.state("control GkPathControl ")) line = l;
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(field(line, "cell"), "GkPathCell");
    EXPECT_EQ(field(line, "shown"), "Volumes_\xe2\x80\xba_CARD_\xe2\x80\xba_Clips");
    Box r = boxAt(words(line), 2);
    ASSERT_GT(r.w, 0);
    double ratio = 0;
    EXPECT_TRUE(waitUntil([&] {
        Shot shot = Shot::take();
        return (ratio = textContrast(shot, r.x, r.y, r.w, r.h, shot.at(r.x + r.w - 1, r.y))) >= 4.5;
    })) << ratio;
}

// The level indicator (6 of 10) draws a bar in GNUstep's own look: one fill colour over the first
// 60 percent of its middle row and another over the rest, not the noise of missing star images.
TEST(MinorScene, LevelIndicatorDrawsAPlainBar) {
    Gallery g("minor");
    ASSERT_TRUE(g.ready()) << g.stderrText();
    Box r;
    for (const auto& l : g.state("control GkLevelIndicator ")) r = boxAt(words(l), 2);
    ASSERT_GT(r.w, 0);
    const int y = r.cy(), split = r.x + r.w * 6 / 10;
    auto uniform = [&](const Shot& shot, int from, int to) {
        for (int x = from; x < to; ++x)
            if (!(shot.at(x, y) == shot.at(from, y))) return false;
        return true;
    };
    Shot shot;
    EXPECT_TRUE(waitUntil([&] {
        shot = Shot::take();
        return uniform(shot, r.x + 3, split - 3) && uniform(shot, split + 3, r.x + r.w - 3) &&
               !(shot.at(r.x + 3, y) == shot.at(split + 3, y));
    })) << toString(shot.at(r.x + 3, y)) << " " << toString(shot.at(r.x + 10, y)) << " "
        << toString(shot.at(split + 3, y));
}

// The date picker draws its date readably: on the calendar background, its text at least 4.5:1
// against it (GNUstep drew black text on nothing: 1.2:1 on the dark window).
TEST(TextLooks, DatePickerTextIsReadable) {
    TextScene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    Rect d = s.rect("kdate");
    const Rgb calendar{153, 153, 153};
    EXPECT_EQ(waitForColour(d.x + 1, d.y + 1, calendar), calendar);
    double ratio = 0;
    EXPECT_TRUE(waitUntil([&] { return (ratio = textContrast(Shot::take(), d.x, d.y, d.w, d.h, calendar)) >= 4.5; }))
        << ratio;
}
