// The operation windows made in process on the test display (gkxrun): the unlock confirmation
// and its spinner sheet, the salvage choice, the salvage spinner's end and the write-protect
// sheet. No drive is attached: the operations end at once as failures or refusals.
#import <AppKit/AppKit.h>

#import "BurnSettingWindowController.h"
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
