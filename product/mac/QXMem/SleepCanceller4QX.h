// The sleep canceller: keeps the computer awake with its lid closed while registered holders
// need the drive, and lets it sleep again when the last holder goes.
//
// A singleton service matched on the power root domain, whose clamshell messages it receives as
// a client. Holders register and withdraw with PreventSleep.
#pragma once

#include "IOLocks.h"
#include "IOPMrootDomain.h"
#include "IOService.h"

#include <atomic>
#include <cstdint>
#include <vector>

struct kthread;

class IOSleepCanceller4QX : public IOService {
    OSDeclareDefaultStructors(IOSleepCanceller4QX)
public:
    bool start(IOService* provider) override;
    void stop(IOService* provider) override;
    IOReturn message(uint32_t type, IOService* provider, void* argument) override;

    // Registers (prevent true) or withdraws (false) a holder with the running canceller.
    // kIOReturnNotAttached when no canceller runs, else kIOReturnSuccess.
    static IOReturn PreventSleep(IOService* holder, bool prevent);
    // Hands the bits to the root domain's power-notification entry.
    IOReturn sendPowerNotification(uint32_t bits);

    // The running canceller, or null.
    static IOSleepCanceller4QX* running() { return m_sleepCanceller.load(); }

private:
    bool hasHolders();

    std::atomic<uintptr_t> m_lastClamshellStateBit{0}; // bit 0: lid closed
    IOLock* m_lockSenderThread = nullptr;          // serialises our own clamshell-opened notification
    std::atomic<kthread*> m_senderThread{nullptr}; // the thread sending it
    IORecursiveLock* m_lockSenderSet = nullptr;    // guards m_holders
    std::vector<IOService*> m_holders;             // retained
    static std::atomic<IOSleepCanceller4QX*> m_sleepCanceller;
};
