// The operation windows made in process on the test display (gkxrun): the unlock confirmation
// and its spinner sheet, the salvage choice, the salvage spinner's end, the write-protect sheet,
// the firmware update's sheets and the format windows. No drive is attached: the operations end at once as failures or refusals.
#import <AppKit/AppKit.h>

#import "AllRemoveOrFormatProcessWinCnt.h"
#import "AllRemoveOrFormatWinCnt.h"
#import "BurnSettingWindowController.h"
#import "DriveInformationViewController+Firmware.h"
#import "MediaInformationViewController+FirmwareAndFormat.h"
#import "StringTransform.h"
#import "UpdateDeviceWindowContr.h"
#import "UpdateProcessWindowController.h"
#import "GlintKit.h"
#import "LockOrUnLockWinCnt.h"
#import "Node.h"
#import "OperationWindow.h"
#import "QXMemoryDriveUtilityAppDelegate.h"
#import "SalvageWindowController.h"
#import "SpinnerTipWinCtn.h"
#import "UtilityText.h"
#import "ZNBDialogRunModal.h"

#include "GkObjCTest.h"
#include "GkTestSupport.h"
#include "UtilityGuiSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

// Calls a step every 50 ms, in the default and the modal run-loop modes, until it answers true.
@interface TestTicker : NSObject
{
  void *m_step;   /* a std::function<bool()> */
  NSTimer *m_timer;
}
- (id) initWithStep: (const std::function<bool()> &)step;
- (void) stop;
@end

@implementation TestTicker
- (id) initWithStep: (const std::function<bool()> &)step
{
  if ((self = [super init]))
    {
      m_step = new std::function<bool()>(step);
      m_timer = [[NSTimer timerWithTimeInterval: 0.05 target: self selector: @selector(tick:) userInfo: nil
                                        repeats: YES] retain];
      NSArray *modes = QXOperationModes();
      for (NSUInteger i = 0; i < [modes count]; ++i)
        [[NSRunLoop currentRunLoop] addTimer: m_timer forMode: [modes objectAtIndex: i]];
    }
  return self;
}
- (void) tick: (NSTimer *)timer
{
  (void)timer;
  if (m_step && (*static_cast<std::function<bool()> *>(m_step))())
    [self stop];
}
- (void) stop
{
  [m_timer invalidate];
  [m_timer release];
  m_timer = nil;
  delete static_cast<std::function<bool()> *>(m_step);
  m_step = nullptr;
}
- (void) dealloc
{
  [self stop];
  [super dealloc];
}
@end

// Records the notifications of one name with what a step checks at that moment.
@interface TestObserver : NSObject
{
@public
  NSMutableArray *infos;
  BOOL sheetUpAtEnd;
  NSWindow *watched;
}
@end

@implementation TestObserver
- (id) init
{
  if ((self = [super init]))
    infos = [[NSMutableArray alloc] init];
  return self;
}
- (void) seen: (NSNotification *)notification
{
  [infos addObject: [notification userInfo] ? [notification userInfo] : [NSDictionary dictionary]];
  SpinnerTipWinCtn *spinner = [notification object];
  sheetUpAtEnd = [[spinner window] isVisible] && [NSApp modalWindow] == [spinner window];
}
- (void) dealloc
{
  [[NSNotificationCenter defaultCenter] removeObserver: self];
  [infos release];
  [super dealloc];
}
@end

using gktest::Pool;

namespace {

const auto* kEnv = ::testing::AddGlobalTestEnvironment(new gktest::KitEnvironment);
const auto* kQuiet = ::testing::AddGlobalTestEnvironment(new utilitytest::QuietDefaults);

void spin(double seconds)
{
    [[NSRunLoop currentRunLoop] runUntilDate: [NSDate dateWithTimeIntervalSinceNow: seconds]];
}

std::string str(NSString* s)
{
    return s ? std::string([s UTF8String]) : std::string();
}

gktest::Box x11Frame(NSWindow* window)
{
    NSRect f = [window frame];
    CGFloat screenHeight = NSHeight([[NSScreen mainScreen] frame]);
    return gktest::Box{int(NSMinX(f)), int(screenHeight - NSMaxY(f)), int(NSWidth(f)), int(NSHeight(f))};
}

void collect(NSView* view, std::vector<NSView*>& out)
{
    NSArray* subs = [view subviews];
    for (NSUInteger i = 0; i < [subs count]; ++i) {
        out.push_back([subs objectAtIndex: i]);
        collect([subs objectAtIndex: i], out);
    }
}

// The texts of a window's fields and buttons, joined by "|".
std::string windowTexts(NSWindow* window)
{
    std::vector<NSView*> views;
    collect([window contentView], views);
    std::string all;
    for (NSView* v : views) {
        if ([v isKindOfClass: [NSButton class]])
            all += str([(NSButton*)v title]) + "|";
        else if ([v isKindOfClass: [NSTextField class]])
            all += str([(NSTextField*)v stringValue]) + "|";
    }
    return all;
}

// Sends a window's button's action as its click does.
void clickButton(NSWindow* window, SEL action)
{
    std::vector<NSView*> views;
    collect([window contentView], views);
    for (NSView* v : views)
        if ([v isKindOfClass: [NSButton class]] && sel_isEqual([(NSButton*)v action], action)) {
            NSRect r = [v convertRect: [v bounds] toView: nil];
            NSRect f = [window frame];
            CGFloat screenHeight = NSHeight([[NSScreen mainScreen] frame]);
            (void)r; (void)f; (void)screenHeight;
            [NSApp sendAction: action to: [(NSButton*)v target] from: v];
            return;
        }
    ADD_FAILURE() << "no button for " << sel_getName(action);
}

// The application delegate with a main window and one drive row as current and handled drive.
struct Utility {
    QXMemoryDriveUtilityAppDelegate* app;
    NSWindow* main;
    Node* drive;

    Utility()
    {
        app = [[QXMemoryDriveUtilityAppDelegate alloc] init];
        [NSApp setDelegate: (id)app];
        main = [[NSWindow alloc] initWithContentRect: NSMakeRect(100, 150, 640, 420)
                                           styleMask: NSBorderlessWindowMask
                                             backing: NSBackingStoreBuffered defer: NO];
        [main setReleasedWhenClosed: NO];
        [main setBackgroundColor: [NSColor colorWithDeviceRed: 0.2 green: 0.3 blue: 0.5 alpha: 1]];
        [main orderFront: nil];
        [app setWindow: main];
        drive = [[[Node alloc] init] autorelease];
        [drive setDriverSerialNumber: @"0000042"];
        [drive setDriveLocked: YES];
        [app setCurrentDriver: drive];
        [app setHandleDriver: drive];
        spin(0.2);
    }
    ~Utility()
    {
        [NSApp setDelegate: nil];
        [main close];
        [main release];
        [app release];
    }
};

} // namespace

// OK ends the confirmation sheet with 1: the drive's lock flag clears and the spinner sheet
// stays up until the eject ends (here at once: the row names no card); Cancel ends it with 0
// and changes nothing.
TEST(UtilityUnlockConfirmation, OkEjectsUnderSpinnerSheetCancelChangesNothing)
{
    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        Pool pool;
        Utility utility;
        LockOrUnLockWinCnt* confirm = [[[LockOrUnLockWinCnt alloc] initWithWindowNibName: @"LockOrUnLockWindow"]
                                       autorelease];
        NSWindow* sheet = [confirm window];
        TestObserver* observer = [[[TestObserver alloc] init] autorelease];
        [[NSNotificationCenter defaultCenter] addObserver: observer selector: @selector(seen:)
                                                     name: @"unlockDidEnd" object: nil];
        std::string shown;
        std::string read;
        bool clicked = false;
        TestTicker* ticker = [[[TestTicker alloc] initWithStep: [&]() {
            if (clicked || [NSApp modalWindow] != sheet || ![sheet isVisible])
                return false;
            clicked = true;
            [sheet display];
            shown = windowTexts(sheet);
            read = utilitytest::ocr(x11Frame(sheet));
            clickButton(sheet, ok ? @selector(okBtnOnClick:) : @selector(cancelBtnOnClick:));
            return false;
        }] autorelease];
        [NSApp beginSheet: sheet modalForWindow: utility.main modalDelegate: confirm
           didEndSelector: @selector(sheetDidEnd:returnCode:contextInfo:) contextInfo: NULL];
        [ticker stop];
        EXPECT_NE(shown.find(str(QX_TEXT(@"unlockConfirmText"))), std::string::npos) << shown;
        EXPECT_NE(utilitytest::squeeze(read).find("Ejectthememorycard"), std::string::npos) << read;
        EXPECT_FALSE([sheet isVisible]);
        if (ok) {
            EXPECT_FALSE([utility.drive driveLocked]);
            ASSERT_NE([confirm spinnerTipWinCtn], nil);
            ASSERT_EQ([observer->infos count], 1u);
            EXPECT_FALSE([[[observer->infos objectAtIndex: 0] objectForKey: @"unlockResult"] boolValue]);
            EXPECT_TRUE(observer->sheetUpAtEnd);   // the spinner sheet was up when the eject ended
            EXPECT_FALSE([[[confirm spinnerTipWinCtn] window] isVisible]);
            EXPECT_EQ(str([[[confirm spinnerTipWinCtn] tipMessage] stringValue]), str(QX_TEXT(@"unlockTipMassage")));
        } else {
            EXPECT_TRUE([utility.drive driveLocked]);
            EXPECT_EQ([confirm spinnerTipWinCtn], nil);
            EXPECT_EQ([observer->infos count], 0u);
        }
        EXPECT_EQ([NSApp modalWindow], nil);
    }
}

// The choice window names the volume label in parentheses, or nothing; its buttons answer 1
// (Unlock), 0 (Format) and -1 (Salvage); closing it ends the modal run.
TEST(UtilitySalvageChoice, LabelButtonsAndClose)
{
    struct Case {
        const char* name;
        NSString* label;
        SEL action;       // nullptr: the window is closed
        NSInteger answer;
        const char* disk;
    };
    const Case cases[] = {
        {"unlock", @"CARD", @selector(unlockBtnOnClick:), 1, " (CARD)"},
        {"format", nil, @selector(formatBtnOnClick:), 0, ""},
        {"salvage", @"", @selector(salvageBtnOnClick:), -1, ""},
        {"closed", @"CLIPS", nullptr, NSRunStoppedResponse, " (CLIPS)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pool pool;
        Utility utility;
        SalvageWindowController* choice = [[[SalvageWindowController alloc]
                                            initWithWindowNibName: @"SalvageWindow"] autorelease];
        [choice setSalvageVolumeLable: c.label];
        NSWindow* window = [choice window];
        EXPECT_EQ(str([[choice diskName] stringValue]), c.disk);
        std::string read;
        bool clicked = false;
        TestTicker* ticker = [[[TestTicker alloc] initWithStep: [&]() {
            if (clicked || [NSApp modalWindow] != window)
                return false;
            clicked = true;
            [window display];
            if (c.label && [c.label length] > 0)
                read = utilitytest::ocr(x11Frame(window));
            if (c.action)
                clickButton(window, c.action);
            else
                [window close];
            return false;
        }] autorelease];
        const NSInteger answer = znbDialogRunModal(window);
        [ticker stop];
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(bool([window isVisible]), c.action != nullptr);   // a button leaves the closing to its caller
        [window close];
        if (c.label && [c.label length] > 0) {
            EXPECT_NE(utilitytest::squeeze(read).find(utilitytest::squeeze(c.disk)), std::string::npos) << read;
        }
    }
}

// Ended as a sheet with 1, the choice checks the card first: with no card in the handled drive
// the dialog "salvageMediaNoInject" answers, and no salvage starts. Other codes check nothing.
TEST(UtilitySalvageChoice, SheetEndWithOneChecksTheCard)
{
    for (NSInteger code : {1, 0}) {
        SCOPED_TRACE(code);
        Pool pool;
        Utility utility;
        SalvageWindowController* choice = [[[SalvageWindowController alloc]
                                            initWithWindowNibName: @"SalvageWindow"] autorelease];
        NSWindow* window = [choice window];
        std::vector<std::string> dialogs;
        NSWindow* answered = nil;
        TestTicker* ticker = [[[TestTicker alloc] initWithStep: [&]() {
            NSWindow* modal = [NSApp modalWindow];
            if (modal == window) {
                [NSApp endSheet: window returnCode: code];
                QXWakeModalLoop();
            } else if (modal != nil && modal != answered) {
                answered = modal;
                dialogs.push_back(windowTexts(modal) + str([modal title]));
                [NSApp stopModalWithCode: 1];
                QXWakeModalLoop();
            }
            return false;
        }] autorelease];
        [NSApp beginSheet: window modalForWindow: utility.main modalDelegate: choice
           didEndSelector: @selector(sheetDidEnd:returnCode:contextInfo:) contextInfo: NULL];
        [ticker stop];
        EXPECT_FALSE([window isVisible]);
        EXPECT_EQ([choice spinnerTipWinCnt], nil);
        if (code == 1) {
            ASSERT_EQ(dialogs.size(), 1u);
            EXPECT_NE(dialogs[0].find(str(QX_TEXT(@"salvageMediaNoInject"))), std::string::npos) << dialogs[0];
        } else {
            EXPECT_TRUE(dialogs.empty());
        }
    }
}

// A salvage whose drive row names no card ends as a failure without touching a drive: the
// window closes, its modal run returns, "salvageFailedText" is shown, then "salvage_end" with
// "salvageResult" NO and no "mediaBsdName".
TEST(UtilitySalvageSpinner, FailureClosesWindowThenTellsIt)
{
    Pool pool;
    Utility utility;
    TestObserver* observer = [[[TestObserver alloc] init] autorelease];
    [[NSNotificationCenter defaultCenter] addObserver: observer selector: @selector(seen:) name: @"salvage_end"
                                               object: nil];
    SpinnerTipWinCtn* spinner = [[[SpinnerTipWinCtn alloc] initWithWindowNibName: @"SpinnerTipWindow"] autorelease];
    [spinner setSpinnerTypes: 0];
    NSWindow* window = [spinner window];
    EXPECT_EQ(str([[spinner tipMessage] stringValue]), str(QX_TEXT(@"salvageOperation")));
    std::vector<std::string> alerts;
    NSWindow* answered = nil;
    TestTicker* ticker = [[[TestTicker alloc] initWithStep: [&]() {
        NSWindow* modal = [NSApp modalWindow];
        if (modal != nil && modal != window && modal != answered) {
            answered = modal;
            alerts.push_back(windowTexts(modal));
            [NSApp stopModalWithCode: 1];
            QXWakeModalLoop();
        }
        return false;
    }] autorelease];
    znbDialogRunModal(window);
    EXPECT_FALSE([window isVisible]);
    EXPECT_TRUE(alerts.empty());   // told only after the window's modal run has returned
    for (int i = 0; i < 100 && [observer->infos count] == 0; ++i)
        spin(0.05);
    [ticker stop];
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].find(str(QX_TEXT(@"salvageFailedText"))), std::string::npos) << alerts[0];
    ASSERT_EQ([observer->infos count], 1u);
    NSDictionary* info = [observer->infos objectAtIndex: 0];
    EXPECT_FALSE([[info objectForKey: @"salvageResult"] boolValue]);
    EXPECT_EQ([info objectForKey: @"mediaBsdName"], nil);
}

// The salvage animation advances one of eight frames per tick and wraps: 1, 2 ... 8, 1.
TEST(UtilitySalvageSpinner, AnimationCyclesEightFrames)
{
    Pool pool;
    Utility utility;
    SpinnerTipWinCtn* spinner = [[[SpinnerTipWinCtn alloc] initWithWindowNibName: @"SpinnerTipWindow"] autorelease];
    [spinner setSpinnerTypes: 1];   // no salvage thread: the frames are driven by hand
    [spinner window];
    [spinner stopSpinner];
    std::vector<int> frames;
    [spinner setValue: [NSNumber numberWithInt: 1] forKey: @"isLoop"];
    for (int i = 0; i < 10; ++i) {
        [spinner showLoadingImage];
        frames.push_back([spinner loadingFrame]);
        EXPECT_NE([[spinner spinImage] image], nil);
    }
    EXPECT_EQ(frames, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 1, 2}));
}

// The write-protect sheet's box follows the handled drive's state; Cancel ends it with nothing
// sent and no alert; OK without a card name ends it and sends nothing either.
TEST(UtilityWriteProtectSheet, BoxFollowsStateCancelAndOkWithoutCard)
{
    for (int state : {1, 0}) {
        for (bool ok : {false, true}) {
            SCOPED_TRACE(std::to_string(state) + (ok ? " OK" : " Cancel"));
            Pool pool;
            Utility utility;
            [utility.drive setBMountState: state];
            BurnSettingWindowController* sheetController = [[[BurnSettingWindowController alloc]
                                                             initWithWindowNibName: @"BurnSettingWindow"] autorelease];
            NSWindow* sheet = [sheetController window];
            EXPECT_EQ([[sheetController checkButton] state], state == 1 ? NSOnState : NSOffState);
            std::vector<std::string> others;
            NSWindow* answered = nil;
            bool clicked = false;
            TestTicker* ticker = [[[TestTicker alloc] initWithStep: [&]() {
                NSWindow* modal = [NSApp modalWindow];
                if (modal == sheet && !clicked && (clicked = true))
                    clickButton(sheet, ok ? @selector(okBtnOnClick:) : @selector(cancelBtnOnClick:));
                else if (modal != nil && modal != sheet && modal != answered) {
                    answered = modal;
                    others.push_back(windowTexts(modal));
                    [NSApp stopModalWithCode: 1];
                    QXWakeModalLoop();
                }
                return false;
            }] autorelease];
            [NSApp beginSheet: sheet modalForWindow: utility.main modalDelegate: sheetController
               didEndSelector: @selector(sheetBurnSettingDidEnd:returnCode:contextInfo:) contextInfo: NULL];
            [ticker stop];
            EXPECT_FALSE([sheet isVisible]);
            EXPECT_TRUE(others.empty()) << others[0];
        }
    }
}

namespace {

// What a run of an operation showed: every modal window met, by its title and texts, in order.
// A window is met again once another one has been modal since (an alert answered, the same
// dialog run again); an alert is a new window each time.
struct ModalLog {
    std::vector<std::string> windows;
    NSWindow* current = nil;
    NSInteger currentNumber = 0;
    std::string joined() const
    {
        std::string all;
        for (const auto& w : windows)
            all += w + "\n";
        return all;
    }
};

bool hasButton(NSWindow* window, SEL action)
{
    std::vector<NSView*> views;
    collect([window contentView], views);
    for (NSView* v : views)
        if ([v isKindOfClass: [NSButton class]] && sel_isEqual([(NSButton*)v action], action))
            return true;
    return false;
}

// Answers every alert with `answer` (its default button unless told), and hands each other
// modal window to `act`.
TestTicker* answerAlerts(ModalLog& log, const std::function<void(NSWindow*)>& act, NSInteger answer = 1)
{
    auto step = [=, &log]() {
        NSWindow* modal = [NSApp modalWindow];
        if (modal == nil || (modal == log.current && [modal windowNumber] == log.currentNumber))
            return false;
        log.current = modal;
        log.currentNumber = [modal windowNumber];
        [modal display];
        log.windows.push_back(str([modal title]) + ": " + windowTexts(modal));
        if (hasButton(modal, @selector(defButtonPressed))) {
            [NSApp stopModalWithCode: answer];
            QXWakeModalLoop();
        } else
            act(modal);
        return false;
    };
    return [[[TestTicker alloc] initWithStep: step] autorelease];
}

std::string text(NSString* key)
{
    return str(QX_TEXT(key));
}

} // namespace

// The confirmation sheet of each kind shows its own title, Cancel label and the current row's
// two versions; Cancel starts nothing and leaves the device list alone.
TEST(UtilityFirmwareUpdate, ConfirmationTextsAndCancel)
{
    for (bool drive : {true, false}) {
        SCOPED_TRACE(drive ? "drive" : "card");
        Pool pool;
        Utility utility;
        [utility.drive setDriverCurrentVersion: @"0.100"];
        [utility.drive setDriverUpdateVersion: @"0.200"];
        [utility.drive setMediaCurrentVersion: @"1.000"];
        [utility.drive setMediaUpdateVersion: @"2.000"];
        TestObserver* rebuilt = [[[TestObserver alloc] init] autorelease];
        [[NSNotificationCenter defaultCenter] addObserver: rebuilt selector: @selector(seen:)
                                                     name: @"updateNotication" object: nil];
        ModalLog log;
        TestTicker* ticker = answerAlerts(log, [](NSWindow* w) { clickButton(w, @selector(cancelBtnOnClick:)); });
        UpdateDeviceWindowContr* confirm = nil;
        QXBeginFirmwareUpdate(&confirm, drive);
        [ticker stop];
        ASSERT_EQ(log.windows.size(), 1u) << log.joined();
        const std::string& shown = log.windows[0];
        EXPECT_EQ(shown.find(drive ? text(@"updateFirmWareWindowTitle") + ": " : "Firmware Update: "), 0u) << shown;
        EXPECT_NE(shown.find(drive ? "|" + text(@"canceled") + "|" : "|Cancel|"), std::string::npos) << shown;
        EXPECT_NE(shown.find(drive ? "0.100|0.200" : "1.000|2.000"), std::string::npos) << shown;
        EXPECT_EQ([confirm processWindowController], nil);
        EXPECT_EQ([rebuilt->infos count], 0u);
        EXPECT_FALSE([[confirm window] isVisible]);
        [confirm release];
    }
}

// OK on an update whose drive or card is not there (no drive answers the serial number; the row
// names no card) runs the progress sheet, which ends with the failure alert, never success; the
// device list is rebuilt all the same.
TEST(UtilityFirmwareUpdate, GoneTargetEndsWithTheFailureAlert)
{
    for (bool drive : {true, false}) {
        SCOPED_TRACE(drive ? "drive" : "card");
        Pool pool;
        Utility utility;
        TestObserver* rebuilt = [[[TestObserver alloc] init] autorelease];
        [[NSNotificationCenter defaultCenter] addObserver: rebuilt selector: @selector(seen:)
                                                     name: @"updateNotication" object: nil];
        ModalLog log;
        TestTicker* ticker = answerAlerts(log, [](NSWindow* w) {
            if (hasButton(w, @selector(okBtnOnClick:)))
                clickButton(w, @selector(okBtnOnClick:));
        });
        UpdateDeviceWindowContr* confirm = nil;
        QXBeginFirmwareUpdate(&confirm, drive);
        [ticker stop];
        ASSERT_GE(log.windows.size(), 2u) << log.joined();
        EXPECT_NE(log.windows.back().find(text(@"updateErrorOccurred")), std::string::npos) << log.joined();
        EXPECT_EQ(log.windows.back().find(text(@"updateWindowTitle") + ": "), 0u) << log.joined();
        EXPECT_EQ(log.joined().find(text(@"updateComplete")), std::string::npos) << log.joined();
        EXPECT_FALSE([confirm updateResult]);
        EXPECT_EQ(bool([confirm updateNotiTypeIsD]), drive);
        UpdateProcessWindowController* progress = [confirm processWindowController];
        ASSERT_NE(progress, nil);
        EXPECT_FALSE([[progress window] isVisible]);
        EXPECT_EQ(str([[progress percent] stringValue]), "100%");
        // What must stay in place while it runs: the drive, or the card.
        EXPECT_EQ(str([progress updateProgressWindowText]),
                  drive ? "Updating the firmware. Do not remove the drive."
                        : "Updating the firmware. Do not remove the memory card.");
        EXPECT_EQ([rebuilt->infos count], 1u);
        EXPECT_EQ([NSApp modalWindow], nil);
        [confirm release];
    }
}

// The library's callback reports 100 before the worker has stored its result: the poll shows
// it but ends nothing until the worker has finished.
TEST(UtilityFirmwareUpdate, CallbackHundredAloneEndsNothing)
{
    Pool pool;
    Utility utility;
    UpdateProcessWindowController* progress = [[[UpdateProcessWindowController alloc]
                                                initWithWindowNibName: @"UpdateProcessWindow"] autorelease];
    [progress window];
    EXPECT_EQ(str([[progress percent] stringValue]), "0%");
    TestObserver* ended = [[[TestObserver alloc] init] autorelease];
    [[NSNotificationCenter defaultCenter] addObserver: ended selector: @selector(seen:) name: @"NOTICE_UPDATE_END"
                                               object: nil];
    for (int value : {0, 37, 100}) {
        [progress updatePer: value];
        [progress testCompletedPercent];
        EXPECT_EQ(str([[progress percent] stringValue]), std::to_string(value) + "%");
    }
    EXPECT_EQ([ended->infos count], 0u);
}

// The drive pane refuses an update while its drive holds a card: "unlockCheck" and no sheet;
// its Cancel starts nothing either.
TEST(UtilityFirmwareUpdate, DriveWithACardOffersTheEjectInstead)
{
    Pool pool;
    Utility utility;
    [utility.drive setM_HaveMedia: YES];
    DriveInformationViewController* pane = [[[DriveInformationViewController alloc]
                                             initWithFrame: NSMakeRect(0, 0, 480, 400)] autorelease];
    ModalLog log;
    TestTicker* ticker = answerAlerts(log, [](NSWindow*) {}, 0);
    [pane driveUpdate: nil];
    [ticker stop];
    ASSERT_EQ(log.windows.size(), 1u) << log.joined();
    EXPECT_NE(log.windows[0].find(text(@"unlockCheck")), std::string::npos) << log.windows[0];
}

// The dialog's label rule, through the dialog: a refused label gives its alert and brings the
// dialog back with the text kept (then cancelled); an accepted one goes on to look for the card
// (here none: "mediaNotInject"). Card-inserted handling is free again at the end.
TEST(UtilityFormatDialog, LabelsTable)
{
    struct Case {
        const char* name;
        NSString* typed;
        NSString* current;   // the card's current volume label
        NSString* alert;     // the alert's text key
        bool again;          // the dialog came back
    };
    NSString* longest = @"Ab_9Ab_9Ab_9Ab_9Ab_9Ab_9Ab_9Ab_9";   // 32
    NSString* tooLong = [longest stringByAppendingString: @"Z"];
    const Case cases[] = {
        {"hyphen", @"CARD-01", @"CLIPS", @"unAllow", true},
        {"blank", @"CARD 01", @"CLIPS", @"unAllow", true},
        {"leading underscore", @"_CARD", @"CLIPS", @"unAllow", true},
        {"letter outside A-Z", @"CARD\u00c901", @"CLIPS", @"unAllow", true},
        {"full stop", @"CARD.01", @"CLIPS", @"unAllow", true},
        {"one too many", tooLong, @"CLIPS", @"characterNumberCaution", true},
        {"longest", longest, @"CLIPS", @"mediaNotInject", false},
        {"single letter", @"A", @"CLIPS", @"mediaNotInject", false},
        {"inner underscore", @"CARD_01", @"CLIPS", @"mediaNotInject", false},
        {"empty, valid current label", @"", @"CLIPS", @"mediaNotInject", false},
        {"empty, invalid current label", @"", @"MY CLIPS", @"unAllow", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pool pool;
        Utility utility;
        [utility.drive setVolumeName: c.current];
        MediaInformationViewController* pane = [[[MediaInformationViewController alloc]
                                                 initWithFrame: NSMakeRect(0, 0, 480, 400)] autorelease];
        ModalLog log;
        int dialogs = 0;
        std::string keptText;
        TestTicker* ticker = answerAlerts(log, [&](NSWindow* w) {
            AllRemoveOrFormatWinCnt* dialog = [pane allRemoveOrFormatCnt];
            if (w != [dialog window])
                return;
            if (dialogs++ == 0) {
                [[dialog volumeName] setStringValue: c.typed];
                clickButton(w, @selector(okBtnOnClick:));
            } else {
                keptText = str([[dialog volumeName] stringValue]);
                clickButton(w, @selector(cancelBtnOnClick:));
            }
        });
        [pane removeAllOrFormat: nil];
        [ticker stop];
        EXPECT_EQ(dialogs, c.again ? 2 : 1) << log.joined();
        ASSERT_GE(log.windows.size(), 2u) << log.joined();
        EXPECT_EQ(log.windows[0].find(text(@"formatType") + ": "), 0u) << log.windows[0];
        EXPECT_NE(log.windows[1].find(text(c.alert)), std::string::npos) << log.joined();
        if (c.again) {
            EXPECT_EQ(keptText, str(c.typed));
        }
        EXPECT_FALSE([utility.app blockWinAppear]);
        EXPECT_EQ([[pane allRemoveOrFormatCnt] allRemoveOrFormatProcessWinCnt], nil);
    }
}

// A progress window whose card or label is missing sends nothing: the window closes and the end
// reports a failure, never the unset result.
TEST(UtilityFormatProgress, MissingCardOrLabelEndsAsFailure)
{
    struct Case {
        const char* name;
        NSString* bsdName;
        NSString* label;
    };
    const Case cases[] = {{"no card", nil, @"CARD_01"}, {"no label", @"disk9", @""}, {"neither", nil, nil}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pool pool;
        Utility utility;
        TestObserver* ended = [[[TestObserver alloc] init] autorelease];
        [[NSNotificationCenter defaultCenter] addObserver: ended selector: @selector(seen:)
                                                     name: @"NOTICE_REMOVE_OR_FORMAT_END" object: nil];
        AllRemoveOrFormatProcessWinCnt* progress = [[[AllRemoveOrFormatProcessWinCnt alloc]
                                                     initWithWindowNibName: @"AllRemoveOrFormatProcessWindow"]
                                                    autorelease];
        [progress setVolumeLetter: c.label];
        [progress setTargetBsdName: c.bsdName serial: @"0000042"];
        NSWindow* window = [progress window];
        EXPECT_NE([[progress spinImage] image], nil);
        int ticks = 0;
        TestTicker* guard = [[[TestTicker alloc] initWithStep: [&]() {
            if (++ticks < 100)
                return false;
            ADD_FAILURE() << "the progress window stayed up";
            [NSApp stopModal];
            QXWakeModalLoop();
            return true;
        }] autorelease];
        znbDialogRunModal(window);
        [guard stop];
        EXPECT_FALSE([window isVisible]);
        ASSERT_EQ([ended->infos count], 1u);
        EXPECT_TRUE([[[ended->infos objectAtIndex: 0] objectForKey: @"formatResultIsError"] boolValue]);
        EXPECT_EQ([progress completedPercent], 100);
    }
}

// The result alert has the localized "formatType" title either way; only a success rebuilds the
// device list; both free card-inserted handling.
TEST(UtilityFormatDialog, ResultAlertTitleAndRebuild)
{
    for (bool failed : {true, false}) {
        SCOPED_TRACE(failed ? "failed" : "formatted");
        Pool pool;
        Utility utility;
        [utility.app setBlockWinAppear: YES];
        TestObserver* rebuilt = [[[TestObserver alloc] init] autorelease];
        [[NSNotificationCenter defaultCenter] addObserver: rebuilt selector: @selector(seen:)
                                                     name: @"updateNotication" object: nil];
        AllRemoveOrFormatWinCnt* dialog = [[[AllRemoveOrFormatWinCnt alloc]
                                            initWithWindowNibName: @"AllRemoveOrFormatWindow"] autorelease];
        ModalLog log;
        TestTicker* ticker = answerAlerts(log, [](NSWindow*) {});
        [dialog removeOrFormatOperatorDidEnd:
                    [NSNotification notificationWithName: @"NOTICE_REMOVE_OR_FORMAT_END" object: nil
                                                userInfo: [NSDictionary dictionaryWithObject:
                                                                          [NSNumber numberWithBool: failed]
                                                                                      forKey: @"formatResultIsError"]]];
        for (int i = 0; i < 100 && [utility.app blockWinAppear]; ++i)
            spin(0.05);
        [ticker stop];
        ASSERT_EQ(log.windows.size(), 1u) << log.joined();
        EXPECT_EQ(log.windows[0].find(text(@"formatType") + ": "), 0u) << log.windows[0];
        EXPECT_NE(log.windows[0].find(text(failed ? @"format_failed_text" : @"formatOver")), std::string::npos)
            << log.windows[0];
        EXPECT_EQ([rebuilt->infos count], failed ? 0u : 1u);
        EXPECT_FALSE([utility.app blockWinAppear]);
    }
}

// An operation type key shows as its localized text; anything but a string as nothing.
TEST(UtilityStringTransform, TypeKeys)
{
    Pool pool;
    StringTransform* transform = [[[StringTransform alloc] init] autorelease];
    EXPECT_EQ(str([transform transformedValue: @"removeType"]), text(@"removeType"));
    EXPECT_EQ(str([transform transformedValue: @"formatType"]), text(@"formatType"));
    EXPECT_EQ(str([transform transformedValue: @"anything"]), text(@"formatType"));
    EXPECT_EQ([transform transformedValue: [NSNumber numberWithInt: 1]], nil);
    EXPECT_FALSE([StringTransform allowsReverseTransformation]);
}

// Help with no program to show PDF documents (the test HOME registers none): an alert says so
// and where the document is, instead of nothing.
TEST(UtilityHelp, WithoutAViewerTheAlertSaysWhereTheDocumentIs)
{
    Pool pool;
    Utility utility;
    ModalLog log;
    TestTicker* ticker = answerAlerts(log, [](NSWindow*) {});
    [utility.app webHelp: nil];
    [ticker stop];
    const std::string document = str([[NSBundle mainBundle] bundlePath]) +
                                 "/Contents/Resources/accessory/en/QXUtility_Help_en.pdf";
    ASSERT_EQ(log.windows.size(), 1u) << log.joined();
    EXPECT_EQ(log.windows[0], "Help: The help document could not be opened: no program to show PDF documents was "
                              "found. It is at " + document + ".|Close|")
        << log.joined();
}
