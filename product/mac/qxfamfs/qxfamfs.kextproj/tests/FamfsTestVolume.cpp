/*
 * Runs the cache, mount and read code against simulated drives by registering a minimal file
 * system and mounting cards through it. SetUp starts the kernel services and registers the file
 * system, startHost brings up the drives, and mountCard finds a drive by serial number and mounts
 * it, which lands in testMount. The helpers then call the node cache and the card read path
 * directly, taking the node locks those calls need. Mount options travel through a global, so
 * mounts have to be made one after another. TearDown undoes the steps in reverse and resets the
 * tunables for the next test.
 */
#include "FamfsTestVolume.h"

#include "qxmem_read.h"

#include "kern_uio.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace famfs_test {

namespace {

const char kTestFsName[] = "qxfamfstest";
// The way options reach testMount: mountCard passes no mount argument and fills this just before
// kern_vfs_mount.
MountOptions g_options;
vfstable_t g_table = nullptr;

// Recycling at once makes an unused vnode go through testReclaim soon, instead of lingering with
// its node attached.
int testInactive(vnop_inactive_args* a)
{
    vnode_recycle(a->a_vp);
    return 0;
}

int testReclaim(vnop_reclaim_args* a)
{
    zkudfr_cache_reclaim_vnode(a->a_vp);
    return 0;
}

// Operations not named here end in vn_default_error. Reading is not among them, as FamfsTest::read
// calls the card read path itself.
vnodeopv_entry_desc g_entries[] = {
    {&vnop_default_desc, vn_default_error},
    VNOP_ENTRY(inactive, testInactive),
    VNOP_ENTRY(reclaim, testReclaim),
    {nullptr, nullptr},
};
vnodeopv_desc g_opv = {&zkudfr_vnodeop_p, g_entries};
vnodeopv_desc* g_opvs[] = {&g_opv};

// Copies exactly `n` bytes and terminates them, for fixed-width device fields; `to` needs room for
// n + 1 bytes.
void copyText(char* to, const char* from, size_t n)
{
    std::memcpy(to, from, n);
    to[n] = '\0';
}

// Fails only when the volume record can't be created. Later trouble with the drive is recorded in
// the record or leaves a default in place, so tests can look at a volume mounted from a bad card.
int testMount(mount_t mp, vnode_t devvp, user_addr_t, vfs_context_t ctx)
{
    zkudfr_mount* zmp = zkudfr_mount_create(mp, devvp);
    if (!zmp)
        return ENOMEM;
    vfs_setfsprivate(mp, zmp);
    zmp->setLock = g_options.setLock;
    zmp->setModifiedPermission = g_options.setModifiedPermission;
    zmp->ext_flags = g_options.extFlags;
    if (g_options.traceMountInit)
        zkudfr_trace_mount_init(g_options.logLevel);
    uint8_t type = 0;
    if (VNOP_IOCTL(devvp, GETMEDIUMTYPE, reinterpret_cast<char*>(&type), 0, ctx) == 0)
        zmp->object_limit = qxmem_objects_limit(type);
    QXMEM_DEVICE_CHARACTERISTICS dc = {};
    if (VNOP_IOCTL(devvp, GETDEVICEINFO, reinterpret_cast<char*>(&dc), 0, ctx) == 0) {
        copyText(zmp->drive_serial, dc.SerialNumber, 16);
        copyText(zmp->medium_text, reinterpret_cast<const char*>(dc.MediumUniqueID), 14);
    }
    zkudfr_init_mntinfo(zmp);
    uint32_t status = 0;
    uint64_t used = 0, free = 0;
    const int err = zkudfr_read_disc_information(zmp, &status, &used, &free, zmp->volume_label,
                                                 sizeof zmp->volume_label);
    // A failed command is noted as a device error, while a command that worked but reported a
    // non-zero status keeps that status. Either way the mount goes on.
    if (err || status)
        zkudfr_update_mntinfo_mntstatus(zmp, err ? QXMEM_MOUNT_STATUS_DEVICE_ERROR : status, false);
    zmp->mounting_pid = g_options.mountingPid;
    zkudfr_cache_init(zmp, ctx);  // a failed walk leaves the volume mounted without a tree
    if (g_options.agentSlot && !(zmp->ext_flags & QXFAMFS_EXT_NOVFAM))
        zmp->vfamdev = zkudfr_vfamdev_alloc(zmp);
    zkudfr_send_mntinfo(zmp, ctx);
    return 0;
}

// The order matters: the agent is dismissed while the volume is still whole, then the vnodes go,
// then the node tree, and the record that all of them use goes last.
int testUnmount(mount_t mp, int, vfs_context_t)
{
    zkudfr_mount* zmp = zkudfr_mount_of(mp);
    if (auto* slot = static_cast<zkudfr_vfamdev*>(zmp->vfamdev)) {
        // The stop request, then the agent's close; a slot still busy is hung up on.
        if (zkudfr_vfamdev_is_opened(slot) && zkudfr_vfamdev_mark_will_free(slot) == 0 &&
            zkudfr_dodi_unmount(zmp) == 0)
            zkudfr_vfamdev_wait_close(slot, 5000);
        zkudfr_vfamdev_free(slot);
        zmp->vfamdev = nullptr;
    }
    // Flushing reclaims the vnodes, and testReclaim needs the cache for that, so it has to come
    // before zkudfr_cache_term.
    vflush(mp, nullptr, FORCECLOSE);
    zkudfr_cache_term(zmp);
    zkudfr_mount_destroy(zmp);
    vfs_setfsprivate(mp, nullptr);
    return 0;
}

// ENOENT covers a volume whose tree walk failed and left no root node. The null component name
// asks for a vnode of the node itself, where lookup passes a name to find below it.
int testRoot(mount_t mp, vnode_t* vpp, vfs_context_t ctx)
{
    zkudfr_mount* zmp = zkudfr_mount_of(mp);
    if (!zmp || !zmp->root_node)
        return ENOENT;
    zkudfr_cache_lock_node(zmp->root_node, ZKUDFR_LOCK_FOREVER);
    *vpp = zkudfr_cache_get_vnode(zmp, zmp->root_node, nullptr, ctx);
    zkudfr_cache_unlock_node(zmp->root_node);
    return *vpp ? 0 : ENOENT;
}

vfsops g_vfsops = {testMount, nullptr, testUnmount, testRoot, nullptr, nullptr, nullptr,
                   nullptr,   nullptr, nullptr,     nullptr,  nullptr, nullptr};

// A missing file reads as an empty text, so a log that was never written looks like one without
// messages.
std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// Being a set, the result hides duplicates and order; a test about either has to look at the
// entries.
std::set<std::string> listedNames(const std::vector<Entry>& entries)
{
    std::set<std::string> out;
    for (const Entry& e : entries)
        if (e.name != "." && e.name != "..")
            out.insert(e.name);
    return out;
}

void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file that can't be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Repeatable: the same seed gives the same bytes, and a shorter pattern is the start of a longer
// one. Bits 16 to 23 of the generator are used because its low byte would repeat after 256 steps,
// which could hide data read from a wrong offset.
std::vector<uint8_t> patternBytes(size_t size, uint32_t seed)
{
    std::vector<uint8_t> b(size);
    uint32_t x = 0x9E3779B9u * (seed + 1);
    for (auto& c : b) {
        x = x * 1103515245u + 12345u;
        c = uint8_t(x >> 16);
    }
    return b;
}

// The log channels are redirected first, so that messages from starting the services already land
// in this test's folder. A failed ASSERT leaves early but TearDown still runs, hence its checks
// for null.
void FamfsTest::SetUp()
{
    m_scopedRoot = std::make_unique<qxtest::ScopedRoot>("qxfamfs");
    m_root = m_scopedRoot->path();
    kern_log_set_path(KERN_LOG_SYSTEM, m_root + "/system.log");
    kern_log_set_path(KERN_LOG_DEBUG, m_root + "/debug.log");
    ASSERT_EQ(zkudfr_kext_services_start(), 0);
    vfs_fsentry fe = {};
    fe.vfe_vfsops = &g_vfsops;
    fe.vfe_vopcnt = 1;
    fe.vfe_opvdescs = g_opvs;
    std::strcpy(fe.vfe_fsname, kTestFsName);
    fe.vfe_flags = VFS_TBLTHREADSAFE | VFS_TBLFSNODELOCK | VFS_TBLNOTYPENUM | VFS_TBL64BITREADY;
    ASSERT_EQ(vfs_fsadd(&fe, &g_table), 0);
}

// Volumes go before the host whose drives they use, and before the file system is removed from the
// table. The tunables are global to the process and would otherwise leak into the next test.
void FamfsTest::TearDown()
{
    unmountAll();
    if (m_host)
        m_host->stop();
    m_host.reset();
    if (g_table)
        vfs_fsremove(g_table);
    g_table = nullptr;
    zkudfr_kext_services_stop();
    zkudfr_tunable.MallocTrace = 0;
    zkudfr_tunable.LogFacility = 0;
    zkudfr_tunable.ReadCacheSize = 1048576;
    kern_log_set_path(KERN_LOG_SYSTEM, "");
    kern_log_set_path(KERN_LOG_DEBUG, "");
    m_scopedRoot.reset();
}

// The serial number is what mountCard searches for, so cards used together need different ones;
// the folder name plays no part in it.
std::string FamfsTest::makeImage(const std::string& name, const std::string& serial)
{
    const std::string dir = m_root + "/" + name;
    qx::CardImage card;
    card.serialNumber = serial;
    card.save(dir);
    return dir;
}

std::string FamfsTest::makeSampleCard(const std::string& name, const std::string& serial)
{
    const std::string dir = m_root + "/" + name;
    qxtest::MakeCard(dir, "--pictures pattern");
    qx::CardImage card = qx::CardImage::load(dir);
    card.serialNumber = serial;
    card.save(dir);
    return dir;
}

// The long poll interval leaves finding the drives to the explicit pollNow calls. A failed ASSERT
// here returns from this helper only, not from the calling test.
void FamfsTest::startHost(const std::vector<std::string>& cards)
{
    KernelHost::Options o;
    o.drives = cards;
    o.pollMs = 60000;
    m_host = std::make_unique<KernelHost>(o);
    ASSERT_TRUE(m_host->start());
    m_host->pollNow();
    auto disks = [] {
        size_t n = 0;
        for (const auto& node : kern_devfs_list())
            n += node.name.compare(0, 4, "disk") == 0;
        return n;
    };
    // Polls up to 200 times with 10 ms between, about 2 seconds, until there is a disk node for
    // each card.
    for (int i = 0; i < 200 && disks() < cards.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        m_host->pollNow();
    }
    ASSERT_EQ(disks(), cards.size());
}

zkudfr_mount* FamfsTest::mountCard(const std::string& serial, const MountOptions& options)
{
    std::string devpath;
    for (const auto& node : kern_devfs_list()) {
        if (node.name.compare(0, 4, "disk") != 0)
            continue;
        vnode_t vp = nullptr;
        const std::string path = "/dev/" + node.name;
        if (vnode_lookup(path.c_str(), 0, &vp, vfs_context_current()) != 0)
            continue;
        QXMEM_DEVICE_CHARACTERISTICS dc = {};
        if (VNOP_IOCTL(vp, GETDEVICEINFO, reinterpret_cast<char*>(&dc), 0, vfs_context_current()) == 0 &&
            serial == dc.SerialNumber)
            devpath = path;
        // Balances the successful vnode_lookup whatever the ioctl returned; the `continue` above
        // is taken when there is no reference to drop.
        vnode_put(vp);
    }
    EXPECT_FALSE(devpath.empty()) << serial;
    if (devpath.empty())
        return nullptr;
    // Must precede kern_vfs_mount, because testMount runs inside that call and reads it.
    g_options = options;
    mount_t mp = nullptr;
    const std::string on = m_root + "/Volumes/" + serial;
    const int err = kern_vfs_mount(kTestFsName, devpath.c_str(), on.c_str(), options.mountFlags, 0,
                                   vfs_context_current(), &mp);
    EXPECT_EQ(err, 0);
    if (err)
        return nullptr;
    m_mounts.push_back(mp);
    return zkudfr_mount_of(mp);
}

// EXPECT lets the remaining volumes be unmounted after one fails. Clearing the list makes the call
// from TearDown harmless when a test has already unmounted.
void FamfsTest::unmountAll()
{
    for (mount_t mp : m_mounts)
        EXPECT_EQ(kern_vfs_unmount(mp, MNT_FORCE, vfs_context_current()), 0);
    m_mounts.clear();
}

vnode_t FamfsTest::lookup(zkudfr_mount* zmp, zkudfr_cache_node* dir, const std::string& name)
{
    std::string buf = name;
    componentname cn;
    cn.cn_nameptr = buf.data();
    cn.cn_namelen = int(buf.size());
    cn.cn_pnbuf = buf.data();
    cn.cn_pnlen = int(buf.size());
    if (name == "..")
        cn.cn_flags |= ISDOTDOT;
    zkudfr_cache_lock_node(dir, ZKUDFR_LOCK_FOREVER);
    vnode_t vp = zkudfr_cache_get_vnode(zmp, dir, &cn, vfs_context_current());
    zkudfr_cache_unlock_node(dir);
    return vp;
}

// The lookup hands the node back locked. It is unlocked here, so the pointer is good for
// inspection while the volume stays mounted, but gives no protection against changes.
zkudfr_cache_node* FamfsTest::child(zkudfr_mount* zmp, zkudfr_cache_node* dir, const std::string& name)
{
    zkudfr_cache_node* n = zkudfr_cache_get_node_by_name(zmp, dir, name.c_str());
    if (n)
        zkudfr_cache_unlock_node(n);
    return n;
}

// Repeats the enumeration with a fresh buffer, each time from the offset the last call left in the
// uio, so a small `room` tests resuming in mid-directory.
std::vector<Entry> FamfsTest::list(zkudfr_cache_node* dir, size_t room)
{
    std::vector<Entry> out;
    off_t offset = 0;
    for (int calls = 0; calls < 100000; ++calls) {
        std::vector<uint8_t> buf(room);
        uio_t uio = uio_create(1, offset, UIO_SYSSPACE, UIO_READ);
        uio_addiov(uio, CAST_USER_ADDR_T(buf.data()), room);
        int count = 0;
        zkudfr_cache_lock_node(dir, ZKUDFR_LOCK_FOREVER);
        const int err = zkudfr_cache_enumerate_children(dir, uio, &count, vfs_context_current());
        zkudfr_cache_unlock_node(dir);
        offset = uio_offset(uio);
        uio_free(uio);
        size_t at = 0;
        for (int i = 0; i < count; ++i) {
            Entry e;
            uint16_t reclen = 0;
            // Record layout: number in bytes 0 to 3, record length in 4 and 5, type in 6, name
            // length in 7, name from 8. A 4-letter name fills bytes 8 to 11, but the next record
            // starts at the record length, which may include padding.
            std::memcpy(&e.number, buf.data() + at, 4);
            std::memcpy(&reclen, buf.data() + at + 4, 2);
            e.type = buf[at + 6];
            e.name.assign(reinterpret_cast<const char*>(buf.data() + at + 8), buf[at + 7]);
            out.push_back(e);
            at += reclen;
        }
        if (err != ZKUDFR_ENUM_MORE) {
            EXPECT_EQ(err, 0);
            break;
        }
        // More to come but nothing delivered means the next call would meet the same entry again,
        // so this is reported instead of looping.
        if (count == 0) {
            ADD_FAILURE() << "no entry fits " << room << " bytes";
            break;
        }
    }
    return out;
}

// The node comes back locked from zkudfr_cache_get_node, which qxmem_device_read requires, along
// with a range inside the file. For a size of 5000, a read of 4096 at 4096 is cut to 904, and one
// at 5000 to 0. A vnode without a node gives EINVAL.
std::vector<uint8_t> FamfsTest::read(vnode_t vp, uint64_t offset, uint64_t length, int* err)
{
    zkudfr_cache_node* node = zkudfr_cache_get_node(vp);
    std::vector<uint8_t> buf;
    int e = EINVAL;
    if (node) {
        const uint64_t size = node->file_size;
        length = offset >= size ? 0 : std::min(length, size - offset);
        buf.resize(length);
        uio_t uio = uio_create(1, off_t(offset), UIO_SYSSPACE, UIO_READ);
        uio_addiov(uio, CAST_USER_ADDR_T(buf.data()), length);
        uint64_t count = 0;
        e = qxmem_device_read(node, offset, length, uio, &count, vp);
        uio_free(uio);
        // The count is valid after a failure too, so the bytes copied before an error are still
        // returned.
        buf.resize(count);
        zkudfr_cache_unlock_node(node);
    }
    if (err)
        *err = e;
    return buf;
}

std::string FamfsTest::systemLog() const
{
    return readText(m_root + "/system.log");
}

std::string FamfsTest::debugLog() const
{
    return readText(m_root + "/debug.log");
}

// Opening with trunc is enough to empty both files; nothing is written.
void FamfsTest::clearLogs()
{
    std::ofstream(m_root + "/system.log", std::ios::trunc);
    std::ofstream(m_root + "/debug.log", std::ios::trunc);
}

}  // namespace famfs_test
