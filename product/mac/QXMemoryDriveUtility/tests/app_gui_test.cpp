// The utility itself on the test display (gkxrun) against qxkernd over drive A (serial 1234567,
// the sample card) and drive B (serial 0000042, no card): what its device list shows, read off
// the screen, as cards come and go.
#include "GkTestSupport.h"
#include "UtilityGuiSupport.h"
#include "UtilityProcess.h"
#include "cardimage.h"
#include "qxtest.h"
#include "qxtest_kernel.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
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
    void startHost(uint32_t mediaStatus = 0, const nlohmann::json& lastError = nullptr,
                   const nlohmann::json& faults = nullptr)
    {
        const std::string a = root_->path() + "/A", b = root_->path() + "/B";
        qxtest::MakeCard(a);
        qx::CardImage cardA = qx::CardImage::load(a);
        cardA.serialNumber = "1234567";
        cardA.mediaStatus = mediaStatus;
        if (!lastError.is_null())
            cardA.drive["lastError"] = lastError;
        if (!faults.is_null())
            cardA.drive["faults"] = faults;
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
        utilitytest::stopProcess(listener_);
        utilitytest::stopProcess(diskarb_);
        stopProgramsBelowRoot();
        unsetenv("QX_ALARM_QUERY_INTERVAL");
        host_.stop();
        // No volume left mounted below the root.
        std::istringstream mounts(utilitytest::capture("cat /proc/self/mounts"));
        for (std::string line; std::getline(mounts, line);) {
            std::istringstream words(line);
            std::string from, on;
            words >> from >> on;
            if (on.rfind(root_->path() + "/", 0) == 0)
                utilitytest::capture("umount -l " + qxtest::Quote(on) + " 2>/dev/null");
        }
    }

    // Programs run from below the test's root (the utility the listener started).
    void stopProgramsBelowRoot()
    {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::error_code linkError;
            const std::string exe = std::filesystem::read_symlink(e.path() / "exe", linkError).string();
            if (!linkError && exe.rfind(root_->path() + "/", 0) == 0)
                ::kill(std::stoi(name), SIGTERM);
        }
    }

    void startUtility(const std::vector<std::string>& args)
    {
        pid_ = utilitytest::launch(UTILITY_APP "/QXMemoryDriveUtility", args, root_->path() + "/utility.out");
    }

    void stopUtility() { utilitytest::stopProcess(pid_); }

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

    // qxkernd over one drive per entry: (folder name, drive serial, card status bits, card in).
    struct Drive {
        std::string name, serial;
        uint32_t mediaStatus;
        bool inserted;
    };
    void startDrives(const std::vector<Drive>& drives)
    {
        std::vector<std::string> args;
        for (const auto& d : drives) {
            const std::string dir = root_->path() + "/" + d.name;
            qxtest::MakeCard(dir);
            qx::CardImage card = qx::CardImage::load(dir);
            card.serialNumber = d.serial;
            card.mediaStatus = d.mediaStatus;
            card.inserted = d.inserted;
            card.save(dir);
            args.push_back("--card");
            args.push_back(dir);
        }
        ASSERT_TRUE(host_.start(args));
    }

    static void qxhost(const std::string& arguments)
    {
        const qxtest::Run r = qxtest::RunCommand(qxtest::ToolPath("qxhost") + " " + arguments);
        EXPECT_EQ(r.status, 0) << arguments << ": " << r.output;
    }

    // The visible windows of this name, by X id.
    static std::vector<std::string> windowIds(const std::string& name)
    {
        std::istringstream lines(utilitytest::capture("xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null"));
        std::vector<std::string> ids;
        for (std::string id; lines >> id;)
            ids.push_back(id);
        return ids;
    }

    // The text of a question window ("Memory Card") other than the last one answered, once it is
    // up; empty when none comes.
    std::string questionText(double seconds)
    {
        auto fresh = [&] {
            for (const auto& id : windowIds("Memory Card"))
                if (id != answered_)
                    return true;
            return false;
        };
        if (!gktest::waitUntil(fresh, seconds))
            return "";
        gktest::waitSeconds(0.5);
        const gktest::Box alert = utilitytest::windowNamed("Memory Card");
        return ocr(gktest::Box{alert.x + 29, alert.y + 47, 380, 60});
    }

    // Presses the right-most button of the alert of this name and waits until that window has
    // gone (the next question may come up at once under the same name).
    bool answerAlert(const std::string& name)
    {
        const std::vector<std::string> ids = windowIds(name);
        const gktest::Box alert = utilitytest::windowNamed(name);
        if (ids.size() != 1 || alert.w == 0)
            return false;
        answered_ = ids[0];
        utilitytest::userClick(alert.x + 8 + 328 + 35, alert.y + alert.h - 8 - 8 - 12);
        return gktest::waitUntil([&] {
            for (const auto& id : windowIds(name))
                if (id == answered_)
                    return false;
            return true;
        }, 5);
    }

    // The drive pane's alarm image, the caution sign, right of its texts (its update image is
    // further down).
    static bool alarmImageShown(const gktest::Box& w)
    {
        const gktest::Rgb caution{0xf0, 0xc0, 0x10};
        return gktest::Shot::take().contains(w.x + 690, w.y + 150, 55, 55, caution, 12);
    }

    // The card pane's file count (its sixth row, read with its label: tesseract reads a lone
    // "---" as nothing).
    static std::string fileCount(const gktest::Box& w)
    {
        const std::string row = squeeze(ocr(gktest::Box{w.x + 295, w.y + 188, 400, 20}));
        return row.rfind("Files", 0) == 0 ? row.substr(5) : "?" + row;
    }

    std::unique_ptr<qxtest::ScopedRoot> root_;
    qxtest::KernelHostProcess host_;
    pid_t pid_ = -1;
    pid_t listener_ = -1;
    pid_t diskarb_ = -1;
    std::string answered_;   // the X id of the alert answered last
    std::string label_;
    std::string lastText_;
};

} // namespace

TEST_F(UtilityApp, ListsBothDrivesAndTheCardStartedPlainlyOrWithTheMaintenanceSwitch)
{
    startHost();
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"/M"}}) {
        SCOPED_TRACE(args.empty() ? "no argument" : "/M");
        const auto started = std::chrono::steady_clock::now();
        startUtility(args);
        const gktest::Box w = mainWindow();
        ASSERT_GT(w.w, 0) << "no main window";
        EXPECT_TRUE(gktest::waitUntil([&] { return rowsShow(w, true); }, 10));
        // A figure, not a limit: the machine's load decides it.
        std::printf("listed %.1f s after the start\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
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
    // The drive pane shows its alarm image (caution for 01-0100).
    utilitytest::userClick(w.x + 129, w.y + 99);
    EXPECT_TRUE(gktest::waitUntil([&] { return alarmImageShown(w); }, 5));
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
    const char* question;   // the question's text, or a word of it, in small letters
};
const AttentionCase kAttention[] = {
    {0x01, "format this memory card now? it must be formatted before it can be used (1234567)."},
    {0x10, "virtual"},
    {0x20, "password"},
    {0x80, "mounted"},
    {0xA0, "mounted"},   // mount error and password lock: the mount-error question alone
    {0x04, "the memory card needs salvage. (1234567) salvage it now?"},   // the card pane's salvage choice
};
class UtilityAttention : public UtilityApp, public ::testing::WithParamInterface<AttentionCase> {};

TEST_P(UtilityAttention, RaisesItsQuestionAndStaysUnlisted)
{
    const AttentionCase& c = GetParam();
    startHost(c.mediaStatus);
    startUtility({});
    const gktest::Box w = mainWindow();
    ASSERT_GT(w.w, 0);
    gktest::Box alert;
    ASSERT_TRUE(gktest::waitUntil([&] { return (alert = utilitytest::windowNamed("Memory Card")).w > 0; }, 10));
    gktest::waitSeconds(0.5);
    // As it reads, blanks and all (tesseract may take a small letter for a capital).
    std::string text = utilitytest::spaced(ocr(gktest::Box{alert.x + 20, alert.y + 40, 400, 110}));
    for (char& ch : text)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(text.find(c.question), std::string::npos) << text;
    if (c.mediaStatus == 0xA0) {
        EXPECT_EQ(text.find("password"), std::string::npos) << text;
    }
    EXPECT_TRUE(rowsShow(w, false));
    // Its right-most button (70 wide at x 328 of the button pane, 8 above the pane's bottom),
    // Eject in every case: the card leaves drive A.
    utilitytest::userClick(alert.x + 8 + 328 + 35, alert.y + alert.h - 8 - 8 - 12);
    EXPECT_TRUE(gktest::waitUntil([&] { return utilitytest::windowNamed("Memory Card").w == 0; }, 5));
    EXPECT_TRUE(gktest::waitUntil([&] { return !qx::CardImage::load(root_->path() + "/A").inserted; }, 10));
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
    std::string typed;
    EXPECT_TRUE(gktest::waitUntil([&] { return (typed = digitsIn()) == "123456"; }, 5)) << typed;
    utilitytest::userClick(w.x + 129, w.y + 120);   // the card row
    std::string card;
    EXPECT_TRUE(gktest::waitUntil(
        [&] { return (card = squeeze(ocr(gktest::Box{w.x + 295, w.y + 80, 400, 240}))).find(squeeze(label_)) != std::string::npos; },
        5))
        << card;
    EXPECT_NE(card.find("Read/Write"), std::string::npos) << card;
}

// Block colours of a PNG: the picture scaled to cols x rows (each block the mean of its pixels).
static std::vector<unsigned char> blockColours(const std::string& png, int cols, int rows)
{
    const std::string out = utilitytest::capture("convert " + qxtest::Quote(png) + " -alpha off -scale " +
                                                 std::to_string(cols) + "x" + std::to_string(rows) + "! -depth 8 rgb:-");
    return std::vector<unsigned char>(out.begin(), out.end());
}

// The start-up window against the approved one (fixtures/startup-approved.png): the same size and,
// block by block (20 by 20 points), the same colours within a tolerance, so that the layout, the
// pictures and the list's rows must match while the fonts' pixels may differ.
TEST_F(UtilityApp, StartUpWindowMatchesTheApprovedShot)
{
    startHost();
    startUtility({});
    const gktest::Box w = mainWindow();
    ASSERT_GT(w.w, 0);
    ASSERT_TRUE(gktest::waitUntil([&] { return rowsShow(w, true) && listShows(w, true); }, 10)) << lastText_;
    gktest::waitSeconds(1);
    const std::string shot = root_->path() + "/startup.png";
    utilitytest::capture("import -window root -crop " + std::to_string(w.w) + "x" + std::to_string(w.h) + "+" +
                         std::to_string(w.x) + "+" + std::to_string(w.y) + " +repage " + qxtest::Quote(shot));
    if (const char* keep = std::getenv("QX_SHOT_DIR"))
        utilitytest::capture("cp " + qxtest::Quote(shot) + " " + qxtest::Quote(std::string(keep) + "/startup.png"));
    const std::string approved = UTILITY_FIXTURES "/startup-approved.png";
    EXPECT_EQ(utilitytest::capture("identify -format %wx%h " + qxtest::Quote(shot)),
              utilitytest::capture("identify -format %wx%h " + qxtest::Quote(approved)));
    const int cols = w.w / 20, rows = w.h / 20;
    const std::vector<unsigned char> now = blockColours(shot, cols, rows), ok = blockColours(approved, cols, rows);
    ASSERT_EQ(now.size(), size_t(cols * rows * 3));
    ASSERT_EQ(ok.size(), now.size());
    int differing = 0;
    std::string where;
    for (int i = 0; i < cols * rows; ++i)
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(now[i * 3 + c]) - int(ok[i * 3 + c])) > 40) {
                ++differing;
                where += " (" + std::to_string(i % cols * 20) + "," + std::to_string(i / cols * 20) + ")";
                break;
            }
    EXPECT_LE(differing, cols * rows / 50) << "blocks unlike the approved shot:" << where;
}

// Without qxdiskarbd the card's volume does not mount: the card is listed at once from the quick
// read (file count "---") and the window answers; once qxdiskarbd mounts the volume the detailed
// read fills the count.
TEST_F(UtilityApp, CardIsListedAtOnceAndFilledOnceItsVolumeMounts)
{
    startHost();
    startUtility({});
    const gktest::Box w = mainWindow();
    ASSERT_GT(w.w, 0);
    ASSERT_TRUE(gktest::waitUntil([&] { return rowsShow(w, true); }, 3.0));
    utilitytest::userClick(w.x + 129, w.y + 120);   // the card row
    std::string count;
    EXPECT_TRUE(gktest::waitUntil([&] { return (count = fileCount(w)) == "---"; }, 5)) << count;
    // The window answers: drive B's row shows its pane.
    utilitytest::userClick(w.x + 129, w.y + 79);
    std::string pane;
    EXPECT_TRUE(gktest::waitUntil(
        [&] { return (pane = squeeze(ocr(gktest::Box{w.x + 295, w.y + 80, 400, 60}))).find("0000042") != std::string::npos; },
        5))
        << pane;

    const qxtest::Run install = qxtest::RunCommand(qxtest::Quote(QX_SOURCE_TREE "/scripts/install-root") + " " +
                                                   qxtest::Quote(qxtest::BuildPath("")));
    ASSERT_EQ(install.status, 0) << install.output;
    diskarb_ = utilitytest::launch(qxtest::BuildPath("platform/diskarb/qxdiskarbd"), {});
    utilitytest::userClick(w.x + 129, w.y + 120);
    EXPECT_TRUE(gktest::waitUntil(
        [&] {
            count = fileCount(w);
            return !count.empty() && count.find_first_not_of("0123456789") == std::string::npos;
        },
        60))
        << count;
}

// While a card's question is up, cards inserted meanwhile wait; after it they are handled in the
// order they came, and one pulled meanwhile is dropped.
TEST_F(UtilityApp, CardsInsertedDuringAQuestionAreHandledAfterItInOrder)
{
    startDrives({{"A", "1234567", 0x20, true},     // password lock: its question at start
                 {"C", "0000100", 0x10, false},    // virtual volume
                 {"D", "0000200", 0x80, false},    // mount error
                 {"E", "0000300", 0x01, false}});  // needs format: pulled before its turn
    startUtility({});
    ASSERT_GT(mainWindow().w, 0);
    std::string text = questionText(10);
    ASSERT_NE(text.find("password"), std::string::npos) << text;
    qxhost("media 1 in");
    qxhost("media 2 in");
    qxhost("media 3 in");
    gktest::waitSeconds(1);
    qxhost("media 3 out");
    gktest::waitSeconds(1);
    ASSERT_TRUE(answerAlert("Memory Card"));
    text = questionText(10);
    EXPECT_NE(text.find("virtual"), std::string::npos) << text;
    ASSERT_TRUE(answerAlert("Memory Card"));
    text = questionText(10);
    EXPECT_NE(text.find("mounted"), std::string::npos) << text;
    ASSERT_TRUE(answerAlert("Memory Card"));
    text = questionText(3);
    EXPECT_EQ(text, "") << "the pulled card was asked about";
}

// Maintenance mode: applying a switch writes the drive's configuration byte, shows "Drive Setting"
// and leaves the serial number alone (field 305 holds only its last six digits); a serial typed
// into the field is written.
TEST_F(UtilityApp, MaintenanceApplyWritesTheSwitchesAndOnlyAChangedSerial)
{
    startHost();
    startUtility({"/M"});
    const gktest::Box w = mainWindow();
    ASSERT_GT(w.w, 0);
    ASSERT_TRUE(gktest::waitUntil([&] { return rowsShow(w, true); }, 10));
    const std::string card = root_->path() + "/A";
    utilitytest::userClick(w.x + 129, w.y + 99);   // drive A
    gktest::waitSeconds(0.5);
    utilitytest::userClick(w.x + 312, w.y + 301);  // switch 1
    gktest::waitSeconds(0.3);
    utilitytest::userClick(w.x + 475, w.y + 326);  // apply
    gktest::Box alert;
    ASSERT_TRUE(gktest::waitUntil([&] { return (alert = utilitytest::windowNamed("Drive Setting")).w > 0; }, 5));
    gktest::waitSeconds(0.5);
    const std::string text = ocr(gktest::Box{alert.x + 29, alert.y + 47, 380, 60});
    EXPECT_NE(text.find("written"), std::string::npos) << text;
    ASSERT_TRUE(answerAlert("Drive Setting"));
    qx::CardImage state = qx::CardImage::load(card);
    EXPECT_EQ(state.drive["maintenance"]["config"], 0x01) << state.drive.dump();
    EXPECT_EQ(state.serialNumber, "1234567");

    // The list is rebuilt with the switches off; a typed serial is written.
    ASSERT_TRUE(gktest::waitUntil([&] { return rowsShow(w, true); }, 10));
    gktest::waitSeconds(1.5);   // the focus settles on the main window again
    utilitytest::userClick(w.x + 129, w.y + 99);
    gktest::waitSeconds(0.5);
    const gktest::Box serialField{w.x + 302, w.y + 316, 110, 20};
    utilitytest::userClick(serialField.cx(), serialField.cy());
    gktest::waitSeconds(0.3);
    gktest::pressKey("alt+a");
    gktest::typeText("765432");
    gktest::pressKey("Tab");
    gktest::waitSeconds(0.5);
    EXPECT_NE(ocr(serialField, false).find("765432"), std::string::npos);
    utilitytest::userClick(w.x + 475, w.y + 326);
    ASSERT_TRUE(gktest::waitUntil([&] { return utilitytest::windowNamed("Drive Setting").w > 0; }, 5));
    ASSERT_TRUE(answerAlert("Drive Setting"));
    state = qx::CardImage::load(card);
    EXPECT_EQ(state.serialNumber, "0765432");   // as the drive keeps it
    EXPECT_EQ(state.drive["maintenance"]["config"], 0x01);
}

// The periodic alarm query (every 2 s here): while the drive's record cannot be read its row
// stays and nothing is logged; an alarm that comes up is logged once at level 7 and shown by the
// drive pane's alarm image; when it clears, a level-5 line and the image goes.
TEST_F(UtilityApp, AlarmQueryLogsANewAlarmAndKeepsAnUnreadableDrive)
{
    setenv("QX_ALARM_QUERY_INTERVAL", "2", 1);
    // A firmware download (which the utility sends only when asked) raises the drive's alarm; a
    // second one clears it.
    startHost(0, nullptr,
              {{{"opcode", "0x3B"}, {"nth", 1}, {"count", 1}, {"sense", {5, 36, 0}}, {"lastError", {{"drive", {1, 1, 0, 0}}}}},
               {{"opcode", "0x3B"}, {"nth", 2}, {"count", 1}, {"sense", {5, 36, 0}}, {"lastError", {{"drive", {0, 0, 0, 0}}}}}});
    startUtility({});
    const gktest::Box w = mainWindow();
    ASSERT_GT(w.w, 0);
    ASSERT_TRUE(gktest::waitUntil([&] { return rowsShow(w, true); }, 10));
    utilitytest::userClick(w.x + 129, w.y + 99);   // drive A
    auto alarmImage = [&] { return alarmImageShown(w); };
    const std::string alarm = "Alarm status Model Name:QX-T7 Drive Serial No:1234567 Alarm Code:01-0100";
    // Its next inquiries fail. The card's background reads can take them all before a query
    // runs: then the fault is given again.
    auto unreadable = [&] { return log().find("can not get driver information.") != std::string::npos; };
    for (int tries = 0; tries < 5 && !unreadable(); ++tries) {
        qxhost("fault 0 '{\"opcode\": \"0x12\", \"nth\": 1, \"count\": 6, \"sense\": [5, 36, 0]}'");
        gktest::waitUntil(unreadable, 6);
    }
    ASSERT_TRUE(unreadable()) << log();
    EXPECT_TRUE(rowsShow(w, true));
    gktest::waitSeconds(5);
    EXPECT_TRUE(rowsShow(w, true));
    EXPECT_FALSE(alarmImage());
    EXPECT_EQ(log().find(alarm), std::string::npos);

    // The drive takes firmware only without a card.
    qxhost("media 0 out");
    ASSERT_TRUE(gktest::waitUntil([&] { return rowsShow(w, false); }, 5));
    const std::string raise = qxtest::ToolPath("qxmemdrive") + " firmware drive " +
                              qxtest::Quote(UTILITY_APP "/Resources/accessory/QX-T7PKG.bin") + " drive:1234567";
    EXPECT_NE(qxtest::RunCommand(raise).status, 0) << "the download was not refused";
    ASSERT_TRUE(gktest::waitUntil([&] { return log().find(alarm) != std::string::npos; }, 10)) << log();
    EXPECT_TRUE(gktest::waitUntil(alarmImage, 5));
    gktest::waitSeconds(5);
    const std::string text = log();
    EXPECT_EQ(text.find(alarm), text.rfind(alarm)) << "the alarm was logged more than once";
    EXPECT_TRUE(rowsShow(w, false));

    EXPECT_NE(qxtest::RunCommand(raise).status, 0) << "the second download was not refused";
    const std::string cleared = "Alarm status Model Name:QX-T7 Drive Serial No:1234567 Alarm Code:00-0000";
    ASSERT_TRUE(gktest::waitUntil([&] { return log().find(cleared) != std::string::npos; }, 10)) << log();
    EXPECT_LT(log().find(alarm), log().find(cleared));
    EXPECT_TRUE(gktest::waitUntil([&] { return !alarmImageShown(w); }, 5));
}

// The listener, started as a desktop session starts it (its autostart entry), brings up the
// utility beside it when a card that needs attention goes in, and one copy only.
TEST_F(UtilityApp, ListenerStartsTheUtilityOnceForACardThatNeedsAttention)
{
    startDrives({{"A", "1234567", 0x20, false}});
    const std::string apps = root_->path() + "/Applications";
    std::filesystem::create_directories(apps);
    std::filesystem::copy(LISTENER_APP, apps + "/QXMemoryDriveUtilityListener.app", std::filesystem::copy_options::recursive);
    std::filesystem::copy(UTILITY_APP, apps + "/QXMemoryDriveUtility.app", std::filesystem::copy_options::recursive);
    const qxtest::Run install = qxtest::RunCommand(
        qxtest::Quote(qxtest::BuildPath("product/mac/QXMemoryDriveUtilityListener/qxlistener-install")) +
        " --bundle " + qxtest::Quote(apps + "/QXMemoryDriveUtilityListener.app"));
    ASSERT_EQ(install.status, 0) << install.output;
    const std::string entry = utilitytest::capture(
        "sed -n 's/^Exec=//p' " + qxtest::Quote(root_->path() + "/etc/xdg/autostart/QXMemoryDriveUtilityListener.desktop"));
    ASSERT_FALSE(entry.empty());
    const std::string out = root_->path() + "/listener.out";
    listener_ = utilitytest::launch("/bin/sh", {"-c", "exec " + entry.substr(0, entry.find('\n'))}, out);
    gktest::waitSeconds(2);
    EXPECT_EQ(utilitytest::windowNamed(kTitle).w, 0) << "started before any card";
    qxhost("media 0 in");
    EXPECT_TRUE(gktest::waitUntil([&] { return utilitytest::windowNamed(kTitle).w > 0; }, 20));
    auto copies = [&] {
        return utilitytest::capture("xdotool search --onlyvisible --name '^" + std::string(kTitle) + "$' | wc -l");
    };
    // The card out and in again while it runs: no second copy.
    gktest::waitSeconds(2);
    qxhost("media 0 out");
    gktest::waitSeconds(1);
    qxhost("media 0 in");
    gktest::waitSeconds(4);
    EXPECT_EQ(copies(), "1\n");
}
