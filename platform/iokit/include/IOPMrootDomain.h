// The power-management root domain: the system's sleep and wake, the clamshell (lid), and the
// power notifications drivers send it.
//
// One root domain, published by the kernel host (publish()) below the registry root and found with
// getPMRootDomain(). The system here never sleeps by itself: the host or a test asks for sleep
// (sleepSystem), wake (wakeSystem) and lid changes (clamshellChanged), and the root domain tells
// its clients and interest handlers as the platform does: kIOMessageSystemWillSleep before sleep,
// kIOMessageSystemWillPowerOn and kIOMessageSystemHasPoweredOn after wake, and
// kIOPMMessageClamshellStateChange (argument: kClamshellStateBit when closed, kClamshellSleepBit
// when the lid would sleep the system) on every lid change. A closed lid sleeps the system unless
// clamshell sleep is disabled, sleep is prevented or "AppleClamshellCausesSleep" is false.
// Messages are delivered on the calling thread, outside the root domain's lock.
// Left out: idle sleep, power states and assertions, sleep/wake acknowledgements and vetoes.
#pragma once

#include "IOService.h"

#include <cstdint>
#include <mutex>
#include <vector>

constexpr uint32_t kIOPMMessageClamshellStateChange = 0xE0034100;

// Bits of receivePowerNotification.
constexpr uint32_t kIOPMAllowSleep = 0x00000002;
constexpr uint32_t kIOPMPreventSleep = 0x00000004;
constexpr uint32_t kIOPMClamshellClosed = 0x00000010;
constexpr uint32_t kIOPMDisableClamshell = 0x00000040;
constexpr uint32_t kIOPMEnableClamshell = 0x00000080;
constexpr uint32_t kIOPMClamshellOpened = 0x00000400;

// Bits of the clamshell message's argument.
constexpr uintptr_t kClamshellStateBit = 1u << 0;
constexpr uintptr_t kClamshellSleepBit = 1u << 1;

#define kAppleClamshellStateKey "AppleClamshellState"
#define kAppleClamshellCausesSleepKey "AppleClamshellCausesSleep"

class IOPMrootDomain : public IOService {
    OSDeclareDefaultStructors(IOPMrootDomain)
public:
    // Creates the root domain below the registry root and registers it; the existing one when
    // there is one.
    static IOPMrootDomain* publish();
    // Terminates the published root domain (getPMRootDomain() is then null).
    static void withdraw();

    // A notification from a driver (the bits above). The result of a failing root domain is
    // returned without applying the bits (see failNotifications).
    IOReturn receivePowerNotification(uint32_t bits);
    // Sleeps the system now (nothing when it sleeps already).
    IOReturn sleepSystem();

    // What the host or a test does to the machine.
    void clamshellChanged(bool closed); // the lid moved
    void wakeSystem();                  // the system wakes
    void failNotifications(IOReturn result); // receivePowerNotification returns it from now on

    bool isAsleep() const;
    unsigned sleepCount() const;
    bool isClamshellClosed() const;
    bool isSleepPrevented() const;
    bool isClamshellSleepDisabled() const;
    // Every bits value received by receivePowerNotification, in order.
    std::vector<uint32_t> receivedNotifications() const;

private:
    void lidEvent(bool closed);
    mutable std::mutex lock_;
    bool asleep_ = false;
    unsigned sleeps_ = 0;
    bool closed_ = false;
    bool prevented_ = false;
    bool clamshellDisabled_ = false;
    IOReturn failWith_ = kIOReturnSuccess;
    std::vector<uint32_t> received_;
};

// The published root domain, or null.
IOPMrootDomain* getPMRootDomain();
