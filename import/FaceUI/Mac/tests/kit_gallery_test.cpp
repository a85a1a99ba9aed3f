// The kit as a person sees it: gkgallery scenes on the test display, driven with xdotool,
// checked in screenshots against the artwork manifest and in the scenes' state lines.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "GkTestSupport.h"

using namespace gktest;
namespace fs = std::filesystem;

namespace {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

Rect rectOf(const std::vector<std::string>& w, size_t first) {
    return Rect{std::stoi(w.at(first)), std::stoi(w.at(first + 1)), std::stoi(w.at(first + 2)), std::stoi(w.at(first + 3))};
}

// Every drawn image of the theme scene sampled at its caps, body and slice.
void expectThemeShotMatchesManifest(Gallery& g, const std::map<std::string, ArtEntry>& manifest) {
    auto images = g.state("image ");
    ASSERT_GE(images.size(), 30u);
    Shot shot = Shot::take();
    std::set<std::string> families;
    for (const auto& line : images) {
        auto w = words(line);
        SCOPED_TRACE(line);
        const ArtEntry& e = manifest.at(w.at(1));
        Rect r = rectOf(w, 2);
        families.insert(e.path.substr(0, e.path.find('/', 7)));
        int y = r.y + r.h / 2;
        if (r.w != e.w) {   // the stretched title-bar middle
            EXPECT_EQ(shot.at(r.x + r.w / 2, y), e.colourAt(e.w / 2)) << toString(shot.at(r.x + r.w / 2, y));
            continue;
        }
        ASSERT_EQ(r.h, e.h);
        std::vector<int> xs{e.w / 2};
        if (e.capL > 0) xs.push_back(0);
        if (e.capR > 0) xs.push_back(e.w - 1);
        if (e.sliceW > 0) xs.push_back(e.capL);   // body beside the cap
        for (int x : xs)
            EXPECT_EQ(shot.at(r.x + x, y), e.colourAt(x)) << "at column " << x << ": " << toString(shot.at(r.x + x, y));
    }
    EXPECT_GE(families.size(), 17u);   // every family of the table, and the grip
}

}  // namespace

TEST(ThemeScene, ShotMatchesTheManifestAtAFewPointsPerFamily) {
    auto manifest = readManifest(resourcesDir());
    Gallery g("theme");
    ASSERT_TRUE(g.ready()) << g.stderrText();
    expectThemeShotMatchesManifest(g, manifest);
    // The strip holds its title-bar images: drawn again after the theme is rebuilt, they are intact.
    ASSERT_TRUE(g.command("retheme"));
    expectThemeShotMatchesManifest(g, manifest);
}

namespace {

// A copy of the built framework without one file; the gallery loads it by LD_LIBRARY_PATH (the
// framework's bundle is found from the library's own path).
class FrameworkCopy {
public:
    explicit FrameworkCopy(const std::string& without) {
        char tmpl[] = "/tmp/gkcopy.XXXXXX";
        dir_ = mkdtemp(tmpl);
        fs::copy(frameworkDir(), dir_ / "GlintKit.framework",
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::remove(dir_ / "GlintKit.framework/Versions/0/Resources" / without);
    }
    ~FrameworkCopy() { fs::remove_all(dir_); }
    std::string env() const { return "LD_LIBRARY_PATH=" + (dir_ / "GlintKit.framework/Versions/0").string(); }
private:
    fs::path dir_;
};

}  // namespace

TEST(FrameworkCopy, LackingAButtonImageDiesWithTheAssertion) {
    FrameworkCopy copy("Images/Buttons/Button/H26/rest.BMP");
    Gallery g("theme", {copy.env()});
    EXPECT_FALSE(g.ready());
    int st = g.waitExit(20);
    ASSERT_NE(st, -1);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGABRT) << "status " << st;
    EXPECT_NE(g.stderrText().find("Images/Buttons/Button/H26/rest: Assertion failed: image != nil"), std::string::npos)
        << g.stderrText();
}

TEST(FrameworkCopy, LackingAScrollBarImageSkipsIt) {
    FrameworkCopy copy("Images/ScrollBar/Vertical/Up/rest.bmp");
    Gallery g("theme", {copy.env()});
    ASSERT_TRUE(g.ready()) << g.stderrText();
    auto missing = g.state("missing ");
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0], "missing Images/ScrollBar/Vertical/Up/rest.bmp");
    // The rest of the family still loaded.
    bool sawHandle = false;
    for (const auto& l : g.state("image "))
        sawHandle = sawHandle || l.find("ScrollBar/Vertical/HandleCenter/hover.bmp") != std::string::npos;
    EXPECT_TRUE(sawHandle);
}

namespace {

struct Tip {
    std::string string;
    double alpha = 0;
    int level = 0;
    Rect frame;
    std::string key;
};

Tip tipState(Gallery& g) {
    Tip t;
    auto lines = g.command("state");
    if (!lines) return t;
    for (const auto& l : *lines) {
        if (l.rfind("tooltip ", 0) == 0) {
            t.string = field(l, "string");
            t.alpha = std::stod(field(l, "alpha"));
            t.level = std::stoi(field(l, "level"));
            t.frame = rectOf(words(field(l, "frame")), 0);
        } else if (l.rfind("key ", 0) == 0) {
            t.key = l.substr(4);
        }
    }
    return t;
}

Rect viewRect(Gallery& g, const std::string& name) {
    for (const auto& l : g.state("view " + name + " ")) return rectOf(words(l), 2);
    ADD_FAILURE() << "no view " << name;
    return {};
}

bool shown(const Tip& t, const std::string& s) { return t.string == s && t.alpha == 1.0 && t.frame.w > 1; }

// Polls until the tip shows s; answers the seconds it took, or a negative number.
double waitShown(Gallery& g, const std::string& s, double limit) {
    auto start = Clock::now();
    while (secondsSince(start) < limit) {
        if (shown(tipState(g), s)) return secondsSince(start);
        waitSeconds(0.03);
    }
    return -1;
}

const Rgb kTipBackground{180, 180, 180};

}  // namespace

TEST(ToolTips, FirstAfterTwoSecondsThenFadesAndTheNextComesAtOnce) {
    Gallery g("tooltip");
    ASSERT_TRUE(g.ready()) << g.stderrText();
    Rect a = viewRect(g, "A"), b = viewRect(g, "B");
    int mx = a.x + a.w / 2, my = a.y + a.h / 2;
    mouseMove(mx, my);
    double first = waitShown(g, "TipA", 4);
    EXPECT_GE(first, 1.8);
    EXPECT_LE(first, 3.0);
    Tip t = tipState(g);
    // Below the cursor, left edges aligned, on screen in the tip's grey.
    EXPECT_NEAR(t.frame.x, mx, 1);
    EXPECT_NEAR(t.frame.y, my + 20, 1);
    EXPECT_GT(t.level, 100);   // above GNUstep's modal panels
    Shot shot = Shot::take();
    EXPECT_TRUE(near(shot.at(t.frame.x + t.frame.w - 2, t.frame.y + 1), kTipBackground))
        << toString(shot.at(t.frame.x + t.frame.w - 2, t.frame.y + 1));

    // Leaving fades it out in steps over about 0.6 s.
    mouseMove(700, 600);
    auto start = Clock::now();
    std::vector<double> alphas;
    while (secondsSince(start) < 2) {
        Tip f = tipState(g);
        if (f.string == "-") break;
        alphas.push_back(f.alpha);
        waitSeconds(0.03);
    }
    double fade = secondsSince(start);
    EXPECT_GE(fade, 0.45);
    EXPECT_LE(fade, 1.5);
    int between = 0;
    for (size_t i = 0; i < alphas.size(); ++i) {
        between += alphas[i] > 0.0 && alphas[i] < 1.0;
        if (i > 0) {
            EXPECT_LE(alphas[i], alphas[i - 1]);
        }
    }
    EXPECT_GE(between, 2);

    // Within 2 s of that hide the next tip comes after 0.2 s.
    mouseMove(b.x + b.w / 2, b.y + b.h / 2);
    double next = waitShown(g, "TipB", 2);
    EXPECT_GE(next, 0.1);
    EXPECT_LE(next, 0.9);   // well short of the first tip's 2 s
}

TEST(ToolTips, FadesOutTenSecondsAfterShown) {
    Gallery g("tooltip");
    ASSERT_TRUE(g.ready()) << g.stderrText();
    Rect a = viewRect(g, "A");
    mouseMove(a.x + 10, a.y + 10);
    ASSERT_GE(waitShown(g, "TipA", 4), 0);
    auto start = Clock::now();
    double fading = -1;
    while (secondsSince(start) < 12) {
        Tip t = tipState(g);
        if (t.alpha < 1.0) {
            fading = secondsSince(start);
            break;
        }
        waitSeconds(0.05);
    }
    EXPECT_GE(fading, 9.7);
    EXPECT_LE(fading, 11.0);
    EXPECT_TRUE(waitUntil([&] { return tipState(g).string == "-"; }, 2));
}

TEST(ToolTips, HiddenBeforeShownNothingAppears) {
    Gallery g("tooltip");
    ASSERT_TRUE(g.ready()) << g.stderrText();
    Rect a = viewRect(g, "A");
    mouseMove(a.x + a.w / 2, a.y + a.h / 2);
    waitSeconds(0.5);   // how long the pointer stays: well short of the tip's 2 s
    mouseMove(700, 600);
    auto start = Clock::now();
    while (secondsSince(start) < 3) {
        Tip t = tipState(g);
        EXPECT_EQ(t.string, "-");
        EXPECT_LE(t.frame.w, 1);
        EXPECT_LE(t.alpha, 0.0);
        if (t.string != "-") break;
        waitSeconds(0.1);
    }
    Shot shot = Shot::take();
    EXPECT_FALSE(shot.contains(a.x, a.y, a.w + 100, a.h + 80, kTipBackground, 0));
}

TEST(ToolTips, KeptOnScreenNearTheRightAndBottomEdges) {
    Gallery g("tooltip");
    ASSERT_TRUE(g.ready()) << g.stderrText();
    Rect e = viewRect(g, "E");
    int mx = e.x + e.w - 5, my = e.y + e.h - 5;
    ASSERT_GT(mx, 1000);
    ASSERT_GT(my, 740);
    mouseMove(mx, my);
    ASSERT_GE(waitShown(g, "TipE", 4), 0);
    Tip t = tipState(g);
    // Flipped to the left of the cursor and above it.
    EXPECT_NEAR(t.frame.x + t.frame.w, mx, 1);
    EXPECT_NEAR(t.frame.y + t.frame.h, my, 1);
    EXPECT_GE(t.frame.x, 0);
    EXPECT_LE(t.frame.x + t.frame.w, 1024);
    EXPECT_LE(t.frame.y + t.frame.h, 768);
    Shot shot = Shot::take();
    EXPECT_TRUE(near(shot.at(t.frame.x + t.frame.w - 2, t.frame.y + 1), kTipBackground));
}

TEST(ToolTips, ResigningKeyHidesItAtOnce) {
    Gallery g("tooltip");
    ASSERT_TRUE(g.ready()) << g.stderrText();
    Rect a = viewRect(g, "A");
    mouseMove(a.x + a.w / 2, a.y + a.h / 2);
    ASSERT_GE(waitShown(g, "TipA", 4), 0);
    EXPECT_EQ(tipState(g).key, "tips");
    ASSERT_TRUE(g.command("keyother"));
    Tip t = tipState(g);
    EXPECT_EQ(t.key, "other");
    EXPECT_EQ(t.string, "-");
    EXPECT_LE(t.frame.w, 1);
    Shot shot = Shot::take();
    EXPECT_FALSE(shot.contains(a.x, a.y, a.w + 100, a.h + 80, kTipBackground, 0));
}

TEST(TextScene, SelectionIsWhiteOnBlue) {
    Gallery g("text");
    ASSERT_TRUE(g.ready()) << g.stderrText();
    auto fields = g.state("field ");
    ASSERT_EQ(fields.size(), 1u);
    Rect f = rectOf(words(fields[0]), 1);
    Shot shot = Shot::take();
    const Rgb blue{0, 108, 200}, white{255, 255, 255};
    int blues = 0, whites = 0;
    for (int y = f.y; y < f.y + f.h; ++y)
        for (int x = f.x; x < f.x + f.w; ++x) {
            blues += shot.at(x, y) == blue;
            whites += shot.at(x, y) == white && shot.at(x - 1, y) == blue;
        }
    EXPECT_GT(blues, 1000);   // the selected run's background
    EXPECT_GT(whites, 20);    // glyph edges in white on it
}
