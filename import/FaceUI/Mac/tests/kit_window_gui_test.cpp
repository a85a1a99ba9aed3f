// The kit's windows, tab views and docking as a person sees them: gkgallery's "window", "tabs"
// and "dock" scenes driven with xdotool, checked in state lines and in screenshots sampled
// against the artwork manifest and the kit's greys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <utility>
#include <vector>

#include "GkTestSupport.h"

using namespace gktest;

namespace {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    int cx() const { return x + w / 2; }
    int cy() const { return y + h / 2; }
};


void xdotool(const std::string& args) {
    ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
}

// A press at from, moves in steps to to, a release.
void drag(int x0, int y0, int x1, int y1) {
    mouseMove(x0, y0);
    mouseDown();
    waitSeconds(0.15);   // the pointer's pace, as a hand moves it
    for (int i = 1; i <= 4; ++i) {
        mouseMove(x0 + (x1 - x0) * i / 4, y0 + (y1 - y0) * i / 4);
        waitSeconds(0.08);
    }
    mouseUp();
}

Rect rectAfter(const std::string& line, const std::string& key) {
    size_t at = line.find(key + "=");
    if (at == std::string::npos) return {};
    auto w = words(line.substr(at + key.size() + 1));
    if (w.size() < 4) return {};
    return Rect{std::stoi(w[0]), std::stoi(w[1]), std::stoi(w[2]), std::stoi(w[3])};
}

class Scene {
public:
    explicit Scene(const std::string& name) : g_(name), manifest_(readManifest(resourcesDir())) {}
    Gallery& g() { return g_; }
    Rgb art(const std::string& p) const { return manifest_.at("Images/" + p).body; }
    // The image's colour at (x, y) as the kit shows it.
    Rgb art(const std::string& p, int x, int y) const { return manifest_.at("Images/" + p).at(x, y); }
    std::string line(const std::string& prefix) {
        auto l = g_.state(prefix);
        return l.empty() ? "" : l[0];
    }
    std::string window(const std::string& name) { return line("window " + name + " "); }
    Rect frame(const std::string& name) { return rectAfter(window(name), "frame"); }
    int value(const std::string& prefix, const std::string& key) {
        std::string l = line(prefix);
        return l.empty() ? -999 : std::stoi(field(l, key));
    }
    int win(const std::string& name, const std::string& key) { return value("window " + name + " ", key); }
    Rect view(const std::string& name) {
        auto w = words(line("view " + name + " "));
        return w.size() < 6 ? Rect{} : Rect{std::stoi(w[2]), std::stoi(w[3]), std::stoi(w[4]), std::stoi(w[5])};
    }
    Rect button(const std::string& name, int i) {
        return rectAfter(line("button " + name + " " + std::to_string(i) + " "), "frame");
    }
private:
    Gallery g_;
    std::map<std::string, ArtEntry> manifest_;
};

// Clicks a label of another tab view and waits for its selection: the events sent before it have
// been handled by then.
void settleTabs(Scene& s, const std::string& other, int index) {
    Rect l = rectAfter(s.line("label " + other + " " + std::to_string(index) + " "), "frame");
    click(l.cx(), l.cy());
    EXPECT_TRUE(waitUntil([&] { return s.value("tabs " + other + " ", "selected") == index; })) << other;
}

bool sameRect(const Rect& a, int x, int y, int w, int h) { return a.x == x && a.y == y && a.w == w && a.h == h; }
std::string str(const Rect& r) {
    return std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.w) + " " + std::to_string(r.h);
}

const Rgb kWhite{255, 255, 255}, kTitleGrey{160, 160, 160};

}  // namespace

TEST(WindowLooks, GeometryButtonStripAndTitles) {
    Scene s("window");
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    mouseMove(1000, 760);
    EXPECT_TRUE(sameRect(s.frame("main"), 20, 20, 400, 326)) << str(s.frame("main"));
    EXPECT_TRUE(sameRect(rectAfter(s.window("main"), "content"), 20, 47, 400, 299));
    waitForColour(460 + 13, 20 + 13, s.art("Titlebar/Inactive/center.bmp"));
    Shot shot = Shot::take();
    // Titled alone: no buttons, the title bar's middle where they would be.
    EXPECT_TRUE(s.line("button titled ").empty());
    EXPECT_EQ(shot.at(460 + 13, 20 + 13), s.art("Titlebar/Inactive/center.bmp"));
    // Closable: close enabled, the others disabled; all three buttons: every one at rest.
    const char* types[] = {"close", "small", "fit"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Rect c = s.button("closable", i), m = s.button("main", i);
        EXPECT_EQ(shot.at(c.cx(), c.cy()), s.art(std::string("SystemButton/") + types[i] + (i == 0 ? "/rest.png" : "/disabled.png")));
        EXPECT_EQ(shot.at(m.cx(), m.cy()), s.art(std::string("SystemButton/") + types[i] + "/rest.png"));
        EXPECT_EQ(s.value("button closable " + std::to_string(i) + " ", "enabled"), i == 0 ? 1 : 0);
    }
    // The title: white in the key window, grey in the others.
    Rect t = rectAfter(s.window("main"), "title");
    EXPECT_TRUE(shot.contains(t.x, t.y, t.w, t.h, kWhite, 40));
    Rect tc = rectAfter(s.window("closable"), "title");
    EXPECT_FALSE(shot.contains(tc.x, tc.y, tc.w, tc.h, kWhite, 40));
    EXPECT_TRUE(shot.contains(tc.x, tc.y, tc.w, tc.h, kTitleGrey, 30));
    ASSERT_TRUE(s.g().command("key closable"));
    EXPECT_TRUE(waitUntil([&] {
        shot = Shot::take();
        return shot.contains(tc.x, tc.y, tc.w, tc.h, kWhite, 40) && !shot.contains(t.x, t.y, t.w, t.h, kWhite, 40);
    }));
    // A two-line title on one line; a long one cut to the room left (w - 68) from 68 in.
    Rect two = rectAfter(s.window("twoline"), "title"), one = rectAfter(s.window("closable"), "title");
    EXPECT_EQ(two.h, one.h);
    Rect longT = rectAfter(s.window("long"), "title");
    EXPECT_EQ(longT.x, 460 + 68);
    EXPECT_EQ(longT.w, 260 - 68);
    EXPECT_TRUE(shot.contains(longT.x + longT.w - 20, longT.y, 20, longT.h, kTitleGrey, 30));
    // The icon left of the title.
    Rect ti = rectAfter(s.window("icon"), "title");
    EXPECT_EQ(shot.at(ti.x - 4 - 8, ti.cy()), (Rgb{0, 255, 0}));
}

TEST(WindowLooks, ButtonHoverAndPressedImages) {
    Scene s("window");
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    ASSERT_TRUE(s.g().command("refuse main on"));   // a close that is refused keeps the window
    Rect close = s.button("main", 0), zoom = s.button("main", 2);
    mouseMove(close.cx(), close.cy());
    EXPECT_EQ(waitForColour(close.cx(), close.cy(), s.art("SystemButton/close/hover.png")),
              s.art("SystemButton/close/hover.png"));
    EXPECT_EQ(waitForColour(zoom.cx(), zoom.cy(), s.art("SystemButton/fit/hover.png")), s.art("SystemButton/fit/hover.png"));
    mouseDown();
    EXPECT_EQ(waitForColour(close.cx(), close.cy(), s.art("SystemButton/close/pressed.png")),
              s.art("SystemButton/close/pressed.png"));
    mouseUp();
    mouseMove(1000, 760);
    EXPECT_EQ(waitForColour(close.cx(), close.cy(), s.art("SystemButton/close/rest.png")),
              s.art("SystemButton/close/rest.png"));
    EXPECT_EQ(s.win("main", "visible"), 1);   // the release went through: the refused close kept it
}

TEST(WindowLooks, PanesAndPanelAtTheirGreys) {
    Scene s("window");
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    mouseMove(1000, 760);
    Shot shot;
    Rect pane = s.view("pane"), panel = s.view("panel"), outer = s.view("outer"), plain = s.view("view");
    waitForColour(outer.cx(), outer.cy(), Rgb{0, 0, 0});   // the last window drawn
    shot = Shot::take();
    // Pane: 0.15 inside, 0.24 along the top and left, 0.08 along the bottom and right.
    EXPECT_TRUE(near(shot.at(pane.cx(), pane.cy()), Rgb{38, 38, 38}, 1));
    EXPECT_TRUE(near(shot.at(pane.x, pane.cy()), Rgb{61, 61, 61}, 1));
    EXPECT_TRUE(near(shot.at(pane.cx(), pane.y), Rgb{61, 61, 61}, 1));
    EXPECT_TRUE(near(shot.at(pane.x + pane.w - 1, pane.cy()), Rgb{20, 20, 20}, 1));
    EXPECT_TRUE(near(shot.at(pane.cx(), pane.y + pane.h - 1), Rgb{20, 20, 20}, 1));
    // Panel: black around, a light top-left and dark bottom-right edge 3 in, the centre grey.
    EXPECT_EQ(shot.at(panel.x + 1, panel.cy()), (Rgb{0, 0, 0}));
    EXPECT_EQ(shot.at(panel.x + 3, panel.cy()), (Rgb{62, 62, 62}));
    EXPECT_EQ(shot.at(panel.cx(), panel.y + 3), (Rgb{62, 62, 62}));
    EXPECT_EQ(shot.at(panel.x + panel.w - 4, panel.cy()), (Rgb{21, 21, 21}));
    EXPECT_EQ(shot.at(panel.cx(), panel.cy()), (Rgb{38, 38, 38}));
    // The list background view and the dialog body with its 4-point border in grey 0.306.
    EXPECT_EQ(shot.at(plain.cx(), plain.cy()), (Rgb{59, 59, 59}));
    EXPECT_TRUE(near(shot.at(outer.x + 2, outer.cy()), Rgb{78, 78, 78}, 1));
    EXPECT_TRUE(near(shot.at(outer.x + outer.w - 3, outer.cy()), Rgb{78, 78, 78}, 1));
    EXPECT_EQ(shot.at(outer.cx(), outer.cy()), (Rgb{0, 0, 0}));
}

TEST(WindowBehaviour, TitleDragMovesAndStopsAtTheTop) {
    Scene s("window");
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    drag(300, 30, 330, 70);
    EXPECT_TRUE(waitUntil([&] { return sameRect(s.frame("main"), 50, 60, 400, 326); })) << str(s.frame("main"));
    // Upward far past the top: the window's top stops at the visible frame's top.
    drag(300, 70, 300, 5);
    EXPECT_TRUE(waitUntil([&] { return sameRect(s.frame("main"), 50, 0, 400, 326); })) << str(s.frame("main"));
}

TEST(WindowBehaviour, GripKeepsMinimumAndMaximumWithTheTopFixed) {
    Scene s("window");
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    ASSERT_TRUE(s.g().command("limits main 300 200 600 500"));
    // The grip: 14 square, 4 in from the bottom-right corner.
    int gx = 20 + 400 - 11, gy = 20 + 326 - 11;
    drag(gx, gy, gx - 300, gy - 300);
    EXPECT_TRUE(waitUntil([&] { return sameRect(s.frame("main"), 20, 20, 300, 200); })) << str(s.frame("main"));
    gx = 20 + 300 - 11;
    gy = 20 + 200 - 11;
    drag(gx, gy, gx + 500, gy + 500);
    EXPECT_TRUE(waitUntil([&] { return sameRect(s.frame("main"), 20, 20, 600, 500); })) << str(s.frame("main"));
    EXPECT_TRUE(sameRect(rectAfter(s.window("main"), "content"), 20, 47, 600, 473));
}

// After a resize the grip shows once, at the new corner, beside the status line that runs along
// the window's bottom (its spinner never under the grip); no copy stays at the old corner. The
// grip is found as the drawn image shows it, its ridges toward the corner it drags.
TEST(WindowBehaviour, OneGripAtTheCornerAfterAResize) {
    Scene s("window");
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    const ArtEntry grip = readManifest(resourcesDir()).at("resize.png");
    ASSERT_EQ(grip.w, 14);
    ASSERT_EQ(grip.h, 14);
    // The drawing itself: its lightest pixels lie in the bottom-right half.
    int lightest = 0;
    for (int y = 0; y < grip.h; ++y)
        for (int x = 0; x < grip.w; ++x) lightest = std::max(lightest, grip.at(x, y).g);
    ASSERT_GT(lightest, grip.at(0, 0).g + 40) << "no ridges drawn";
    for (int y = 0; y < grip.h; ++y)
        for (int x = 0; x < grip.w; ++x)
            if (grip.at(x, y).g == lightest) {
                EXPECT_GE(x + y, grip.w - 1) << "ridge at " << x << "," << y;
            }
    auto gripAt = [&](const Shot& shot, int x0, int y0) {
        for (int y = 0; y < grip.h; ++y)
            for (int x = 0; x < grip.w; ++x)
                if (!near(shot.at(x0 + x, y0 + y), grip.at(x, y))) return false;
        return true;
    };
    // The top-left corners of every copy of the grip inside f.
    auto grips = [&](const Shot& shot, const Rect& f) {
        std::vector<std::pair<int, int>> found;
        for (int y = f.y; y + grip.h <= f.y + f.h; ++y)
            for (int x = f.x; x + grip.w <= f.x + f.w; ++x)
                if (gripAt(shot, x, y)) found.emplace_back(x, y);
        return found;
    };
    auto list = [](const std::vector<std::pair<int, int>>& v) {
        std::string out;
        for (auto [x, y] : v) out += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
        return out.empty() ? std::string(" none") : out;
    };
    for (auto [dx, dy] : {std::pair{80, 60}, std::pair{-120, -90}}) {
        SCOPED_TRACE(std::to_string(dx) + " " + std::to_string(dy));
        Rect f = s.frame("main");
        int gx = f.x + f.w - 11, gy = f.y + f.h - 11;
        drag(gx, gy, gx + dx, gy + dy);
        mouseMove(1000, 760);
        ASSERT_TRUE(waitUntil([&] { return s.frame("main").w == f.w + dx; })) << str(s.frame("main"));
        Rect g = s.frame("main");
        // The grip: 14 square, 4 in from the bottom-right corner, and nowhere else in the window.
        const std::vector<std::pair<int, int>> one{{g.x + g.w - 18, g.y + g.h - 18}};
        std::vector<std::pair<int, int>> seen;
        EXPECT_TRUE(waitUntil([&] { return (seen = grips(Shot::take(), g)) == one; }))
            << "grips at" << list(seen) << " in " << str(g) << ", wanted" << list(one);
        const Rect spin = s.view("spinner");
        ASSERT_GT(spin.w, 0);
        EXPECT_TRUE(spin.x + spin.w <= g.x + g.w - 18 || spin.y + spin.h <= g.y + g.h - 18)
            << "spinner " << str(spin) << " under the grip of " << str(g);
    }
}

TEST(WindowBehaviour, ZoomRestoresUnlessRefused) {
    Scene s("window");
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    Rect zoom = s.button("main", 2);
    click(zoom.cx(), zoom.cy());
    EXPECT_TRUE(waitUntil([&] { return sameRect(s.frame("main"), 0, 0, 1024, 768); })) << str(s.frame("main"));
    EXPECT_TRUE(sameRect(rectAfter(s.window("main"), "content"), 0, 27, 1024, 741));
    click(zoom.cx() - 20, zoom.cy() - 20);   // the zoomed window's zoom button
    EXPECT_TRUE(waitUntil([&] { return sameRect(s.frame("main"), 20, 20, 400, 326); })) << str(s.frame("main"));
    ASSERT_TRUE(s.g().command("refuse main on"));
    ASSERT_TRUE(s.g().command("zoom main"));
    ASSERT_TRUE(s.g().command("zoom main"));
    EXPECT_TRUE(sameRect(s.frame("main"), 0, 0, 1024, 768)) << str(s.frame("main"));
}

TEST(WindowBehaviour, DoubleClickOnTheTitleAndTheMinimiseButtonMiniaturize) {
    Scene s("window");
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    mouseMove(300, 30);
    xdotool("click --repeat 2 --delay 80 1");
    EXPECT_TRUE(waitUntil([&] { return s.win("main", "mini") == 1; }));
    // A disabled minimise button does nothing: by the time the click after it has minimised
    // "icon", it has been handled.
    Rect off = s.button("closable", 1), min = s.button("icon", 1);
    click(off.cx(), off.cy());
    click(min.cx(), min.cy());
    EXPECT_TRUE(waitUntil([&] { return s.win("icon", "mini") == 1; }));
    EXPECT_EQ(s.win("closable", "mini"), 0);
}

TEST(WindowBehaviour, RightClickOnABackgroundWindowMakesItKeyAndFront) {
    Scene s("window");
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    // "closable" half under the key window "main": its title bar hidden at x 380.
    ASSERT_TRUE(s.g().command("move closable 300 100"));
    mouseMove(1000, 760);
    const Rgb bar = s.art("Titlebar/Inactive/center.bmp");
    // Drawn: the part of its bar left of "main" shows.
    waitForColour(470, 113, bar);
    EXPECT_FALSE(Shot::take().at(380, 113) == bar);
    EXPECT_EQ(s.win("closable", "key"), 0);
    mouseMove(520, 160);
    xdotool("click 3");
    EXPECT_TRUE(waitUntil([&] { return s.win("closable", "key") == 1; }));
    EXPECT_EQ(s.win("main", "key"), 0);
    EXPECT_EQ(waitForColour(380, 113, bar), bar);
    EXPECT_EQ(s.win("closable", "level"), s.win("main", "level"));
}

TEST(WindowBehaviour, CloseItemDisabledWhileAnotherWindowRunsModal) {
    Scene s("window");
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    auto valid = [&](const std::string& w) {
        auto l = s.g().command("validate " + w);
        return l && !l->empty() ? std::stoi(field(l->at(0), "valid")) : -1;
    };
    EXPECT_EQ(valid("main"), 1);
    ASSERT_TRUE(s.g().command("modal titled start"));
    EXPECT_EQ(s.line("modal"), "modal 1");
    EXPECT_EQ(valid("main"), 0);
    ASSERT_TRUE(s.g().command("modal titled stop"));
    EXPECT_EQ(valid("main"), 1);
}

TEST(TabView, ClickSelectsAndPressReleasedElsewhereSelectsNothing) {
    Scene s("tabs");
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    auto label = [&](const std::string& t, int i) {
        return rectAfter(s.line("label " + t + " " + std::to_string(i) + " "), "frame");
    };
    Rect l1 = label("equal", 1), l0 = label("equal", 0), l2 = label("equal", 2);
    EXPECT_EQ(l0.w, l1.w);
    EXPECT_EQ(l1.x, l0.x + l0.w + 2);
    click(l1.cx(), l1.cy());
    EXPECT_TRUE(waitUntil([&] { return s.value("tabs equal ", "selected") == 1; }));
    EXPECT_EQ(s.value("label equal 1 ", "hidden"), 0);
    EXPECT_EQ(s.value("label equal 0 ", "hidden"), 1);
    // The selected label is drawn from "SelNM", the others from "UnSelNM".
    EXPECT_TRUE(waitUntil([&] {
        Shot shot = Shot::take();
        return shot.contains(l1.x + 4, l1.y + l1.h - 3, 6, 1, s.art("Tab/tag/SelNM.bmp", 8, l1.h - 3), 0) &&
               shot.contains(l0.x + 4, l0.y + l0.h - 5, 6, 1, s.art("Tab/tag/UnSelNM.bmp", 8, l0.h - 5), 0);
    }));

    drag(l0.cx(), l0.cy(), l2.x + 20, l2.cy());
    settleTabs(s, "refusing", 1);
    EXPECT_EQ(s.value("tabs equal ", "selected"), 1);
}

TEST(TabView, CloseButtonRemovesItsOwnTab) {
    Scene s("tabs");
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    Rect close = rectAfter(s.line("label closable 1 "), "close");
    ASSERT_GT(close.w, 0);
    mouseMove(1000, 760);
    EXPECT_EQ(waitForColour(close.cx(), close.cy(), s.art("Tab/close/rest.bmp")), s.art("Tab/close/rest.bmp"));
    click(close.cx(), close.cy());
    EXPECT_TRUE(waitUntil([&] { return s.value("tabs closable ", "count") == 3; }));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(field(s.line("label closable " + std::to_string(i) + " "), "caption"),
                  std::vector<std::string>({"Drive", "Log", "Settings"})[i]);
    EXPECT_EQ(s.value("tabs closable ", "selected"), 0);
}

TEST(TabView, RefusingDelegateKeepsTheOldTabAndView) {
    Scene s("tabs");
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    Rect l2 = rectAfter(s.line("label refusing 2 "), "frame");
    click(l2.cx(), l2.cy());
    settleTabs(s, "equal", 1);
    EXPECT_EQ(s.value("tabs refusing ", "selected"), 0);
    EXPECT_EQ(s.value("label refusing 0 ", "hidden"), 0);
    EXPECT_EQ(s.value("label refusing 2 ", "hidden"), 1);
    auto r = s.g().command("remove refusing 2");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->at(0), "result=0");
    EXPECT_EQ(s.value("tabs refusing ", "count"), 3);
}

TEST(TabView, OverflowScrollButtonsMoveWithinTheRow) {
    Scene s("tabs");
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    EXPECT_EQ(s.value("tabs overflow ", "buttons"), 1);
    Rect left = rectAfter(s.line("tabs overflow "), "left"), right = rectAfter(s.line("tabs overflow "), "right");
    click(left.cx(), left.cy());   // already at 0: stays there, so one step right makes 1
    click(right.cx(), right.cy());
    EXPECT_TRUE(waitUntil([&] { return s.value("tabs overflow ", "scroll") == 1; })) << s.line("tabs overflow ");
    EXPECT_EQ(s.line("label overflow 0 ").find("frame=0 0 0 0") != std::string::npos, true);
    for (int i = 0; i < 10; ++i) click(right.cx(), right.cy());
    settleTabs(s, "equal", 1);
    EXPECT_EQ(s.value("tabs overflow ", "scroll"), 7);   // count - 1
    for (int i = 0; i < 10; ++i) click(left.cx(), left.cy());
    settleTabs(s, "equal", 2);
    EXPECT_EQ(s.value("tabs overflow ", "scroll"), 0);
    // A label under the buttons is not hit there: the button takes the click.
    click(right.cx(), right.cy() + 6);
    EXPECT_TRUE(waitUntil([&] { return s.value("tabs overflow ", "scroll") == 1; }));
    EXPECT_EQ(s.value("tabs overflow ", "selected"), 0);
}

// Every label shown lies inside its tab view and left of the scroll buttons; its caption inside
// it, clear of its close button, whole or cut with an ellipsis; every tab shows at some scroll.
TEST(TabView, LabelsStayInTheRowAndCaptionsClearOfTheirButtons) {
    Scene s("tabs");
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    auto inside = [](const Rect& in, const Rect& out) {
        return in.x >= out.x && in.y >= out.y && in.x + in.w <= out.x + out.w && in.y + in.h <= out.y + out.h;
    };
    auto meets = [](const Rect& a, const Rect& b) {
        return a.w > 0 && b.w > 0 && a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
    };
    const std::string ellipsis = "\xe2\x80\xa6";
    for (const std::string t : {"equal", "overflow", "closable", "refusing"}) {
        SCOPED_TRACE(t);
        std::string head = s.line("tabs " + t + " ");
        int count = std::stoi(field(head, "count"));
        bool buttons = field(head, "buttons") == "1";
        Rect view = rectAfter(head, "frame"), left = rectAfter(head, "left"), right = rectAfter(head, "right");
        std::vector<bool> seen(count, false);
        for (int scroll = 0; scroll < count; ++scroll) {
            SCOPED_TRACE(scroll);
            for (int i = 0; i < count; ++i) {
                std::string l = s.line("label " + t + " " + std::to_string(i) + " ");
                Rect f = rectAfter(l, "frame"), text = rectAfter(l, "text");
                Rect close = field(l, "close") == "-" ? Rect{} : rectAfter(l, "close");
                if (f.w == 0) continue;
                seen[i] = true;
                EXPECT_TRUE(inside(f, view)) << i << ": " << l;
                if (buttons) {
                    EXPECT_LE(f.x + f.w, left.x) << i << ": " << l;
                }
                ASSERT_GT(text.w, 0) << l;
                EXPECT_TRUE(inside(text, f)) << i << ": " << l;
                EXPECT_FALSE(meets(text, close)) << i << ": " << l;
                std::string caption = field(l, "caption"), shown = field(l, "shown");
                if (shown != caption) {
                    ASSERT_GE(shown.size(), ellipsis.size()) << l;
                    EXPECT_EQ(shown.substr(shown.size() - ellipsis.size()), ellipsis) << l;
                    EXPECT_EQ(caption.compare(0, shown.size() - ellipsis.size(), shown, 0, shown.size() - ellipsis.size()), 0) << l;
                }
            }
            if (!buttons) break;
            click(right.cx(), right.cy());
            EXPECT_TRUE(waitUntil([&] { return s.value("tabs " + t + " ", "scroll") == std::min(scroll + 1, count - 1); }))
                << s.line("tabs " + t + " ");
        }
        for (int i = 0; i < count; ++i) EXPECT_TRUE(seen[i]) << "tab " << i << " never shown";
    }
}

TEST(Docking, DraggedNearAnotherLandsFlushUnlessShiftOrNoManager) {
    {
        Scene s("dock");
        ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
        drag(250, 110, 250 + 294, 110);   // a's right edge 6 from b's left
        EXPECT_TRUE(waitUntil([&] { return sameRect(s.frame("a"), 400, 100, 300, 226); })) << str(s.frame("a"));
    }
    {
        Scene s("dock");
        ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
        mouseMove(250, 110);
        xdotool("keydown shift");
        waitSeconds(0.1);   // the pointer's and the keys' pace, as a hand gives them
        mouseDown();
        waitSeconds(0.15);
        xdotool("keyup shift");
        for (int i = 1; i <= 4; ++i) {
            mouseMove(250 + 294 * i / 4, 110);
            waitSeconds(0.08);
        }
        mouseUp();
        EXPECT_TRUE(waitUntil([&] { return sameRect(s.frame("a"), 394, 100, 300, 226); })) << str(s.frame("a"));
    }
    {
        Scene s("dock");
        ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
        ASSERT_TRUE(s.g().command("manager off"));
        drag(250, 110, 250 + 294, 110);
        // Without a manager the window stays: no move within a second.
        EXPECT_FALSE(waitUntil([&] { return !sameRect(s.frame("a"), 100, 100, 300, 226); }, 1.0)) << str(s.frame("a"));
    }
}

TEST(Docking, ResizeDragsATouchingNeighbourAndLeavesOneThatUnregisters) {
    {
        Scene s("dock");
        ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
        int gx = 100 + 300 - 11, gy = 100 + 226 - 11;
        drag(gx, gy, gx + 30, gy);
        EXPECT_TRUE(waitUntil([&] { return sameRect(s.frame("c"), 430, 250, 220, 226); })) << str(s.frame("c"));
        EXPECT_TRUE(sameRect(s.frame("a"), 100, 100, 330, 226)) << str(s.frame("a"));
        EXPECT_EQ(s.value("manager ", "glued"), 0);
    }
    {
        Scene s("dock");
        ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
        int gx = 100 + 300 - 11, gy = 100 + 226 - 11;
        mouseMove(gx, gy);
        mouseDown();
        waitSeconds(0.15);   // the pointer's pace
        mouseMove(gx + 10, gy);
        EXPECT_TRUE(waitUntil([&] { return s.value("manager ", "glued") == 1; }));
        ASSERT_TRUE(s.g().command("close c"));
        EXPECT_EQ(s.value("manager ", "glued"), 0);
        mouseMove(gx + 30, gy);
        waitSeconds(0.2);
        mouseUp();
        EXPECT_TRUE(waitUntil([&] { return sameRect(s.frame("a"), 100, 100, 330, 226); })) << str(s.frame("a"));
        EXPECT_TRUE(sameRect(s.frame("c"), 410, 250, 240, 226)) << str(s.frame("c"));
        EXPECT_EQ(s.value("manager ", "registered"), 2);
    }
}

// Window titles and tab labels against what is drawn behind them: at least 4.5:1 in the key
// window and the others, on selected and unselected tabs.
TEST(WindowLooks, TitlesAndTabLabelsRead) {
    auto expectRatio = [](const std::string& what, double ratio) {
        std::cout << "contrast " << what << " " << ratio << "\n";
        EXPECT_GE(ratio, 4.5) << what;
    };
    {
        Scene s("window");
        ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
        mouseMove(1000, 760);
        waitSeconds(0.3);  // the pointer's leave drawn
        Shot shot = Shot::take();
        for (const char* name : {"main", "closable", "twoline"}) {
            Rect t = rectAfter(s.window(name), "title");
            const Rgb bar = shot.at(t.x + 1, t.cy());
            expectRatio(std::string(name) + (std::string(name) == "main" ? " title (key)" : " title"),
                        textContrast(shot, t.x, t.y, t.w, t.h, bar));
        }
    }
    Scene s("tabs");
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    mouseMove(1000, 760);
    waitSeconds(0.3);  // the pointer's leave drawn
    Shot shot = Shot::take();
    for (int i = 0; i < 3; ++i) {
        Rect l = rectAfter(s.line("label equal " + std::to_string(i) + " "), "frame");
        const Rgb face = shot.at(l.x + 3, l.cy());
        expectRatio("tab label " + std::to_string(i) + (s.value("tabs equal ", "selected") == i ? " (selected)" : ""),
                    textContrast(shot, l.x + 4, l.y + 3, l.w - 8, l.h - 5, face));
    }
}
