// The utility's firmware updates and formats on the test display (gkxrun) against qxkernd over
// drive A (serial 1234567, card CLIPS_A) and drive B (serial 0000042, no card unless a test puts
// one in), driven by clicks and keys as a user gives them; checked on the screen (OCR), in the
// operation log and in the drives' card.json.
#include "GkTestSupport.h"
#include "UtilityGuiSupport.h"
#include "UtilityProcess.h"
#include "cardimage.h"
#include "qxtest.h"
#include "qxtest_kernel.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using utilitytest::ocr;
using utilitytest::squeeze;

namespace {

// OCR drops underscores and mistakes the case of some letters: texts are compared without
// underscores, in lower case.
std::string plain(std::string s)
{
    s = squeeze(s);
    s.erase(std::remove(s.begin(), s.end(), '_'), s.end());
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

const auto* kDefaults = ::testing::AddGlobalTestEnvironment(new utilitytest::QuietDefaults);
const char* kTitle = "QXMemory Drive Utility";

// Every visible window with this exact name, in the order xdotool lists them.
std::vector<gktest::Box> windowsNamed(const std::string& name)
{
    std::vector<gktest::Box> boxes;
    std::istringstream ids(utilitytest::capture("xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null"));
    std::string id;
    while (ids >> id) {
        std::istringstream shell(utilitytest::capture("xdotool getwindowgeometry --shell " + id));
        gktest::Box b;
        std::string line;
        while (std::getline(shell, line)) {
            const size_t eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string key = line.substr(0, eq);
            const int value = std::atoi(line.c_str() + eq + 1);
            if (key == "X") b.x = value;
            if (key == "Y") b.y = value;
            if (key == "WIDTH") b.w = value;
            if (key == "HEIGHT") b.h = value;
        }
        if (b.w > 0)
            boxes.push_back(b);
    }
    return boxes;
}

// The window of this name whose width is within [minWidth, maxWidth], once shown.
gktest::Box waitWindow(const std::string& name, int minWidth, int maxWidth, double seconds = 10)
{
    gktest::Box found;
    gktest::waitUntil(
        [&] {
            for (const gktest::Box& b : windowsNamed(name))
                if (b.w >= minWidth && b.w <= maxWidth) {
                    found = b;
                    return true;
                }
            return false;
        },
        seconds);
    return found;
}

bool windowGone(const std::string& name, int minWidth, int maxWidth, double seconds = 10)
{
    return gktest::waitUntil(
        [&] {
            for (const gktest::Box& b : windowsNamed(name))
                if (b.w >= minWidth && b.w <= maxWidth)
                    return false;
            return true;
        },
        seconds);
}

// The windows by their widths: the alerts (430), the update sheets (380), the format dialog
// (400) and the format's progress window (360).
struct Kind {
    int minWidth, maxWidth;
};
const Kind kAlert{425, 440};
const Kind kUpdateSheet{375, 385};
const Kind kFormatDialog{395, 405};
const Kind kFormatProgress{355, 365};

// A button of a window whose buttons sit `fromBottom` above its bottom edge (centre).
void clickIn(const gktest::Box& b, int x, int fromBottom)
{
    utilitytest::userClick(b.x + x, b.y + b.h - fromBottom);
}

// An alert's text, and its buttons: `count` buttons ending 328 from the button pane's left.
std::string alertText(const gktest::Box& a)
{
    return ocr(gktest::Box{a.x + 29, a.y + 47, 380, 90});
}
void alertButton(const gktest::Box& a, int count, int index)
{
    clickIn(a, 8 + 328 - 74 * (count - 1) + 74 * index + 35, 8 + 8 + 12);
}

class FirmwareFormatApp : public ::testing::Test {
protected:
    void SetUp() override { root_ = std::make_unique<qxtest::ScopedRoot>("qxutilityops"); }

    void TearDown() override
    {
        utilitytest::stopProcess(pid_);
        utilitytest::stopProcess(diskArb_);
        utilitytest::unmountBelow(root_->path());  // nothing stays mounted below the root
        host_.stop();
    }

    // Disk arbitration, which a format needs to take the card's volume away and back.
    void startDiskArbitration()
    {
        const std::string helper = root_->path() + "/sbin/mount_qxfamfs";
        std::filesystem::create_directories(root_->path() + "/sbin");
        utilitytest::writeMountHelper(helper);
        diskArb_ = utilitytest::launch(qxtest::BuildPath("platform/diskarb/qxdiskarbd"), {"--mount-helper", helper});
        ASSERT_TRUE(gktest::waitUntil(
            [&] { return std::filesystem::exists(root_->path() + "/var/run/qxdiskarbd.sock"); }, 5));
    }

    std::string cardDir(char drive) const { return root_->path() + "/" + drive; }

    // Drive A with CLIPS_A (these status bits), drive B with CLIPS_B in or out.
    void startHost(uint32_t statusA = 0, bool cardInB = false, bool protectedB = false)
    {
        qxtest::MakeCard(cardDir('A'), "--pictures pattern --label CLIPS_A");
        qx::CardImage a = qx::CardImage::load(cardDir('A'));
        a.serialNumber = "1234567";
        a.mediaStatus = statusA;
        a.save(cardDir('A'));
        qxtest::MakeCard(cardDir('B'), "--pictures pattern --label CLIPS_B");
        qx::CardImage b = qx::CardImage::load(cardDir('B'));
        b.serialNumber = "0000042";
        b.inserted = cardInB;
        b.writeProtected = protectedB;
        b.save(cardDir('B'));
        ASSERT_TRUE(host_.start({"--card", cardDir('A'), "--card", cardDir('B')}));
    }

    nlohmann::json card(char drive) const
    {
        std::ifstream in(cardDir(drive) + "/card.json");
        return nlohmann::json::parse(in);
    }

    // The card's files below its top folder (a format leaves only the empty catalogue and
    // description there).
    size_t clipFiles(char drive) const
    {
        size_t n = 0;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(cardDir(drive) + "/files", ec);
             it != std::filesystem::recursive_directory_iterator(); ++it)
            if (it->is_regular_file() && it.depth() > 0)
                ++n;
        return n;
    }

    // The drive library's bound of a long operation's wait, in seconds.
    void setOperationBound(int seconds)
    {
        const std::string dir = root_->path() + "/Library/Application Support/QXMemoryDrive/UserSetting";
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/com.vonq.filesystems.qxvfam.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            << "<key>MaxDriveOperationSeconds</key><integer>" << seconds << "</integer></dict></plist>\n";
    }

    static void qxhost(const std::string& args)
    {
        ASSERT_EQ(qxtest::RunCommand(qxtest::Quote(qxtest::ToolPath("qxhost")) + " " + args).status, 0) << args;
    }

    std::string log() const
    {
        std::string text;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(root_->path() + "/Library/Logs/QXMEM4MAC", ec))
            text += utilitytest::capture("cat " + qxtest::Quote(e.path().string()));
        return text;
    }

    // The operation log's last line holding `text` ("" when none).
    std::string logLine(const std::string& text) const
    {
        std::istringstream lines(log());
        std::string found;
        for (std::string line; std::getline(lines, line);)
            if (line.find(text) != std::string::npos)
                found = line;
        return found;
    }

    void startUtility()
    {
        pid_ = utilitytest::launch(UTILITY_APP "/QXMemoryDriveUtility", {}, root_->path() + "/utility.out");
        w_ = waitWindow(kTitle, 700, 900, 120);
        ASSERT_GT(w_.w, 0) << "no main window";
    }

    // The device list's rows (20 high from 71 below the window's top): B, A, A's card, B's card.
    void clickRow(int row) { utilitytest::userClick(w_.x + 129, w_.y + 81 + 20 * row); }
    std::string listText() { return plain(ocr(gktest::Box{w_.x + 20, w_.y + 68, 250, 90})); }
    std::string paneText() { return plain(ocr(gktest::Box{w_.x + 295, w_.y + 80, 400, 240})); }
    // The panes' buttons at their bottom right: "Update firmware", and the card pane's "Format".
    void clickUpdate() { utilitytest::userClick(w_.x + 676, w_.y + 482); }
    void clickFormat() { utilitytest::userClick(w_.x + 550, w_.y + 482); }

    // Waits for an alert, reads it, answers with button `index` of `count`; its text.
    std::string answerAlert(const std::string& title, int count, int index, double seconds = 20)
    {
        const gktest::Box a = waitWindow(title, kAlert.minWidth, kAlert.maxWidth, seconds);
        if (a.w == 0) {
            shoot(title + "-missing");
            return "(no alert \"" + title + "\")";
        }
        gktest::waitSeconds(0.4);
        shoot(title + "-alert");
        const std::string text = alertText(a);
        alertButton(a, count, index);
        EXPECT_TRUE(windowGone(title, kAlert.minWidth, kAlert.maxWidth, 5));
        return text;
    }

    // The format dialog: its label field's text once it is up.
    gktest::Box waitFormatDialog()
    {
        const gktest::Box d = waitWindow("Format", kFormatDialog.minWidth, kFormatDialog.maxWidth);
        gktest::waitSeconds(0.4);
        return d;
    }
    static gktest::Box labelField(const gktest::Box& d) { return {d.x + 8 + 72 + 2, d.y + d.h - 8 - 48 - 21, 280, 20}; }
    static std::string fieldText(const gktest::Box& d) { return plain(ocr(labelField(d), false)); }
    void typeLabel(const gktest::Box& d, const std::string& text)
    {
        const gktest::Box f = labelField(d);
        utilitytest::userClick(f.cx(), f.cy());
        gktest::pressKey("alt+a");   // select all (GNUstep's command key)
        gktest::pressKey("BackSpace");
        if (!text.empty())
            gktest::typeText(text);
        gktest::waitSeconds(0.3);
    }
    static void formatOk(const gktest::Box& d) { clickIn(d, 8 + 210 + 37, 8 + 10 + 12); }
    static void formatCancel(const gktest::Box& d) { clickIn(d, 8 + 293 + 37, 8 + 10 + 12); }

    // The update's confirmation sheet of a row, once up.
    gktest::Box openUpdateSheet(int row)
    {
        clickRow(row);
        gktest::waitSeconds(0.5);
        clickUpdate();
        const gktest::Box sheet = waitWindow("Firmware Update", kUpdateSheet.minWidth, kUpdateSheet.maxWidth);
        gktest::waitSeconds(0.4);
        return sheet;
    }

    // The update sheet's OK; the progress sheet's percentage.
    static void updateOk(const gktest::Box& s) { clickIn(s, 8 + 190 + 37, 8 + 10 + 12); }
    static int percentShown(const gktest::Box& s)
    {
        const std::string t = ocr(gktest::Box{s.x + 8 + 300, s.y + s.h - 8 - 30 - 20, 64, 20});
        std::string digits;
        for (char c : t)
            if (std::isdigit(static_cast<unsigned char>(c)))
                digits += c;
        return digits.empty() ? -1 : std::atoi(digits.c_str());
    }

    void shoot(const std::string& name)
    {
        if (const char* dir = std::getenv("QX_SHOT_DIR"))
            utilitytest::capture("import -window root " + qxtest::Quote(std::string(dir) + "/" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                                 std::to_string(++shots_) + "-" + name + ".png"));
    }

    std::unique_ptr<qxtest::ScopedRoot> root_;
    qxtest::KernelHostProcess host_;
    pid_t pid_ = -1;
    pid_t diskArb_ = -1;
    gktest::Box w_;
    int shots_ = 0;
};

} // namespace

// Drive B (no card): the sheet shows 0.100 and 0.200; while the drive applies, the percentage
// rises; then "updateComplete", B's revision and the pane show the new version, with the
// started and finished lines. Drive A (a card in): "unlockCheck" and no sheet; Cancel changes
// nothing.
TEST_F(FirmwareFormatApp, DriveUpdate)
{
    startHost();
    startUtility();
    ASSERT_TRUE(gktest::waitUntil([&] { return listText().find("clipsa") != std::string::npos; }, 10)) << listText();
    qxhost("busy 1 firmware 8");
    const nlohmann::json otherDrive = card('A');
    clickRow(0);
    ASSERT_TRUE(gktest::waitUntil([&] { return paneText().find("0000042") != std::string::npos; }, 5)) << paneText();
    clickUpdate();
    const gktest::Box sheet = waitWindow("Firmware Update", kUpdateSheet.minWidth, kUpdateSheet.maxWidth);
    ASSERT_GT(sheet.w, 0);
    gktest::waitSeconds(0.4);
    shoot("confirmation");
    const std::string versions = squeeze(ocr(sheet));
    EXPECT_NE(versions.find("0.100"), std::string::npos) << versions;
    EXPECT_NE(versions.find("0.200"), std::string::npos) << versions;
    updateOk(sheet);
    std::vector<int> seen;
    gktest::waitUntil(
        [&] {
            const gktest::Box p = waitWindow("Firmware Update", kUpdateSheet.minWidth, kUpdateSheet.maxWidth, 1);
            const int v = p.w > 0 ? percentShown(p) : -1;
            if (v >= 0 && (seen.empty() || v != seen.back())) {
                seen.push_back(v);
                shoot("progress-" + std::to_string(v));
            }
            return seen.size() >= 3;
        },
        12);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_LT(seen.front(), seen.back());
    const std::string told = answerAlert("Firmware Update", 1, 0, 30);
    EXPECT_NE(squeeze(told).find("firmwarewasupdated"), std::string::npos) << told;
    EXPECT_EQ(card('B')["revision"], "0200") << card('B').dump();
    EXPECT_EQ(card('A'), otherDrive);
    EXPECT_TRUE(gktest::waitUntil([&] { return paneText().find("firmware0.200") != std::string::npos; }, 10))
        << paneText();
    EXPECT_NE(log().find("Updating the firmware of the drive started. Drive Serial No:0000042"), std::string::npos);
    EXPECT_NE(log().find("Updating the firmware of the drive finished. Drive Serial No:0000042"), std::string::npos);

    // Drive A holds a card: the eject is offered instead; Cancel.
    const nlohmann::json before = card('A');
    clickRow(1);
    ASSERT_TRUE(gktest::waitUntil([&] { return paneText().find("1234567") != std::string::npos; }, 5)) << paneText();
    clickUpdate();
    const std::string eject = answerAlert("Eject", 2, 1);
    EXPECT_NE(squeeze(eject).find("Ejectthememorycard"), std::string::npos) << eject;
    gktest::waitSeconds(1);
    EXPECT_EQ(windowsNamed("Firmware Update").size(), 0u);
    EXPECT_EQ(card('A'), before);
}

// The card's update: "mediaUpdateSuccess" and the card's firmware changed; a refused WRITE
// BUFFER: "updateErrorOccurred" and the failure line with its sense; the card pulled while the
// sheet is up, and pulled while it applies (the library's bound set short): the failure alert.
TEST_F(FirmwareFormatApp, CardUpdate)
{
    setOperationBound(6);
    startHost();
    startUtility();
    ASSERT_TRUE(gktest::waitUntil([&] { return listText().find("clipsa") != std::string::npos; }, 10)) << listText();
    const std::string firmware = card('A')["cardFirmware"];
    clickRow(2);
    ASSERT_TRUE(gktest::waitUntil([&] { return paneText().find("clipsa") != std::string::npos; }, 5)) << paneText();
    clickUpdate();
    gktest::Box sheet = waitWindow("Firmware Update", kUpdateSheet.minWidth, kUpdateSheet.maxWidth);
    ASSERT_GT(sheet.w, 0);
    gktest::waitSeconds(0.4);
    updateOk(sheet);
    std::string told = answerAlert("Firmware Update", 1, 0, 30);
    EXPECT_NE(squeeze(told).find("memorycardfirmwarewasupdated"), std::string::npos) << told;
    EXPECT_NE(card('A')["cardFirmware"], firmware) << card('A').dump();
    EXPECT_NE(log().find("Updating the firmware of the memory card finished. Drive Serial No:1234567"), std::string::npos);

    // WRITE BUFFER refused.
    const bool relisted = gktest::waitUntil([&] { return listText().find("clipsa") != std::string::npos; }, 10);
    shoot("relisted");
    ASSERT_TRUE(relisted) << listText() << log();
    qxhost("fault 0 '{\"opcode\": \"0x3B\", \"nth\": 1, \"count\": 1, \"sense\": [5, 36, 0]}'");
    sheet = openUpdateSheet(2);
    ASSERT_GT(sheet.w, 0);
    updateOk(sheet);
    told = answerAlert("Firmware Update", 1, 0, 30);
    EXPECT_NE(squeeze(told).find("couldnotbeupdated"), std::string::npos) << told;
    const std::string failed = logLine("Updating the firmware of the memory card failed. Drive Serial No:1234567 Utility:");
    EXPECT_EQ(failed.rfind("[3] ", 0), 0u) << log();
    EXPECT_NE(failed.find("SenseCode:0x052400:"), std::string::npos) << failed;

    // Pulled while the sheet is up.
    ASSERT_TRUE(gktest::waitUntil([&] { return listText().find("clipsa") != std::string::npos; }, 10)) << listText();
    sheet = openUpdateSheet(2);
    ASSERT_GT(sheet.w, 0);
    qxhost("media 0 out");
    gktest::waitSeconds(1);
    updateOk(sheet);
    told = answerAlert("Firmware Update", 1, 0, 30);
    EXPECT_NE(squeeze(told).find("couldnotbeupdated"), std::string::npos) << told;

    // Pulled while it applies: the apply never completes; the bound ends it.
    qxhost("media 0 in");
    ASSERT_TRUE(gktest::waitUntil([&] { return listText().find("clipsa") != std::string::npos; }, 10)) << listText();
    qxhost("busy 0 firmware 100");
    sheet = openUpdateSheet(2);
    ASSERT_GT(sheet.w, 0);
    updateOk(sheet);
    gktest::waitSeconds(3);
    shoot("applying");
    qxhost("media 0 out");
    told = answerAlert("Firmware Update", 1, 0, 30);
    EXPECT_NE(squeeze(told).find("couldnotbeupdated"), std::string::npos) << told;
    EXPECT_TRUE(windowGone("Firmware Update", kUpdateSheet.minWidth, kUpdateSheet.maxWidth, 2));
}

// A card that must be formatted: its question's Format answer opens the dialog, which proposes
// the card's label; CARD_01 typed, OK: the spinner window, then "formatOver" under "Format";
// card.json's label, files and status bits; the list; the log lines. A card put into drive B
// meanwhile is listed after the result alert.
TEST_F(FirmwareFormatApp, FormatFromTheCardsQuestion)
{
    startHost(0x01);
    startDiskArbitration();
    qxhost("busy 0 format 5");
    startUtility();
    EXPECT_NE(answerAlert("Memory Card", 2, 0).find("formatted"), std::string::npos);
    const gktest::Box dialog = waitFormatDialog();
    ASSERT_GT(dialog.w, 0);
    shoot("dialog");
    EXPECT_NE(fieldText(dialog).find("clipsa"), std::string::npos) << fieldText(dialog);
    typeLabel(dialog, "CARD_01");
    formatOk(dialog);
    const gktest::Box spinner = waitWindow("Format", kFormatProgress.minWidth, kFormatProgress.maxWidth);
    EXPECT_GT(spinner.w, 0);
    shoot("spinner");
    qxhost("media 1 in");
    const std::string told = answerAlert("Format", 1, 0, 30);
    EXPECT_NE(squeeze(told).find("wasformatted"), std::string::npos) << told << log();
    const nlohmann::json a = card('A');
    EXPECT_EQ(a["label"], "CARD_01");
    // Every status bit cleared (read again while the drive may still be saving its state).
    nlohmann::json now = a;
    EXPECT_TRUE(gktest::waitUntil([&] { return (now = card('A'))["mediaStatus"].get<int>() == 0; }, 5)) << now.dump();
    EXPECT_EQ(clipFiles('A'), 0u);
    EXPECT_TRUE(gktest::waitUntil(
        [&] {
            const std::string t = listText();
            return t.find("card01") != std::string::npos && t.find("clipsb") != std::string::npos;
        },
        15))
        << listText();
    shoot("listed");
    // The card pane counts the formatted card's files: 0, not "---".
    clickRow(3);
    EXPECT_TRUE(gktest::waitUntil(
        [&] {
            const std::string t = paneText();
            return t.find("card01") != std::string::npos && t.find("files0free") != std::string::npos;
        },
        20))
        << paneText();
    EXPECT_EQ(card('B')["label"], "CLIPS_B");   // the card put in meanwhile is not the one formatted
    EXPECT_NE(log().find("Formatting the memory card started. Drive Serial No:1234567"), std::string::npos);
    EXPECT_NE(log().find("Formatting the memory card finished. Drive Serial No:1234567"), std::string::npos);
}

// The dialog's refusals and failures: a refused label ("unAllow") brings the dialog back with
// the text kept; a card pulled between the dialog and OK: "mediaNotInject"; pulled during the
// format: "format_failed_text" and the failure line; a hardware-protected card: "formatDialogG",
// whose default button ejects it. No card.json is changed.
TEST_F(FirmwareFormatApp, FormatRefusalsAndFailures)
{
    setOperationBound(6);
    startHost(0, true, true);
    startDiskArbitration();
    startUtility();
    ASSERT_TRUE(gktest::waitUntil([&] { return listText().find("clipsb") != std::string::npos; }, 10)) << listText();
    const nlohmann::json before = card('A');

    // A's card is the last row: B, B's card, A, A's card.
    clickRow(3);
    ASSERT_TRUE(gktest::waitUntil([&] { return paneText().find("clipsa") != std::string::npos; }, 5)) << paneText();
    clickFormat();
    gktest::Box dialog = waitFormatDialog();
    ASSERT_GT(dialog.w, 0);
    typeLabel(dialog, "CARD-01");
    formatOk(dialog);
    EXPECT_NE(squeeze(answerAlert("Format", 1, 0)).find("mayholdonly"), std::string::npos);
    dialog = waitFormatDialog();
    ASSERT_GT(dialog.w, 0);
    EXPECT_NE(fieldText(dialog).find("card-01"), std::string::npos) << fieldText(dialog);
    formatCancel(dialog);
    EXPECT_TRUE(windowGone("Format", kFormatDialog.minWidth, kFormatDialog.maxWidth, 5));
    EXPECT_EQ(card('A'), before);

    // Pulled between the dialog and OK.
    clickFormat();
    dialog = waitFormatDialog();
    ASSERT_GT(dialog.w, 0);
    qxhost("media 0 out");
    formatOk(dialog);
    EXPECT_NE(squeeze(answerAlert("Format", 1, 0)).find("Nomemorycard"), std::string::npos);

    // Pulled during the format.
    qxhost("media 0 in");
    ASSERT_TRUE(gktest::waitUntil([&] { return listText().find("clipsa") != std::string::npos; }, 10)) << listText();
    qxhost("busy 0 format 30");
    clickRow(3);
    gktest::waitSeconds(0.5);
    clickFormat();
    dialog = waitFormatDialog();
    ASSERT_GT(dialog.w, 0);
    formatOk(dialog);
    ASSERT_GT(waitWindow("Format", kFormatProgress.minWidth, kFormatProgress.maxWidth).w, 0);
    gktest::waitSeconds(2);
    qxhost("media 0 out");
    EXPECT_NE(squeeze(answerAlert("Format", 1, 0, 30)).find("couldnotbeformatted"), std::string::npos);
    EXPECT_EQ(logLine("Formatting the memory card failed. Drive Serial No:1234567").rfind("[3] ", 0), 0u) << log();
    EXPECT_EQ(card('A')["label"], "CLIPS_A");

    // B's card is write protected: the alert's default button ejects it.
    clickRow(1);
    ASSERT_TRUE(gktest::waitUntil([&] { return paneText().find("clipsb") != std::string::npos; }, 5)) << paneText();
    clickFormat();
    dialog = waitFormatDialog();
    ASSERT_GT(dialog.w, 0);
    formatOk(dialog);
    EXPECT_NE(squeeze(answerAlert("Format", 1, 0)).find("writeprotected"), std::string::npos);
    EXPECT_TRUE(gktest::waitUntil([&] { return card('B')["inserted"] == false; }, 20)) << card('B').dump();
    EXPECT_EQ(card('B')["label"], "CLIPS_B");
}

// A card that needs salvage: the choice's Format answer opens the dialog with "QXMemory"
// proposed; Cancel brings the salvage question back, whose Eject answer ejects the card.
TEST_F(FirmwareFormatApp, SalvageChoiceFormatCancelledAsksAgain)
{
    startHost(0x04);
    startUtility();
    EXPECT_NE(plain(answerAlert("Memory Card", 3, 1)).find("salvage"), std::string::npos);
    const gktest::Box dialog = waitFormatDialog();
    ASSERT_GT(dialog.w, 0);
    shoot("dialog");
    EXPECT_NE(fieldText(dialog).find("qxmemory"), std::string::npos) << fieldText(dialog);
    formatCancel(dialog);
    EXPECT_NE(plain(answerAlert("Memory Card", 3, 2)).find("salvage"), std::string::npos);
    EXPECT_TRUE(gktest::waitUntil([&] { return card('A')["inserted"] == false; }, 20)) << card('A').dump();
    EXPECT_EQ(card('A')["label"], "CLIPS_A");
}
