// qxdiskarbd's work: the volumes it mounted, mount and unmount through the mount helper and
// platform/bsd, and the watch on the driver's media objects.
#pragma once

#include "IOKitUser.h"

#include <sys/types.h>

#include <atomic>
#include <map>
#include <mutex>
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
    };
    struct Answer {
        uint32_t status = 0;           // DAReturn
        std::string text;              // the mount point, or what went wrong
    };

    explicit DiskArbiter(Options options);
    ~DiskArbiter();

    // Watches the kernel host's media objects from a thread of its own (connecting again when
    // the kernel host comes back).
    void startWatching();
    void stop();

    bool allowed(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) const;
    Answer mount(const std::string& name, const std::string& path, const std::vector<std::string>& arguments);
    Answer unmount(const std::string& name, uint32_t options);
    std::vector<std::pair<std::string, std::string>> mounts() const;

    // Where a card of this label is mounted by default: <root>/Volumes/<label>, or with " 1",
    // " 2", ... when that name is taken. A label that cannot be a folder name becomes "Untitled".
    static std::string defaultMountPoint(const std::string& label);

private:
    struct Volume {
        std::string dir;
        bool madeDir = false;
    };
    void watch();
    void mediaAppeared(io_service_t bsdClient);
    void mediaGone(io_service_t media);
    static void appeared(void* self, io_service_t bsdClient);
    static void gone(void* self, io_service_t media);
    std::string labelOf(const std::string& name);

    const Options m_options;
    mutable std::mutex m_lock;                    // guards m_volumes and m_mediaNames
    std::map<std::string, Volume> m_volumes;      // BSD name -> volume we mounted
    std::map<io_service_t, std::string> m_mediaNames;
    std::mutex m_mountLock;                       // one mount or unmount at a time
    std::atomic<bool> m_stopping{false};
    std::thread m_watcher;
};

} // namespace qx::diskarb
