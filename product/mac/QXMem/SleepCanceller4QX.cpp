/*
 * Keeps a retained list of holders and turns its changes, together with lid messages, into power
 * notifications to the root domain. The first holder to register blocks sleep and disables the
 * clamshell; the last to leave undoes both and, if the lid is closed, may put the system to sleep.
 * A lid that closes while holders exist makes the service repeat the block and report the lid as
 * opened. Static callers reach the service through one atomic pointer, which start sets and stop
 * clears.
 */
#include "SleepCanceller4QX.h"

#include "Logger.h"

#include <algorithm>

OSDefineMetaClassAndStructors(IOSleepCanceller4QX, IOService)

std::atomic<IOSleepCanceller4QX*> IOSleepCanceller4QX::m_sleepCanceller{nullptr};

namespace {
constexpr size_t kHolderCapacity = 100;
}

bool IOSleepCanceller4QX::start(IOService* provider)
{
    QXMEM_LOG_ENTER();
    m_lastClamshellStateBit = 0;
    m_senderThread = nullptr;
    m_lockSenderThread = IOLockAlloc();
    m_lockSenderSet = IORecursiveLockAlloc();
    // Either allocation may have failed alone, so each lock is freed only if it exists, and the
    // pointers are nulled so that stop and message see them as absent.
    if (!m_lockSenderThread || !m_lockSenderSet) {
        QXMEM_LOG_FAILED("m_lockSenderThread && m_lockSenderSet");
        if (m_lockSenderThread)
            IOLockFree(m_lockSenderThread);
        if (m_lockSenderSet)
            IORecursiveLockFree(m_lockSenderSet);
        m_lockSenderThread = nullptr;
        m_lockSenderSet = nullptr;
        return false;
    }
    // Room for 100 holders up front, so registering them needs no reallocation; this is not a
    // limit, as the vector grows beyond it.
    m_holders.reserve(kHolderCapacity);
    IOSleepCanceller4QX* none = nullptr;
    // Published only once both locks exist, because PreventSleep uses them as soon as it sees the
    // pointer. The exchange succeeds only from null, so a second instance does not displace the
    // first.
    m_sleepCanceller.compare_exchange_strong(none, this);
    const bool result = IOService::start(provider);
    QXMEM_LOG_LEAVE();
    return result;
}

void IOSleepCanceller4QX::stop(IOService* provider)
{
    QXMEM_LOG_ENTER();
    IOSleepCanceller4QX* self = this;
    // Withdrawn before the locks are freed, so later PreventSleep calls get kIOReturnNotAttached.
    // An instance that was never the published one leaves the pointer alone.
    m_sleepCanceller.compare_exchange_strong(self, nullptr);
    if (m_lockSenderSet) {
        IORecursiveLockLock(m_lockSenderSet);
        // Gives back the reference PreventSleep took for each holder still registered.
        for (IOService* h : m_holders)
            h->release();
        m_holders.clear();
        IORecursiveLockUnlock(m_lockSenderSet);
        IORecursiveLockFree(m_lockSenderSet);
        m_lockSenderSet = nullptr;
    }
    if (m_lockSenderThread) {
        IOLockFree(m_lockSenderThread);
        m_lockSenderThread = nullptr;
    }
    IOService::stop(provider);
    QXMEM_LOG_LEAVE();
}

IOReturn IOSleepCanceller4QX::sendPowerNotification(uint32_t bits)
{
    if (!m_sleepCanceller.load())
        return kIOReturnNotAttached;
    IOPMrootDomain* root = getPMRootDomain();
    if (!root) {
        QXMEM_LOG_FAILED("PMrootDomain");
        return kIOReturnInvalid;
    }
    const IOReturn result = root->receivePowerNotification(bits);
    if (result != kIOReturnSuccess)
        QXMEM_LOG_FAILED("kIOReturnSuccess == Result");
    return result;
}

// Takes the lock itself although message already holds it; this works because the lock is
// recursive.
bool IOSleepCanceller4QX::hasHolders()
{
    IORecursiveLockLock(m_lockSenderSet);
    const bool any = !m_holders.empty();
    IORecursiveLockUnlock(m_lockSenderSet);
    return any;
}

// Holders are a set, not a count: registering twice keeps one entry and one reference, and one
// withdrawal ends it. A null holder or an unknown withdrawal changes nothing and still returns
// kIOReturnSuccess.
IOReturn IOSleepCanceller4QX::PreventSleep(IOService* holder, bool prevent)
{
    IOSleepCanceller4QX* self = m_sleepCanceller.load();
    if (!self)
        return kIOReturnNotAttached;
    IORecursiveLockLock(self->m_lockSenderSet);
    auto& holders = self->m_holders;
    const auto it = std::find(holders.begin(), holders.end(), holder);
    if (prevent) {
        if (it == holders.end() && holder) {
            holder->retain();
            holders.push_back(holder);
            // Only the step from none to one notifies. With A and B registering and then leaving
            // in that order, A's arrival blocks sleep and B's departure allows it; the two steps
            // between send nothing.
            if (holders.size() == 1)
                self->sendPowerNotification(kIOPMPreventSleep | kIOPMDisableClamshell);
        }
    } else if (it != holders.end()) {
        holders.erase(it);
        holder->release();
        if (holders.empty()) {
            // The last lid state seen by message decides what to report; it starts as 0, so the
            // lid counts as open until a message says otherwise.
            if (!(self->m_lastClamshellStateBit & kClamshellStateBit)) {
                self->sendPowerNotification(kIOPMAllowSleep | kIOPMEnableClamshell | kIOPMClamshellOpened);
            } else {
                self->sendPowerNotification(kIOPMAllowSleep | kIOPMClamshellClosed | kIOPMEnableClamshell);
                if (IOPMrootDomain* root = getPMRootDomain()) {
                    const OSValue causes = root->getProperty(kAppleClamshellCausesSleepKey);
                    // A missing or non-boolean property counts as true, so the system is put to
                    // sleep unless the root domain explicitly says a closed lid does not cause it.
                    if (causes.getBoolean().value_or(true)) {
                        QXMEM_LOG_INFO(1, "calling IOPMrootDomain::SleepSystem\n");
                        root->sleepSystem();
                    }
                }
            }
        }
    }
    IORecursiveLockUnlock(self->m_lockSenderSet);
    return kIOReturnSuccess;
}

IOReturn IOSleepCanceller4QX::message(uint32_t type, IOService* provider, void* argument)
{
    if (!m_sleepCanceller.load() || !m_lockSenderSet)
        return kIOReturnNotAttached;
    const uintptr_t bits = reinterpret_cast<uintptr_t>(argument);
    kthread* const me = current_thread();
    QXMEM_LOG_DETAIL(1,
                     "********Enter [%s(tid=%08x) (this=%p type=%d argument=%p lastClamShellState=%08x "
                     "current_thread=%p sender=%p)]********\n",
                     __PRETTY_FUNCTION__, qxmem_tid(), static_cast<void*>(this), static_cast<int>(type), argument,
                     static_cast<unsigned>(m_lastClamshellStateBit.load()), static_cast<void*>(me),
                     static_cast<void*>(m_senderThread.load()));
    QXMEM_LOG_DETAIL(1, "m_lockSenderThread=%016llx\n",
                     static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(m_lockSenderThread)));
    QXMEM_LOG_DETAIL(1, "m_lockSenderSet=%016llx\n",
                     static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(m_lockSenderSet)));

    // Acts only on a change of the lid bit: with 0 stored, a message with bit 0 set is handled,
    // and a second one like it gives 1 ^ 1 = 0 and is skipped. Other bits that differ do not
    // count.
    if (me != m_senderThread.load() && type == kIOPMMessageClamshellStateChange &&
        ((bits ^ m_lastClamshellStateBit) & kClamshellStateBit)) {
        m_lastClamshellStateBit = bits;
        QXMEM_LOG_INFO(1, "m_lastClamshellStateBit is changed to %08x\n", static_cast<unsigned>(bits));
        if (bits & kClamshellStateBit) {
            QXMEM_LOG_INFO(1, "Clamshell is closed\n");
            // Held across the test and the notifications, so the last holder can't withdraw in
            // between and have its permission to sleep overridden.
            IORecursiveLockLock(m_lockSenderSet);
            if (hasHolders()) {
                sendPowerNotification(kIOPMPreventSleep | kIOPMDisableClamshell);
                // The root domain answers our "opened" with a clamshell message on this thread;
                // the sender mark makes us ignore it.
                IOLockLock(m_lockSenderThread);
                // Without the mark, the echoed "opened" would overwrite the stored closed state,
                // and the last holder's departure would then take the lid for open and skip the
                // sleep. It is reset before the lock is dropped, so that real lid messages on this
                // thread count again.
                m_senderThread = me;
                sendPowerNotification(kIOPMClamshellOpened);
                m_senderThread = nullptr;
                IOLockUnlock(m_lockSenderThread);
                QXMEM_LOG_INFO(1, "Prevent sleep\n");
            }
            IORecursiveLockUnlock(m_lockSenderSet);
        } else {
            QXMEM_LOG_INFO(1, "Clamshell is opened\n");
        }
    }
    // Each message that passes the first check also goes to the base class, including our own
    // echo.
    return IOService::message(type, provider, argument);
}
