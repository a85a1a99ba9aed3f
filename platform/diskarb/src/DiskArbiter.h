// qxdiskarbd's work: the volumes it mounted, mount and unmount through the mount helper and
// platform/bsd, and the watches on the driver's media objects and on the mount table.
#pragma once

#include "IOKitUser.h"

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qx::diskarb {

class DiskArbiter {
public:
    struct Options {
        std::string mountHelper;       // the program run as HELPER [-o ARGS] /dev/diskN DIR
        std::string adminGroup;        // with root, the only callers of mount and unmount
        bool autoMount = true;         // mount each card that appears
        int mountSeconds = 60;         // a helper still running then is killed and its mount undone
        int unmountSeconds = 30;       // an unmount not done by then is reported failed
    };
    struct Answer {
        uint32_t status = 0;           // DAReturn
        std::string text;              // the mount point, or what went wrong
    };
    // Who asks: the user whose folders it may mount on, and whether it has stopped waiting (a
    // request given up is not carried out).
    struct Caller {
        uid_t uid = 0;
        std::function<bool()> gaveUp;
    };

    explicit DiskArbiter(Options options);
    ~DiskArbiter();

    // Clears the dead card volumes an earlier run left, then watches the kernel host's media
    // objects (connecting again when it comes back) and the mount table from threads of their
    // own. Each card's mount and unmount runs on a thread of its own.
    void start();
    // Ends the watches and waits for the mounts and unmounts under way (a helper still running is
    // killed and its mount undone).
    void stop();

    bool allowed(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) const;
    Answer mount(const std::string& name, const std::string& path, const std::vector<std::string>& arguments,
                 const Caller& caller);
    Answer unmount(const std::string& name, uint32_t options, const Caller& caller);
    std::vector<std::pair<std::string, std::string>> mounts() const;

    // Where a card of this label is mounted by default: <root>/Volumes/<label>, or with " 1",
    // " 2", ... when that name is taken by anything but an empty folder that is no mount point
    // (left by an earlier mount: used again) or is in `reserved`. A label that cannot be a folder
    // name becomes "Untitled".
    static std::string defaultMountPoint(const std::string& label, const std::set<std::string>& reserved = {});
    // "" when every option word is one a caller may ask for, else what is wrong.
    static std::string checkArguments(const std::vector<std::string>& arguments);

private:
    struct Disk {
        bool busy = false;             // a mount or unmount of it runs: one at a time (under m_lock)
        std::condition_variable idle;  // busy went false
        std::string dir;               // where it is mounted, "" when not (under m_lock)
        bool present = false;          // its media object is published (under m_lock)
    };
    // The disk's turn, given back at the end of the scope.
    struct Turn {
        DiskArbiter& arbiter;
        Disk& disk;
        ~Turn() { arbiter.giveBack(disk); }
    };
    std::shared_ptr<Disk> disk(const std::string& name);
    bool take(Disk& d, const Caller& caller, const std::string& what, const std::string& name);
    bool tryTake(Disk& d);
    void giveBack(Disk& d);
    Answer mountHeld(const std::string& name, Disk& d, const std::string& path,
                     const std::vector<std::string>& arguments, const Caller& caller);
    Answer unmountHeld(const std::string& name, Disk& d, uint32_t options);
    void undoMount(const std::string& name, const std::string& dir);
    bool stillMounted(const std::string& name, const std::string& dir) const;
    void forget(const std::string& name, Disk& d, const char* why);
    void inBackground(std::function<void()> job);
    void watch();
    void watchTable();
    void reconcile();
    void kernelHostGone();
    void mediaAppeared(io_service_t bsdClient);
    void mediaGone(io_service_t media);
    static void appeared(void* self, io_service_t bsdClient);
    static void gone(void* self, io_service_t media);
    std::string labelOf(const std::string& name);

    const Options m_options;
    mutable std::mutex m_lock;                    // guards the maps, the disks' fields, m_reserved
    std::map<std::string, std::shared_ptr<Disk>> m_disks;   // by BSD name
    std::map<io_service_t, std::string> m_mediaNames;
    std::set<std::string> m_reserved;             // mount folders of mounts under way
    std::mutex m_jobsLock;
    std::condition_variable m_jobsDone;
    int m_jobs = 0;                               // background mounts and unmounts (under m_jobsLock)
    std::atomic<bool> m_stopping{false};
    std::thread m_watcher;
    std::thread m_tableWatcher;
};

} // namespace qx::diskarb
