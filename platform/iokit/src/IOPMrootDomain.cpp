/*
 * Keeps one shared power object that turns lid and power notifications into sleep and wake
 * messages for its clients. publish() creates it on first use and withdraw() takes it down again.
 * Notifications change flags under lock_, and lid bits go on to lidEvent(), which records the lid,
 * tells the clients and then may call sleepSystem(). Messages go out with lock_ released, because
 * it is not recursive and a client may call back into this object.
 */
#include "IOPMrootDomain.h"

#include <atomic>

namespace {
std::atomic<IOPMrootDomain*> published{nullptr};
std::mutex publishLock;
} // namespace

OSDefineMetaClassAndStructors(IOPMrootDomain, IOService)

IOPMrootDomain* getPMRootDomain()
{
    return published.load();
}

IOPMrootDomain* IOPMrootDomain::publish()
{
    std::lock_guard<std::mutex> g(publishLock);
    if (IOPMrootDomain* r = published.load())
        return r;
    auto* r = new IOPMrootDomain;
    r->init();
    r->setName("IOPMrootDomain");
    r->setProperty(kAppleClamshellStateKey, false);
    r->attachToParent(IORegistryEntry::getRegistryRoot(), gIOServicePlane);
    r->release(); // the registry link keeps it
    // Stored only once the object is named and attached, so getPMRootDomain() cannot return a
    // half-built one, and before registerService(), so code that runs on registration can already
    // find it.
    published = r;
    r->registerService();
    return r;
}

void IOPMrootDomain::withdraw()
{
    OSPtr<IOPMrootDomain> r;
    {
        std::lock_guard<std::mutex> g(publishLock);
        // The exchange empties the slot under the lock, and the OSPtr keeps the object alive
        // through the teardown below, where detachFromParent() drops the reference held by the
        // link.
        r = OSPtr<IOPMrootDomain>(published.exchange(nullptr));
    }
    if (r) {
        r->terminate();
        r->detachFromParent(IORegistryEntry::getRegistryRoot(), gIOServicePlane);
    }
}

IOReturn IOPMrootDomain::receivePowerNotification(uint32_t bits)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        // Recorded before the failure check, so a notification answered with failWith_ is still
        // listed although it changes no flag and moves no lid.
        received_.push_back(bits);
        if (failWith_ != kIOReturnSuccess)
            return failWith_;
        // When opposite bits arrive together the later test wins: Allow with Prevent leaves
        // prevented_ true, and Disable with Enable leaves clamshellDisabled_ false.
        if (bits & kIOPMAllowSleep)
            prevented_ = false;
        if (bits & kIOPMPreventSleep)
            prevented_ = true;
        if (bits & kIOPMDisableClamshell)
            clamshellDisabled_ = true;
        if (bits & kIOPMEnableClamshell)
            clamshellDisabled_ = false;
    }
    if (bits & kIOPMClamshellOpened)
        lidEvent(false);
    if (bits & kIOPMClamshellClosed)
        lidEvent(true);
    return kIOReturnSuccess;
}

void IOPMrootDomain::clamshellChanged(bool closed)
{
    lidEvent(closed);
}

void IOPMrootDomain::lidEvent(bool closed)
{
    OSPtr<IOPMrootDomain> self(this);
    // Call with lock_ held. getProperty() takes the registry lock inside it, so the lock order is
    // lock_ first, then the registry. A missing or non-boolean property counts as true.
    auto lidSleeps = [this] {
        const OSValue causes = getProperty(kAppleClamshellCausesSleepKey);
        return closed_ && !clamshellDisabled_ && !prevented_ && causes.getBoolean().value_or(true);
    };
    uintptr_t arg;
    {
        std::lock_guard<std::mutex> g(lock_);
        closed_ = closed;
        arg = (closed ? kClamshellStateBit : 0) | (lidSleeps() ? kClamshellSleepBit : 0);
    }
    setProperty(kAppleClamshellStateKey, closed);
    messageClients(kIOPMMessageClamshellStateChange, reinterpret_cast<void*>(arg));
    bool sleep;
    {
        // The clients may have changed the state while they heard of the lid.
        std::lock_guard<std::mutex> g(lock_);
        sleep = lidSleeps();
    }
    if (sleep)
        sleepSystem();
}

IOReturn IOPMrootDomain::sleepSystem()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        if (asleep_)
            return kIOReturnSuccess;
        // Set before the message goes out, so a repeated call while asleep neither counts nor
        // notifies again.
        asleep_ = true;
        ++sleeps_;
    }
    messageClients(kIOMessageSystemWillSleep);
    return kIOReturnSuccess;
}

void IOPMrootDomain::wakeSystem()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!asleep_)
            return;
        asleep_ = false;
    }
    messageClients(kIOMessageSystemWillPowerOn);
    messageClients(kIOMessageSystemHasPoweredOn);
}

void IOPMrootDomain::failNotifications(IOReturn result)
{
    std::lock_guard<std::mutex> g(lock_);
    failWith_ = result;
}

bool IOPMrootDomain::isAsleep() const
{
    std::lock_guard<std::mutex> g(lock_);
    return asleep_;
}

unsigned IOPMrootDomain::sleepCount() const
{
    std::lock_guard<std::mutex> g(lock_);
    return sleeps_;
}

bool IOPMrootDomain::isClamshellClosed() const
{
    std::lock_guard<std::mutex> g(lock_);
    return closed_;
}

bool IOPMrootDomain::isSleepPrevented() const
{
    std::lock_guard<std::mutex> g(lock_);
    return prevented_;
}

bool IOPMrootDomain::isClamshellSleepDisabled() const
{
    std::lock_guard<std::mutex> g(lock_);
    return clamshellDisabled_;
}

std::vector<uint32_t> IOPMrootDomain::receivedNotifications() const
{
    std::lock_guard<std::mutex> g(lock_);
    return received_;
}
