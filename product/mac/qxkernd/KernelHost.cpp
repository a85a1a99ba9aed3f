/*
 * Brings up the nodes, the driver module and one nub per drive, then runs a thread that polls for
 * media. A card change in a simulated drive sets a flag under m_wakeLock and wakes that thread,
 * while m_pollLock keeps polls apart from each other and from the termination of the nubs.
 * Teardown ends the thread first, then the drives, then the nodes and the module.
 */
#include "KernelHost.h"

#include "AgentNodes.h"
#include "DiskNodes.h"
#include "IOPMrootDomain.h"
#include "IOStorage.h"
#include "Logger.h"
#include "QXMemPersonalities.h"
#include "kern_log.h"

#include <chrono>
#include <cstdio>

KernelHost::KernelHost(Options options) : m_options(std::move(options)) {}

KernelHost::~KernelHost()
{
    stop();
}

bool KernelHost::start()
{
    if (!qxkernd_disk_nodes_start())
        return false;
    if (!qxkernd_agent_nodes_start()) {
        // Undone here because stop() returns early while m_started is false.
        qxkernd_disk_nodes_stop();
        return false;
    }
    com_vonq_scsi_VONQ_RHX_K9_start(nullptr, nullptr);
    qxmem_add_personalities(m_options.logLevel);
    IOPMrootDomain::publish();
    for (const std::string& path : m_options.drives) {
        std::shared_ptr<qx::drive::Backend> backend;
        qx::drive::SimulatedDrive* sim = nullptr;
        try {
            // "/dev/sg2" opens a real drive; other paths, also those shorter than the prefix, are
            // taken as card folders.
            if (path.compare(0, 5, "/dev/") == 0) {
                backend = qx::drive::openSgDrive(path);
            } else {
                auto s = qx::drive::openSimulatedDrive(path);
                sim = s.get();
                backend = std::move(s);
            }
        } catch (const std::exception& e) {
            // This drive stays empty; the others serve.
            std::fprintf(stderr, "qxkernd: %s: %s\n", path.c_str(), e.what());
            IOLog("qxkernd: drive %zu: %s: %s; the drive stays empty\n", m_simulated.size(), path.c_str(), e.what());
            // The null keeps later indexes in step with the options: if drive 0 fails and drive 1
            // opens, setMedia still finds the latter at index 1, though m_nubs holds it at 0.
            m_simulated.push_back(nullptr);
            continue;
        }
        if (sim)
            sim->setMediaChangeHandler([this](bool) {
                std::lock_guard<std::mutex> g(m_wakeLock);
                m_changed = true;
                m_wake.notify_all();
            });
        auto nub = OSPtr<IOSCSIPeripheralDeviceNub>::adopt(IOSCSIPeripheralDeviceNub::withBackend(backend));
        if (!nub || !nub->attach(IOService::getResourceService())) {
            std::fprintf(stderr, "qxkernd: %s: the drive does not answer\n", path.c_str());
            IOLog("qxkernd: drive %zu: %s: the drive does not answer; it stays empty\n", m_simulated.size(), path.c_str());
            if (sim)
                sim->setMediaChangeHandler(nullptr);
            m_simulated.push_back(nullptr);
            continue;
        }
        IOLog("qxkernd: drive %zu: %s\n", m_simulated.size(), backend->name().c_str());
        m_backends.push_back(backend);
        m_simulated.push_back(sim);
        m_nubs.push_back(nub);
        nub->registerService();
    }
    m_started = true;
    m_poller = std::thread([this] { pollLoop(); });
    // m_started is already set and the poller runs, so stop() or the destructor still has to clean
    // up after this false. An empty drive list is no failure.
    if (!m_options.drives.empty() && m_backends.empty()) {
        // Not one drive to serve: nothing to stay up for.
        std::fprintf(stderr, "qxkernd: none of its drives can be opened\n");
        return false;
    }
    return true;
}

void KernelHost::stop()
{
    if (!m_started)
        return;
    m_started = false;
    {
        std::lock_guard<std::mutex> g(m_wakeLock);
        m_stopping = true;
        m_wake.notify_all();
    }
    // Joined without m_wakeLock, which pollLoop needs to leave its wait.
    if (m_poller.joinable())
        m_poller.join();
    for (auto* sim : m_simulated)
        if (sim)
            sim->setMediaChangeHandler(nullptr);
    {
        // Waits for a pollNow() on another thread, so no nub is terminated in the middle of a
        // poll.
        std::lock_guard<std::mutex> g(m_pollLock);
        for (auto& nub : m_nubs)
            nub->terminate();
    }
    m_nubs.clear();
    // These raw pointers refer to drives that m_backends shares in owning, so they go first.
    m_simulated.clear();
    m_backends.clear();
    qxkernd_agent_nodes_stop();
    qxkernd_disk_nodes_stop();
    IOPMrootDomain::withdraw();
    qxmem_remove_personalities();
    com_vonq_scsi_VONQ_RHX_K9_stop(nullptr, nullptr);
}

void KernelHost::pollNow()
{
    std::lock_guard<std::mutex> g(m_pollLock);
    IOBlockStorageDriver::pollAll();
}

IOReturn KernelHost::setMedia(uint32_t index, bool inserted)
{
    if (index >= m_simulated.size() || !m_simulated[index])
        return kIOReturnNotFound;
    const bool saved = inserted ? m_simulated[index]->insertCard() : m_simulated[index]->removeCard();
    // Polls even when saving failed, since the card has moved all the same; the driver has looked
    // for media before the caller gets its result.
    pollNow();
    return saved ? kIOReturnSuccess : kIOReturnNotWritable;
}

void KernelHost::pollLoop()
{
    std::unique_lock<std::mutex> lk(m_wakeLock);
    while (!m_stopping) {
        m_wake.wait_for(lk, std::chrono::milliseconds(m_options.pollMs), [this] { return m_stopping || m_changed; });
        if (m_stopping)
            break;
        // Cleared before the lock is given up: a change during the poll sets it again and the next
        // wait returns at once. Holding the lock through the poll would block the change handler
        // and stop().
        m_changed = false;
        lk.unlock();
        pollNow();
        lk.lock();
    }
}
