// The power root domain: lid changes, sleep and wake reach clients and interest handlers; power
// notifications prevent or allow lid sleep; a failing root domain refuses them.
#include "IOPMrootDomain.h"

#include <gtest/gtest.h>

namespace {

// Publishes a fresh root domain for each test and records every general interest message as a pair
// of type and argument. Tests compare the whole list, so an unexpected extra message fails them
// too.
class Power : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = IOPMrootDomain::publish();
        ASSERT_EQ(getPMRootDomain(), root);
        interest = root->registerInterest(gIOGeneralInterest, [this](uint32_t type, IOService*, void* arg) {
            heard.emplace_back(type, reinterpret_cast<uintptr_t>(arg));
            return kIOReturnSuccess;
        });
    }
    void TearDown() override
    {
        // The handler writes to this fixture, so it is removed before the root domain goes away.
        interest->remove();
        IOPMrootDomain::withdraw();
        EXPECT_EQ(getPMRootDomain(), nullptr);
    }
    IOPMrootDomain* root = nullptr;
    IONotifier* interest = nullptr;
    std::vector<std::pair<uint32_t, uintptr_t>> heard;
};

using Heard = std::vector<std::pair<uint32_t, uintptr_t>>;

TEST_F(Power, ClosedLidSleepsTheSystemAndWakeIsAnnounced)
{
    // The argument carries two facts: the lid is closed, and closing it causes sleep. The sleep
    // announcement must follow the lid message.
    root->clamshellChanged(true);
    EXPECT_TRUE(root->isAsleep());
    EXPECT_EQ(root->sleepCount(), 1u);
    EXPECT_EQ(root->getProperty(kAppleClamshellStateKey).getBoolean(), true);
    EXPECT_EQ(heard, (Heard{{kIOPMMessageClamshellStateChange, kClamshellStateBit | kClamshellSleepBit},
                            {kIOMessageSystemWillSleep, 0}}));
    heard.clear();
    // Sleeping while asleep succeeds but does nothing. The list was cleared just before, so the
    // comparison after the wake also shows that no second sleep message was sent.
    EXPECT_EQ(root->sleepSystem(), kIOReturnSuccess);
    EXPECT_EQ(root->sleepCount(), 1u) << "asleep already";
    root->wakeSystem();
    EXPECT_FALSE(root->isAsleep());
    EXPECT_EQ(heard, (Heard{{kIOMessageSystemWillPowerOn, 0}, {kIOMessageSystemHasPoweredOn, 0}}));
    heard.clear();
    root->clamshellChanged(false);
    EXPECT_EQ(heard, (Heard{{kIOPMMessageClamshellStateChange, 0}}));
}

// Runs three independent ways to keep the system awake with the lid closed: two notification bits
// and one property.
TEST_F(Power, DisabledClamshellOrPreventedSleepOrThePropertyKeepTheSystemAwake)
{
    struct Case {
        const char* what;
        uint32_t bits;
        bool causesSleepFalse;
    };
    for (const Case& c : {Case{"clamshell disabled", kIOPMDisableClamshell, false},
                          Case{"sleep prevented", kIOPMPreventSleep, false},
                          Case{"AppleClamshellCausesSleep false", 0, true}}) {
        SCOPED_TRACE(c.what);
        if (c.bits) {
            EXPECT_EQ(root->receivePowerNotification(c.bits), kIOReturnSuccess);
        }
        if (c.causesSleepFalse)
            root->setProperty(kAppleClamshellCausesSleepKey, false);
        // Drops whatever the setup of the case caused, so that only the lid's own message is
        // compared.
        heard.clear();
        root->clamshellChanged(true);
        EXPECT_FALSE(root->isAsleep());
        // The lid is reported as closed but without the sleep bit, and no sleep message follows.
        EXPECT_EQ(heard, (Heard{{kIOPMMessageClamshellStateChange, kClamshellStateBit}}));
        // Opens the lid and undoes both notification bits and the property, whichever the case
        // used, so the next case is not kept awake by the previous one.
        root->clamshellChanged(false);
        root->receivePowerNotification(kIOPMAllowSleep | kIOPMEnableClamshell);
        root->removeProperty(kAppleClamshellCausesSleepKey);
    }
    // Closing the lid by notification (as a driver may) sleeps once clamshell sleep is allowed.
    EXPECT_EQ(root->receivePowerNotification(kIOPMAllowSleep | kIOPMClamshellClosed | kIOPMEnableClamshell),
              kIOReturnSuccess);
    EXPECT_TRUE(root->isAsleep());
    root->wakeSystem();
}

// Sets an error that notifications are to return, then checks that a refused one changes neither
// sleep setting.
TEST_F(Power, AFailingRootDomainRefusesNotificationsWithoutApplyingThem)
{
    root->failNotifications(kIOReturnNotReady);
    EXPECT_EQ(root->receivePowerNotification(kIOPMPreventSleep | kIOPMDisableClamshell), kIOReturnNotReady);
    EXPECT_FALSE(root->isSleepPrevented());
    EXPECT_FALSE(root->isClamshellSleepDisabled());
    // A refused notification is still recorded; 0x44 is the two bits passed above, combined.
    EXPECT_EQ(root->receivedNotifications(), (std::vector<uint32_t>{0x44}));
    root->failNotifications(kIOReturnSuccess);
}

// Checks the client path for lid messages, where the fixture's interest handler plays no part.
TEST_F(Power, ADriverMatchedOnTheRootDomainHearsTheLid)
{
    class LidWatcher : public IOService {
    public:
        std::vector<uintptr_t> args;
        IOReturn message(uint32_t type, IOService* provider, void* arg) override
        {
            if (type == kIOPMMessageClamshellStateChange)
                args.push_back(reinterpret_cast<uintptr_t>(arg));
            return IOService::message(type, provider, arg);
        }
    };
    auto* w = new LidWatcher;
    w->init();
    ASSERT_TRUE(w->attach(root));
    ASSERT_TRUE(w->start(root));
    // With clamshell sleep disabled the closed lid carries only the state bit, which gives the
    // first of the two expected arguments; the open lid gives 0.
    root->receivePowerNotification(kIOPMDisableClamshell);
    root->clamshellChanged(true);
    root->clamshellChanged(false);
    EXPECT_EQ(w->args, (std::vector<uintptr_t>{kClamshellStateBit, 0}));
    w->release();
}

} // namespace
