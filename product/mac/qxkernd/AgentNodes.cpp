/*
 * Puts a socket server in front of each matching character device node and passes the agent's
 * calls on to the kernel's device switch. The devfs observer drives it: a made node gets a
 * SwitchEntry and a DeviceServer, and a removed node has its server stopped. g_served holds the
 * live pairs under g_lock, while servers are started and stopped outside that lock. The observer
 * is set after the folder exists and cleared before the remaining servers stop.
 */
#include "AgentNodes.h"

#include "kern_conf.h"
#include "kern_log.h"
#include "kern_thread.h"
#include "kern_uio.h"
#include "qxagentdev_server.h"
#include "qxroot.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

// The device's switch entry behind the socket, called as the agent.
class SwitchEntry : public qx::agentdev::DeviceEntry {
public:
    explicit SwitchEntry(dev_t dev) : m_dev(dev) {}

    // Records the peer's pid first, since every later call takes its identity from m_agent through
    // agent().
    int open(pid_t pid) override
    {
        kern_identity who;
        who.pid = pid;
        std::lock_guard<std::mutex> g(m_lock);
        m_agent = who;
        kern_request_scope scope(m_agent);
        return kern_cdev_open(m_dev, FREAD | FWRITE);
    }
    int close() override
    {
        kern_request_scope scope(agent());
        return kern_cdev_close(m_dev, FREAD | FWRITE);
    }
    int read(void* buffer, size_t size, size_t* count) override
    {
        return transfer(buffer, size, count, UIO_READ);
    }
    int write(const void* buffer, size_t size, size_t* count) override
    {
        return transfer(const_cast<void*>(buffer), size, count, UIO_WRITE);
    }
    int writeFrom(const std::function<int(void*, size_t)>& pull, size_t size, size_t* count) override
    {
        kern_request_scope scope(agent());
        uio_t uio = kern_uio_create_source(0, size, pull);
        if (!uio)
            return ENOMEM;
        const int err = kern_cdev_write(m_dev, uio, 0);
        *count = size - static_cast<size_t>(uio_resid(uio));
        uio_free(uio);
        return err;
    }
    bool select(std::function<void()> wake) override
    {
        kern_request_scope scope(agent());
        auto waiter = kern_selwait::create(std::move(wake));
        std::lock_guard<std::mutex> g(m_lock);
        m_waiter = waiter;  // kept until the next select: selrecord holds it weakly
        return kern_cdev_select(m_dev, FREAD, waiter->wql()) != 0;
    }

private:
    kern_identity agent()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_agent;
    }
    // The count comes from the residue: a 4096-byte call that leaves uio_resid at 1024 reports
    // 3072. It is set on an error too, so a partial transfer stays visible.
    int transfer(void* buffer, size_t size, size_t* count, int direction)
    {
        kern_request_scope scope(agent());
        uio_t uio = uio_create(1, 0, UIO_SYSSPACE, direction);
        uio_addiov(uio, CAST_USER_ADDR_T(buffer), size);
        const int err = direction == UIO_READ ? kern_cdev_read(m_dev, uio, 0) : kern_cdev_write(m_dev, uio, 0);
        *count = size - static_cast<size_t>(uio_resid(uio));
        uio_free(uio);
        return err;
    }

    const dev_t m_dev;
    std::mutex m_lock;
    kern_identity m_agent;
    std::shared_ptr<kern_selwait> m_waiter;
};

// Members are destroyed in reverse order, so the server goes before the entry it refers to; entry
// has to stay declared first.
struct Served {
    std::unique_ptr<SwitchEntry> entry;
    std::unique_ptr<qx::agentdev::DeviceServer> server;
};

std::mutex g_lock;
std::map<std::string, Served> g_served;
bool g_started = false;

bool isAgentNode(const kern_devnode& node)
{
    return node.type == DEVFS_CHAR && node.name.compare(0, 5, "qxmem") == 0;
}

void made(const kern_devnode& node)
{
    if (!isAgentNode(node))
        return;
    Served s;
    s.entry = std::make_unique<SwitchEntry>(node.dev);
    s.server = std::make_unique<qx::agentdev::DeviceServer>(*s.entry);
    const int err = s.server->start(qx::rootPath("/dev/" + node.name));
    if (err) {
        IOLog("qxkernd: the agent device %s is not served (errno %d)\n", node.name.c_str(), err);
        return;
    }
    // Stored only once start() succeeded. A node whose server failed has no entry here, and
    // removed() then returns without doing anything.
    std::lock_guard<std::mutex> g(g_lock);
    g_served[node.name] = std::move(s);
}

void removed(const kern_devnode& node)
{
    Served s;
    {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = g_served.find(node.name);
        if (it == g_served.end())
            return;
        // Moved out of the map so that stop() runs without g_lock held.
        s = std::move(it->second);
        g_served.erase(it);
    }
    s.server->stop();  // hangs up on the agent: the device's close
}

}  // namespace

bool qxkernd_agent_nodes_start()
{
    if (!qx::makeFolders(qx::rootPath("/dev"))) {
        IOLog("qxkernd: no folder for the agent devices\n");
        return false;
    }
    kern_devfs_observer o;
    o.made = made;
    o.removed = removed;
    kern_devfs_set_observer(o);
    g_started = true;
    return true;
}

void qxkernd_agent_nodes_stop()
{
    if (!g_started)
        return;
    // Clearing the observer first keeps later nodes from being added to g_served after the swap
    // below.
    kern_devfs_set_observer({});
    g_started = false;
    std::map<std::string, Served> served;
    {
        std::lock_guard<std::mutex> g(g_lock);
        served.swap(g_served);
    }
    for (auto& s : served)
        s.second.server->stop();
}
