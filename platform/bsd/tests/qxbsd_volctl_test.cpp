/*
 * Tests the translation of volume control codes, the volumeControl call and the choice of an
 * Ethernet address. With QX_VOLCTL_RECORD unset, volumeControl reaches the file system of the
 * given path; with it set, a test backend writes each call to the named file and answers by
 * itself, and readRecordedControlCalls reads the calls back. The variable is shared by the whole
 * process, so the fixture clears it before and after each test.
 */
#include "qxbsd_ifaddr.h"
#include "qxbsd_volctl.h"

#include "qxtest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ifaddrs.h>
#include <linux/if_arp.h>
#include <linux/if_packet.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The Linux codes as <sys/ioctl.h> would spell the same requests.
struct CodeRow {
    unsigned long mac;
    unsigned long linuxCode;
    // Parameter size in bytes, which both forms of the code carry.
    unsigned length;
};

TEST(VolumeControlCodes, MacCodesTranslateToLinuxCodesAndBack)
{
    const CodeRow rows[] = {
        {QXMEMCTL_NOTIFY_FILTER_MOUNT_INFORMATION, _IOW('s', 8, QXMEM_FILTER_MOUNT_INFORMATION), 8},
        {QXMEMCTL_NOTIFY_HOST_INFO, _IOW('s', 0xC0, QXMEM_HOST_INFO), 7},
        {QXMEMCTL_GET_VOLUME_MOUNT_INFORMATION, _IOR('s', 20, QXMEM_MOUNT_INFORMATION), 16},
        {0x403A7313UL, _IOR('s', 19, char[58]), 58},  // device information
        {0xC0107300UL, _IOWR('s', 0, char[16]), 16}, // both directions
        {0x20007301UL, _IO('s', 1), 0},               // no data
    };
    for (const CodeRow& r : rows) {
        SCOPED_TRACE(std::to_string(r.mac));
        // Both forms hold length, group and number in the same bits but mark the direction
        // differently. Device information, 0x403A7313, has length 0x3A = 58, group 's' and number
        // 0x13 = 19; on common Linux platforms its code is 0x803A7313.
        EXPECT_EQ(qx::bsd::linuxIoctlCode(r.mac), r.linuxCode);
        EXPECT_EQ(qx::bsd::macControlCode(r.linuxCode), r.mac);
        EXPECT_EQ(qx::bsd::controlParameterLength(r.mac), r.length);
        // The mask drops the length bits and keeps direction, group and number: 0x403A7313 becomes
        // 0x40007313.
        EXPECT_EQ(r.mac & QXMEMCTL_CODE_MASK, r.mac & 0xE000FFFFUL);
    }
}

class VolumeControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_record = m_tmp.path + "/calls";
        // A value inherited from the caller's environment would switch the backend on for the test
        // that expects none.
        unsetenv("QX_VOLCTL_RECORD");
    }
    void TearDown() override
    {
        unsetenv("QX_VOLCTL_RECORD");
    }
    // Declared before m_dir, which is initialised from its path.
    qxtest::TempDir m_tmp{"qxvolctl"};
    std::string m_dir{m_tmp.path};
    std::string m_record;
};

TEST_F(VolumeControlTest, WithoutAFileSystemThatAnswersTheCallFails)
{
    QXMEM_HOST_INFO host{};
    errno = 0;
    EXPECT_EQ(qx::bsd::volumeControl(m_dir.c_str(), QXMEMCTL_NOTIFY_HOST_INFO, &host), -1);
    EXPECT_EQ(errno, ENOTTY); // a plain folder knows no such ioctl
    EXPECT_EQ(qx::bsd::volumeControl((m_dir + "/missing").c_str(), QXMEMCTL_NOTIFY_HOST_INFO, &host), -1);
    EXPECT_EQ(errno, ENOENT);
    // EINVAL, and not the ENOTTY this folder gives for a known code, shows that the code itself is
    // refused.
    EXPECT_EQ(qx::bsd::volumeControl(m_dir.c_str(), 0x40047301UL, &host), -1); // not one of these calls
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(qx::bsd::volumeControl(m_dir.c_str(), QXMEMCTL_NOTIFY_HOST_INFO, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(VolumeControlTest, TheTestBackendRecordsEachCallAndAnswersLikeTheVolume)
{
    setenv("QX_VOLCTL_RECORD", m_record.c_str(), 1);
    // Nothing is created at this path, yet the calls succeed, because the backend answers without
    // a volume. The blank in the name checks that the record keeps such a path whole.
    const std::string link = m_dir + "/.#my card";

    QXMEM_HOST_INFO host{23, {1, 2, 3, 4, 5, 6}};
    ASSERT_EQ(qx::bsd::volumeControl(link.c_str(), QXMEMCTL_NOTIFY_HOST_INFO, &host), 0);

    QXMEM_MOUNT_INFORMATION info;
    // Filled with a pattern so that the zeros expected below must have been written by the call.
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(qx::bsd::volumeControl(link.c_str(), QXMEMCTL_GET_VOLUME_MOUNT_INFORMATION, &info), 0);
    EXPECT_EQ(info.MountStatus, 0u);
    EXPECT_EQ(info.WriteProtectReasonFlags, 0x200u);
    EXPECT_EQ(info.AccessMode, 0u);
    EXPECT_EQ(info.InformationVersion, 1);

    // The backend remembers this failure: the next mount information reports a driver error and
    // access mode 2, where the first one reported 0 for both.
    QXMEM_FILTER_MOUNT_INFORMATION failed{0xC0080000u, 0x200u};
    ASSERT_EQ(qx::bsd::volumeControl(link.c_str(), QXMEMCTL_NOTIFY_FILTER_MOUNT_INFORMATION, &failed), 0);
    ASSERT_EQ(qx::bsd::volumeControl(link.c_str(), QXMEMCTL_GET_VOLUME_MOUNT_INFORMATION, &info), 0);
    EXPECT_EQ(info.MountStatus, QXMEM_MOUNT_STATUS_DRIVER_ERROR); // virtual files off
    EXPECT_EQ(info.AccessMode, 2u);

    const auto calls = qx::bsd::readRecordedControlCalls(m_record);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].pid, getpid());
    EXPECT_EQ(calls[0].code, QXMEMCTL_NOTIFY_HOST_INFO);
    EXPECT_EQ(calls[0].path, link);
    EXPECT_EQ(calls[0].data, (std::vector<uint8_t>{23, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(calls[1].code, QXMEMCTL_GET_VOLUME_MOUNT_INFORMATION);
    // This call only returns data, so the record holds no parameter bytes for it.
    EXPECT_TRUE(calls[1].data.empty());
    EXPECT_EQ(calls[2].code, QXMEMCTL_NOTIFY_FILTER_MOUNT_INFORMATION);
    // Two 32-bit values, lowest byte first: 0xC0080000 is 00 00 08 C0 and 0x200 is 00 02 00 00.
    EXPECT_EQ(calls[2].data, (std::vector<uint8_t>{0x00, 0x00, 0x08, 0xC0, 0x00, 0x02, 0x00, 0x00}));
}

TEST_F(VolumeControlTest, ARecordFileThatCannotBeWrittenFailsTheCall)
{
    // The folders do not exist, so the record cannot be opened, and that error becomes the result
    // of the call.
    setenv("QX_VOLCTL_RECORD", (m_dir + "/no/such/folder/calls").c_str(), 1);
    QXMEM_FILTER_MOUNT_INFORMATION ack{0, 0};
    errno = 0;
    EXPECT_EQ(qx::bsd::volumeControl(m_dir.c_str(), QXMEMCTL_NOTIFY_FILTER_MOUNT_INFORMATION, &ack), -1);
    EXPECT_EQ(errno, ENOENT);
}

// A small interface list: loopback, a non-Ethernet link, an IPv4 address, then two Ethernet links.
TEST(EthernetAddress, TheFirstEthernetLinkOfTheListIsTaken)
{
    // Keeps a list node together with its address, since ifa_addr points into the same element;
    // the elements must therefore stay where they are.
    struct Entry {
        ifaddrs ifa{};
        sockaddr_ll ll{};
    };
    Entry e[5];
    // The address bytes count up from first, so the result tells which link was taken: 0x20 gives
    // 0x20 to 0x25.
    auto link = [](Entry& x, unsigned short type, uint8_t first) {
        x.ll.sll_family = AF_PACKET;
        x.ll.sll_hatype = type;
        x.ll.sll_halen = 6;
        for (int i = 0; i < 6; ++i)
            x.ll.sll_addr[i] = static_cast<uint8_t>(first + i);
        x.ifa.ifa_addr = reinterpret_cast<sockaddr*>(&x.ll);
    };
    link(e[0], ARPHRD_LOOPBACK, 0);
    link(e[1], ARPHRD_IEEE80211_RADIOTAP, 0x10);
    // A plain sockaddr is smaller than sockaddr_ll, so the family has to be checked before the
    // entry is read as a link.
    sockaddr inet{};
    inet.sa_family = AF_INET;
    e[2].ifa.ifa_addr = &inet;
    link(e[3], ARPHRD_ETHER, 0x20);
    link(e[4], ARPHRD_ETHER, 0x30);
    // The last element keeps its null ifa_next, which ends the list.
    for (int i = 0; i < 4; ++i)
        e[i].ifa.ifa_next = &e[i + 1].ifa;

    uint8_t address[6] = {};
    ASSERT_TRUE(qx::bsd::firstEthernetAddressOf(&e[0].ifa, address));
    EXPECT_EQ(address[0], 0x20);
    EXPECT_EQ(address[5], 0x25);

    // Without an Ethernet link there is no address.
    e[2].ifa.ifa_next = nullptr;
    // The list now ends after the IPv4 entry, with only loopback and the non-Ethernet link before
    // it.
    EXPECT_FALSE(qx::bsd::firstEthernetAddressOf(&e[0].ifa, address));
    EXPECT_FALSE(qx::bsd::firstEthernetAddressOf(nullptr, address));
}

} // namespace
