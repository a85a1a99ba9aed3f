// The utility's alerts and dialogs on the test display (gkxrun): utilitydialogs shows one over a
// main window; the test reads its geometry, looks at the screenshot, reads the text by OCR and
// clicks its buttons as a user does.
#include "GkTestSupport.h"
#include "UtilityGuiSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using gktest::Box;
using gktest::Rgb;
using gktest::Shot;
using utilitytest::capture;
using utilitytest::ocr;
using utilitytest::squeeze;
using utilitytest::userClick;

namespace {

const Rgb kErrorRed{0xd0, 0x28, 0x28};
const Rgb kCautionYellow{0xf0, 0xc0, 0x10};
const Rgb kAppIconGreen{0x38, 0xa8, 0x5c};
const Rgb kTextGrey{220, 220, 220};

// One run of utilitydialogs.
class Program {
public:
    explicit Program(const std::vector<std::string>& args)
    {
        int out[2];
        if (pipe(out))
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        posix_spawn_file_actions_addclose(&fa, out[1]);
        std::vector<std::string> argv{UTILITY_DIALOGS};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> a;
        for (auto& s : argv)
            a.push_back(s.data());
        a.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, a.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        fd_ = out[0];
    }
    ~Program()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0)
            close(fd_);
    }
    // The next line that starts with prefix, within `seconds`.
    std::optional<std::string> line(const std::string& prefix, double seconds = 15)
    {
        auto start = gktest::Clock::now();
        for (;;) {
            size_t nl;
            while ((nl = buf_.find('\n')) != std::string::npos) {
                std::string l = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                if (l.rfind(prefix, 0) == 0)
                    return l;
            }
            double left = seconds - gktest::secondsSince(start);
            if (left <= 0)
                return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, int(left * 1000) + 1) <= 0)
                continue;
            char b[4096];
            ssize_t n = read(fd_, b, sizeof b);
            if (n <= 0)
                return std::nullopt;
            buf_.append(b, size_t(n));
        }
    }
    int waitExit(double seconds = 10)
    {
        auto start = gktest::Clock::now();
        while (gktest::secondsSince(start) < seconds) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                return st;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buf_;
};

struct Shown {
    Box main;
    Box window;
    std::vector<Box> buttons;
};

std::optional<Shown> shown(Program& p)
{
    auto l = p.line("SHOWN", 120);   // a loaded machine starts GNUstep programs slowly
    if (!l)
        return std::nullopt;
    Shown s;
    s.main = gktest::boxField(*l, "main");
    s.window = gktest::boxField(*l, "window");
    for (int i = 1; i <= 3; ++i) {
        Box b = gktest::boxField(*l, "b" + std::to_string(i));
        if (b.w > 0)
            s.buttons.push_back(b);
    }
    // Drawn by now: the report comes from the modal run itself.
    gktest::waitSeconds(0.3);
    if (const char* keep = std::getenv("QX_SHOT_DIR")) {
        static int n = 0;
        capture("import -window root " + std::string(keep) + "/shot-" + std::to_string(++n) + ".png");
    }
    return s;
}

std::optional<int> result(Program& p)
{
    auto l = p.line("RESULT", 60);
    if (!l)
        return std::nullopt;
    return std::atoi(l->c_str() + 7);
}

std::vector<std::string> alertArgs(int type, int buttons)
{
    return {"-Show", "alert", "-Type", std::to_string(type), "-Buttons", std::to_string(buttons)};
}

// A point of the alert's content, given with y growing upward as the layout is written; the
// window has its 26-point title bar above the 215-point content.
std::pair<int, int> alertPoint(const Box& w, int x, int y)
{
    return {w.x + x, w.y + 26 + 215 - y};
}

const auto* kDefaults = ::testing::AddGlobalTestEnvironment(new utilitytest::QuietDefaults);

} // namespace

// Each window type: its icon (or none) and its text field's place; OCR reads the text. One case
// a test (each starts a program).
struct AlertTypeCase {
    int type;
    std::optional<Rgb> icon;   // colour at the icon's sample point
    int textX;                 // the text field's left edge in the content
};
const AlertTypeCase kAlertTypes[] = {
    {0, std::nullopt, 31}, {1, kErrorRed, 83},     {0x10, kCautionYellow, 83}, {0x11, std::nullopt, 31},
    {0x100, kErrorRed, 83}, {0x101, kCautionYellow, 83}, {0x111, kAppIconGreen, 83}, {0x55, std::nullopt, 31},
};
class UtilityAlertType : public ::testing::TestWithParam<AlertTypeCase> {};

TEST_P(UtilityAlertType, ShowsItsIconAndText)
{
    const AlertTypeCase& c = GetParam();
    Program p(alertArgs(c.type, 1));
    auto s = shown(p);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->window.w, 430);
    EXPECT_EQ(s->window.h, 215 + 26);
    Shot shot = Shot::take();
    // The icon view is (23, 109, 45, 45) in the message pane at (8, 49).
    auto [ix, iy] = alertPoint(s->window, 31, 203);
    const std::pair<int, int> sample = c.icon && *c.icon == kErrorRed       ? std::make_pair(22, 4)
                                       : c.icon && *c.icon == kCautionYellow ? std::make_pair(10, 40)
                                                                             : std::make_pair(22, 10);
    const Rgb seen = shot.at(ix + sample.first, iy + sample.second);
    if (c.icon) {
        EXPECT_TRUE(gktest::near(seen, *c.icon, 12)) << gktest::toString(seen);
    } else {
        EXPECT_FALSE(shot.contains(ix, iy, 45, 45, kErrorRed, 12) || shot.contains(ix, iy, 45, 45, kCautionYellow, 12) ||
                     shot.contains(ix, iy, 45, 45, kAppIconGreen, 12));
    }
    // The text starts at the field's left edge (grey 220 within its first points, none left of it).
    auto [tx, ty] = alertPoint(s->window, c.textX, 192);
    EXPECT_TRUE(shot.contains(tx, ty, 14, 30, kTextGrey, 40));
    EXPECT_FALSE(shot.contains(tx - 8, ty, 7, 30, kTextGrey, 40));
    const std::string text = ocr(Box{tx - 2, ty - 2, 300, 40});
    EXPECT_NE(squeeze(text).find("quickbrownfox"), std::string::npos) << text;
    ASSERT_EQ(s->buttons.size(), 1u);
    userClick(s->buttons[0].cx(), s->buttons[0].cy());
    EXPECT_EQ(result(p), 1);
    EXPECT_EQ(p.waitExit(), 0);
}
INSTANTIATE_TEST_SUITE_P(Types, UtilityAlertType, ::testing::ValuesIn(kAlertTypes),
                         [](const ::testing::TestParamInfo<AlertTypeCase>& info) {
                             return "Type" + std::to_string(info.param.type);
                         });

// One to three buttons at the layout's places; each answers its value.
struct AlertButtonsCase {
    int buttons;
    int press;   // index of the button pressed
    int answer;
    std::vector<int> xs;   // left edges in the button pane
};
const AlertButtonsCase kAlertButtons[] = {
    {1, 0, 1, {328}},
    {2, 0, 1, {254, 328}},
    {2, 1, 0, {254, 328}},
    {3, 2, -1, {180, 254, 328}},
    {3, 1, 0, {180, 254, 328}},
};
class UtilityAlertButtons : public ::testing::TestWithParam<AlertButtonsCase> {};

TEST_P(UtilityAlertButtons, AnswerOneZeroMinusOne)
{
    const AlertButtonsCase& c = GetParam();
    Program p(alertArgs(0, c.buttons));
    auto s = shown(p);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->buttons.size(), size_t(c.buttons));
    for (int i = 0; i < c.buttons; ++i) {
        // 70 wide at y 8 of the button pane at (8, 8) (the kit's buttons keep their artwork's
        // height).
        auto [bx, bottom] = alertPoint(s->window, 8 + c.xs[i], 8 + 8);
        EXPECT_EQ(s->buttons[i].x, bx);
        EXPECT_EQ(s->buttons[i].y + s->buttons[i].h, bottom);
        EXPECT_EQ(s->buttons[i].w, 70);
    }
    userClick(s->buttons[c.press].cx(), s->buttons[c.press].cy());
    EXPECT_EQ(result(p), c.answer);
}
INSTANTIATE_TEST_SUITE_P(Buttons, UtilityAlertButtons, ::testing::ValuesIn(kAlertButtons),
                         [](const ::testing::TestParamInfo<AlertButtonsCase>& info) {
                             return std::to_string(info.param.buttons) + "ButtonsPress" + std::to_string(info.param.press);
                         });

TEST(UtilityAlert, CloseButtonAnswersTheStoppedResponse)
{
    Program p(alertArgs(0x11, 2));
    auto s = shown(p);
    ASSERT_TRUE(s);
    // The title bar's close button at (5, 5, 16, 16).
    userClick(s->window.x + 13, s->window.y + 13);
    EXPECT_EQ(result(p), -1000);
    EXPECT_EQ(p.waitExit(), 0);
}

struct DialogCase {
    int buttons;
    int press;
    int answer;
    int type;
};
const DialogCase kDialogs[] = {{1, 0, 1, 0}, {2, 1, 0, 0x10}, {3, 2, -1, 1}, {3, 0, 1, 0x101}};
class UtilityDialogButtons : public ::testing::TestWithParam<DialogCase> {};

TEST_P(UtilityDialogButtons, LaidOutFromTheRightAndAnswer)
{
    const DialogCase& c = GetParam();
    Program p({"-Show", "dialog", "-Type", std::to_string(c.type), "-Buttons", std::to_string(c.buttons)});
    auto s = shown(p);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->buttons.size(), size_t(c.buttons));
    const Box& w = s->window;
    EXPECT_GE(w.w, 415);
    // The default button 20 from the right and bottom edges; each next one 20 to its left.
    // (The view's height follows its texts' and need not be whole.)
    EXPECT_NEAR(s->buttons[0].x + s->buttons[0].w, w.x + w.w - 20, 1);
    EXPECT_NEAR(s->buttons[0].y + s->buttons[0].h, w.y + w.h - 20, 1);
    for (size_t i = 0; i < s->buttons.size(); ++i) {
        EXPECT_GE(s->buttons[i].w, 96);
        EXPECT_GE(s->buttons[i].h, 32);
        EXPECT_EQ(s->buttons[i].y, s->buttons[0].y);
        if (i > 0) {
            EXPECT_NEAR(s->buttons[i].x + s->buttons[i].w, s->buttons[i - 1].x - 20, 1);
        }
    }
    // The informative text at x 70 below the title bar.
    const std::string text = ocr(Box{w.x + 66, w.y + 26 + 18, w.w - 80, 50});
    EXPECT_NE(squeeze(text).find("quickbrownfox"), std::string::npos) << text;
    userClick(s->buttons[c.press].cx(), s->buttons[c.press].cy());
    EXPECT_EQ(result(p), c.answer);
}
INSTANTIATE_TEST_SUITE_P(Buttons, UtilityDialogButtons, ::testing::ValuesIn(kDialogs),
                         [](const ::testing::TestParamInfo<DialogCase>& info) {
                             return std::to_string(info.param.buttons) + "ButtonsType" + std::to_string(info.param.type) +
                                    "Press" + std::to_string(info.param.press);
                         });

TEST(UtilityDialog, MovedOnScreenOverAMainWindowHalfOffScreen)
{
    struct Case {
        const char* mainFrame;   // origin bottom left
    bool offScreen;
    } cases[] = {{"724 300 600 400", true}, {"100 -200 600 400", true}, {"200 200 600 400", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mainFrame);
        Program p({"-Show", "dialog", "-Type", "0", "-Buttons", "1", "-MainFrame", c.mainFrame});
        auto s = shown(p);
        ASSERT_TRUE(s);
        const Box& w = s->window;
        EXPECT_GE(w.x, 0);
        EXPECT_GE(w.y, 0);
        EXPECT_LE(w.x + w.w, 1024);
        EXPECT_LE(w.y + w.h, 768);
        const Box& m = s->main;
        EXPECT_EQ(m.x < 0 || m.y < 0 || m.x + m.w > 1024 || m.y + m.h > 768, c.offScreen);
        const double centreX = m.x + m.w / 2.0 - w.w / 2.0, centreY = m.y + m.h / 2.0 - w.h / 2.0;
        const bool fits = centreX >= 0 && centreX + w.w <= 1024 && centreY >= 0 && centreY + w.h <= 768;
        if (fits) {
            EXPECT_NEAR(w.x, centreX, 1);   // centred where it fits
            EXPECT_NEAR(w.y, centreY, 1);
        } else {
            EXPECT_TRUE(m.x < 0 || m.y < 0 || m.x + m.w > 1024 || m.y + m.h > 768);   // the main window sticks out
            EXPECT_TRUE(w.x == 0 || w.x + w.w == 1024 || w.y == 0 || w.y + w.h == 768);   // against the edge
        }
        userClick(s->buttons[0].cx(), s->buttons[0].cy());
        EXPECT_EQ(result(p), 1);
    }
}
