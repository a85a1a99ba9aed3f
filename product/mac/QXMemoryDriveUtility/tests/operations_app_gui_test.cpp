// The utility's operations as a user starts them, on the test display (gkxrun) against qxkernd
// over drive A (serial 1234567, the sample card) and drive B (serial 0000042, no card): eject,
// salvage, software write protect, the log tab and the settings tab. Read off the screen (OCR,
// screenshots), the log files and the drives' card.json.
#include "GkTestSupport.h"
#include "UAConfig.h"
#include "UtilityGuiSupport.h"
#include "UtilityProcess.h"
#include "cardimage.h"
#include "qxcf.h"
#include "qxtest.h"
#include "qxtest_kernel.h"

#include "DODIMacros.h"
#include "qxroot.h"

#include <gtest/gtest.h>


#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <sys/wait.h>

using utilitytest::ocr;
using utilitytest::squeeze;

namespace {

const auto* kDefaults = ::testing::AddGlobalTestEnvironment(new utilitytest::QuietDefaults);
const char* kTitle = "QXMemory Drive Utility";

// Places in the main window (its frame as windowNamed gives it).
struct Spot {
    int dx, dy;
};
const Spot kCardRow{129, 120};
const Spot kEjectGlyph{247, 120};
const Spot kWriteProtectButton{375, 341};
const Spot kLogTab{131, 51};
const Spot kSettingsTab{206, 51};
const Spot kDateList{180, 84};
const Spot kVitc{50, 135};
const Spot kApply{275, 194};
// The write-protect sheet.
const Spot kProtectBox{255, 263};
const Spot kSheetOk{412, 305};
const Spot kSheetCancel{490, 305};

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Whether OCR'd text holds the parts in this order (table rules read as "|", "_" and the like
// are dropped first).
bool readsInOrder(const std::string& ocrText, std::initializer_list<const char*> parts)
{
    std::string text;
    for (char ch : squeeze(ocrText))
        if (std::isalnum(static_cast<unsigned char>(ch)) || ch == ':' || ch == '.')
            text += ch;
    size_t at = 0;
    for (const char* part : parts) {
        at = text.find(part, at);
        if (at == std::string::npos)
            return false;
        at += std::string(part).size();
    }
    return true;
}

class UtilityOperations : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = std::make_unique<qxtest::ScopedRoot>("qxutilityops");
        a_ = root_->path() + "/A";
        b_ = root_->path() + "/B";
    }

    void TearDown() override
    {
        utilitytest::stopProcess(pid_);
        utilitytest::stopProcess(diskarb_);
        utilitytest::unmountBelow(root_->path());  // what the stand-in helper mounted
        host_.stop();
    }

    // qxkernd over A and B; `edit` changes A's image first.
    void startHost(const std::function<void(qx::CardImage&)>& edit = {})
    {
        qxtest::MakeCard(a_);
        qx::CardImage cardA = qx::CardImage::load(a_);
        cardA.serialNumber = "1234567";
        if (edit)
            edit(cardA);
        cardA.save(a_);
        label_ = cardA.label;
        qxtest::MakeCard(b_);
        qx::CardImage cardB = qx::CardImage::load(b_);
        cardB.serialNumber = "0000042";
        cardB.inserted = false;
        cardB.save(b_);
        ASSERT_TRUE(host_.start({"--card", a_, "--card", b_}));
        startDiskArbitration();
    }

    // The disk arbitration daemon that salvage asks to unmount the card and to mount it again
    // (through the stand-in helper).
    void startDiskArbitration()
    {
        const std::string helper = root_->path() + "/sbin/mount_qxfamfs";
        std::filesystem::create_directories(root_->path() + "/sbin");
        utilitytest::writeMountHelper(helper);
        diskarb_ = utilitytest::launch(qxtest::BuildPath("platform/diskarb/qxdiskarbd"),
                                       {"--no-automount", "--mount-helper", helper});
        const std::string socket = qx::rootPath("/var/run/qxdiskarbd.sock");
        gktest::waitUntil([&] { return std::filesystem::exists(socket); }, 5);
    }

    static qx::CardImage card(const std::string& dir) { return qx::CardImage::load(dir); }

    static int qxhost(const std::string& args)
    {
        return qxtest::RunCommand(qxtest::ToolPath("qxhost") + " " + args).status;
    }

    std::string log() const
    {
        std::string text;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(logFolder(), ec))
            text += readFile(e.path().string());
        return text;
    }

    std::string logFolder() const { return root_->path() + "/Library/Logs/QXMEM4MAC"; }

    // The utility, its main window shown and its list filled.
    gktest::Box startUtility()
    {
        pid_ = utilitytest::launch(UTILITY_APP "/QXMemoryDriveUtility", {}, root_->path() + "/utility.out");
        gktest::Box w;
        gktest::waitUntil([&] { return (w = utilitytest::windowNamed(kTitle)).w > 0; }, 120);
        w_ = w;
        gktest::waitSeconds(1.5);
        return w;
    }

    // A fresh root for the next case.
    void restart()
    {
        TearDown();
        root_.reset();
        SetUp();
    }

    void click(const Spot& s) { utilitytest::userClick(w_.x + s.dx, w_.y + s.dy); }

    // The frame of the window with this name, once shown (zero after `seconds`).
    static gktest::Box waitWindow(const std::string& name, double seconds = 10)
    {
        gktest::Box box;
        gktest::waitUntil([&] { return (box = utilitytest::windowNamed(name)).w > 0; }, seconds);
        if (box.w > 0)
            gktest::waitSeconds(0.5);
        return box;
    }

    static bool windowGone(const std::string& name, double seconds = 5)
    {
        return gktest::waitUntil([&] { return utilitytest::windowNamed(name).w == 0; }, seconds);
    }

    // An alert's text, without white space.
    static std::string alertText(const gktest::Box& alert)
    {
        return squeeze(ocr(gktest::Box{alert.x + 20, alert.y + 40, 400, 110}));
    }

    // Button `index` (0 the default) of an alert with `count` buttons, 70 wide, 74 apart, the
    // last at 328 of the button pane.
    static void clickAlertButton(const gktest::Box& alert, int count, int index)
    {
        const int x = alert.x + 8 + 328 - 74 * (count - 1) + 74 * index + 35;
        utilitytest::userClick(x, alert.y + alert.h - 8 - 8 - 12);
    }

    // The device list's text, top to bottom, without white space.
    std::string listText() { return squeeze(ocr(gktest::Box{w_.x + 20, w_.y + 68, 250, 90})); }

    // The card's label is listed under this drive serial number (and not elsewhere).
    bool cardListedUnder(const std::string& serial)
    {
        const std::string text = listText();
        const size_t at = text.find(serial), label = text.find(squeeze(label_));
        const size_t next = text.find("QX-T7", at + serial.size());
        return at != std::string::npos && label != std::string::npos && label > at &&
               (next == std::string::npos || label < next) && occurrences(text, squeeze(label_)) == 1;
    }

    bool cardListed() { return listText().find(squeeze(label_)) != std::string::npos; }

    // The middle of the main window, where its sheets and the salvage window are shown.
    std::string middleText() { return squeeze(ocr(gktest::Box{w_.x + 190, w_.y + 170, 420, 200})); }

    std::unique_ptr<qxtest::ScopedRoot> root_;
    qxtest::KernelHostProcess host_;
    pid_t pid_ = -1;
    pid_t diskarb_ = -1;
    gktest::Box w_;
    std::string a_, b_, label_;
};

} // namespace

// The eject glyph of the selected card: the spinner sheet stays up while the card is on its
// way out; a card put into the other drive meanwhile is listed once the sheet has closed.
TEST_F(UtilityOperations, EjectShowsTheSheetAndListsACardPutInMeanwhile)
{
    startHost([](qx::CardImage& c) { c.drive["ejectRemovalPolls"] = 8; });
    startUtility();
    ASSERT_GT(w_.w, 0);
    ASSERT_TRUE(gktest::waitUntil([&] { return cardListedUnder("1234567"); }, 10)) << listText();
    click(kCardRow);
    click(kEjectGlyph);
    std::string sheet;
    ASSERT_TRUE(gktest::waitUntil([&] { return (sheet = middleText()).find("Removethememorycard") != std::string::npos; }, 3))
        << sheet;
    ASSERT_EQ(qxhost("media 1 in"), 0);
    gktest::waitSeconds(0.5);
    EXPECT_NE(middleText().find("Removethememorycard"), std::string::npos) << "the sheet closed early";
    EXPECT_FALSE(cardListedUnder("0000042")) << "listed while the sheet was up: " << listText();
    EXPECT_TRUE(gktest::waitUntil([&] { return middleText().find("Removethememorycard") == std::string::npos; }, 15));
    EXPECT_FALSE(card(a_).inserted);
    EXPECT_TRUE(gktest::waitUntil([&] { return cardListedUnder("0000042"); }, 10)) << listText();
    EXPECT_NE(log().find("Ejecting the memory card finished. Drive Serial No:1234567"), std::string::npos) << log();
}

// A card that needs salvage: the choice, a cancelled confirmation back to the choice, then the
// salvage with its animation and result; the card keeps its files and is listed.
TEST_F(UtilityOperations, SalvageRepairsTheCardAndKeepsItsFiles)
{
    startHost([](qx::CardImage& c) { c.mediaStatus = 0x04; });
    startUtility();
    ASSERT_GT(w_.w, 0);
    gktest::Box choice = waitWindow("Memory Card");
    ASSERT_GT(choice.w, 0);
    // As it reads, blanks and all (tesseract may take a small letter for a capital).
    const std::string question = lower(utilitytest::spaced(ocr(gktest::Box{choice.x + 20, choice.y + 40, 400, 110})));
    EXPECT_NE(question.find("the memory card needs salvage. (1234567) salvage it now?"), std::string::npos) << question;
    clickAlertButton(choice, 3, 0);
    gktest::Box confirm = waitWindow("Salvage");
    ASSERT_GT(confirm.w, 0);
    EXPECT_NE(alertText(confirm).find("Salvagethememorycardnow?"), std::string::npos) << alertText(confirm);
    clickAlertButton(confirm, 2, 1);   // Cancel: back to the choice
    choice = waitWindow("Memory Card");
    ASSERT_GT(choice.w, 0);
    clickAlertButton(choice, 3, 0);
    confirm = waitWindow("Salvage");
    ASSERT_GT(confirm.w, 0);
    ASSERT_EQ(qxhost("busy 0 salvage 8"), 0);
    clickAlertButton(confirm, 2, 0);
    std::string text;
    ASSERT_TRUE(gktest::waitUntil([&] { return (text = middleText()).find("Salvagingthememorycard") != std::string::npos; }, 5))
        << text;
    // The animation moves: a shot of the window taken a little later differs from the first
    // (several tries: a loaded machine may let a frame last longer).
    const gktest::Box area{w_.x + 190, w_.y + 170, 420, 200};
    const gktest::Shot first = gktest::Shot::take();
    int differing = 0;
    for (int attempt = 0; attempt < 12 && differing <= 10; ++attempt) {
        gktest::waitSeconds(0.15);
        const gktest::Shot later = gktest::Shot::take();
        differing = 0;
        for (int y = area.y; y < area.y + area.h; ++y)
            for (int x = area.x; x < area.x + area.w; ++x)
                differing += gktest::near(first.at(x, y), later.at(x, y)) ? 0 : 1;
    }
    EXPECT_GT(differing, 10);
    const gktest::Box done = waitWindow("Salvage", 30);
    ASSERT_GT(done.w, 0);
    EXPECT_NE(alertText(done).find("Thememorycardwas"), std::string::npos) << alertText(done);
    EXPECT_NE(alertText(done).find("alvaged."), std::string::npos) << alertText(done);
    clickAlertButton(done, 1, 0);
    EXPECT_TRUE(windowGone("Salvage"));
    const qx::CardImage after = card(a_);
    EXPECT_EQ(after.mediaStatus & 0x04u, 0u);
    EXPECT_TRUE(after.inserted);
    EXPECT_TRUE(std::filesystem::exists(a_ + "/files/Clip/A001.stp"));
    EXPECT_TRUE(gktest::waitUntil([&] { return cardListedUnder("1234567"); }, 10)) << listText();
    const std::string lines = log();
    EXPECT_NE(lines.find("Salvaging the memory card started. Drive Serial No:1234567 Utility:"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Salvaging the memory card finished. Drive Serial No:1234567 Utility:"), std::string::npos) << lines;
}

// The choice's Eject answer ejects the card; a hardware write-protected card is told why and
// ejected whichever button closes the message.
TEST_F(UtilityOperations, SalvageChoiceEjectAndAWriteProtectedCardAreEjected)
{
    struct Case {
        const char* name;
        bool writeProtected;
        const char* text;
        int buttons, press;
    };
    const Case cases[] = {
        {"the Eject answer", false, "needssalvage", 3, 2},
        {"hardware write protected", true, "write-protectedandcannotberepaired", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startHost([&](qx::CardImage& card) {
            card.mediaStatus = 0x04;
            card.writeProtected = c.writeProtected;
        });
        startUtility();
        ASSERT_GT(w_.w, 0);
        const gktest::Box alert = waitWindow("Memory Card");
        ASSERT_GT(alert.w, 0);
        EXPECT_NE(lower(alertText(alert)).find(c.text), std::string::npos) << alertText(alert);
        clickAlertButton(alert, c.buttons, c.press);
        EXPECT_TRUE(gktest::waitUntil([&] { return !card(a_).inserted; }, 15));
        EXPECT_TRUE(windowGone("Memory Card"));
        EXPECT_EQ(utilitytest::windowNamed("Eject").w, 0) << "an eject failure was told";
        EXPECT_EQ(log().find("Salvaging the memory card started"), std::string::npos);
        restart();
    }
}

// The card pulled while it is salvaged: the failure is told and logged; no eject is tried on a
// drive without a card, so no eject failure follows.
TEST_F(UtilityOperations, CardPulledDuringTheSalvageIsAFailureWithoutAnEject)
{
    startHost([](qx::CardImage& c) { c.mediaStatus = 0x04; });
    startUtility();
    ASSERT_GT(w_.w, 0);
    const gktest::Box choice = waitWindow("Memory Card");
    ASSERT_GT(choice.w, 0);
    clickAlertButton(choice, 3, 0);
    const gktest::Box confirm = waitWindow("Salvage");
    ASSERT_GT(confirm.w, 0);
    ASSERT_EQ(qxhost("busy 0 salvage 60"), 0);
    clickAlertButton(confirm, 2, 0);
    ASSERT_TRUE(gktest::waitUntil([&] { return middleText().find("Salvagingthememorycard") != std::string::npos; }, 5));
    ASSERT_EQ(qxhost("media 0 out"), 0);
    const gktest::Box failed = waitWindow("Memory Card", 20);
    ASSERT_GT(failed.w, 0);
    EXPECT_NE(alertText(failed).find("couldnotbesalvaged"), std::string::npos) << alertText(failed);
    clickAlertButton(failed, 1, 0);
    EXPECT_TRUE(windowGone("Memory Card"));
    gktest::waitSeconds(3);
    EXPECT_EQ(utilitytest::windowNamed("Eject").w, 0) << "an eject failure was told";
    const std::string lines = log();
    EXPECT_NE(lines.find("Salvaging the memory card failed. Drive Serial No:1234567 Utility:"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("Ejecting the memory card"), std::string::npos) << lines;
    EXPECT_EQ(card(a_).mediaStatus & 0x04u, 0x04u);
}

// The write-protect sheet: checked protects, unchecked releases, Cancel sends nothing; a
// command the drive refuses is told and logged.
TEST_F(UtilityOperations, SoftwareWriteProtectFollowsTheBox)
{
    startHost();
    startUtility();
    ASSERT_GT(w_.w, 0);
    ASSERT_TRUE(gktest::waitUntil([&] { return cardListedUnder("1234567"); }, 10));
    click(kCardRow);
    gktest::waitSeconds(0.5);
    auto openSheet = [&] {
        click(kWriteProtectButton);
        return waitWindow("Write Protect").w > 0;
    };
    // Checked, OK: on.
    ASSERT_TRUE(openSheet());
    click(kProtectBox);
    click(kSheetOk);
    EXPECT_TRUE(gktest::waitUntil([&] { return card(a_).softwareWriteProtected; }, 5));
    EXPECT_TRUE(windowGone("Write Protect"));
    EXPECT_TRUE(gktest::waitUntil([&] { return log().find("Software Write Protect:ON") != std::string::npos; }, 5));
    EXPECT_EQ(occurrences(log(), "Changing the software write protect setting finished. Utility:"), 1u);
    // Cancel (the box unchecked): nothing sent.
    ASSERT_TRUE(openSheet());
    click(kProtectBox);
    click(kSheetCancel);
    EXPECT_TRUE(windowGone("Write Protect"));
    gktest::waitSeconds(1);
    EXPECT_TRUE(card(a_).softwareWriteProtected);
    EXPECT_EQ(occurrences(log(), "Changing the software write protect setting finished. Utility:"), 1u);
    // The box shows the card's state: unchecked, OK: off.
    ASSERT_TRUE(openSheet());
    click(kProtectBox);
    click(kSheetOk);
    EXPECT_TRUE(gktest::waitUntil([&] { return !card(a_).softwareWriteProtected; }, 5));
    EXPECT_TRUE(gktest::waitUntil([&] { return log().find("Software Write Protect:OFF") != std::string::npos; }, 5));
    // Refused by the drive: the alert and the warning line.
    const std::string before = log();
    ASSERT_EQ(qxhost(R"(fault 0 '{"opcode": "0xF1", "nth": 1, "count": 1, "sense": [5, 36, 0]}')"), 0);
    ASSERT_TRUE(openSheet());
    click(kProtectBox);
    click(kSheetOk);
    // The alert has the sheet's title, and a loaded machine may still show the sheet at first.
    gktest::Box refused;
    std::string text;
    EXPECT_TRUE(gktest::waitUntil(
        [&] {
            refused = waitWindow("Write Protect");
            text = refused.w > 0 ? alertText(refused) : std::string();
            return text.find("couldnotbechanged") != std::string::npos;
        },
        15))
        << text;
    ASSERT_GT(refused.w, 0);
    clickAlertButton(refused, 1, 0);
    EXPECT_TRUE(windowGone("Write Protect"));
    EXPECT_TRUE(gktest::waitUntil(
        [&] { return log().find("Changeing the software write protect setting is failed.") != std::string::npos; }, 5));
    EXPECT_FALSE(card(a_).softwareWriteProtected);
}

// A card write-protected by its switch gets the message and no sheet; nothing is sent.
TEST_F(UtilityOperations, SoftwareWriteProtectOfAHardwareProtectedCardIsRefused)
{
    startHost([](qx::CardImage& c) { c.writeProtected = true; });
    startUtility();
    ASSERT_GT(w_.w, 0);
    ASSERT_TRUE(gktest::waitUntil([&] { return cardListedUnder("1234567"); }, 10));
    click(kCardRow);
    gktest::waitSeconds(0.5);
    click(kWriteProtectButton);
    const gktest::Box alert = waitWindow("Write Protect");
    ASSERT_GT(alert.w, 0);
    EXPECT_NE(alertText(alert).find("write-protectedbyitsswitch"), std::string::npos) << alertText(alert);
    clickAlertButton(alert, 1, 0);
    EXPECT_TRUE(windowGone("Write Protect"));
    gktest::waitSeconds(1);
    EXPECT_EQ(utilitytest::windowNamed("Write Protect").w, 0) << "a sheet opened";
    EXPECT_FALSE(card(a_).softwareWriteProtected);
    EXPECT_EQ(log().find("Software Write Protect"), std::string::npos);
}

// The log tab over two days of fixture files and the utility's own line of today: the dates
// newest first, each day's lines latest first with their type texts and times.
TEST_F(UtilityOperations, LogTabShowsEachDayLatestFirst)
{
    startHost();
    std::filesystem::create_directories(logFolder());
    std::ofstream(logFolder() + "/UTILITY_20190307.log")
        << "#Date=2019/03/07\n[1] [09:05:03:000.000] PID:1 first of march seven\n"
        << "[2] [18:30:00:250.000] PID:1 warned on march seven\n[D] [19:00:00:000.000] PID:1 debug line\n";
    std::ofstream(logFolder() + "/UTILITY_20190305.log") << "[3] [11:00:00:000.000] PID:1 failed on march five\n";
    startUtility();
    ASSERT_GT(w_.w, 0);
    ASSERT_TRUE(gktest::waitUntil([&] { return cardListedUnder("1234567"); }, 10));
    click(kCardRow);
    click(kEjectGlyph);   // today's operation line
    ASSERT_TRUE(gktest::waitUntil([&] { return log().find("Ejecting the memory card finished") != std::string::npos; }, 10));
    gktest::waitSeconds(1);
    click(kLogTab);
    char today[16];
    const std::time_t now = std::time(nullptr);
    std::strftime(today, sizeof today, "%Y/%m/%d", std::localtime(&now));
    const gktest::Box dateField{w_.x + 24, w_.y + 72, 170, 24};
    auto row = [&](int i) { return gktest::Box{w_.x + 24, w_.y + 128 + 16 * i, 690, 18}; };
    EXPECT_TRUE(gktest::waitUntil([&] { return squeeze(ocr(dateField)).find(today) != std::string::npos; }, 5))
        << ocr(dateField);
    std::string rows;
    // The message as it reads, blanks and all.
    EXPECT_TRUE(gktest::waitUntil(
        [&] {
            return (rows = utilitytest::spaced(ocr(row(0)))).find("Ejecting the memory card finished. Drive Serial No:1234567") !=
                   std::string::npos;
        },
        5))
        << rows;
    EXPECT_NE(rows.find("Information"), std::string::npos) << rows;
    EXPECT_EQ(rows.find("marchseven"), std::string::npos) << rows;
    // The list: newest first.
    click(kDateList);
    gktest::waitSeconds(0.5);
    const std::string list = squeeze(ocr(gktest::Box{w_.x + 24, w_.y + 98, 150, 56}));
    const size_t t = list.find(today), seven = list.find("2019/03/07"), five = list.find("2019/03/05");
    EXPECT_TRUE(t != std::string::npos && seven != std::string::npos && five != std::string::npos && t < seven &&
                seven < five)
        << list;
    // 7 March: latest first, types and times.
    utilitytest::userClick(w_.x + 60, w_.y + 123);
    EXPECT_TRUE(gktest::waitUntil([&] { return squeeze(ocr(dateField)).find("2019/03/07") != std::string::npos; }, 5))
        << ocr(dateField);
    EXPECT_TRUE(gktest::waitUntil([&] { return (rows = squeeze(ocr(row(0)))).find("marchseven") != std::string::npos; }, 5))
        << rows;
    // Each row read while selected (light text on blue).
    EXPECT_TRUE(readsInOrder(rows, {"18:30:00.250", "Warning", "warnedonmarchseven"})) << rows;
    utilitytest::userClick(w_.x + 400, w_.y + 128 + 16 + 8);
    gktest::waitSeconds(0.5);
    const std::string second = ocr(row(1));
    EXPECT_TRUE(readsInOrder(second, {"09:05:03.000", "Information", "firstofmarchseven"})) << second;
    EXPECT_EQ(rows.find("debug"), std::string::npos) << rows;
    EXPECT_EQ(rows.find("Unlocking"), std::string::npos) << rows;
    // 5 March.
    click(kDateList);
    gktest::waitSeconds(0.5);
    utilitytest::userClick(w_.x + 60, w_.y + 139);
    EXPECT_TRUE(gktest::waitUntil([&] { return (rows = squeeze(ocr(row(0)))).find("marchfive") != std::string::npos; }, 5))
        << rows;
    EXPECT_TRUE(readsInOrder(rows, {"11:00:00.000", "Error", "failedonmarchfive"})) << rows;
    EXPECT_EQ(rows.find("marchseven"), std::string::npos) << rows;
}

// The first day of use: the utility's own log of today is the one day. The date list opens with
// it, shows it and closes on a choice; a one-row list once tiled its scroll view until the stack
// ran out.
TEST_F(UtilityOperations, LogTabWithOneDayOpensTheDateList)
{
    startHost();
    startUtility();
    ASSERT_GT(w_.w, 0);
    auto days = [&] {
        size_t n = 0;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(logFolder(), ec))
            n += e.path().extension() == ".log";
        return n;
    };
    ASSERT_TRUE(gktest::waitUntil([&] { return days() == 1; }, 10));
    char today[16];
    const std::time_t now = std::time(nullptr);
    std::strftime(today, sizeof today, "%Y/%m/%d", std::localtime(&now));
    click(kLogTab);
    const gktest::Box dateField{w_.x + 24, w_.y + 72, 170, 24};
    ASSERT_TRUE(gktest::waitUntil([&] { return squeeze(ocr(dateField)).find(today) != std::string::npos; }, 5))
        << ocr(dateField);
    auto alive = [&] {
        int status = 0;
        return waitpid(pid_, &status, WNOHANG) == 0;
    };
    click(kDateList);
    const gktest::Box list{w_.x + 24, w_.y + 98, 150, 20};
    std::string shown;
    EXPECT_TRUE(gktest::waitUntil([&] { return alive() && (shown = squeeze(ocr(list))).find(today) != std::string::npos; }, 5))
        << "list: " << shown << (alive() ? "" : " (the utility ended)");
    ASSERT_TRUE(alive()) << readFile(root_->path() + "/utility.out").substr(0, 2000);
    utilitytest::userClick(w_.x + 60, w_.y + 107);
    EXPECT_TRUE(gktest::waitUntil([&] { return squeeze(ocr(list)).find(today) == std::string::npos; }, 5))
        << "the list stayed open";
    EXPECT_EQ(days(), 1u);
    EXPECT_TRUE(alive());
}

// Settings: VITC applied with a card in a drive is written as an XML list the user agent's
// reader reads, every other key kept; without a card nothing is written.
TEST_F(UtilityOperations, SettingsTabWritesTheTimecodeModeOnlyWithACard)
{
    const std::string original =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict><key>TcMode</key><integer>0</integer>"
        "<key>MaxReadUnitSize</key><integer>1048576</integer><key>Note</key><string>kept</string></dict>\n</plist>\n";
    for (bool withCard : {false, true}) {
        SCOPED_TRACE(withCard ? "a card in drive A" : "no card");
        const std::string list = qx::rootPath(QX_SETTINGS_LIST_PATH);
        std::filesystem::create_directories(std::filesystem::path(list).parent_path());
        std::ofstream(list, std::ios::trunc) << original;
        startHost([&](qx::CardImage& c) { c.inserted = withCard; });
        startUtility();
        ASSERT_GT(w_.w, 0);
        if (withCard) {
            ASSERT_TRUE(gktest::waitUntil([&] { return cardListedUnder("1234567"); }, 10));
        }
        click(kSettingsTab);
        gktest::waitSeconds(0.5);
        click(kVitc);
        click(kApply);
        const gktest::Box alert = waitWindow("Apply");
        ASSERT_GT(alert.w, 0);
        const std::string text = alertText(alert);
        clickAlertButton(alert, 1, 0);
        EXPECT_TRUE(windowGone("Apply"));
        gktest::waitSeconds(0.5);
        const std::string lines = log();
        if (!withCard) {
            EXPECT_NE(text.find("couldnotbewritten"), std::string::npos) << text;
            EXPECT_EQ(readFile(list), original);
            EXPECT_NE(lines.find("TcModeSet faied."), std::string::npos);
            EXPECT_EQ(lines.find("Tc Mode:"), std::string::npos);
        } else {
            EXPECT_NE(text.find("Thesettingwaschanged"), std::string::npos) << text;
            const std::string written = readFile(list);
            EXPECT_EQ(written.rfind("<?xml", 0), 0u) << written;
            _Volume_Param params{};
            ASSERT_TRUE(GetPListParam(list.c_str(), &params)) << written;
            EXPECT_EQ(params.tcMode, 1u);
            EXPECT_EQ(params.maxReadUnitSize, 1048576u);
            EXPECT_EQ(qx::cf::PropertyList::readFile(list).getString("Note"), "kept");
            EXPECT_NE(lines.find("Changing user settings finished. Utility:"), std::string::npos) << lines;
            EXPECT_NE(lines.find("Tc Mode:VITC"), std::string::npos) << lines;
        }
        restart();
    }
}

// A root as fresh as a new computer's, a card in drive A: Apply makes the settings folder and
// writes a new list; where the folder cannot be made the alert says so and why, not "insert a
// card".
TEST_F(UtilityOperations, SettingsTabMakesItsFolderOrSaysWhyItCannot)
{
    for (bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "a file where the folder goes" : "no folder");
        const std::string list = qx::rootPath(QX_SETTINGS_LIST_PATH);
        const std::filesystem::path maker = std::filesystem::path(list).parent_path().parent_path();
        ASSERT_FALSE(std::filesystem::exists(maker.parent_path()));
        if (blocked) {
            std::filesystem::create_directories(maker.parent_path());
            std::ofstream(maker) << "not a folder";
        }
        startHost();
        startUtility();
        ASSERT_GT(w_.w, 0);
        ASSERT_TRUE(gktest::waitUntil([&] { return cardListedUnder("1234567"); }, 10));
        click(kSettingsTab);
        gktest::waitSeconds(0.5);
        click(kVitc);
        click(kApply);
        const gktest::Box alert = waitWindow("Apply");
        ASSERT_GT(alert.w, 0);
        const std::string text = alertText(alert);
        clickAlertButton(alert, 1, 0);
        EXPECT_TRUE(windowGone("Apply"));
        EXPECT_EQ(text.find("Insertamemorycard"), std::string::npos) << text;
        if (blocked) {
            EXPECT_NE(text.find("couldnotbewrittento"), std::string::npos) << text;
            EXPECT_NE(text.find("Notadirectory"), std::string::npos) << text;
            EXPECT_FALSE(std::filesystem::exists(list));
            EXPECT_NE(log().find("Not a directory"), std::string::npos) << log();
        } else {
            EXPECT_NE(text.find("Thesettingwaschanged"), std::string::npos) << text;
            _Volume_Param params{};
            ASSERT_TRUE(GetPListParam(list.c_str(), &params)) << readFile(list);
            EXPECT_EQ(params.tcMode, 1u);
            EXPECT_EQ(qx::cf::PropertyList::readFile(list).getInteger("LogLevel"), 1);
            EXPECT_EQ(std::filesystem::status(list).permissions() & std::filesystem::perms::others_read,
                      std::filesystem::perms::others_read);
        }
        restart();
    }
}
