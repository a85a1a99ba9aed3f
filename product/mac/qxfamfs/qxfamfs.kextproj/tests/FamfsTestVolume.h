// Test support: the kernel host's drivers over simulated drives in this process, and card
// volumes mounted through kern_vfs by a small test file system whose mount builds the node tree
// (the file system's own mount and vnode operations come later). Each test gets a fresh QX_ROOT
// with the kernel log channels in it.
#pragma once

#include "KernelHost.h"
#include "QXMemIoctl.h"
#include "cardimage.h"
#include "qxdrive.h"
#include "qxmem_device.h"
#include "qxtest.h"
#include "zkudfr_cache.h"
#include "zkudfr_cache_build.h"
#include "zkudfr_kext.h"
#include "zkudfr_logger.h"
#include "zkudfr_mntinfo.h"
#include "zkudfr_mount.h"
#include "zkudfr_vfamdev.h"

#include "kern_conf.h"
#include "kern_log.h"
#include "kern_vfs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace famfs_test {

// What the test mount takes from its caller (the mount argument record comes later).
struct MountOptions {
    int logLevel = 0;
    bool traceMountInit = true;  // reset the trace levels as every mount does
    uint32_t setLock = 0;
    uint32_t setModifiedPermission = 0;
    uint32_t extFlags = 0;
    bool agentSlot = false;   // an agent device for the volume ("/dev/qxmemN")
    pid_t mountingPid = 0;
    uint64_t mountFlags = MNT_RDONLY;
};

struct Entry {
    std::string name;
    uint8_t type = 0;  // 4 directory, 8 file
    uint32_t number = 0;
};

class FamfsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A card image with the given serial number; `files` is DIR/files.
    std::string makeImage(const std::string& name, const std::string& serial);
    // The sample card of qxcard, with the given serial number.
    std::string makeSampleCard(const std::string& name, const std::string& serial);
    // Starts the kernel host over the card images.
    void startHost(const std::vector<std::string>& cards);
    qx::drive::SimulatedDrive* drive(size_t index) { return m_host->simulatedDrive(index); }
    // Mounts the card whose drive has `serial`; the volume's record.
    zkudfr_mount* mountCard(const std::string& serial, const MountOptions& options = {});
    void unmountAll();

    // A vnode of `name` in `dir` (null when not found); the caller puts it.
    vnode_t lookup(zkudfr_mount* zmp, zkudfr_cache_node* dir, const std::string& name);
    zkudfr_cache_node* child(zkudfr_mount* zmp, zkudfr_cache_node* dir, const std::string& name);
    // A directory listing with a buffer of `room` bytes per call (every call, until the end).
    std::vector<Entry> list(zkudfr_cache_node* dir, size_t room = 4096);
    // Reads through the card read path of a vnode: the bytes copied; `err` gets the result.
    std::vector<uint8_t> read(vnode_t vp, uint64_t offset, uint64_t length, int* err = nullptr);

    std::string systemLog() const;
    std::string debugLog() const;
    void clearLogs();

    std::unique_ptr<qxtest::ScopedRoot> m_scopedRoot;
    std::string m_root;
    std::unique_ptr<KernelHost> m_host;
    std::vector<mount_t> m_mounts;
};

// The names of a listing without "." and "..".
std::set<std::string> listedNames(const std::vector<Entry>& entries);
// Writes a file (its parent folders too).
void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readFile(const std::filesystem::path& path);
std::vector<uint8_t> patternBytes(size_t size, uint32_t seed);

}  // namespace famfs_test
