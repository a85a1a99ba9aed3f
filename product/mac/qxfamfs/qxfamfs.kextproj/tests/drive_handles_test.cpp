// The drive's file handles of a mounted card: nobody else moves or swaps the file system's
// handles, and any number of readers share the drive's few handles.
#include "FamfsTestVolume.h"

#include "IOBSDClient4QX.h"
#include "IOStorageServices4QX.h"
#include "IOSCSIUserClient4QX.h"
#include "qxmem_handles.h"
#include "qxmem_read.h"

#include "kern_thread.h"
#include "kern_uio.h"

#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

using namespace famfs_test;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

std::vector<uint8_t> slice(const std::vector<uint8_t>& b, uint64_t off, uint64_t len)
{
    off = std::min<uint64_t>(off, b.size());
    len = std::min<uint64_t>(len, b.size() - off);
    return std::vector<uint8_t>(b.begin() + long(off), b.begin() + long(off + len));
}

scsireq_t command(std::vector<uint8_t> cdb, uint32_t flags)
{
    scsireq_t r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.cmd, cdb.data(), std::min<size_t>(cdb.size(), sizeof r.cmd));
    r.cmdlen = 12;
    r.flags = flags;
    r.senselen = sizeof r.sense;
    return r;
}

std::vector<uint8_t> pathParameter(const std::string& path)
{
    std::vector<uint8_t> p(2 + path.size() + 1, 0);
    p[0] = uint8_t(path.size() >> 8);
    p[1] = uint8_t(path.size());
    std::memcpy(p.data() + 2, path.data(), path.size());
    p.resize((p.size() + 3) & ~size_t(3), 0);
    return p;
}

class DriveHandles : public FamfsTest {
protected:
    void TearDown() override
    {
        qxmem_handles_set_wait(0);
        FamfsTest::TearDown();
    }
    void mountImage(const std::string& dir, const std::string& serial)
    {
        startHost({dir});
        zmp = mountCard(serial);
        ASSERT_TRUE(zmp && zmp->root_node);
        disk = devicePath(serial).substr(5);  // "diskN"
    }
    // One command through SCIOCCOMMAND_USER as a process of user `uid`: the ioctl's errno; the
    // record comes back in `*out`. `param` is FILE_OPEN's path parameter, when there is one.
    int userCommand(uid_t uid, std::vector<uint8_t> cdb, scsireq_t* out = nullptr, std::vector<uint8_t> param = {})
    {
        kern_user_space space;
        kern_user_scope scope(space);
        kern_request_scope who({4242, uid, uid});
        scsireq_t r = command(cdb, param.empty() ? SCCMD_READ : SCCMD_WRITE);
        if (!param.empty()) {
            r.databuf = space.map(param.data(), param.size());
            r.datalen = uint32_t(param.size());
        }
        auto client = IOMediaBSDClient::withBSDName(disk);
        const int err = client ? client->dispatchIoctl(0, SCIOCCOMMAND_USER, reinterpret_cast<caddr_t>(&r), FREAD,
                                                       nullptr)
                               : ENXIO;
        if (out)
            *out = r;
        return err;
    }
    // Opens a card file through the user door; its handle, or -1.
    int userOpen(uid_t uid, const std::string& path)
    {
        const auto p = pathParameter(path);
        scsireq_t r;
        const std::vector<uint8_t> cdb = {0xC0, 0x01, 0, 0, 0, 0, 0, uint8_t(p.size() >> 8), uint8_t(p.size())};
        if (userCommand(uid, cdb, &r, p) != 0 || r.retsts != SCCMD_SENSE || (r.sense[2] & 0x0F) != 9 ||
            r.sense[12] != 0x80)
            return -1;
        return r.sense[3];
    }

    zkudfr_mount* zmp = nullptr;
    std::string disk;
};

// The attack of a local user on the card's handles while a file is read: seeking every handle
// to 0, closing them and opening another recording in their place. Refused to the user; root
// may open files of its own but not touch the file system's; the file reads right throughout.
TEST_F(DriveHandles, SeekAndSwapAttackOnAMountedCardReadsRightBytes)
{
    const std::string dir = makeImage("card", "QXT7SEEK");
    const auto a = patternBytes(5 << 20, 11), b = patternBytes(5 << 20, 12);
    writeFile(dir + "/files/Clip/A.bin", a);
    writeFile(dir + "/files/Clip/B.bin", b);
    mountImage(dir, "QXT7SEEK");
    vnode_t vp = lookup(zmp, child(zmp, zmp->root_node, "Clip"), "A.bin");
    ASSERT_NE(vp, nullptr);
    int err = -1;
    ASSERT_EQ(read(vp, 0, 1 << 20, &err), slice(a, 0, 1 << 20));
    ASSERT_EQ(err, 0);

    // A user: every handle's position, then a close and an open in its place.
    for (int h = 1; h <= 16; ++h) {
        for (uint8_t op : {0xC2, 0xC1}) {  // the file system's handle (EPERM) or any other (EACCES)
            const int e = userCommand(kNobody, {op, uint8_t(h), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
            EXPECT_TRUE(e == EPERM || e == EACCES) << h << " " << e;
        }
    }
    EXPECT_EQ(userOpen(kNobody, "/Clip/B.bin"), -1);
    EXPECT_EQ(userCommand(kNobody, {0xE0}), EACCES);  // nor a listing
    ASSERT_EQ(read(vp, 1 << 20, 1 << 20, &err), slice(a, 1 << 20, 1 << 20));
    ASSERT_EQ(err, 0);

    // Root: its own file, but never the file system's handle.
    const int mine = userOpen(0, "/Clip/B.bin");
    EXPECT_GT(mine, 0);
    for (int h = 1; h <= 16; ++h) {
        scsireq_t r;
        const int e = userCommand(0, {0xC2, uint8_t(h), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &r);
        if (h != mine) {  // the file system's (EPERM), or no such handle at the drive
            EXPECT_TRUE(e == EPERM || (e == 0 && r.retsts == SCCMD_SENSE)) << h << " " << e;
        }
    }
    EXPECT_EQ(userCommand(0, {0xC1, uint8_t(mine)}), 0);
    ASSERT_EQ(read(vp, 2 << 20, 3 << 20, &err), slice(a, 2 << 20, 3 << 20));
    ASSERT_EQ(err, 0);

    // Through the drive's SCSI user client too.
    {
        kern_user_space space;
        kern_user_scope scope(space);
        auto all = IOService::getMatchingServices(IOService::serviceMatching("IOStorageServices4QX"));
        ASSERT_FALSE(all.empty());
        task t{4242, kNobody, kNobody};
        IOUserClient* uc = nullptr;
        ASSERT_EQ(all.front()->newUserClient(&t, nullptr, 0, nullptr, &uc), kIOReturnSuccess);
        for (int h = 1; h <= 16; ++h) {
            scsireq_t r = command({0xC2, uint8_t(h)}, SCCMD_WRITE), back{};
            IOExternalMethodArguments args;
            args.structureInput = &r;
            args.structureInputSize = sizeof r;
            args.structureOutput = &back;
            args.structureOutputSize = sizeof back;
            const IOReturn res = uc->callMethod(kQXUserClientSendSCSICommand, &args);
            EXPECT_TRUE(res == kIOReturnNotPrivileged || res == kIOReturnExclusiveAccess) << h << " " << res;
        }
        uc->clientClose();
        uc->release();
    }
    ASSERT_EQ(read(vp, 0, 5 << 20, &err), a);
    vnode_put(vp);

    // Unmounted, the user may use the card's files again.
    unmountAll();
    const int h = userOpen(kNobody, "/Clip/B.bin");
    EXPECT_GT(h, 0);
    EXPECT_EQ(userCommand(kNobody, {0xC1, uint8_t(h)}), 0);
}

// 64 readers at once, each of its own process, of 40 files of one card (more than the drive's 16
// handles): every reader gets every byte right; the volume never holds more than 16 handles.
TEST_F(DriveHandles, SixtyFourReadersOfFortyFilesAllReadRight)
{
    const std::string dir = makeImage("card", "QXT7MANY");
    constexpr int kFiles = 40, kReaders = 64;
    std::vector<std::vector<uint8_t>> bytes;
    for (int i = 0; i < kFiles; ++i) {
        bytes.push_back(patternBytes(size_t(300000 + i * 7001), uint32_t(100 + i)));
        writeFile(dir + "/files/Clip/F" + std::to_string(i) + ".bin", bytes.back());
    }
    zkudfr_tunable.ReadCacheSize = 65536;  // many windows per file
    mountImage(dir, "QXT7MANY");
    zkudfr_cache_node* clip = child(zmp, zmp->root_node, "Clip");
    ASSERT_NE(clip, nullptr);
    std::atomic<int> wrong{0}, failed{0};
    std::atomic<uint32_t> mostOpen{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r)
        readers.emplace_back([&, r] {
            kern_request_scope who({pid_t(20000 + r), 1000, 1000});
            const int f = r % kFiles;
            vnode_t vp = lookup(zmp, clip, "F" + std::to_string(f) + ".bin");
            if (!vp) {
                ++failed;
                return;
            }
            std::mt19937 rng{uint32_t(r)};
            const auto& want = bytes[size_t(f)];
            uint64_t at = 0;
            while (at < want.size()) {
                const uint64_t n = 1 + rng() % 90000;
                int err = -1;
                const auto got = read(vp, at, n, &err);
                if (err) {
                    ++failed;
                    break;
                }
                if (got != slice(want, at, n)) {
                    ++wrong;
                    break;
                }
                at += n;
                uint32_t seen = mostOpen.load();
                lck_mtx_lock(zmp->handles.mutex);
                const uint32_t now = zmp->handles.open;
                lck_mtx_unlock(zmp->handles.mutex);
                while (now > seen && !mostOpen.compare_exchange_weak(seen, now)) {
                }
            }
            vnode_put(vp);
        });
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(failed.load(), 0) << systemLog();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(mostOpen.load(), QXMEM_DRIVE_HANDLES);
    EXPECT_EQ(zmp->handles.active, 0u);
    zkudfr_tunable.ReadCacheSize = 0;
}

// Handles held outside the volume: with one left on the drive every reader still reads (idle
// handles are closed for the next read); with none left a read fails after the bounded wait.
TEST_F(DriveHandles, HandlesHeldElsewhereAreWaitedForWithinABound)
{
    const std::string dir = makeImage("card", "QXT7HELD");
    std::vector<std::vector<uint8_t>> bytes;
    for (int i = 0; i < 6; ++i) {
        bytes.push_back(patternBytes(size_t(200000 + i * 333), uint32_t(200 + i)));
        writeFile(dir + "/files/G" + std::to_string(i) + ".bin", bytes.back());
    }
    mountImage(dir, "QXT7HELD");
    std::vector<int> held;
    for (int i = 0; i < 15; ++i) {
        const int h = userOpen(0, "/G0.bin");  // root may, while mounted
        ASSERT_GT(h, 0);
        held.push_back(h);
    }
    std::vector<vnode_t> vps;
    for (int i = 0; i < 6; ++i)
        vps.push_back(lookup(zmp, zmp->root_node, "G" + std::to_string(i) + ".bin"));
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 6; ++i) {
            int err = -1;
            EXPECT_EQ(read(vps[size_t(i)], 1000, 100000, &err), slice(bytes[size_t(i)], 1000, 100000)) << i;
            EXPECT_EQ(err, 0) << i;
        }
    // The last one taken too: nothing to close, nothing comes back.
    for (vnode_t vp : vps)
        vnode_put(vp);
    vps.clear();
    held.push_back(userOpen(0, "/G0.bin"));
    ASSERT_GT(held.back(), 0);
    qxmem_handles_set_wait(300);
    vnode_t vp = lookup(zmp, zmp->root_node, "G5.bin");
    int err = -1;
    EXPECT_TRUE(read(vp, 0, 10, &err).empty());
    EXPECT_EQ(err, EBUSY);
    // One handed back: the read goes on.
    ASSERT_EQ(userCommand(0, {0xC1, uint8_t(held.back())}), 0);
    held.pop_back();
    EXPECT_EQ(read(vp, 0, 10, &err), slice(bytes[5], 0, 10));
    EXPECT_EQ(err, 0);
    vnode_put(vp);
    for (int h : held)
        EXPECT_EQ(userCommand(0, {0xC1, uint8_t(h)}), 0);
}

// Readers of other processes leave the volume's own reads (the kernel's, the agent's) a place:
// with every other place in a read, another process waits and the volume's own read goes on.
TEST_F(DriveHandles, TheVolumesOwnReadsAlwaysGetAHandle)
{
    const std::string dir = makeImage("card", "QXT7OWN");
    writeFile(dir + "/files/own.bin", patternBytes(5000, 5));
    mountImage(dir, "QXT7OWN");
    qxmem_handles_set_wait(200);
    // Another process's vnode whose handle is idle.
    qxmem_vnode_card idle{};
    ASSERT_EQ(qxmem_handles_begin(zmp, &idle, false), 0);
    ASSERT_EQ(qxmem_handles_open(zmp, &idle, "/own.bin", QXMEM_FILE_OPEN_MODE), 0);
    qxmem_handles_end(zmp, &idle);
    EXPECT_EQ(idle.pool_state, uint32_t(QXMEM_HANDLE_IDLE));
    std::vector<qxmem_vnode_card> others(QXMEM_DRIVE_HANDLES - QXMEM_DRIVE_HANDLES_OWN);
    for (qxmem_vnode_card& r : others)
        ASSERT_EQ(qxmem_handles_begin(zmp, &r, false), 0);
    qxmem_vnode_card late{};
    EXPECT_EQ(qxmem_handles_begin(zmp, &late, false), EBUSY);
    EXPECT_EQ(qxmem_handles_begin(zmp, &idle, false), EBUSY);  // not even with its own idle handle
    vnode_t vp = lookup(zmp, zmp->root_node, "own.bin");
    int err = -1;
    EXPECT_EQ(read(vp, 0, 5000, &err), patternBytes(5000, 5));  // as the kernel: the volume's own
    EXPECT_EQ(err, 0);
    // A single open and close of the volume's own, as of the card's description at the agent's start.
    EXPECT_EQ(qxmem_handles_open_close(zmp, "/own.bin", QXMEM_FILE_OPEN_MODE), 0);
    EXPECT_EQ(qxmem_handles_open_close(zmp, "/none.bin", QXMEM_FILE_OPEN_MODE), ENOENT);
    for (qxmem_vnode_card& r : others)
        qxmem_handles_end(zmp, &r);
    EXPECT_EQ(qxmem_handles_begin(zmp, &late, false), 0);
    qxmem_handles_end(zmp, &late);
    EXPECT_EQ(qxmem_handles_close(zmp, &idle), 0);
    vnode_put(vp);  // its reclaim closes its file
    EXPECT_EQ(zmp->handles.active, 0u);
    EXPECT_EQ(zmp->handles.open, 0u);
}

}  // namespace
