// The file system as the kernel host runs it: module start, volumes mounted and unmounted
// through kern_vfs with the real argument record, and the vnode operations called as VNOP_*.
// Agents are played through the device socket, in this process or in a child process.
#include "FamfsTestVolume.h"

#include "qxagentdev.h"
#include "qxfamfs_mount_args.h"
#include "zkudfr_vfamdev.h"
#include "zkudfr_logger.h"
#include "zkudfr_vfsops.h"

#include "kern_thread.h"
#include "kern_uio.h"

#include <fcntl.h>
#include <regex>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

using namespace famfs_test;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr pid_t kReader = 4000001;  // an ordinary process

qxfamfs_mount_args makeArgs(uint32_t extFlags = 0)
{
    qxfamfs_mount_args a = {};
    a.magic = QXFAMFS_MOUNT_MAGIC;
    a.ext_flags = extFlags;
    return a;
}

class VolumeOps : public FamfsTest {
protected:
    void SetUp() override
    {
        m_scopedRoot = std::make_unique<qxtest::ScopedRoot>("qxfamfs");
        m_root = m_scopedRoot->path();
        kern_log_set_path(KERN_LOG_SYSTEM, m_root + "/system.log");
        kern_log_set_path(KERN_LOG_DEBUG, m_root + "/debug.log");
        ASSERT_EQ(com_vonq_filesystems_qxfamfs_start(nullptr, nullptr), QXFAMFS_KERN_SUCCESS);
        zkudfr_vfsop_set_agent_close_wait(300);
    }
    void TearDown() override
    {
        if (m_agent >= 0)
            qx::agentdev::close(m_agent);
        unmountAll();
        if (m_host)
            m_host->stop();
        m_host.reset();
        EXPECT_EQ(com_vonq_filesystems_qxfamfs_stop(nullptr, nullptr), QXFAMFS_KERN_SUCCESS);
        zkudfr_vfsop_set_agent_close_wait(0);
        kern_log_set_path(KERN_LOG_SYSTEM, "");
        kern_log_set_path(KERN_LOG_DEBUG, "");
        m_scopedRoot.reset();
    }

    // Mounts the card of `serial` with `args` (`recordSize` bytes of it readable); the result.
    int mount(const std::string& serial, qxfamfs_mount_args& args, mount_t* mp, int flags = MNT_RDONLY,
              size_t recordSize = QXFAMFS_MOUNT_ARGS_SIZE)
    {
        *mp = nullptr;
        kern_user_space space;
        const user_addr_t data = space.map(&args, recordSize);
        kern_user_scope memory(space);
        const std::string on = m_root + "/Volumes/" + serial;
        const int err = kern_vfs_mount(QXFAMFS_NAME, devicePath(serial).c_str(), on.c_str(), flags, data,
                                       vfs_context_current(), mp);
        if (!err)
            m_mounts.push_back(*mp);
        return err;
    }
    mount_t mountOrFail(const std::string& serial, qxfamfs_mount_args args = makeArgs())
    {
        mount_t mp = nullptr;
        EXPECT_EQ(mount(serial, args, &mp), 0);
        m_args = args;
        return mp;
    }
    int unmount(mount_t mp, int flags)
    {
        const int err = kern_vfs_unmount(mp, flags, vfs_context_current());
        if (!err)
            m_mounts.erase(std::remove(m_mounts.begin(), m_mounts.end(), mp), m_mounts.end());
        return err;
    }

    QXMEM_MOUNT_INFORMATION driverStatus(const std::string& serial)
    {
        QXMEM_MOUNT_INFORMATION info = {};
        vnode_t vp = nullptr;
        EXPECT_EQ(vnode_lookup(devicePath(serial).c_str(), 0, &vp, vfs_context_current()), 0);
        if (vp) {
            EXPECT_EQ(VNOP_IOCTL(vp, GETMOUNTINFO, reinterpret_cast<char*>(&info), 0, vfs_context_current()), 0);
            vnode_put(vp);
        }
        return info;
    }

    vnode_t root(mount_t mp)
    {
        vnode_t vp = nullptr;
        EXPECT_EQ(VFS_ROOT(mp, &vp, vfs_context_current()), 0);
        return vp;
    }
    // Looks up a slash-separated path from the root; null (with `err`) when a step fails.
    vnode_t walk(mount_t mp, const std::string& path, int* err = nullptr, uint32_t nameiop = LOOKUP)
    {
        vnode_t dir = root(mp);
        std::string rest = path;
        while (dir && !rest.empty()) {
            const size_t slash = rest.find('/');
            std::string name = rest.substr(0, slash);
            rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
            componentname cn;
            cn.cn_nameiop = nameiop;
            cn.cn_nameptr = cn.cn_pnbuf = name.data();
            cn.cn_namelen = cn.cn_pnlen = int(name.size());
            cn.cn_flags = rest.empty() ? ISLASTCN : 0;
            vnode_t next = nullptr;
            const int e = VNOP_LOOKUP(dir, &next, &cn, vfs_context_current());
            vnode_put(dir);
            dir = e ? nullptr : next;
            if (err)
                *err = e;
        }
        return dir;
    }
    std::set<std::string> listDir(vnode_t dir)
    {
        std::set<std::string> names;
        off_t offset = 0;
        for (int eof = 0; !eof;) {
            std::vector<uint8_t> buf(65536);
            uio_t uio = uio_create(1, offset, UIO_SYSSPACE, UIO_READ);
            uio_addiov(uio, CAST_USER_ADDR_T(buf.data()), buf.size());
            int count = 0;
            EXPECT_EQ(VNOP_READDIR(dir, uio, 0, &eof, &count, vfs_context_current()), 0);
            offset = uio_offset(uio);
            uio_free(uio);
            for (size_t at = 0, i = 0; i < size_t(count); ++i) {
                uint16_t reclen = 0;
                std::memcpy(&reclen, buf.data() + at + 4, 2);
                const std::string name(reinterpret_cast<const char*>(buf.data() + at + 8), buf[at + 7]);
                if (name != "." && name != "..")
                    names.insert(name);
                at += reclen;
            }
            if (count == 0 && !eof) {
                ADD_FAILURE() << "listing made no progress";
                break;
            }
        }
        return names;
    }
    std::vector<uint8_t> readVnode(vnode_t vp, off_t offset, size_t length, int* err = nullptr)
    {
        std::vector<uint8_t> buf(length);
        uio_t uio = uio_create(1, offset, UIO_SYSSPACE, UIO_READ);
        uio_addiov(uio, CAST_USER_ADDR_T(buf.data()), length);
        const int e = VNOP_READ(vp, uio, 0, vfs_context_current());
        buf.resize(length - size_t(uio_resid(uio)));
        uio_free(uio);
        if (err)
            *err = e;
        else
            EXPECT_EQ(e, 0);
        return buf;
    }
    void attachAgent(mount_t mp)
    {
        m_agent = qx::agentdev::open(("/dev/" + std::string(m_args.vfamdev_name)).c_str(), O_RDWR);
        ASSERT_GE(m_agent, 0) << strerror(errno);
        ASSERT_EQ(waitOpened(mp), 1u);
    }
    // Until the volume's agent device is open (the open is served on the kernel host's thread).
    uint32_t waitOpened(mount_t mp)
    {
        auto* slot = static_cast<zkudfr_vfamdev*>(zkudfr_mount_of(mp)->vfamdev);
        for (int i = 0; i < 500 && !zkudfr_vfamdev_is_opened(slot); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return zkudfr_vfamdev_is_opened(slot);
    }
    // The agent's acknowledgement, sent as the agent on the volume root.
    int acknowledge(mount_t mp, uint32_t status = 0)
    {
        kern_request_scope who({getpid(), 0, 0});
        QXMEM_FILTER_MOUNT_INFORMATION info = {status, 0};
        vnode_t vp = root(mp);
        const int err = VNOP_IOCTL(vp, QXMEMCTL_NOTIFY_FILTER_MOUNT_INFORMATION, reinterpret_cast<char*>(&info), 0,
                                   vfs_context_current());
        vnode_put(vp);
        return err;
    }

    int m_agent = -1;
    qxfamfs_mount_args m_args = {};
};

// A mounted sample card: the argument record comes back with the device name, the tree and the
// attributes answer from the nodes, and every changing operation fails.
TEST_F(VolumeOps, SampleCardMountsAndAnswersFromItsTree)
{
    const std::string dir = makeSampleCard("card", "QXT7VOPS");
    startHost({dir});
    mount_t mp = mountOrFail("QXT7VOPS");
    ASSERT_NE(mp, nullptr);
    EXPECT_STREQ(m_args.vfamdev_name, "qxmem0");
    EXPECT_EQ(vfs_flags(mp) & 0x10201001u, 0x10201001u);
    QXMEM_MOUNT_INFORMATION st = driverStatus("QXT7VOPS");
    EXPECT_EQ(st.MountStatus, 0u);
    EXPECT_EQ(st.AccessMode, 0u);
    EXPECT_NE(systemLog().find("Mounting the memory card finished. Drive Serial No.: QXT7VOPS"), std::string::npos)
        << systemLog();

    // Listing: twins shown, raw files and the catalogue hidden but found by name.
    const fs::path files = dir + "/files";
    vnode_t top = root(mp);
    ASSERT_NE(top, nullptr);
    std::set<std::string> want;
    for (const auto& e : fs::directory_iterator(files))
        if (e.path().filename() != "FileEntries.bin")
            want.insert(e.path().filename().string());
    EXPECT_EQ(listDir(top), want);
    vnode_put(top);
    std::string rawPath, twinPath;
    for (const auto& e : fs::recursive_directory_iterator(files)) {
        const std::string ext = e.path().extension().string();
        if (rawPath.empty() && (ext == ".s8r" || ext == ".stp")) {
            rawPath = fs::relative(e.path(), files).string();
            twinPath = fs::path(rawPath).replace_extension(".mxf").string();
        }
    }
    ASSERT_FALSE(rawPath.empty());
    vnode_t clipDir = walk(mp, fs::path(rawPath).parent_path().string());
    ASSERT_NE(clipDir, nullptr);
    const std::set<std::string> clips = listDir(clipDir);
    EXPECT_EQ(clips.count(fs::path(twinPath).filename().string()), 1u);
    EXPECT_EQ(clips.count(fs::path(rawPath).filename().string()), 0u);
    vnode_put(clipDir);
    for (const std::string& p : {std::string("FileEntries.bin"), rawPath, twinPath}) {
        vnode_t vp = walk(mp, p);
        EXPECT_NE(vp, nullptr) << p;
        if (vp)
            vnode_put(vp);
    }
    int err = 0;
    EXPECT_EQ(walk(mp, "missing.mxf", &err), nullptr);
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(walk(mp, "new.txt", &err, CREATE), nullptr);
    EXPECT_EQ(err, EJUSTRETURN);

    // Attributes of a folder and of a card file.
    vnode_t folder = walk(mp, fs::path(rawPath).parent_path().string());
    ASSERT_NE(folder, nullptr);
    vnode_attr va;
    EXPECT_EQ(VNOP_GETATTR(folder, &va, vfs_context_current()), 0);
    EXPECT_EQ(va.va_nlink, 2u);
    EXPECT_TRUE(S_ISDIR(va.va_mode));
    vnode_put(folder);
    vnode_t catalogue = walk(mp, "FileEntries.bin");
    ASSERT_NE(catalogue, nullptr);
    vnode_attr fa;
    char name[MAXPATHLEN] = {};
    fa.va_name = name;
    VATTR_WANTED(&fa, va_name);
    EXPECT_EQ(VNOP_GETATTR(catalogue, &fa, vfs_context_current()), 0);
    EXPECT_EQ(fa.va_nlink, 1u);
    EXPECT_TRUE(S_ISREG(fa.va_mode));
    EXPECT_EQ(fa.va_mode & 0222, 0u);
    EXPECT_EQ(fa.va_data_size, fs::file_size(files / "FileEntries.bin"));
    EXPECT_EQ(fa.va_fileid, static_cast<qxmem_vnode_info*>(vnode_fsnode(catalogue))->cache->objid);
    EXPECT_STREQ(name, "FileEntries.bin");

    // Read-only, and the other answers of the vector.
    EXPECT_EQ(VNOP_OPEN(catalogue, FREAD | FWRITE, vfs_context_current()), EROFS);
    EXPECT_EQ(VNOP_WRITE(catalogue, nullptr, 0, vfs_context_current()), EINVAL);
    EXPECT_EQ(VNOP_SETATTR(catalogue, &fa, vfs_context_current()), EROFS);
    EXPECT_EQ(VNOP_FSYNC(catalogue, 0, vfs_context_current()), EROFS);
    EXPECT_EQ(VNOP_REMOVE(catalogue, catalogue, nullptr, 0, vfs_context_current()), EROFS);
    EXPECT_EQ(VNOP_ACCESS(catalogue, 0, vfs_context_current()), ENOTSUP);
    struct Mmap {
        int prot;
        int expected;
    } maps[] = {{PROT_READ, 0}, {PROT_READ | PROT_EXEC, 0}, {PROT_READ | PROT_WRITE, EACCES}, {PROT_EXEC, EACCES}, {0, EINVAL}};
    for (const Mmap& m : maps)
        EXPECT_EQ(VNOP_MMAP(catalogue, m.prot, vfs_context_current()), m.expected) << m.prot;
    struct Pathconf {
        int name;
        int expected;
        int32_t value;
    } confs[] = {{1, 0, 65535}, {4, 0, 255}, {5, 0, 1024}, {7, 0, 1}, {8, 0, 0}, {11, 0, 0}, {12, 0, 1}, {99, EINVAL, -7}};
    for (const Pathconf& p : confs) {
        int32_t v = -7;
        EXPECT_EQ(VNOP_PATHCONF(catalogue, p.name, &v, vfs_context_current()), p.expected) << p.name;
        EXPECT_EQ(v, p.value) << p.name;
    }
    // A control call on a file does nothing.
    EXPECT_EQ(VNOP_IOCTL(catalogue, QXMEMCTL_GET_DEVICE_INFORMATION, nullptr, 0, vfs_context_current()), 0);
    vnode_put(catalogue);
    vnode_t top2 = root(mp);
    vnode_t made = nullptr;
    componentname cn;
    EXPECT_EQ(VNOP_MKDIR(top2, &made, &cn, &va, vfs_context_current()), EROFS);
    EXPECT_EQ(VNOP_CREATE(top2, &made, &cn, &va, vfs_context_current()), EROFS);
    vnode_put(top2);
    EXPECT_EQ(zkudfr_vfsop_sync(mp, 0, vfs_context_current()), EROFS);
    EXPECT_EQ(zkudfr_vfsop_setattr(mp, nullptr, vfs_context_current()), EROFS);

    // Volume attributes from the media information.
    vfs_attr fsa;
    char label[MAXPATHLEN] = {};
    fsa.f_vol_name = label;
    VFSATTR_WANTED(&fsa, f_vol_name);
    ASSERT_EQ(VFS_GETATTR(mp, &fsa, vfs_context_current()), 0);
    EXPECT_EQ(fsa.f_bsize, 2048u);
    EXPECT_STREQ(label, "QXMEM_SAMPLE");
    EXPECT_EQ(fsa.f_blocks, (64ull << 30) / 2048);
    EXPECT_EQ(fsa.f_bused, fsa.f_blocks - fsa.f_bfree);
    // The simulated drive never reports more free than total; a real one may: no underflow.
    struct Used {
        uint64_t blocks, free, used;
    } useds[] = {{100, 30, 70}, {30, 100, 0}, {0, 1, 0}, {5, 5, 0}};
    for (const Used& u : useds)
        EXPECT_EQ(zkudfr_used_blocks(u.blocks, u.free), u.used) << u.blocks << " " << u.free;
    EXPECT_EQ(fsa.f_capabilities.capabilities[VOL_CAPABILITIES_FORMAT], 0x2E80u);
    EXPECT_EQ(fsa.f_objcount, fsa.f_filecount + fsa.f_dircount);

    // Without the agent's acknowledgement only a forced unmount goes through.
    EXPECT_EQ(unmount(mp, 0), EBUSY);
    EXPECT_EQ(unmount(mp, MNT_FORCE), 0);
    EXPECT_NE(systemLog().find("Unmounting the memory card finished."), std::string::npos);
}

// A card file read through VNOP_READ and through page-in, whose open ends with the unmapping.
TEST_F(VolumeOps, CardFileReadsAndPageIns)
{
    const std::string dir = makeImage("card", "QXT7READ");
    const std::vector<uint8_t> bytes = patternBytes(300000, 3);
    writeFile(dir + "/files/data.bin", bytes);
    startHost({dir});
    mount_t mp = mountOrFail("QXT7READ");
    ASSERT_NE(mp, nullptr);
    vnode_t vp = walk(mp, "data.bin");
    ASSERT_NE(vp, nullptr);
    auto* info = static_cast<qxmem_vnode_info*>(vnode_fsnode(vp));
    // With Profile set, the close writes what the reads delivered, each byte counted once.
    zkudfr_tunable.Profile = 1;
    struct ProfileOff {
        ~ProfileOff() { zkudfr_tunable.Profile = 0; }
    } profileOff;

    EXPECT_EQ(readVnode(vp, 0, bytes.size() + 10), bytes);
    EXPECT_EQ(readVnode(vp, off_t(bytes.size()), 10).size(), 0u);
    const auto tail = readVnode(vp, off_t(bytes.size() - 5), 10);
    EXPECT_EQ(tail, std::vector<uint8_t>(bytes.end() - 5, bytes.end()));
    int err = 0;
    readVnode(vp, -1, 10, &err);
    EXPECT_EQ(err, EINVAL);
    EXPECT_EQ(VNOP_CLOSE(vp, FREAD, vfs_context_current()), 0);
    EXPECT_EQ(info->info_data.udf.handle_ref, 0u);
    EXPECT_TRUE(std::regex_search(systemLog(), std::regex(R"(NonCachedIo=\d+ \[ms\],300005 \[bytes\],)")))
        << systemLog();
    zkudfr_tunable.Profile = 0;
    EXPECT_EQ(VNOP_CLOSE(vp, FWRITE, vfs_context_current()), EINVAL);

    // Page-in: the file's bytes at the page's offset (the last page cut at the end), the range
    // committed (which frees the list) unless the caller commits.
    const size_t page = 65536;
    for (off_t at : {off_t(0), off_t(4 * page)}) {
        upl_t pl = kern_upl_create(page);
        ASSERT_EQ(VNOP_PAGEIN(vp, pl, 0, at, page, UPL_NOCOMMIT, vfs_context_current()), 0);
        EXPECT_EQ(kern_upl_state(pl), 0);
        const size_t n = std::min(page, bytes.size() - size_t(at));
        EXPECT_EQ(0, std::memcmp(kern_upl_data(pl), bytes.data() + at, n)) << at;
        kern_upl_free(pl);
    }
    EXPECT_EQ(VNOP_PAGEIN(vp, kern_upl_create(page), 0, 0, page, 0, vfs_context_current()), 0);
    EXPECT_NE(info->attributes & ZKUDFR_VNODE_PAGEIN_OPEN, 0u);
    EXPECT_NE(info->info_data.udf.handle_ref, 0u);
    EXPECT_EQ(VNOP_PAGEIN(vp, nullptr, 0, 0, 0, 0, vfs_context_current()), EINVAL);
    EXPECT_EQ(VNOP_MNOMAP(vp, vfs_context_current()), 0);
    EXPECT_EQ(info->attributes & ZKUDFR_VNODE_PAGEIN_OPEN, 0u);
    EXPECT_EQ(info->info_data.udf.handle_ref, 0u);
    EXPECT_EQ(VNOP_MNOMAP(vp, vfs_context_current()), 0);

    // A drive failure aborts the page range.
    qx::drive::Fault fault;
    fault.opcode = 0xC3;  // FILE_READ
    fault.count = 8;
    fault.key = 9;
    fault.asc = 0x8F;
    drive(0)->addFault(fault);
    upl_t pl = kern_upl_create(page);
    EXPECT_NE(VNOP_PAGEIN(vp, pl, 0, 0, page, UPL_NOCOMMIT, vfs_context_current()), 0);
    kern_upl_free(pl);
    EXPECT_NE(VNOP_PAGEIN(vp, kern_upl_create(page), 0, 0, page, 0, vfs_context_current()), 0);
    VNOP_MNOMAP(vp, vfs_context_current());
    vnode_put(vp);
}

// Mounts that cannot serve the card: early failures leave nothing and tell the driver; later
// ones mount an inaccessible volume.
TEST_F(VolumeOps, BadMountsAreRefusedOrInaccessible)
{
    qx::CardImage blank;
    blank.serialNumber = "QXT7BLNK";
    blank.mediaStatus = 0x01;
    blank.save(m_root + "/blank");
    qx::CardImage broken;
    broken.serialNumber = "QXT7CORR";
    broken.mediaStatus = 0x04;
    broken.save(m_root + "/broken");
    const std::string good = makeSampleCard("good", "QXT7GOOD");
    startHost({m_root + "/blank", m_root + "/broken", good});

    struct Case {
        const char* what;
        const char* serial;
        uint32_t magic;
        uint32_t ext;
        int flags;
        size_t recordSize;
        int expected;
        uint32_t status;
        const char* device;
    } cases[] = {
        {"wrong magic", "QXT7GOOD", 0x454D5851, 0, MNT_RDONLY, 292, EINVAL, 0x80000001, ""},
        {"update", "QXT7GOOD", QXFAMFS_MOUNT_MAGIC, 0, MNT_RDONLY | MNT_UPDATE, 292, ENOTSUP, 0x80000001, ""},
        {"short record", "QXT7GOOD", QXFAMFS_MOUNT_MAGIC, 0, MNT_RDONLY, 100, EFAULT, 0x80000001, ""},
        {"blank", "QXT7BLNK", QXFAMFS_MOUNT_MAGIC, 0, MNT_RDONLY, 292, 0, 0x80000010, "qxmem0"},
        {"corrupted", "QXT7CORR", QXFAMFS_MOUNT_MAGIC, 0, MNT_RDONLY, 292, 0, 0x80000030, "qxmem0"},
        {"no virtual files", "QXT7GOOD", QXFAMFS_MOUNT_MAGIC, QXFAMFS_EXT_NOVFAM, MNT_RDONLY, 292, 0, 0x80000001, "qxmem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qxfamfs_mount_args args = makeArgs(c.ext);
        args.magic = c.magic;
        std::strcpy(args.vfamdev_name, "");
        mount_t mp = nullptr;
        EXPECT_EQ(mount(c.serial, args, &mp, c.flags, c.recordSize), c.expected);
        const QXMEM_MOUNT_INFORMATION st = driverStatus(c.serial);
        EXPECT_EQ(st.MountStatus, c.status);
        EXPECT_EQ(st.AccessMode, 2u);
        EXPECT_STREQ(args.vfamdev_name, c.device);
        if (c.expected) {
            EXPECT_EQ(mp, nullptr);
            continue;
        }
        vnode_t top = root(mp);
        ASSERT_NE(top, nullptr);
        const std::set<std::string> names = listDir(top);
        vnode_put(top);
        if (c.status == 0x80000001) {
            // Card files are served; no twin is listed, and raw files stay hidden.
            EXPECT_FALSE(names.empty());
            vnode_t clip = walk(mp, "Clip");
            ASSERT_NE(clip, nullptr);
            for (const std::string& n : listDir(clip)) {
                const std::string ext = fs::path(n).extension().string();
                EXPECT_TRUE(ext != ".mxf" && ext != ".s8r" && ext != ".stp") << n;
            }
            vnode_put(clip);
        } else {
            EXPECT_TRUE(names.empty());
            EXPECT_NE(systemLog().find("Mounting the memory card failed."), std::string::npos);
        }
        // Unforced only where no agent would have to acknowledge.
        EXPECT_EQ(unmount(mp, c.ext ? 0 : MNT_FORCE), 0);
    }
    // Each volume's agent slot was given back.
    qxfamfs_mount_args args = makeArgs();
    mount_t mp = nullptr;
    ASSERT_EQ(mount("QXT7GOOD", args, &mp), 0);
    EXPECT_STREQ(args.vfamdev_name, "qxmem0");
}

TEST_F(VolumeOps, ModuleStopIsRefusedWhileAVolumeIsMounted)
{
    startHost({makeImage("card", "QXT7STOP")});
    mount_t mp = mountOrFail("QXT7STOP");
    ASSERT_NE(mp, nullptr);
    EXPECT_EQ(com_vonq_filesystems_qxfamfs_stop(nullptr, nullptr), QXFAMFS_KERN_FAILURE);
    EXPECT_NE(kern_vfs_typenum(QXFAMFS_NAME), -1);
    EXPECT_NE(systemLog().find("vfs_fsremove is failed.(16)"), std::string::npos);
    EXPECT_EQ(unmount(mp, MNT_FORCE), 0);
}

// A second unmount while one runs gets EBUSY and leaves the first one's mutex alone (unlocking
// it from here would stop the process).
TEST_F(VolumeOps, SecondUnmountLeavesTheFirstOnesLock)
{
    startHost({makeImage("card", "QXT7TWIC")});
    mount_t mp = mountOrFail("QXT7TWIC");
    ASSERT_NE(mp, nullptr);
    zkudfr_mount* zmp = zkudfr_mount_of(mp);
    std::atomic<int> phase{0};
    std::thread first([&] {
        __atomic_fetch_add(&zmp->unmount_count, 1, __ATOMIC_ACQ_REL);
        lck_mtx_lock(zmp->mount_mutex);
        phase = 1;
        while (phase != 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lck_mtx_unlock(zmp->mount_mutex);
        __atomic_fetch_sub(&zmp->unmount_count, 1, __ATOMIC_ACQ_REL);
    });
    while (phase != 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(zkudfr_vfsop_unmount(mp, MNT_FORCE, vfs_context_current()), EBUSY);
    EXPECT_EQ(zkudfr_vfsop_unmount(mp, 0, vfs_context_current()), EBUSY);
    phase = 2;
    first.join();
    EXPECT_EQ(unmount(mp, MNT_FORCE), 0);
}

// An unforced unmount refused for queued requests leaves the volume's open files alive; once
// the agent has taken them, it goes through and the agent's device is hung up.
TEST_F(VolumeOps, RefusedUnmountLeavesOpenFilesIntact)
{
    const std::string dir = makeImage("card", "QXT7BUSY");
    const std::vector<uint8_t> bytes = patternBytes(5000, 1);
    writeFile(dir + "/files/a.txt", bytes);
    startHost({dir});
    mount_t mp = mountOrFail("QXT7BUSY");
    ASSERT_NE(mp, nullptr);
    attachAgent(mp);
    ASSERT_EQ(acknowledge(mp), 0);
    vnode_t vp = walk(mp, "a.txt");
    ASSERT_NE(vp, nullptr);
    EXPECT_EQ(readVnode(vp, 0, 100).size(), 100u);

    auto* slot = static_cast<zkudfr_vfamdev*>(zkudfr_mount_of(mp)->vfamdev);
    zkudfr_vfamdev_req* req = zkudfr_vfamdev_alloc_req(slot, 4);
    ASSERT_NE(req, nullptr);
    req->header.req_id = DODI_REQ_CLOSE;
    ASSERT_EQ(zkudfr_vfamdev_send_req(slot, req, nullptr), 0);
    EXPECT_EQ(unmount(mp, 0), EBUSY);
    EXPECT_EQ(zkudfr_vfamdev_get_owner(slot), getpid());
    // The vnode was not force-closed: it still reads.
    EXPECT_EQ(readVnode(vp, 100, 100), std::vector<uint8_t>(bytes.begin() + 100, bytes.begin() + 200));

    // The agent takes the request; now the unmount queues the stop request and, since this agent
    // never closes (and is this process, which gets no SIGTERM), hangs its device up.
    std::vector<uint8_t> taken(16 + 4);
    ASSERT_EQ(qx::agentdev::read(m_agent, taken.data(), taken.size()), ssize_t(taken.size()));
    vnode_put(vp);
    const auto began = Clock::now();
    EXPECT_EQ(unmount(mp, 0), 0);
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(3));
    std::vector<uint8_t> rest(16);
    EXPECT_LE(qx::agentdev::read(m_agent, rest.data(), rest.size()), 0);
    EXPECT_EQ(zkudfr_vfamdev_get_owner(slot), 0);
}

// A card pulled from under a mounted volume: reads of its files and queries of the volume end in
// one error, that of a volume gone by force (ENOTCONN), never "busy" or a bad descriptor.
TEST_F(VolumeOps, CardPulledIsOneError)
{
    const std::string dir = makeImage("card", "QXT7PULL");
    writeFile(dir + "/files/data.bin", patternBytes(3000000, 5));
    startHost({dir});
    mount_t mp = mountOrFail("QXT7PULL");
    ASSERT_NE(mp, nullptr);
    vnode_t vp = walk(mp, "data.bin");
    ASSERT_NE(vp, nullptr);
    EXPECT_EQ(readVnode(vp, 0, 1000).size(), 1000u);
    ASSERT_EQ(m_host->setMedia(0, false), kIOReturnSuccess);
    int err = 0;
    readVnode(vp, 2500000, 1000, &err);  // past the read window: the drive is asked
    EXPECT_EQ(err, ENOTCONN);
    vfs_attr va;
    VFSATTR_INIT(&va);
    VFSATTR_WANTED(&va, f_blocks);
    EXPECT_EQ(VFS_GETATTR(mp, &va, vfs_context_current()), ENOTCONN);
    vnode_put(vp);
    EXPECT_EQ(unmount(mp, MNT_FORCE), 0);
}

// An agent in this process on `fd`: sizes of `size`, one handle, reads whose answers bring no
// bytes from `dryAt` on; it closes the device at the stop request.
void serveAgent(int fd, uint64_t size, uint64_t dryAt)
{
    std::vector<uint8_t> buffer(DODI_REQUEST_BUFFER_SIZE);
    for (;;) {
        const ssize_t n = qx::agentdev::read(fd, buffer.data(), buffer.size());
        if (n < ssize_t(sizeof(dodi_req_header_t)))
            break;
        dodi_req_header_t h;
        std::memcpy(&h, buffer.data(), sizeof h);
        if (h.req_id == DODI_REQ_UNMOUNT)
            break;
        const uint8_t* body = buffer.data() + sizeof h;
        std::vector<uint8_t> payload;
        auto put = [&payload](uint64_t value, size_t bytes) {
            const size_t at = payload.size();
            payload.resize(at + bytes);
            std::memcpy(payload.data() + at, &value, bytes);
        };
        if (h.req_id == DODI_REQ_GET_FILE_SIZE) {
            put(size, 8);
        } else if (h.req_id == DODI_REQ_OPEN) {
            put(7, 4);
        } else if (h.req_id == DODI_REQ_READ) {
            uint64_t offset = 0;
            uint32_t length = 0;
            std::memcpy(&offset, body + DODI_READ_OFFSET_OFFSET, 8);
            std::memcpy(&length, body + DODI_READ_LENGTH_OFFSET, 4);
            const uint32_t got = offset >= dryAt ? 0 : uint32_t(std::min<uint64_t>(length, dryAt - offset));
            put(got, 4);
            payload.resize(payload.size() + got, 0x5A);
        } else {
            put(0, 1);
        }
        std::vector<uint8_t> out(sizeof(dodi_ans_header_t) + payload.size());
        dodi_ans_header_t a{};
        a.seq_id = h.seq_id;
        a.req_id = h.req_id;
        a.payload_size = uint32_t(payload.size());
        std::memcpy(out.data(), &a, sizeof a);
        std::memcpy(out.data() + sizeof a, payload.data(), payload.size());
        qx::agentdev::write(fd, out.data(), out.size());
    }
    qx::agentdev::close(fd);
}

// An agent answer without bytes for a range inside a virtual file is an I/O error, never a
// short read that ends the copy silently; so is one that brings nothing from the read's start.
TEST_F(VolumeOps, AgentAnswerWithoutBytesInsideTheFileIsAnIoError)
{
    const std::string dir = makeImage("card", "QXT7DRY0");
    writeFile(dir + "/files/CLIP0001.s8r", patternBytes(64, 1));
    startHost({dir});
    mount_t mp = mountOrFail("QXT7DRY0");
    ASSERT_NE(mp, nullptr);
    ASSERT_NO_FATAL_FAILURE(attachAgent(mp));
    const int fd = m_agent;
    m_agent = -1;  // the agent's thread closes it
    std::thread agent(serveAgent, fd, 4096, 1024);
    ASSERT_EQ(acknowledge(mp), 0);
    vnode_t vp = walk(mp, "CLIP0001.mxf");
    ASSERT_NE(vp, nullptr);
    struct Case {
        off_t offset;
        size_t length;
        int err;
    };
    for (const Case& c : {Case{0, 512, 0}, Case{0, 4096, EIO}, Case{2048, 100, EIO}, Case{4096, 100, 0}}) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
        int err = -1;
        readVnode(vp, c.offset, c.length, &err);
        EXPECT_EQ(err, c.err);
    }
    vnode_put(vp);
    EXPECT_EQ(unmount(mp, MNT_FORCE), 0);
    agent.join();
}

// The stop request is answered by SIGTERM only to a live agent that did not close: one that
// dies from it, and one that ignores it, whose device is hung up before its slot serves the
// next volume.
TEST_F(VolumeOps, UnmountSignalsOnlyALiveAgentAndHangsItUp)
{
    startHost({makeImage("card", "QXT7TERM")});
    for (bool ignore : {false, true}) {
        SCOPED_TRACE(ignore ? "ignores SIGTERM" : "dies of SIGTERM");
        mount_t mp = mountOrFail("QXT7TERM");
        ASSERT_NE(mp, nullptr);
        const std::string device = "/dev/" + std::string(m_args.vfamdev_name);
        EXPECT_EQ(device, "/dev/qxmem0");
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (ignore)
                signal(SIGTERM, SIG_IGN);
            const int fd = qx::agentdev::open(device.c_str(), O_RDWR);
            (void)!::write(ready[1], fd >= 0 ? "y" : "n", 1);
            // Reads until the device goes away (the stop request first).
            char buf[64];
            int reads = 0;
            while (qx::agentdev::read(fd, buf, 16) > 0 && reads < 100)
                ++reads;
            _exit(reads >= 1 ? 7 : 8);
        }
        char x = 0;
        ASSERT_EQ(::read(ready[0], &x, 1), 1);
        ASSERT_EQ(x, 'y');
        EXPECT_EQ(waitOpened(mp), 1u);
        EXPECT_EQ(zkudfr_vfamdev_get_owner(static_cast<zkudfr_vfamdev*>(zkudfr_mount_of(mp)->vfamdev)), child);
        EXPECT_EQ(unmount(mp, MNT_FORCE), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (ignore) {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 7);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), SIGTERM);
        }
        ::close(ready[0]);
        ::close(ready[1]);
    }
}

// A forced unmount (a card pulled) while a lookup waits for the agent's acknowledgement: the
// lookup holds the root's vnode, which the flush waits for, and both end at once.
TEST_F(VolumeOps, UnmountEndsTheAcknowledgementWait)
{
    const std::string dir = makeImage("card", "QXT7WAIT");
    writeFile(dir + "/files/CLIP0001.s8r", patternBytes(64, 1));
    startHost({dir});
    mount_t mp = mountOrFail("QXT7WAIT");
    ASSERT_NE(mp, nullptr);
    attachAgent(mp);  // never acknowledges
    zkudfr_dodi_set_wait(100, 200);  // 20 s at most, not 7 minutes, should the wait hang on
    struct WaitBack {
        ~WaitBack() { zkudfr_dodi_set_wait(0, 0); }
    } waitBack;
    zkudfr_mount* zmp = zkudfr_mount_of(mp);
    auto lookup = std::async(std::launch::async, [&] {
        kern_request_scope who({kReader, 501, 20});
        int err = 0;
        vnode_t vp = walk(mp, "CLIP0001.mxf", &err);
        if (vp)
            vnode_put(vp);
        return err;
    });
    for (int i = 0; i < 500 && __atomic_load_n(&zmp->dodi_waiters, __ATOMIC_ACQUIRE) == 0; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(__atomic_load_n(&zmp->dodi_waiters, __ATOMIC_ACQUIRE), 1u);
    auto unmounting = std::async(std::launch::async, [&] { return kern_vfs_unmount(mp, MNT_FORCE, vfs_context_current()); });
    ASSERT_EQ(unmounting.wait_for(5s), std::future_status::ready) << "the forced unmount waits for the lookup";
    EXPECT_EQ(unmounting.get(), 0);
    m_mounts.clear();
    ASSERT_EQ(lookup.wait_for(1s), std::future_status::ready);
    EXPECT_EQ(lookup.get(), ENOENT);
}

// An agent that answers a read with a wrong sequence id and then ignores the stop request: the
// reader would wait for its answer's whole life. An unforced unmount still ends within seconds
// (the agent is hung up before the flush); and a forced one that comes while an unforced one runs
// wins instead of failing with EBUSY.
TEST_F(VolumeOps, StuckAgentLeavesEveryUnmountBounded)
{
    const std::string dir = makeImage("card", "QXT7STCK");
    writeFile(dir + "/files/CLIP0001.s8r", patternBytes(64, 1));
    startHost({dir});
    zkudfr_vfamdev_set_times(20000, 100);  // an answer's life of 20 s, not 20 minutes
    zkudfr_vfsop_set_agent_close_wait(1500);
    struct TimesBack {
        ~TimesBack() { zkudfr_vfamdev_set_times(0, 0); }
    } timesBack;
    for (const bool alsoForced : {false, true}) {
        SCOPED_TRACE(alsoForced ? "unforced, then forced meanwhile" : "unforced");
        mount_t mp = mountOrFail("QXT7STCK");
        ASSERT_NE(mp, nullptr);
        attachAgent(mp);
        ASSERT_EQ(acknowledge(mp), 0);
        std::atomic<int> reads{0}, stops{0};
        const int agent = m_agent;
        std::thread agentLoop([agent, &reads, &stops] {
            std::vector<uint8_t> buf(DODI_REQUEST_BUFFER_SIZE);
            for (;;) {
                const ssize_t n = qx::agentdev::read(agent, buf.data(), buf.size());
                if (n < ssize_t(sizeof(dodi_req_header_t)))
                    break;
                dodi_req_header_t h;
                std::memcpy(&h, buf.data(), sizeof h);
                if (h.req_id == DODI_REQ_UNMOUNT) {
                    ++stops;  // and stays
                    continue;
                }
                dodi_ans_header_t a{};
                a.seq_id = h.seq_id;
                a.req_id = h.req_id;
                std::vector<uint8_t> payload;
                if (h.req_id == DODI_REQ_GET_FILE_SIZE) {
                    const uint64_t size = 4096;
                    payload.assign(reinterpret_cast<const uint8_t*>(&size), reinterpret_cast<const uint8_t*>(&size) + 8);
                } else if (h.req_id == DODI_REQ_OPEN) {
                    const uint32_t handle = 7;
                    payload.assign(reinterpret_cast<const uint8_t*>(&handle), reinterpret_cast<const uint8_t*>(&handle) + 4);
                } else if (h.req_id == DODI_REQ_READ) {
                    a.seq_id = h.seq_id + 1000;  // answers no request
                    payload.assign(4 + 16, 0);
                    payload[0] = 16;
                    ++reads;
                }
                a.payload_size = uint32_t(payload.size());
                std::vector<uint8_t> out(sizeof a + payload.size());
                std::memcpy(out.data(), &a, sizeof a);
                if (!payload.empty())
                    std::memcpy(out.data() + sizeof a, payload.data(), payload.size());
                qx::agentdev::write(agent, out.data(), out.size());
            }
        });
        auto reader = std::async(std::launch::async, [&] {
            kern_request_scope who({kReader, 501, 20});
            vnode_t vp = walk(mp, "CLIP0001.mxf");
            if (!vp)
                return -1;
            int err = VNOP_OPEN(vp, FREAD, vfs_context_current());
            if (!err)
                readVnode(vp, 0, 16, &err);
            VNOP_CLOSE(vp, FREAD, vfs_context_current());
            vnode_put(vp);
            return err;
        });
        for (int i = 0; i < 500 && reads == 0; ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(reads, 1);
        std::this_thread::sleep_for(50ms);  // the reader waits for its answer

        const auto began = Clock::now();
        auto unforced = std::async(std::launch::async, [&] { return kern_vfs_unmount(mp, 0, vfs_context_current()); });
        if (alsoForced) {
            for (int i = 0; i < 500 && stops == 0; ++i)
                std::this_thread::sleep_for(10ms);
            ASSERT_EQ(stops, 1);
            auto forced = std::async(std::launch::async, [&] { return kern_vfs_unmount(mp, MNT_FORCE, vfs_context_current()); });
            ASSERT_EQ(forced.wait_for(8s), std::future_status::ready);
            EXPECT_EQ(forced.get(), 0);
        }
        ASSERT_EQ(unforced.wait_for(8s), std::future_status::ready) << "the unforced unmount waits for the reader";
        EXPECT_EQ(unforced.get(), 0);
        EXPECT_LT(Clock::now() - began, 8s);
        m_mounts.clear();
        ASSERT_EQ(reader.wait_for(2s), std::future_status::ready);
        const int readErr = reader.get();
        EXPECT_TRUE(readErr == ENXIO || readErr == EHOSTDOWN || readErr == ENOTCONN) << readErr;
        qx::agentdev::close(m_agent);  // ends the agent's loop
        m_agent = -1;
        agentLoop.join();
    }
}

}  // namespace
