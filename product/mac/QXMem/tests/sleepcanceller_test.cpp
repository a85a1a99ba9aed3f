// The sleep canceller over the power root domain: holders and the notifications they cause, the
// lid closing while the drive is held (the system stays awake), the last holder going with the
// lid closed (the system sleeps), and the cases where it does nothing.
#include "SleepCanceller4QX.h"

#include "IOKitFaults.h"
#include "Logger.h"
#include "kern_log.h"

#include "qxtest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using Bits = std::vector<uint32_t>;

class Holder : public IOService {};

class SleepCanceller : public ::testing::Test {
protected:
    void SetUp() override
    {
        kern_log_set_path(KERN_LOG_SYSTEM, dir + "/system.log");
        Logger::SetLogLevel(1);

        root = IOPMrootDomain::publish();
        sleeps = root->registerInterest(gIOGeneralInterest, [this](uint32_t type, IOService*, void*) {
            if (type == kIOMessageSystemWillSleep || type == kIOMessageSystemHasPoweredOn)
                system.push_back(type);
            return kIOReturnSuccess;
        });
        // Matched on the root domain, as its personality says.
        IOService::addPersonality({{kIOClassKey, OSValue::string("IOSleepCanceller4QX")},
                                   {kIOProviderClassKey, OSValue::string("IOPMrootDomain")}});
        root->registerService();
        canceller = IOSleepCanceller4QX::running();
        ASSERT_NE(canceller, nullptr);
        ASSERT_EQ(canceller->getProvider(), root);
        device = new Holder;
        device->init();
    }
    void TearDown() override
    {
        IOService::removePersonalities("IOSleepCanceller4QX");
        sleeps->remove();
        IOPMrootDomain::withdraw();
        EXPECT_EQ(IOSleepCanceller4QX::running(), nullptr) << "stop gives up the singleton";
        device->release();
        kern_log_set_path(KERN_LOG_SYSTEM, "");
        Logger::SetLogLevel(0);
    }
    Bits sent() const { return root->receivedNotifications(); }
    std::string log() const
    {
        std::ifstream in(dir + "/system.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    qxtest::ScopedRoot scopedRoot{"qxmem-sleep"};
    std::string dir{scopedRoot.path()};
    IOPMrootDomain* root = nullptr;
    IONotifier* sleeps = nullptr;
    IOSleepCanceller4QX* canceller = nullptr;
    IOService* device = nullptr;
    std::vector<uint32_t> system;
};

TEST_F(SleepCanceller, WithdrawingAHolderThatNeverRegisteredSendsNothing)
{
    // What the device object's stop does.
    EXPECT_EQ(IOSleepCanceller4QX::PreventSleep(device, false), kIOReturnSuccess);
    EXPECT_TRUE(sent().empty());
}

TEST_F(SleepCanceller, FirstHolderPreventsSleepLastHolderWithLidOpenAllowsIt)
{
    auto* other = new Holder;
    other->init();
    EXPECT_EQ(IOSleepCanceller4QX::PreventSleep(device, true), kIOReturnSuccess);
    EXPECT_EQ(IOSleepCanceller4QX::PreventSleep(device, true), kIOReturnSuccess);
    EXPECT_EQ(IOSleepCanceller4QX::PreventSleep(other, true), kIOReturnSuccess);
    EXPECT_EQ(sent(), (Bits{0x44}));
    EXPECT_TRUE(root->isSleepPrevented());
    EXPECT_EQ(IOSleepCanceller4QX::PreventSleep(device, false), kIOReturnSuccess);
    EXPECT_EQ(sent(), (Bits{0x44})) << "a holder remains";
    EXPECT_EQ(IOSleepCanceller4QX::PreventSleep(other, false), kIOReturnSuccess);
    EXPECT_EQ(sent(), (Bits{0x44, 0x482}));
    EXPECT_FALSE(root->isSleepPrevented());
    EXPECT_FALSE(root->isAsleep());
    other->release();
}

TEST_F(SleepCanceller, LidClosedWhileHeldKeepsTheSystemAwakeThenSleepsWhenReleased)
{
    ASSERT_EQ(IOSleepCanceller4QX::PreventSleep(device, true), kIOReturnSuccess);
    root->clamshellChanged(true);
    // The canceller answered the lid with 0x44 and its own "opened", and ignored the root
    // domain's echo of that "opened" (it arrived on the sending thread).
    EXPECT_EQ(sent(), (Bits{0x44, 0x44, 0x400}));
    EXPECT_FALSE(root->isAsleep());
    EXPECT_TRUE(system.empty());

    // The last holder goes while the lid is still closed: the system is let go and put to sleep.
    EXPECT_EQ(IOSleepCanceller4QX::PreventSleep(device, false), kIOReturnSuccess);
    EXPECT_EQ(sent(), (Bits{0x44, 0x44, 0x400, 0x92}));
    EXPECT_TRUE(root->isAsleep());
    EXPECT_EQ(root->sleepCount(), 1u);
    EXPECT_EQ(system, (std::vector<uint32_t>{kIOMessageSystemWillSleep}));
    const std::string text = log();
    EXPECT_NE(text.find("]Clamshell is closed\n"), std::string::npos) << text;
    EXPECT_NE(text.find("]Prevent sleep\n"), std::string::npos);
    EXPECT_NE(text.find("]calling IOPMrootDomain::SleepSystem\n"), std::string::npos);
    EXPECT_NE(text.find("]m_lastClamshellStateBit is changed to 00000001\n"), std::string::npos);

    root->wakeSystem();
    root->clamshellChanged(false);
    EXPECT_NE(log().find("]Clamshell is opened\n"), std::string::npos);
    EXPECT_EQ(system, (std::vector<uint32_t>{kIOMessageSystemWillSleep, kIOMessageSystemHasPoweredOn}));
}

TEST_F(SleepCanceller, AppleClamshellCausesSleepFalseLetsGoWithoutSleeping)
{
    root->setProperty(kAppleClamshellCausesSleepKey, false);
    IOSleepCanceller4QX::PreventSleep(device, true);
    root->clamshellChanged(true);
    IOSleepCanceller4QX::PreventSleep(device, false);
    EXPECT_EQ(sent().back(), 0x92u);
    EXPECT_FALSE(root->isAsleep());
    EXPECT_EQ(log().find("calling IOPMrootDomain::SleepSystem"), std::string::npos);
}

TEST_F(SleepCanceller, WithoutHoldersTheLidOnlyGetsLogged)
{
    root->clamshellChanged(true);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(root->isAsleep()) << "the root domain sleeps on its own";
    EXPECT_NE(log().find("]Clamshell is closed\n"), std::string::npos);
    root->wakeSystem();
}

TEST_F(SleepCanceller, AClamshellMessageWithTheStoredBitChangesNothing)
{
    IOSleepCanceller4QX::PreventSleep(device, true);
    const Bits before = sent();
    // Lid "open" while the stored state is open already, then a message of another type.
    canceller->message(kIOPMMessageClamshellStateChange, root, reinterpret_cast<void*>(uintptr_t(0)));
    canceller->message(kIOMessageSystemWillSleep, root, reinterpret_cast<void*>(uintptr_t(1)));
    EXPECT_EQ(sent(), before);
    EXPECT_EQ(log().find("m_lastClamshellStateBit is changed"), std::string::npos);
    IOSleepCanceller4QX::PreventSleep(device, false);
}

TEST_F(SleepCanceller, NotificationFailuresAreReportedNotHidden)
{
    root->failNotifications(kIOReturnNotReady);
    EXPECT_EQ(canceller->sendPowerNotification(0x44), kIOReturnNotReady);
    EXPECT_NE(log().find("]kIOReturnSuccess == Result\n"), std::string::npos);
    // PreventSleep itself still succeeds once the canceller runs.
    EXPECT_EQ(IOSleepCanceller4QX::PreventSleep(device, true), kIOReturnSuccess);
    root->failNotifications(kIOReturnSuccess);
    IOSleepCanceller4QX::PreventSleep(device, false);
}

TEST_F(SleepCanceller, OneSingletonAndNothingWithoutIt)
{
    // A second instance neither replaces nor, when stopped, removes the first.
    auto* second = new IOSleepCanceller4QX;
    second->init();
    ASSERT_TRUE(second->attach(root));
    ASSERT_TRUE(second->start(root));
    EXPECT_EQ(IOSleepCanceller4QX::running(), canceller);
    second->terminate();
    second->release();
    EXPECT_EQ(IOSleepCanceller4QX::running(), canceller);

    // One that cannot make its locks does not start.
    auto* starved = new IOSleepCanceller4QX;
    starved->init();
    qx::iokit::failNext(qx::iokit::Fault::LockAllocation);
    EXPECT_FALSE(starved->start(root));
    EXPECT_EQ(IOSleepCanceller4QX::running(), canceller);
    starved->release();

    canceller->terminate();
    EXPECT_EQ(IOSleepCanceller4QX::running(), nullptr);
    EXPECT_EQ(IOSleepCanceller4QX::PreventSleep(device, true), kIOReturnNotAttached);
}

TEST_F(SleepCanceller, NoRootDomainIsAnError)
{
    // The canceller outlives a root domain that is gone from getPMRootDomain() only in this test.
    auto* lone = new IOSleepCanceller4QX;
    lone->init();
    IOSleepCanceller4QX* keep = canceller;
    IOPMrootDomain::withdraw();
    ASSERT_EQ(IOSleepCanceller4QX::running(), nullptr);
    ASSERT_TRUE(lone->start(IOService::getResourceService()));
    EXPECT_EQ(lone->sendPowerNotification(0x44), kIOReturnInvalid);
    EXPECT_NE(log().find("]PMrootDomain\n"), std::string::npos);
    lone->stop(IOService::getResourceService());
    lone->release();
    (void)keep;
    root = IOPMrootDomain::publish(); // for TearDown
    sleeps = root->registerInterest(gIOGeneralInterest, [](uint32_t, IOService*, void*) { return kIOReturnSuccess; });
}

TEST_F(SleepCanceller, HoldersFromManyThreadsEngageAndReleaseOnce)
{
    std::vector<std::thread> threads;
    std::vector<Holder*> holders;
    for (int i = 0; i < 64; ++i) {
        holders.push_back(new Holder);
        holders.back()->init();
    }
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = t; i < 64; i += 8)
                IOSleepCanceller4QX::PreventSleep(holders[i], true);
            for (int i = t; i < 64; i += 8)
                IOSleepCanceller4QX::PreventSleep(holders[i], false);
        });
    for (auto& th : threads)
        th.join();
    const Bits bits = sent();
    // Every engagement is followed by one release, whatever the interleaving.
    ASSERT_FALSE(bits.empty());
    for (size_t i = 0; i < bits.size(); ++i)
        EXPECT_EQ(bits[i], i % 2 ? 0x482u : 0x44u) << i;
    for (Holder* h : holders)
        h->release();
}

} // namespace
