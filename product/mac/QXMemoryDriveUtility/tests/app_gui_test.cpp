// The utility itself on the test display (gkxrun) against qxkernd over drive A (serial 1234567,
// the sample card) and drive B (serial 0000042, no card): what its device list shows, read off
// the screen, as cards come and go.
#include "GkTestSupport.h"
#include "UtilityGuiSupport.h"
#include "cardimage.h"
#include "qxtest.h"
#include "qxtest_kernel.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using utilitytest::ocr;
using utilitytest::squeeze;

namespace {

const auto* kDefaults = ::testing::AddGlobalTestEnvironment(new utilitytest::QuietDefaults);
const char* kTitle = "QXMemory Drive Utility";
const gktest::Rgb kDriveBlue{0x3c, 0x78, 0xd8};
const gktest::Rgb kCardGreen{0x38, 0xa8, 0x5c};

class UtilityApp : public ::testing::Test {
protected:
    void SetUp() override { root_ = std::make_unique<qxtest::ScopedRoot>("qxutilityapp"); }

    // qxkernd over A (the sample card with these status bits, the drive with this last error)
    // and B (no card).
    void startHost(uint32_t mediaStatus = 0, const nlohmann::json& lastError = nullptr)
    {
        const std::string a = root_->path() + "/A", b = root_->path() + "/B";
        qxtest::MakeCard(a);
        qx::CardImage cardA = qx::CardImage::load(a);
        cardA.serialNumber = "1234567";
        cardA.mediaStatus = mediaStatus;
        if (!lastError.is_null())
            cardA.drive["lastError"] = lastError;
        cardA.save(a);
        label_ = cardA.label;
        qxtest::MakeCard(b);
        qx::CardImage cardB = qx::CardImage::load(b);
        cardB.serialNumber = "0000042";
        cardB.inserted = false;
        cardB.save(b);
        ASSERT_TRUE(host_.start({"--card", a, "--card", b}));
    }

    std::string log() const
    {
        std::string text;
        const std::string folder = root_->path() + "/Library/Logs/QXMEM4MAC";
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder, ec))
            text += utilitytest::capture("cat " + qxtest::Quote(e.path().string()));
        return text;
    }

    // The utility's user and system CPU seconds so far.
    double cpuSeconds() const
    {
        std::istringstream stat(utilitytest::capture("cat /proc/" + std::to_string(pid_) + "/stat"));
        std::string all = stat.str();
        const size_t close = all.rfind(')');
        std::istringstream fields(all.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::stoull(field);
            if (i == 15) stime = std::stoull(field);
        }
        return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
    }

    void TearDown() override
    {
        stopUtility();
        host_.stop();
    }

    void startUtility(const std::vector<std::string>& args)
    {
        const std::string exe = UTILITY_APP "/QXMemoryDriveUtility";
        const std::string out = root_->path() + "/utility.out";
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            qxtest::DieWithParent(parent);
            std::FILE* f = std::freopen(out.c_str(), "a", stdout);
            (void)f;
            ::dup2(::fileno(stdout), 2);
            std::vector<char*> argv{const_cast<char*>(exe.c_str())};
            for (const auto& x : args)
                argv.push_back(const_cast<char*>(x.c_str()));
            argv.push_back(nullptr);
            ::execv(exe.c_str(), argv.data());
            ::_exit(127);
        }
    }

    void stopUtility()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        if (!gktest::waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 5)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }

    // The main window, once shown.
    gktest::Box mainWindow()
    {
        gktest::Box w;
        gktest::waitUntil([&] { return (w = utilitytest::windowNamed(kTitle)).w > 0; }, 120);
        return w;
    }

    // The device list's text, top to bottom.
    std::string listText(const gktest::Box& w) { return squeeze(ocr(gktest::Box{w.x + 20, w.y + 68, 250, 90})); }

    // The list's rows (20 points high, from 71 below the window's top, 22 from its left) as the
    // screen shows them: drive icons in the first two, the card's icon, indented, in the third.
    static bool rowsShow(const gktest::Box& w, bool card)
    {
        const gktest::Shot shot = gktest::Shot::take();
        const int x = w.x + 22, y = w.y + 71;
        return shot.contains(x, y, 26, 20, kDriveBlue, 12) && shot.contains(x, y + 20, 26, 20, kDriveBlue, 12) &&
               shot.contains(x + 30, y + 40, 30, 20, kCardGreen, 12) == card;
    }

    // The list reads: the drives in serial order and, when `card`, the card's label under drive A.
    bool listShows(const gktest::Box& w, bool card)
    {
        const std::string text = listText(w);
        const size_t b = text.find("0000042"), a = text.find("1234567"), l = text.find(squeeze(label_));
        lastText_ = text;
        return b != std::string::npos && a != std::string::npos && b < a &&
               (card ? (l != std::string::npos && l > a) : l == std::string::npos);
    }

    std::unique_ptr<qxtest::ScopedRoot> root_;
    qxtest::KernelHostProcess host_;
    pid_t pid_ = -1;
    std::string label_;
    std::string lastText_;
};

} // namespace

TEST_F(UtilityApp, ListsBothDrivesAndTheCardStartedPlainlyOrWithTheMaintenanceSwitch)
{
    startHost();
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"/M"}}) {
        SCOPED_TRACE(args.empty() ? "no argument" : "/M");
        startUtility(args);
        const gktest::Box w = mainWindow();
        ASSERT_GT(w.w, 0) << "no main window";
        EXPECT_TRUE(gktest::waitUntil([&] { return rowsShow(w, true); }, 10));
        EXPECT_TRUE(listShows(w, true)) << lastText_;
        // No document alert (GNUstep opens a bare argument as a document): no window but the
        // main window, the menu and GNUstep's unnamed ones.
        for (const auto& name : utilitytest::visibleWindowNames())
            EXPECT_TRUE(name.empty() || name == kTitle || name == "QXMemoryDriveUtility") << "window \"" << name << "\"";
        stopUtility();
        gktest::waitUntil([&] { return utilitytest::windowNamed(kTitle).w == 0; }, 5);
    }
}

TEST_F(UtilityApp, PulledCardLeavesTheListAndComesBack)
{
    startHost();
    startUtility({});
    const gktest::Box w = mainWindow();
    ASSERT_GT(w.w, 0);
    ASSERT_TRUE(gktest::waitUntil([&] { return rowsShow(w, true); }, 10));
    const std::string qxhost = qxtest::ToolPath("qxhost");
    ASSERT_EQ(qxtest::RunCommand(qxhost + " media 0 out").status, 0);
    EXPECT_TRUE(gktest::waitUntil([&] { return rowsShow(w, false); }, 2.0));
    EXPECT_TRUE(listShows(w, false)) << lastText_;
    ASSERT_EQ(qxtest::RunCommand(qxhost + " media 0 in").status, 0);
    EXPECT_TRUE(gktest::waitUntil([&] { return rowsShow(w, true); }, 3.0));
    EXPECT_TRUE(listShows(w, true)) << lastText_;
}

TEST_F(UtilityApp, DriveAlarmIsLoggedAndAGoneHostLeavesItIdle)
{
    startHost(0, {{"drive", {1, 1, 0, 0}}, {"card", {0, 0, 0, 0}}});
    startUtility({});
    const gktest::Box w = mainWindow();
    ASSERT_GT(w.w, 0);
    ASSERT_TRUE(gktest::waitUntil([&] { return rowsShow(w, true); }, 10));
    EXPECT_NE(log().find("[3] "), std::string::npos);
    EXPECT_NE(log().find("Alarm status Model Name:QX-T7 Drive Serial No:1234567 Alarm Code:01-0100:"
                         "The drive temperature is high."),
              std::string::npos)
        << log();
    // qxkernd stops under it: one warning, then the utility idles.
    host_.stop();
    const std::string gone = "the kernel host went away";
    ASSERT_TRUE(gktest::waitUntil([&] { return log().find(gone) != std::string::npos; }, 5)) << log();
    const double before = cpuSeconds();
    gktest::waitSeconds(10);
    EXPECT_LT(cpuSeconds() - before, 0.2) << log().substr(log().size() > 3000 ? log().size() - 3000 : 0);
    const std::string text = log();
    EXPECT_EQ(text.find(gone), text.rfind(gone)) << "the warning came more than once";
}

// A card that needs attention raises its question (read off the alert by OCR) and is not listed.
struct AttentionCase {
    uint32_t mediaStatus;
    const char* question;   // a word of the question's text; null: no question here
};
const AttentionCase kAttention[] = {
    {0x01, "formatted"},
    {0x10, "virtual"},
    {0x20, "password"},
    {0x80, "mounted"},
    {0xA0, "mounted"},   // mount error and password lock: the mount-error question alone
    {0x04, nullptr},     // salvage: the card pane's dialogue
};
class UtilityAttention : public UtilityApp, public ::testing::WithParamInterface<AttentionCase> {};

TEST_P(UtilityAttention, RaisesItsQuestionAndStaysUnlisted)
{
    const AttentionCase& c = GetParam();
    startHost(c.mediaStatus);
    startUtility({});
    const gktest::Box w = mainWindow();
    ASSERT_GT(w.w, 0);
    if (c.question) {
        gktest::Box alert;
        ASSERT_TRUE(gktest::waitUntil([&] { return (alert = utilitytest::windowNamed("Memory Card")).w > 0; }, 10));
        gktest::waitSeconds(0.5);
        const std::string text = ocr(gktest::Box{alert.x + 29, alert.y + 47, 380, 60});
        EXPECT_NE(text.find(c.question), std::string::npos) << text;
        if (c.mediaStatus == 0xA0) {
            EXPECT_EQ(text.find("password"), std::string::npos) << text;
        }
        EXPECT_TRUE(rowsShow(w, false));
        // Its right-most button (70 wide at x 328 of the button pane, 8 above the pane's bottom).
        utilitytest::userClick(alert.x + 8 + 328 + 35, alert.y + alert.h - 8 - 8 - 12);
        EXPECT_TRUE(gktest::waitUntil([&] { return utilitytest::windowNamed("Memory Card").w == 0; }, 5));
    } else {
        gktest::waitSeconds(3);
        EXPECT_EQ(utilitytest::windowNamed("Memory Card").w, 0);
    }
    EXPECT_TRUE(rowsShow(w, false));
    EXPECT_TRUE(listShows(w, false)) << lastText_;
}
INSTANTIATE_TEST_SUITE_P(Cards, UtilityAttention, ::testing::ValuesIn(kAttention),
                         [](const ::testing::TestParamInfo<AttentionCase>& info) {
                             return "Status" + std::to_string(info.param.mediaStatus);
                         });

// The pane beside the list shows the selected row: the drive pane (field 305 with the serial's
// last six digits), and after a click on the card row the card pane.
TEST_F(UtilityApp, PanesShowTheSelectedRow)
{
    startHost();
    startUtility({"/M"});
    const gktest::Box w = mainWindow();
    ASSERT_GT(w.w, 0);
    ASSERT_TRUE(gktest::waitUntil([&] { return rowsShow(w, true); }, 10));
    // The pane area starts 300 from the window's left; its values 435 from it.
    std::string drive;
    EXPECT_TRUE(gktest::waitUntil(
        [&] { return (drive = squeeze(ocr(gktest::Box{w.x + 295, w.y + 80, 400, 200}))).find("1234567") != std::string::npos; },
        5))
        << drive;
    EXPECT_NE(drive.find("QX-T7"), std::string::npos) << drive;
    EXPECT_NE(drive.find("0.100"), std::string::npos) << drive;
    // Inside its border; dark text on the white field; the digits read (the caret reads as "]").
    const gktest::Box serialField{w.x + 302, w.y + 316, 110, 20};
    auto digitsIn = [&] {
        std::string t = ocr(serialField, false), d;
        for (char ch : t)
            if (std::isdigit(static_cast<unsigned char>(ch)))
                d += ch;
        return d;
    };
    EXPECT_EQ(digitsIn(), "234567");
    // Six digits at most: a letter and the seventh digit are refused.
    utilitytest::userClick(serialField.cx(), serialField.cy());
    gktest::pressKey("alt+a");
    gktest::typeText("12a34567");
    gktest::pressKey("Tab");   // the field ends its editing: no caret to read
    gktest::waitSeconds(0.5);
    EXPECT_EQ(digitsIn(), "123456");
    utilitytest::userClick(w.x + 129, w.y + 120);   // the card row
    std::string card;
    EXPECT_TRUE(gktest::waitUntil(
        [&] { return (card = squeeze(ocr(gktest::Box{w.x + 295, w.y + 80, 400, 240}))).find(squeeze(label_)) != std::string::npos; },
        5))
        << card;
    EXPECT_NE(card.find("Read/Write"), std::string::npos) << card;
}
