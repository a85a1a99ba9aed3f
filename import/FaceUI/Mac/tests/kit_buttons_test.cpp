// The kit's buttons as a person sees them in gkgallery's "buttons" scene: looks against the
// artwork manifest at rest, hovered, pressed and disabled, the focus and pressed rectangles,
// tracking that follows frame and window changes, matrices changed under the pointer, the
// title's place by language, and a box redrawn in part.
#include <gtest/gtest.h>

#include <iostream>
#include <thread>

#include "GkTestSupport.h"

using namespace gktest;

namespace {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    int cx() const { return x + w / 2; }
    int cy() const { return y + h / 2; }
};

class Scene {
public:
    explicit Scene(const std::vector<std::string>& args = {}) : g_("buttons", {}, args), manifest_(readManifest(resourcesDir())) {}
    Gallery& g() { return g_; }
    const ArtEntry& art(const std::string& path) const { return manifest_.at("Images/" + path); }

    Rect control(const std::string& name) {
        for (const auto& l : g_.state("control " + name + " ")) {
            auto w = words(l);
            return Rect{std::stoi(w[2]), std::stoi(w[3]), std::stoi(w[4]), std::stoi(w[5])};
        }
        ADD_FAILURE() << "no control " << name;
        return {};
    }
    std::string line(const std::string& prefix) {
        auto l = g_.state(prefix);
        return l.empty() ? "" : l[0];
    }
    std::vector<std::string> cells() { return g_.state("cell "); }
    Rect cell(int row) {
        for (const auto& l : cells()) {
            auto w = words(l);
            if (std::stoi(w[1]) == row) return Rect{std::stoi(w[3]), std::stoi(w[4]), std::stoi(w[5]), std::stoi(w[6])};
        }
        ADD_FAILURE() << "no cell " << row;
        return {};
    }
    bool cellHovered(int row) {
        for (const auto& l : cells())
            if (std::stoi(words(l)[1]) == row) return field(l, "hover") == "1";
        return false;
    }

private:
    Gallery g_;
    std::map<std::string, ArtEntry> manifest_;
};

// A push button's colour at column x, row y (in the button) for its image, by size: size 0 draws
// the image's 2-point middle slice over the face and its 3-point caps at the ends; the others
// stretch the whole image over all but the button's last column.
Rgb pushColour(const ArtEntry& e, int size, const Rect& r, int x, int y) {
    const int row = int(double(y) * e.h / r.h);
    if (size == 0) {
        if (x < 3) return e.at(x, row);
        if (x >= r.w - 3) return e.at(e.w - (r.w - x), row);
        return e.at(e.sliceX, row);
    }
    return e.at(int(double(x) * e.w / (r.w - 1)), row);
}

const char* const kStyles[] = {"Button", "Button_Toggle", "Button_Blue", "Button_Blue_Toggle"};
const char* const kSizes[] = {"H26", "H38", "H52", "H26W180"};

std::string pushImage(int style, int size, const std::string& status) {
    bool toggle = style == 1 || style == 3;
    return std::string("Buttons/") + kStyles[style] + "/" + kSizes[size] + "/" + (toggle ? "unselected_" : "") + status + ".BMP";
}

// Samples a button away from its title: near the bottom, at both ends and a quarter in.
// (Pressed, the pressed rectangle covers the ends.)
void expectPush(Scene& s, const Shot& shot, const std::string& name, int style, int size, const std::string& status) {
    SCOPED_TRACE(name + " " + status);
    Rect r = s.control(name);
    const ArtEntry& e = s.art(pushImage(style, size, status));
    int y = r.h - 4;
    std::vector<int> xs{r.w / 4};
    if (status != "pressed") xs.insert(xs.end(), {1, r.w - 2});
    for (int x : xs)
        EXPECT_EQ(shot.at(r.x + x, r.y + y), pushColour(e, size, r, x, y)) << "column " << x << " " << toString(shot.at(r.x + x, r.y + y));
}

// A screenshot once the button at r shows its image for `status` (a quarter in, near the
// bottom), or the last one taken. (Asks nothing of the scene: it answers only after a release.)
Shot pushShot(Scene& s, const Rect& r, int style, int size, const std::string& status) {
    const Rgb want = pushColour(s.art(pushImage(style, size, status)), size, r, r.w / 4, r.h - 4);
    Shot shot;
    waitUntil([&] { return (shot = Shot::take()).at(r.x + r.w / 4, r.y + r.h - 4) == want; });
    return shot;
}

// A screenshot once the switch at r shows the image at `path` (or the last one taken).
Shot switchShot(Scene& s, const Rect& r, const std::string& path) {
    const Rgb want = s.art(path).body;
    Shot shot;
    waitUntil([&] { return (shot = Shot::take()).at(r.x + 3 + 9, r.y + (r.h - 18) / 2 + 9) == want; });
    return shot;
}

// The check-box image sits in an 18 x 18 square 3 points in.
void expectSwitch(Scene& s, const Shot& shot, const std::string& name, const std::string& path) {
    SCOPED_TRACE(name);
    Rect r = s.control(name);
    EXPECT_EQ(shot.at(r.x + 3 + 9, r.y + (r.h - 18) / 2 + 9), s.art(path).body);
}

// The whole 18 x 18 square of the switch against the drawn image: its glyph too, not only its face.
void expectSwitchDrawing(Scene& s, const Shot& shot, const std::string& name, const std::string& path) {
    SCOPED_TRACE(name + " drawn as " + path);
    Rect r = s.control(name);
    const int x0 = r.x + 3, y0 = r.y + (r.h - 18) / 2;
    int unlike = 0;
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 18; ++x) unlike += !near(shot.at(x0 + x, y0 + y), s.art(path).at(x, y));
    EXPECT_EQ(unlike, 0) << "pixels unlike the image";
}

// The topmost row of the title: the first row whose middle differs from its own background.
int titleTop(const Shot& shot, const Rect& r) {
    for (int y = r.y + 2; y < r.y + r.h - 2; ++y) {
        Rgb bg = shot.at(r.x + 8, y);
        for (int x = r.cx() - 12; x <= r.cx() + 12; ++x)
            if (!near(shot.at(x, y), bg, 12)) return y - r.y;
    }
    return -1;
}

}  // namespace

TEST(ButtonLooks, AtRestEveryStyleAndSizeAndTheSwitches) {
    Scene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    mouseMove(1000, 760);
    Shot shot = pushShot(s, s.control("push00"), 0, 0, "rest");
    for (int style = 0; style < 4; ++style)
        for (int size = 0; size < 4; ++size)
            expectPush(s, shot, "push" + std::to_string(style) + std::to_string(size), style, size, "rest");
    expectPush(s, shot, "disabled", 0, 0, "disabled");
    expectSwitch(s, shot, "check", "CheckBox/off_rest.BMP");
    expectSwitch(s, shot, "checkon", "CheckBox/on_rest.BMP");
    expectSwitch(s, shot, "checkoff", "CheckBox/off_disabled.BMP");
    expectSwitch(s, shot, "radio", "RadioButton/off_rest.BMP");
    // Off, on and mixed tell apart by their glyphs: none, a tick, a dash.
    for (auto [name, path] : {std::pair{"check", "CheckBox/off_rest.BMP"}, std::pair{"checkon", "CheckBox/on_rest.BMP"},
                              std::pair{"checkmixed", "CheckBox/mixed_rest.BMP"}})
        expectSwitchDrawing(s, shot, name, path);
    for (const auto& l : s.cells()) {
        SCOPED_TRACE(l);
        auto w = words(l);
        Rect c{std::stoi(w[3]), std::stoi(w[4]), std::stoi(w[5]), std::stoi(w[6])};
        std::string path = std::string("RadioButton/") + (field(l, "state") == "1" ? "on_" : "off_") + "rest.BMP";
        EXPECT_EQ(shot.at(c.x + 12, c.y + (c.h - 18) / 2 + 9), s.art(path).body);
    }
    // Box lines in (78, 78, 78): the plain box all round, the titled box beside its title.
    const Rgb line{78, 78, 78};
    Rect plain = s.control("plainbox"), box = s.control("box");
    EXPECT_EQ(shot.at(plain.x, plain.cy()), line);
    EXPECT_EQ(shot.at(plain.cx(), plain.y + plain.h - 1), line);
    EXPECT_EQ(shot.at(box.x, box.y + box.h - 20), line);
    EXPECT_EQ(shot.at(box.x + box.w - 1, box.y + box.h - 20), line);
}

TEST(ButtonLooks, HoveredPressedAndDisabled) {
    Scene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    Rect push = s.control("push00"), check = s.control("check");
    const ArtEntry& hover = s.art(pushImage(0, 0, "hover"));
    const ArtEntry& pressed = s.art(pushImage(0, 0, "pressed"));

    mouseMove(push.x + 6, push.cy());
    Shot hovered = pushShot(s, push, 0, 0, "hover");
    expectPush(s, hovered, "push00", 0, 0, "hover");
    EXPECT_NE(s.line("title push00").find("hover=1"), std::string::npos);

    int restTop = titleTop(hovered, push);
    mouseDown();   // held during the shot
    Shot held = pushShot(s, push, 0, 0, "pressed");
    mouseUp();
    expectPush(s, held, "push00", 0, 0, "pressed");
    // The pressed rectangle (38, 82, 128) one point inside the edge, the title one row lower.
    const Rgb pressedLine{38, 82, 128};
    EXPECT_TRUE(blendOf(held.at(push.x + 1, push.cy() + 6), pushColour(pressed, 0, push, 1, push.h / 2 + 6), pressedLine) ||
                blendOf(held.at(push.x + 1, push.cy() + 6), pushColour(pressed, 0, push, 3, push.h / 2 + 6), pressedLine))
        << toString(held.at(push.x + 1, push.cy() + 6));
    EXPECT_TRUE(blendOf(held.at(push.cx() + 20, push.y + 1), pushColour(pressed, 0, push, push.w / 2 + 20, 1), pressedLine))
        << toString(held.at(push.cx() + 20, push.y + 1));
    ASSERT_GE(restTop, 0);
    EXPECT_EQ(titleTop(held, push), restTop + 1);
    (void)hover;

    mouseMove(check.x + 12, check.cy());
    expectSwitch(s, switchShot(s, check, "CheckBox/off_hover.BMP"), "check", "CheckBox/off_hover.BMP");
    mouseDown();
    Shot checkHeld = switchShot(s, check, "CheckBox/off_pressed.BMP");
    mouseUp();
    expectSwitch(s, checkHeld, "check", "CheckBox/off_pressed.BMP");
    // The click switched it on.
    expectSwitch(s, switchShot(s, check, "CheckBox/on_hover.BMP"), "check", "CheckBox/on_hover.BMP");

    ASSERT_TRUE(s.g().command("enable check 0"));
    ASSERT_TRUE(s.g().command("enable push00 0"));
    switchShot(s, check, "CheckBox/on_disabled.BMP");
    Shot disabled = pushShot(s, push, 0, 0, "disabled");
    expectSwitch(s, disabled, "check", "CheckBox/on_disabled.BMP");
    expectPush(s, disabled, "push00", 0, 0, "disabled");
}

TEST(ButtonLooks, FocusRectangle) {
    Scene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    mouseMove(1000, 760);
    Rect push = s.control("push01");
    const ArtEntry& rest = s.art(pushImage(0, 1, "rest"));
    const Rgb focus{0, 120, 216};
    Shot before = Shot::take();
    ASSERT_TRUE(s.g().command("focus push01"));
    // The 0.5-wide line 4 points in from the left, between the rows 5 points in.
    int y = push.cy(), x = push.x + 4;
    Rgb body = pushColour(rest, 1, push, 4, push.h / 2);
    Shot after;
    bool found = false;
    waitUntil([&] {
        after = Shot::take();
        found = false;
        for (int dx = -1; dx <= 0; ++dx) found = found || blendOf(after.at(x + dx, y), body, focus);
        return found;
    });
    EXPECT_TRUE(found) << toString(after.at(x - 1, y)) << " " << toString(after.at(x, y));
    EXPECT_FALSE(blendOf(before.at(x - 1, y), body, focus) || blendOf(before.at(x, y), body, focus));
}

TEST(ButtonTracking, HoverFollowsFrameAndWindowChanges) {
    Scene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    auto hovered = [&](const std::string& name) { return s.line("title " + name + " ").find("hover=1") != std::string::npos; };
    Rect old = s.control("push20");
    ASSERT_TRUE(s.g().command("frame push20 20 470 110 26"));
    Rect moved = s.control("push20");
    ASSERT_NE(moved.y, old.y);
    mouseMove(old.x + 10, old.cy());
    mouseMove(moved.x + 10, moved.cy());
    EXPECT_TRUE(waitUntil([&] { return hovered("push20"); }));
    // Back at the old place: no hover there.
    mouseMove(old.x + 10, old.cy());
    EXPECT_TRUE(waitUntil([&] { return !hovered("push20"); }));
    mouseMove(moved.x + 10, moved.cy());
    EXPECT_TRUE(waitUntil([&] { return hovered("push20"); }));
    expectPush(s, pushShot(s, moved, 2, 0, "hover"), "push20", 2, 0, "hover");
    mouseMove(1000, 760);
    EXPECT_TRUE(waitUntil([&] { return !hovered("push20"); }));

    ASSERT_TRUE(s.g().command("towindow push30"));
    Rect there = s.control("push30");
    EXPECT_NE(s.line("control push30 ").find("second"), std::string::npos);
    mouseMove(there.x + 10, there.cy());
    EXPECT_TRUE(waitUntil([&] { return hovered("push30"); }));
    mouseMove(1000, 760);
    EXPECT_TRUE(waitUntil([&] { return !hovered("push30"); }));
}

// A quick click (press and release back to back) on a push button, a check box, a radio button,
// a radio matrix or a title-bar button ends the tracking loop: the scene answers again at once.
TEST(ButtonTracking, AQuickClickEndsTheTracking) {
    for (const char* name : {"push00", "check", "radio", "matrix", "sys"}) {
        SCOPED_TRACE(name);
        Scene s;
        ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
        Rect r = s.control(name);
        ASSERT_GT(r.w, 0);
        quickClick(r.cx(), r.cy());
        EXPECT_FALSE(s.line("control " + std::string(name) + " ").empty()) << "no answer: still tracking the click";
    }
}

TEST(ButtonTracking, MatrixChangedUnderThePointerKeepsTracking) {
    Scene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    Rect c1 = s.cell(1);
    mouseMove(c1.x + 40, c1.cy());
    EXPECT_TRUE(waitUntil([&] { return s.cellHovered(1); }));
    // Each change frees or moves cells while the pointer rests on one.
    for (const char* change : {"matrix removerow", "matrix addrow", "matrix renew 4 1", "matrix frame 200 120",
                               "matrix removerow", "matrix renew 2 1"}) {
        SCOPED_TRACE(change);
        ASSERT_TRUE(s.g().command(change)) << s.g().stderrText();
        mouseMove(1000, 760);
        std::vector<std::string> cells;
        waitUntil([&] {
            cells = s.cells();
            for (const auto& l : cells)
                if (field(l, "hover") != "0") return false;
            return true;
        });
        ASSERT_FALSE(cells.empty());
        for (const auto& l : cells) {
            EXPECT_EQ(field(l, "hover"), "0") << l;
            EXPECT_NE(l.find("class=GkButtonCell"), std::string::npos);
        }
        Rect last = s.cell(int(cells.size()) - 1);
        mouseMove(last.x + 40, last.cy());
        EXPECT_TRUE(waitUntil([&] { return s.cellHovered(int(cells.size()) - 1); }));
    }
    EXPECT_EQ(s.g().waitExit(0.1), -1);   // still running
}

TEST(ButtonTitles, JapaneseMovesLowerCaseTitlesOnly) {
    struct Title { double x, y; };
    auto titles = [](const std::vector<std::string>& args) {
        Scene s(args);
        EXPECT_TRUE(s.g().ready()) << s.g().stderrText();
        std::map<std::string, Title> out;
        for (const auto& l : s.g().state("title ")) {
            auto w = words(l);
            out[w[1]] = Title{std::stod(w[2]), std::stod(w[3])};
        }
        out["language:" + words(s.line("language "))[1]] = Title{};
        return out;
    };
    auto en = titles({"-NSLanguages", "(English)"});
    auto ja = titles({"-NSLanguages", "(Japanese)"});
    ASSERT_TRUE(en.count("language:en") && ja.count("language:ja"));
    EXPECT_EQ(ja["lower"].y, en["lower"].y + 4);
    EXPECT_EQ(ja["upper"].y, en["upper"].y);
    EXPECT_EQ(ja["lower"].x, en["lower"].x);
}

TEST(ButtonLooks, BoxRedrawnInPartKeepsItsLines) {
    Scene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    mouseMove(1000, 760);
    ASSERT_TRUE(s.g().command("redrawbox"));
    Rect box = s.control("box");
    const Rgb line{78, 78, 78};
    // The part redraw has been drawn once a later command is answered; the lines then stay.
    ASSERT_TRUE(s.g().command("state"));
    Shot shot;
    auto whole = [&] {
        shot = Shot::take();
        for (int x = box.x + 55; x < box.x + 105; x += 10)
            if (!(shot.at(x, box.y + box.h - 1) == line)) return false;
        return true;
    };
    waitUntil(whole, 2);
    for (int x = box.x + 55; x < box.x + 105; x += 10) EXPECT_EQ(shot.at(x, box.y + box.h - 1), line) << x;
}

TEST(ButtonToolTips, HoveredButtonShowsItsKitTipAndAClickHidesIt) {
    Scene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    Rect push = s.control("push12");
    mouseMove(push.x + 10, push.cy());
    std::string tip;
    auto start = Clock::now();
    while (secondsSince(start) < 4) {
        tip = s.line("tooltip ");
        if (field(tip, "string") == "push") break;   // "push 1 2": the state shows its first word
        waitSeconds(0.05);
    }
    double shownAfter = secondsSince(start);
    EXPECT_NE(tip.find("string=push 1 2"), std::string::npos) << tip;
    EXPECT_GE(shownAfter, 1.7);
    click(push.x + 10, push.cy());   // a click on a kit button hides the tip at once
    EXPECT_TRUE(waitUntil([&] { return field(s.line("tooltip "), "string") == "-"; }, 1.0)) << s.line("tooltip ");
}

namespace {

// The contrast a button's title reaches against the face beside it, both as drawn.
double titleContrast(const Shot& shot, const Rect& r, Rgb* face = nullptr) {
    const Rgb bg = shot.at(r.x + r.w / 5, r.cy());
    if (face) *face = bg;
    return textContrast(shot, r.cx() - 14, r.cy() - 7, 28, 14, bg);
}

// A switch's label, right of its 18-point box, against the panel under it.
double labelContrast(const Shot& shot, const Rect& r) {
    const Rgb bg = shot.at(r.x + 24, r.y + 1);
    return textContrast(shot, r.x + 24, r.y + 2, r.w - 26, r.h - 4, bg);
}

}  // namespace

// Every title and label of the scene, in every state a person reads it in, against what is
// drawn behind it: at least 4.5:1, disabled at least 3:1.
TEST(ButtonLooks, EveryTitleReadsInEveryState) {
    Scene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    mouseMove(1000, 760);
    Shot rest = pushShot(s, s.control("push00"), 0, 0, "rest");
    auto expectRatio = [](const std::string& what, double ratio, double least) {
        std::cout << "contrast " << what << " " << ratio << "\n";
        EXPECT_GE(ratio, least) << what;
    };
    for (int style = 0; style < 4; ++style)
        for (int size = 0; size < 4; ++size) {
            std::string name = "push" + std::to_string(style) + std::to_string(size);
            expectRatio(name + " rest", titleContrast(rest, s.control(name)), 4.5);
        }
    for (const char* name : {"upper", "lower"})
        if (!s.g().state(std::string("control ") + name + " ").empty())
            expectRatio(std::string(name) + " rest", titleContrast(rest, s.control(name)), 4.5);
    expectRatio("disabled button", titleContrast(rest, s.control("disabled")), 3.0);
    expectRatio("check label", labelContrast(rest, s.control("check")), 4.5);
    expectRatio("checkon label", labelContrast(rest, s.control("checkon")), 4.5);
    expectRatio("checkoff (disabled) label", labelContrast(rest, s.control("checkoff")), 3.0);
    expectRatio("radio label", labelContrast(rest, s.control("radio")), 4.5);

    Rect push = s.control("push00");
    mouseMove(push.x + 6, push.cy());
    expectRatio("push00 hover", titleContrast(pushShot(s, push, 0, 0, "hover"), push), 4.5);
    mouseDown();
    Shot held = pushShot(s, push, 0, 0, "pressed");
    mouseUp();
    expectRatio("push00 pressed", titleContrast(held, push), 4.5);
    Rect blue = s.control("push20");
    mouseMove(blue.x + 6, blue.cy());
    expectRatio("push20 hover", titleContrast(pushShot(s, blue, 2, 0, "hover"), blue), 4.5);
    mouseDown();
    held = pushShot(s, blue, 2, 0, "pressed");
    mouseUp();
    expectRatio("push20 pressed", titleContrast(held, blue), 4.5);
}
