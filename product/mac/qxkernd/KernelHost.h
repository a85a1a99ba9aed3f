// The drives of the kernel host: one transport nub per drive given (a simulated drive over a card
// image, or a real one through SG_IO), the driver matched on each, and the media poller that
// notices cards coming and going.
#pragma once

#include "IOReturn.h"
#include "IOSCSIPeripheralDeviceType07.h"
#include "qxdrive.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class KernelHost {
public:
    struct Options {
        std::vector<std::string> drives; // card image folders or /dev/sg* paths
        int logLevel = 0;
        int pollMs = 1000;
    };
    explicit KernelHost(Options options);
    ~KernelHost();

    // Starts the driver module, the power root domain and every drive. A drive that cannot be
    // opened (a malformed card.json, a node that does not open) stays empty, with a line on
    // standard error and in the kernel log; the others serve, keeping their indexes. false when
    // the host's own nodes cannot be made.
    bool start();
    void stop();

    // Looks for media now (also done every pollMs and at every card change of a simulated drive).
    void pollNow();
    // Puts the card of drive `index` in or out: kIOReturnNotFound when it is not a simulated drive,
    // kIOReturnNotWritable when card.json could not be saved (the change holds all the same).
    IOReturn setMedia(uint32_t index, bool inserted);
    // Drives serving (those that could not be opened not counted).
    size_t driveCount() const { return m_nubs.size(); }
    // The simulated drive `index`, for its fault script and busy polls; null for a real drive.
    qx::drive::SimulatedDrive* simulatedDrive(uint32_t index) const
    {
        return index < m_simulated.size() ? m_simulated[index] : nullptr;
    }

private:
    void pollLoop();

    Options m_options;
    std::vector<std::shared_ptr<qx::drive::Backend>> m_backends;
    std::vector<qx::drive::SimulatedDrive*> m_simulated; // null for a real drive
    std::vector<OSPtr<IOSCSIPeripheralDeviceNub>> m_nubs;
    std::mutex m_pollLock; // one poll at a time
    std::mutex m_wakeLock;
    std::condition_variable m_wake;
    bool m_changed = false;
    bool m_stopping = false;
    std::thread m_poller;
    bool m_started = false;
};
