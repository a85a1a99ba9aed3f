// The kit's range controls in gkgallery's "range" scene: bar fills against the manifest, the
// spinner's frames and its stop (also when removed from its window), the stepper's arrows at
// the ends of its range, its autorepeat and a quick click, the slider's track and knob.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "GkTestSupport.h"

using namespace gktest;

namespace {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

class RangeScene {
public:
    RangeScene() : g_("range"), manifest_(readManifest(resourcesDir())) {}
    Gallery& g() { return g_; }
    const ArtEntry& art(const std::string& p) const { return manifest_.at("Images/" + p); }
    std::string line(const std::string& name) {
        auto l = g_.state("control " + name + " ");
        return l.empty() ? "" : l[0];
    }
    Rect rect(const std::string& name) {
        auto w = words(line(name));
        if (w.size() < 6) return {};
        return Rect{std::stoi(w[2]), std::stoi(w[3]), std::stoi(w[4]), std::stoi(w[5])};
    }
    int value(const std::string& name, const std::string& key) { return std::stoi(field(line(name), key)); }
private:
    Gallery g_;
    std::map<std::string, ArtEntry> manifest_;
};

}  // namespace

TEST(RangeBars, FillFollowsTheValueAndStaysInTheBar) {
    RangeScene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    Shot shot = Shot::take();
    const Rgb fill = s.art("ProgressBar/normal.png").body;
    const Rgb back = s.art("ProgressBar/background.png").body;
    // 0..100 at 50 in 204 points: 100 points of fill from 2 points in.
    Rect bar = s.rect("bar");
    int y = bar.y + 8;
    EXPECT_EQ(shot.at(bar.x + 2, y), fill);
    EXPECT_EQ(shot.at(bar.x + 101, y), fill);
    EXPECT_EQ(shot.at(bar.x + 103, y), back);
    EXPECT_EQ(shot.at(bar.x + 1, y), s.art("ProgressBar/background_left.png").body);
    EXPECT_EQ(shot.at(bar.x + bar.w - 2, y), s.art("ProgressBar/background_right.png").body);
    // An empty range draws no fill; a value past the end fills to the bar's inner end only.
    Rect empty = s.rect("empty"), over = s.rect("over");
    EXPECT_FALSE(shot.contains(empty.x, empty.y, empty.w, empty.h, fill, 0));
    EXPECT_EQ(shot.at(over.x + over.w - 3, over.y + 8), fill);
    EXPECT_FALSE(shot.contains(over.x + over.w - 2, over.y, 2, over.h, fill, 0));
}

TEST(RangeSpinner, StepsThroughItsFramesAndStops) {
    RangeScene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    std::set<int> seen;
    EXPECT_TRUE(waitUntil([&] {
        seen.insert(s.value("spin", "frame"));
        return seen.size() >= 6;
    }));
    EXPECT_EQ(s.value("spin", "spinning"), 1);
    ASSERT_TRUE(s.g().command("spin stop"));
    EXPECT_EQ(s.value("spin", "spinning"), 0);
    // Stopped, it stays at frame 0 over several of its steps.
    for (auto t = Clock::now(); secondsSince(t) < 0.5;) EXPECT_EQ(s.value("spin", "frame"), 0);

    // Removed from its window while spinning, it stops (its timer would keep it alive).
    ASSERT_TRUE(s.g().command("spin start"));
    EXPECT_TRUE(waitUntil([&] { return s.value("spin", "frame") != 0; }));
    EXPECT_EQ(s.value("spin", "spinning"), 1);
    ASSERT_TRUE(s.g().command("spin remove"));
    EXPECT_EQ(s.value("spin", "window"), 0);
    EXPECT_EQ(s.value("spin", "spinning"), 0);
}

TEST(RangeStepper, EndsDisableTheirArrowAndHoldingRepeats) {
    RangeScene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    Rect st = s.rect("stepper");
    int upX = st.x + st.w / 2, upY = st.y + st.h / 4, downY = st.y + 3 * st.h / 4;

    ASSERT_TRUE(s.g().command("stepper 20"));   // its maximum
    EXPECT_EQ(s.value("stepper", "up"), 0);
    mouseMove(1000, 760);
    const Rgb upDisabled = s.art("SpinBox/H26/up/disabled.bmp").body;
    EXPECT_EQ(waitForColour(upX, upY, upDisabled), upDisabled);
    click(upX, upY);                              // ignored: the next click steps from 20
    click(upX, downY);
    EXPECT_TRUE(waitUntil([&] { return s.value("stepper", "value") == 19; }, 10));
    EXPECT_NE(s.value("stepper", "up"), 0);       // enabled again

    // (The stepper tracks the held button in its own loop: the scene answers after the release.)
    // Held shorter than 0.5 s: one step at the press only.
    ASSERT_TRUE(s.g().command("stepper 10"));
    mouseMove(upX, downY);
    mouseDown();
    waitSeconds(0.35);   // how long the button is held
    mouseUp();
    EXPECT_TRUE(waitUntil([&] { return s.value("stepper", "value") == 9; }, 10));
    EXPECT_EQ(s.value("stepper", "value"), 9);
    // Held 1.1 s: the press, then a step every 0.1 s from 0.5 s on (about six more).
    mouseDown();
    waitSeconds(1.1);
    mouseUp();
    int v = 9;
    waitUntil([&] { return (v = s.value("stepper", "value")) <= 9 - 1 - 4; }, 10);
    EXPECT_LE(v, 9 - 1 - 4);
    EXPECT_GE(v, 9 - 1 - 8);
    // Down to the minimum: the down arrow is disabled there.
    ASSERT_TRUE(s.g().command("stepper 1"));
    click(upX, downY);
    EXPECT_TRUE(waitUntil([&] { return s.value("stepper", "value") == 0; }, 10));
    EXPECT_EQ(s.value("stepper", "down"), 0);
    mouseMove(1000, 760);
    const Rgb downDisabled = s.art("SpinBox/H26/down/disabled.bmp").body;
    EXPECT_EQ(waitForColour(upX, downY, downDisabled), downDisabled);
}

// A quick click (press and release back to back) on either arrow steps once and ends the
// stepper's tracking loop: the scene answers again at once.
TEST(RangeStepper, AQuickClickEndsItsTracking) {
    RangeScene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    Rect st = s.rect("stepper");
    ASSERT_GT(st.h, 0);
    ASSERT_TRUE(s.g().command("stepper 10"));
    struct Case { const char* arrow; int y; int want; };
    for (const Case& c : {Case{"up", st.y + st.h / 4, 11}, Case{"down", st.y + 3 * st.h / 4, 10}}) {
        SCOPED_TRACE(c.arrow);
        quickClick(st.x + st.w / 2, c.y);
        std::string l;
        EXPECT_TRUE(waitUntil([&] {
            l = s.line("stepper");
            return field(l, "value") == std::to_string(c.want);
        }, 10)) << l;
        ASSERT_FALSE(l.empty()) << "no answer: the stepper still tracks the click";
    }
}

// A quick click (press and release back to back) on a slider ends its cell's tracking loop: the
// scene answers again at once.
TEST(RangeSlider, AQuickClickEndsTheTracking) {
    RangeScene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    Rect r = s.rect("slider0");
    ASSERT_GT(r.w, 0);
    quickClick(r.x + r.w / 2, r.y + r.h / 2);
    EXPECT_FALSE(s.line("slider0").empty()) << "no answer: still tracking the click";
}

TEST(RangeSlider, TrackAndKnobFromTheArtwork) {
    RangeScene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    mouseMove(1000, 760);
    {
        // No hover look once the pointer is away.
        std::string l = s.line("slider0");
        auto w = words(l.substr(l.find("knob=") + 5));
        ASSERT_GE(w.size(), 4u) << l;
        const Rgb rest = s.art("Slider/thumb_rest.bmp").body;
        waitForColour(std::stoi(w[0]) + std::stoi(w[2]) / 2, std::stoi(w[1]) + std::stoi(w[3]) / 2, rest);
    }
    Shot shot = Shot::take();
    for (const char* name : {"slider0", "slider1", "slider2"}) {
        SCOPED_TRACE(name);
        std::string l = s.line(name);
        auto w = words(l.substr(l.find("knob=") + 5));
        ASSERT_GE(w.size(), 4u) << l;
        Rect knob{std::stoi(w[0]), std::stoi(w[1]), std::stoi(w[2]), std::stoi(w[3])};
        EXPECT_EQ(shot.at(knob.x + knob.w / 2, knob.y + knob.h / 2), s.art("Slider/thumb_rest.bmp").body);
        Rect r = s.rect(name);
        // The track's middle beside the knob, at the knob's centre line.
        int x = knob.x + knob.w + 20 < r.x + r.w - 10 ? knob.x + knob.w + 20 : knob.x - 20;
        EXPECT_TRUE(shot.contains(x, knob.y, 1, knob.h, s.art("Slider/channel_m.bmp").body, 0));
    }
    // The knob moves with the value: 0, 25 and 50 of 0..100 on equal tracks.
    auto knobX = [&](const std::string& name) {
        std::string l = s.line(name);
        return std::stoi(words(l.substr(l.find("knob=") + 5))[0]) - s.rect(name).x;
    };
    int k0 = knobX("slider0"), k1 = knobX("slider1"), k2 = knobX("slider2");
    EXPECT_LT(k0, k1);
    EXPECT_NEAR(k2 - k0, 2 * (k1 - k0), 2);
    EXPECT_EQ(std::stoi(field(s.line("slider0"), "ticks")), 0);    // style 0: none
    EXPECT_EQ(std::stoi(field(s.line("slider1"), "ticks")), 15);   // 20 asked, 15 at most
}

// Sliders of styles 1 and 2 with 20 ticks asked show 15 (the most), the first under the knob's
// centre at the minimum and the last at the maximum, inside the slider.
TEST(RangeSlider, TicksSpanTheTrackFromFirstToLastValue) {
    RangeScene s;
    ASSERT_TRUE(s.g().ready()) << s.g().stderrText();
    for (const char* name : {"slider1", "slider2"}) {
        SCOPED_TRACE(name);
        Rect r = s.rect(name);
        std::vector<int> best;
        // The row under the track with the most tick marks (light marks on the slider's face).
        waitUntil([&] {
            Shot shot = Shot::take();
            best.clear();
            for (int y = r.y; y < r.y + r.h; ++y) {
                // Only rows of 1-point marks: the track and the labels' glyphs are wider.
                std::vector<int> starts;
                int run = 0, widest = 0;
                for (int x = r.x; x < r.x + r.w; ++x) {
                    Rgb c = shot.at(x, y);
                    bool light = c.r > 150 && c.g > 150 && c.b > 150 && std::abs(c.r - c.b) < 30;
                    if (light && run == 0) starts.push_back(x);
                    run = light ? run + 1 : 0;
                    widest = std::max(widest, run);
                }
                if (widest == 1 && starts.size() > best.size()) best = starts;
            }
            return best.size() == 15;
        });
        ASSERT_EQ(best.size(), 15u);
        const double pitch = double(best.back() - best.front()) / 14;
        for (size_t i = 1; i < best.size(); ++i)
            EXPECT_NEAR(best[i] - best[i - 1], pitch, 1.01) << "tick " << i;
        EXPECT_LT(best.back(), r.x + r.w);
        EXPECT_GT(best.back(), r.x + r.w - 16);   // within a knob of the end
        EXPECT_LT(best.front(), r.x + 16);
    }
}
