// The SG_IO backend with an injected ioctl, and the search of sysfs for QX-T7 drives.
#include "qxdrive.h"

#include "qxtest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <scsi/sg.h>

namespace {

namespace fs = std::filesystem;
using namespace qx::drive;

// Stands in for a device with an empty ordinary file, which is enough for openSgDrive to open; the
// injected function answers in place of the real ioctl.
class SgDriveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_node = m_root + "/sg0";
        std::ofstream(m_node) << "";
    }
    // m_tmp must be declared before m_root, which is initialised from its path.
    qxtest::TempDir m_tmp{"qxsg"};
    std::string m_root{m_tmp.path}, m_node;
};

TEST_F(SgDriveTest, PassesTheCommandAndReturnsStatusSenseAndCount)
{
    sg_io_hdr_t seen{};
    std::vector<uint8_t> cdb;
    auto drive = openSgDrive(m_node, [&](int, unsigned long request, void* arg) {
        EXPECT_EQ(request, static_cast<unsigned long>(SG_IO));
        auto* h = static_cast<sg_io_hdr_t*>(arg);
        // The header and the command bytes are copied out here so that they can be checked after
        // execute has returned, when the pointers in the header may no longer hold.
        seen = *h;
        cdb.assign(h->cmdp, h->cmdp + h->cmd_len);
        std::memcpy(h->dxferp, "DATA", 4);
        // resid is the part not transferred: 16 - 4 = 12 left over, so the result must report 4
        // bytes.
        h->resid = int(h->dxfer_len) - 4;
        h->status = 2;
        // This driver status says that sense data is present. It must not count as a transport
        // error, so Transport::Ok is expected below.
        h->driver_status = 0x08;
        const uint8_t sense[18] = {0xF0, 0, 0x09, 0, 0, 0, 4, 10, 0, 0, 0, 0, 0x80, 0x00};
        std::memcpy(h->sbp, sense, sizeof sense);
        h->sb_len_wr = sizeof sense;
        return 0;
    });
    uint8_t buf[16] = {};
    Command c;
    c.cdb = {0xC3, 1, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0};
    c.direction = Direction::FromDevice;
    c.data = buf;
    c.length = sizeof buf;
    c.timeoutMs = 120000;
    Result r = drive->execute(c);
    EXPECT_EQ(seen.interface_id, 'S');
    EXPECT_EQ(seen.dxfer_direction, SG_DXFER_FROM_DEV);
    EXPECT_EQ(seen.dxfer_len, 16u);
    EXPECT_EQ(seen.timeout, 120000u);
    EXPECT_EQ(cdb, c.cdb);
    EXPECT_EQ(r.transport, Transport::Ok);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.transferred, 4u);
    ASSERT_EQ(r.sense.size(), 18u);
    EXPECT_EQ(r.sense[2], 9);
    EXPECT_EQ(r.sense[6], 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "DATA");
    EXPECT_EQ(drive->name(), m_node);
}

// A drive may answer in descriptor format (0x72), while callers read the fixed layout. The key,
// the code and the information value must all move to their fixed offsets.
TEST_F(SgDriveTest, DescriptorSenseBecomesFixed)
{
    auto drive = openSgDrive(m_node, [](int, unsigned long, void* arg) {
        auto* h = static_cast<sg_io_hdr_t*>(arg);
        EXPECT_EQ(h->dxfer_direction, SG_DXFER_NONE);
        // key 2, 3A/00, information descriptor with 0x01020304.
        const uint8_t sense[20] = {0x72, 0x02, 0x3A, 0x00, 0, 0, 0, 12,
                                   0x00, 0x0A, 0x80, 0, 0, 0, 0, 0, 1, 2, 3, 4};
        std::memcpy(h->sbp, sense, sizeof sense);
        h->sb_len_wr = sizeof sense;
        h->status = 2;
        return 0;
    });
    Command c;
    c.cdb = {0, 0, 0, 0, 0, 0};
    Result r = drive->execute(c);
    // In fixed form the key is in byte 2, the code moves from byte 2 to byte 12, and the
    // information value 01 02 03 04 fills bytes 3 to 6.
    ASSERT_EQ(r.sense.size(), 18u);
    EXPECT_EQ(r.sense[0], 0xF0);
    EXPECT_EQ(r.sense[2], 2);
    EXPECT_EQ(r.sense[12], 0x3A);
    EXPECT_EQ(r.sense[3], 1);
    EXPECT_EQ(r.sense[6], 4);
}

TEST_F(SgDriveTest, TransportOutcomes)
{
    // Each row sets what the ioctl returns and the errno it leaves, then the host and driver
    // status. The rows with rc -1 must be judged by errno alone, since both statuses are 0.
    struct Case {
        int rc, err;
        unsigned host, driver;
        Transport expected;
    } cases[] = {
        {0, 0, 0, 0, Transport::Ok},
        {0, 0, 0x03, 0, Transport::Timeout},        // host: timed out
        {0, 0, 0, 0x06, Transport::Timeout},        // driver: timed out
        {0, 0, 0x01, 0, Transport::NoDevice},       // host: no connection
        {0, 0, 0x07, 0, Transport::Failure},        // host: error
        {-1, ENODEV, 0, 0, Transport::NoDevice},
        {-1, EIO, 0, 0, Transport::Failure},
    };
    for (const Case& k : cases) {
        auto drive = openSgDrive(m_node, [&](int, unsigned long, void* arg) {
            auto* h = static_cast<sg_io_hdr_t*>(arg);
            h->host_status = static_cast<unsigned short>(k.host);
            h->driver_status = static_cast<unsigned short>(k.driver);
            errno = k.err;
            return k.rc;
        });
        Command c;
        c.cdb = {0, 0, 0, 0, 0, 0};
        EXPECT_EQ(drive->execute(c).transport, k.expected) << k.host << " " << k.driver << " " << k.err;
    }
    // A node that does not exist fails when it is opened, before any command is sent.
    EXPECT_THROW(openSgDrive(m_root + "/missing"), DriveError);
}

// Vendor and model must both match, with or without the blank padding. The result is in numeric
// order: sg2 comes before sg10, although sorting as text would reverse them.
TEST_F(SgDriveTest, ListsOnlyQxT7DrivesFromSysfs)
{
    auto device = [&](const std::string& sg, const std::string& vendor, const std::string& model) {
        std::string dir = m_root + "/sys/class/scsi_generic/" + sg + "/device";
        fs::create_directories(dir);
        std::ofstream(dir + "/vendor") << vendor << "\n";
        std::ofstream(dir + "/model") << model << "\n";
    };
    device("sg10", "VONQ    ", "QX-T7           ");
    device("sg2", "VONQ", "QX-T7");
    device("sg1", "OTHER   ", "QX-T7           ");
    device("sg3", "VONQ    ", "QX-T8           ");
    std::vector<std::string> found;
    {
        // QX_ROOT moves the search under the test folder, so the returned device paths carry that
        // prefix too.
        qxtest::ScopedRoot root;
        ::setenv("QX_ROOT", m_root.c_str(), 1);
        found = listSgDrives();
    }
    EXPECT_EQ(found, (std::vector<std::string>{m_root + "/dev/sg2", m_root + "/dev/sg10"}));
}

} // namespace
