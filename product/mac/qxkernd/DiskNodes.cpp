/*
 * Joins the media's BSD clients to block device nodes. A switch entry supplies the major, an
 * observer makes or removes a node as a client publishes or withdraws, and an ioctl finds its
 * client through the minor. Start takes the switch entry before setting the observer; stop undoes
 * them in reverse.
 */
#include "DiskNodes.h"

#include "IOStorage.h"
#include "kern_conf.h"
#include "kern_log.h"

#include <map>
#include <mutex>
#include <string>

namespace {

constexpr int kDiskMajor = 1;  // the media objects' "BSD Major"
constexpr gid_t kOperatorGroup = 5;

std::mutex g_lock;
std::map<uint32_t, void*> g_nodes;  // unit -> devfs node
int g_major = -1;

int diskOpenClose(dev_t, int, int, proc_t)
{
    return 0;
}

int diskIoctl(dev_t dev, unsigned long cmd, caddr_t data, int fflag, proc_t p)
{
    // The minor is the unit that nodeChanged put into the device number: unit 3 looks up "disk3".
    // A node whose client has gone gets ENXIO.
    auto client = IOMediaBSDClient::withBSDName("disk" + std::to_string(kdev_minor(dev)));
    if (!client)
        return ENXIO;
    return client->dispatchIoctl(dev, cmd, data, fflag, p);
}

const bdevsw kDiskSwitch = {diskOpenClose, diskOpenClose, eno_strat, diskIoctl,
                            eno_dump,      eno_psize,     D_DISK};

void nodeChanged(IOMediaBSDClient* client, bool published)
{
    const uint32_t unit = client->getUnit();
    std::lock_guard<std::mutex> g(g_lock);
    // No device number can be made without a major; this also drops a notification that gets the
    // lock after stop.
    if (g_major < 0)
        return;
    if (published) {
        void* node = devfs_make_node(kdev_makedev(g_major, int(unit)), DEVFS_BLOCK, 0, kOperatorGroup,
                                     0640, "disk%u", unit);
        if (node)
            g_nodes[unit] = node;
    } else {
        auto it = g_nodes.find(unit);
        if (it != g_nodes.end()) {
            devfs_remove(it->second);
            g_nodes.erase(it);
        }
    }
}

}  // namespace

bool qxkernd_disk_nodes_start()
{
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (g_major >= 0)
            return true;
        // Prefers the fixed major; when that slot is refused, -1 accepts any free one.
        g_major = bdevsw_add(kDiskMajor, &kDiskSwitch);
        if (g_major < 0)
            g_major = bdevsw_add(-1, &kDiskSwitch);
        if (g_major < 0) {
            IOLog("qxkernd: no block device switch slot for the disk nodes\n");
            return false;
        }
    }
    IOMediaBSDClient::setNodeObserver(nodeChanged);
    return true;
}

void qxkernd_disk_nodes_stop()
{
    IOMediaBSDClient::setNodeObserver(nullptr);
    std::lock_guard<std::mutex> g(g_lock);
    for (auto& n : g_nodes)
        devfs_remove(n.second);
    g_nodes.clear();
    if (g_major >= 0)
        bdevsw_remove(g_major, &kDiskSwitch);
    g_major = -1;
}
