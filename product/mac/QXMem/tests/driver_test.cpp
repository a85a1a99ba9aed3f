// The driver's object chain over the simulated drive: what it publishes, the pass-through doors,
// the FILE_READ buffer, transfer lengths, time-outs and who may send card-changing commands.
#include "IOBSDClient4QX.h"
#include "IOMedia4QX.h"
#include "IOSCSIDevice4QX.h"
#include "IOSCSIUserClient4QX.h"
#include "IOStorageDriver4QX.h"
#include "IOStorageServices4QX.h"
#include "Logger.h"
#include "QXMemAccess.h"
#include "QXMemIoctl.h"
#include "QXMemPersonalities.h"
#include "QXMemTestCard.h"
#include "kern_log.h"
#include "kern_thread.h"
#include "kern_uio.h"
#include "qxdrive.h"

#include "qxtest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace qxmem_test;

namespace {

// Gives each test its own folder, a fresh card, a simulated drive on it and a registered nub.
// Matching builds the driver's objects on that nub, and the tests look them up by class name and
// call them directly.
class DriverChain : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log path comes first, so that lines written while the chain starts already land in
        // the file that log() reads.
        kern_log_set_path(KERN_LOG_SYSTEM, root + "/system.log");
        Logger::Init(0, 0);
        makeCard(root + "/card");
        // Personalities must be in place before registerService below, because registering the nub
        // is what starts the matching against them. The admin group is process-wide and is set
        // back here, since a test may have left another one.
        qxmem_add_personalities(0);
        qxmem_set_admin_group(QXMEM_DEFAULT_ADMIN_GROUP);
        drive = std::shared_ptr<qx::drive::SimulatedDrive>(qx::drive::openSimulatedDrive(root + "/card"));
        // Polling from the handler makes a card change take effect on the published objects at
        // once, so tests can check them right after removeCard or insertCard without waiting.
        drive->setMediaChangeHandler([](bool) { IOBlockStorageDriver::pollAll(); });
        nub = OSPtr<IOSCSIPeripheralDeviceNub>::adopt(IOSCSIPeripheralDeviceNub::withBackend(drive));
        ASSERT_TRUE(nub);
        ASSERT_TRUE(nub->attach(IOService::getResourceService()));
        nub->registerService();
    }
    void TearDown() override
    {
        // The handler goes first, so that no card change can start a poll while the chain is being
        // taken down.
        drive->setMediaChangeHandler(nullptr);
        nub->terminate();
        qxmem_remove_personalities();
        kern_log_set_path(KERN_LOG_SYSTEM, "");
    }
    // Returns the first registered object of the class, or nullptr when none matches or the cast
    // fails. The caller gets no reference of its own, so look the object up again after a card
    // change instead of keeping the pointer.
    template <class T>
    static T* first(const char* cls)
    {
        auto all = IOService::getMatchingServices(IOService::serviceMatching(cls));
        return all.empty() ? nullptr : OSDynamicCast(T, all.front().get());
    }
    IOMedia4QX* media() const { return first<IOMedia4QX>("IOMedia4QX"); }
    IOBSDClient4QX* bsd() const { return first<IOBSDClient4QX>("IOBSDClient4QX"); }
    IOStorageServices4QX* services() const { return first<IOStorageServices4QX>("IOStorageServices4QX"); }
    // Follows the nub's client link instead of matching by class, so after a test replaces the nub
    // this gives the device of the new one.
    IOSCSIDevice4QX* device() const { return OSDynamicCast(IOSCSIDevice4QX, nub->getClient()); }

    // Flags of 0 and no process mark the call as coming from inside the kernel. Tests of the user
    // door pass FREAD or FREAD | FWRITE to the same method, and it then applies other rules.
    int kernelIoctl(unsigned long cmd, void* data) { return bsd()->dispatchIoctl(0, cmd, static_cast<caddr_t>(data), 0, nullptr); }
    int kernelCommand(scsireq_t& r) { return kernelIoctl(SCIOCCOMMAND, &r); }

    // Opens a card file through the kernel door; the handle.
    uint8_t openFile(const std::string& path)
    {
        auto p = pathParameter(path);
        scsireq_t r = request(fileOpenCdb(p.size()), SCCMD_WRITE, p.data(), p.size());
        EXPECT_EQ(kernelCommand(r), 0);
        // A successful open is reported as a sense condition, not as SCCMD_OK: the low four bits
        // of sense byte 2 hold key 9, which SCSI leaves to the vendor, and byte 3 carries the new
        // handle.
        EXPECT_EQ(r.retsts, SCCMD_SENSE);
        EXPECT_EQ(r.sense[2] & 0x0F, 9);
        return r.sense[3];
    }
    void closeFile(uint8_t handle)
    {
        scsireq_t r = request(fileCloseCdb(handle), SCCMD_READ, nullptr, 0);
        EXPECT_EQ(kernelCommand(r), 0);
    }
    std::string log() const
    {
        std::ifstream in(root + "/system.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The order of these members matters. The root string is built from scopedRoot, and
    // destruction runs in reverse, so the nub and the drive are gone before the scoped folder is.
    qxtest::ScopedRoot scopedRoot{"qxmem-driver"};
    std::string root{scopedRoot.path()};
    std::shared_ptr<qx::drive::SimulatedDrive> drive;
    OSPtr<IOSCSIPeripheralDeviceNub> nub;
};

TEST_F(DriverChain, PublishesTheDriveAndItsCard)
{
    IOSCSIDevice4QX* dev = device();
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(*dev->getProperty("Product Serial Number").getString(), "QXT7TEST");
    EXPECT_EQ(dev->getProperty("Medium Presence").getBoolean(), true);
    IOStorageServices4QX* s = services();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(*s->getProperty("device-type").getString(), "VONQ QX-T7");
    EXPECT_EQ(*s->getProperty("IOUserClientClass").getString(), "IOSCSIUserClient4QX");
    const OSValue dc = s->getProperty("Device Characteristics");
    ASSERT_NE(dc.get("Product Serial Number"), nullptr);
    EXPECT_EQ(*dc.get("Product Serial Number")->getString(), "QXT7TEST");
    EXPECT_TRUE(OSDynamicCast(IOStorageDriver4QX, s->getClient()));

    IOMedia4QX* m = media();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->getProperty("Medium Type").getNumber(), 1u);
    // The width is checked as well as the value: the type is an 8-bit number, and GETMEDIUMTYPE
    // hands it out through a single byte.
    EXPECT_EQ(m->getProperty("Medium Type").numberBits(), 8u);
    EXPECT_EQ(m->getProperty("Mount Status").getNumber(), 0u);
    EXPECT_EQ(m->getProperty("Access Mode").getNumber(), 0u);
    EXPECT_EQ(m->getProperty("Information Version").getNumber(), 1u);
    EXPECT_EQ(m->getProperty("Write Protect Reason").getNumber(), 512u);
    EXPECT_EQ(m->getProperty("Writable").getBoolean(), false);
    ASSERT_TRUE(m->getProperty("BSD Name").getString());
    IOBSDClient4QX* b = bsd();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->storageServices(), s);
    EXPECT_EQ(*b->getProperty("IOUserClientClass").getString(), "IOMediaUserClient4QX");

    // The card goes and comes back.
    drive->removeCard();
    // The media object disappears with the card, while the device object stays and only changes
    // its "Medium Presence", so dev may still be used here.
    EXPECT_EQ(media(), nullptr);
    EXPECT_EQ(dev->getProperty("Medium Presence").getBoolean(), false);
    drive->insertCard();
    EXPECT_NE(media(), nullptr);
}

TEST_F(DriverChain, AnotherProductOfTheMakerIsNotClaimed)
{
    // The first nub is terminated so that the lookups below cannot find the objects built on it.
    nub->terminate();
    // The second card is a copy with just the product changed, so the product name alone must
    // account for the different outcome. It is saved to a folder of its own because the fixture's
    // drive still uses the first.
    qx::CardImage other = qx::CardImage::load(root + "/card");
    other.product = "QX-T8";
    other.save(root + "/other");
    auto d = std::shared_ptr<qx::drive::SimulatedDrive>(qx::drive::openSimulatedDrive(root + "/other"));
    nub = OSPtr<IOSCSIPeripheralDeviceNub>::adopt(IOSCSIPeripheralDeviceNub::withBackend(d));
    ASSERT_TRUE(nub->attach(IOService::getResourceService()));
    nub->registerService();
    ASSERT_NE(device(), nullptr);
    // The SCSI device exists and the drive's clock has been set, so the lower part of the chain
    // did start. What must be missing is the storage driver and the media above it.
    EXPECT_TRUE(d->hostState().clockSet);
    EXPECT_EQ(media(), nullptr);
    EXPECT_EQ(first<IOStorageDriver4QX>("IOStorageDriver4QX"), nullptr);
}

TEST_F(DriverChain, FileReadHandsBackOnlyWhatTheDriveTransferred)
{
    const auto big = fileBytes(0x180000, 1);
    const auto small = fileBytes(100, 2);
    // A full 1 MiB read of the big file leaves its bytes in the shared buffer.
    uint8_t h = openFile("/Clip/BIG.bin");
    // 0x100000 bytes is the largest read the driver takes; the next test shows four bytes more
    // being refused. The file is 0x180000 bytes long, so this read is filled completely.
    std::vector<uint8_t> out(0x100000, 0);
    scsireq_t r = request(fileReadCdb(h, out.size()), SCCMD_READ, out.data(), out.size());
    ASSERT_EQ(kernelCommand(r), 0);
    EXPECT_EQ(r.retsts, SCCMD_OK);
    EXPECT_EQ(r.datalen_used, 0x100000u);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), big.begin()));
    closeFile(h);

    // A 4096-byte read of the small file: 100 bytes, the rest of the caller's buffer untouched.
    h = openFile("/small.txt");
    // The filler 0xEE shows which bytes nobody wrote. If the driver copied all 4096 bytes, data of
    // the big file left in the shared buffer would appear after byte 100.
    std::vector<uint8_t> part(4096, 0xEE);
    r = request(fileReadCdb(h, part.size()), SCCMD_READ, part.data(), part.size());
    ASSERT_EQ(kernelCommand(r), 0);
    // Reaching the end of the file early is reported as sense, so a caller has to look at
    // datalen_used even when retsts is not SCCMD_OK.
    EXPECT_EQ(r.retsts, SCCMD_SENSE);
    EXPECT_EQ(r.datalen_used, 100u);
    EXPECT_TRUE(std::equal(small.begin(), small.end(), part.begin()));
    EXPECT_EQ(std::count(part.begin() + 100, part.end(), 0xEE), 4096 - 100);
    closeFile(h);
}

TEST_F(DriverChain, FileReadLimitAndNoDataPhase)
{
    uint8_t h = openFile("/Clip/BIG.bin");
    std::vector<uint8_t> out(0x100004);
    // The block and datalen both ask for 0x100004 bytes, 4 more than the read buffer holds, so the
    // command ends with ENOMEM.
    scsireq_t r = request(fileReadCdb(h, 0x100004), SCCMD_READ, out.data(), 0x100004);
    EXPECT_EQ(kernelCommand(r), ENOMEM);
    // The log holds the source text of the failed check, so rewording that condition in the driver
    // means changing this string too.
    EXPECT_NE(log().find("scsireq->datalen <= static_cast<uint32_t>( DataBuffer->getLength() )"), std::string::npos);
    // No data phase: datalen_used is left as it was.
    r = request(fileReadCdb(h, 0), SCCMD_READ, nullptr, 0);
    // 77 is a marker: a command without data must not even reset the field to 0.
    r.datalen_used = 77;
    EXPECT_EQ(kernelCommand(r), 0);
    EXPECT_EQ(r.datalen_used, 77u);
    closeFile(h);
}

TEST_F(DriverChain, DataInCommandsReportTheRealCount)
{
    // INQUIRY asks 36 bytes of a 64-byte buffer: 36 delivered, 36 reported.
    std::vector<uint8_t> out(64, 0xEE);
    // The block and the buffer differ on purpose. Reporting datalen would give 64, while the count
    // really moved is the 36 that the block asks for.
    scsireq_t r = request(inquiryCdb(36), SCCMD_READ, out.data(), out.size());
    ASSERT_EQ(kernelCommand(r), 0);
    EXPECT_EQ(r.retsts, SCCMD_OK);
    EXPECT_EQ(r.datalen_used, 36u);
    // In INQUIRY data the vendor name starts at byte 8.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data() + 8), 4), "VONQ");
    EXPECT_EQ(out[36], 0xEE);
    // A data-out command leaves datalen_used as the caller set it.
    auto p = pathParameter("/small.txt");
    r = request(fileOpenCdb(p.size()), SCCMD_WRITE, p.data(), p.size());
    // The open is sent by hand instead of through openFile, so that the count can be preset. The
    // new handle is again in sense byte 3.
    r.datalen_used = 1234;
    ASSERT_EQ(kernelCommand(r), 0);
    EXPECT_EQ(r.datalen_used, 1234u);
    closeFile(r.sense[3]);
}

TEST_F(DriverChain, FileReadProfilePrintsAtClose)
{
    // The switch is global and would stay on for later tests, so it is cleared again below.
    g_time_profile = 1;
    const uint8_t h = openFile("/Clip/BIG.bin");
    std::vector<uint8_t> out(4096);
    for (int i = 0; i < 3; ++i) {
        scsireq_t r = request(fileReadCdb(h, out.size()), SCCMD_READ, out.data(), out.size());
        ASSERT_EQ(kernelCommand(r), 0);
    }
    // This has to be read before the close, because closing the file prints the twelve times and
    // sets them back to 0, as the last loop checks.
    EXPECT_GT(device()->profileTime(0), 0u);
    closeFile(h);
    g_time_profile = 0;
    const std::string text = log();
    for (int i = 0; i < 12; ++i)
        EXPECT_NE(text.find("IOSCSIDevice::m_Time[" + std::to_string(i) + "]="), std::string::npos) << i;
    EXPECT_NE(text.find("IOBSDClient4QX::FILE_READ="), std::string::npos);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(device()->profileTime(i), 0u);
}

// The four doors of one command whose transport times out.
TEST_F(DriverChain, TransportTimeoutAtEachDoor)
{
    // Opcode 0x12 is INQUIRY, the command sent at each door below. The fault is armed anew before
    // each of those sends.
    auto timeoutNext = [&] {
        qx::drive::Fault f;
        f.opcode = 0x12;
        f.kind = qx::drive::Fault::Kind::Timeout;
        drive->addFault(f);
    };
    std::vector<uint8_t> out(36);
    // Kernel door: 0, retsts 1, seven lines.
    timeoutNext();
    scsireq_t r = request(inquiryCdb(36), SCCMD_READ, out.data(), out.size());
    EXPECT_EQ(kernelCommand(r), 0);
    EXPECT_EQ(r.retsts, SCCMD_TIMEOUT);
    EXPECT_NE(log().find("scsireq->datalen=36"), std::string::npos);

    // User ioctl: EINVAL.
    kern_user_space space;
    // Maps the buffer into a simulated user space and keeps its user address. The scope makes that
    // space current, and the request scope makes root the caller. The space is declared before its
    // scope and therefore outlives it.
    const user_addr_t ua = space.map(out.data(), out.size());
    kern_user_scope scope(space);
    kern_request_scope who({getpid(), 0, 0});
    timeoutNext();
    r = request(inquiryCdb(36), SCCMD_READ, nullptr, out.size());
    r.databuf = ua;
    // The record is passed by address, so the time-out can be read from retsts although the call
    // itself fails. The user address in databuf must also come back unchanged.
    EXPECT_EQ(bsd()->dispatchIoctl(0, SCIOCCOMMAND_USER, reinterpret_cast<caddr_t>(&r), FREAD | FWRITE, nullptr),
              EINVAL);
    EXPECT_EQ(r.retsts, SCCMD_TIMEOUT);
    EXPECT_EQ(uint64_t(r.databuf), ua); // a copy: the packed field is not 8-byte aligned

    // User clients: the media one turns it into an error, the SCSI one does not.
    task t{getpid(), 0, 0};
    for (IOService* provider : {static_cast<IOService*>(bsd()), static_cast<IOService*>(services())}) {
        IOUserClient* uc = nullptr;
        // The new client carries a reference that belongs to the caller, which is why each round
        // ends with clientClose and then release.
        ASSERT_EQ(provider->newUserClient(&t, nullptr, 0, nullptr, &uc), kIOReturnSuccess);
        timeoutNext();
        r = request(inquiryCdb(36), SCCMD_READ, nullptr, out.size());
        r.databuf = ua;
        // The output record is separate and zeroed, so a retsts found in it can only come from the
        // driver's copy, not from the request.
        scsireq_t back{};
        IOExternalMethodArguments a;
        a.structureInput = &r;
        a.structureInputSize = sizeof r;
        a.structureOutput = &back;
        a.structureOutputSize = sizeof back;
        const IOReturn res = uc->callMethod(kQXUserClientSendSCSICommand, &a);
        // Both doors fill in the output record, so the time-out is visible there even when the
        // call returns an error.
        EXPECT_EQ(res, provider == bsd() ? kIOReturnError : kIOReturnSuccess);
        EXPECT_EQ(back.retsts, SCCMD_TIMEOUT);
        uc->clientClose();
        uc->release();
    }
}

TEST_F(DriverChain, UserTransferLengthIsCheckedFirst)
{
    kern_user_space space;
    std::vector<uint8_t> small(36);
    const user_addr_t ua = space.map(small.data(), small.size());
    kern_user_scope scope(space);
    kern_request_scope who({getpid(), 0, 0});
    // Rows with a buffer share the same 36-byte one, so the opcode and datalen decide the result.
    // The expected error tells which check stopped the command: size, missing address, or the copy
    // to the caller.
    struct Case {
        uint8_t opcode;
        uint32_t datalen;
        bool withBuffer;
        int expected;
    } cases[] = {
        {0x12, 0x40000000, true, EINVAL},  // far beyond any command: no buffer is made
        {0xC3, 0x100004, true, ENOMEM},    // a FILE_READ beyond the read buffer
        {0x12, 36, false, EINVAL},         // a length without a buffer
        {0x12, 64, true, EFAULT},          // a length beyond the caller's buffer
    };
    for (const Case& c : cases) {
        // The 36 in byte 4 is the INQUIRY allocation length. No file is opened for the 0xC3 row,
        // since its length is refused before a handle could matter.
        scsireq_t r = request({c.opcode, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0}, SCCMD_READ, nullptr, c.datalen);
        r.databuf = c.withBuffer ? ua : 0;
        EXPECT_EQ(bsd()->dispatchIoctl(0, SCIOCCOMMAND_USER, reinterpret_cast<caddr_t>(&r), FREAD, nullptr),
                  c.expected)
            << std::hex << int(c.opcode) << " " << c.datalen;
    }
    // A FILE_READ whose block asks 10 bytes of a 36-byte buffer: 10 at most are moved and
    // reported, the record keeps the caller's length.
    {
        auto p = pathParameter("/small.txt");
        scsireq_t open = request(fileOpenCdb(p.size()), SCCMD_WRITE, nullptr, p.size());
        // The user door takes databuf as an address in the current user space, so the path
        // parameter has to be mapped like any other buffer.
        open.databuf = space.map(p.data(), p.size());
        ASSERT_EQ(bsd()->dispatchIoctl(0, SCIOCCOMMAND_USER, reinterpret_cast<caddr_t>(&open), FREAD, nullptr), 0);
        ASSERT_EQ(open.retsts, SCCMD_SENSE);
        std::fill(small.begin(), small.end(), 0xEE);
        // The smaller of the two lengths wins: the block asks 10, datalen says 36, so 10 bytes
        // move. Byte 10 must still be 0xEE, and datalen must still read 36.
        scsireq_t r = request(fileReadCdb(open.sense[3], 10), SCCMD_READ, nullptr, 36);
        r.databuf = ua;
        EXPECT_EQ(bsd()->dispatchIoctl(0, SCIOCCOMMAND_USER, reinterpret_cast<caddr_t>(&r), FREAD, nullptr), 0);
        EXPECT_EQ(r.datalen, 36u);
        EXPECT_EQ(r.datalen_used, 10u);
        EXPECT_EQ(r.retsts, SCCMD_OK);
        EXPECT_EQ(small[10], 0xEE);
        EXPECT_TRUE(std::equal(small.begin(), small.begin() + 10, fileBytes(100, 2).begin()));
        // This goes through the kernel door, which may close a handle that a user opened;
        // ownership is enforced in the other direction.
        closeFile(open.sense[3]);
    }
    // SCIOCCOMMAND from a user descriptor is refused.
    scsireq_t r = request(inquiryCdb(36), SCCMD_READ, small.data(), small.size());
    // SCIOCCOMMAND takes databuf as a kernel address, so the door must not accept it from user
    // space. The FREAD flag is what marks the caller as a user here.
    EXPECT_EQ(bsd()->dispatchIoctl(0, SCIOCCOMMAND, reinterpret_cast<caddr_t>(&r), FREAD, nullptr), ENOTTY);
}

TEST_F(DriverChain, CardChangingCommandsNeedAnAdministrator)
{
    EXPECT_TRUE(qxmem_is_card_changing(formatCdb(4).data()));
    // These vectors hold two bytes each, so the function may look at bytes 0 and 1 only. The
    // second byte can decide: 0xCF with 1 or 4 changes the card, 0xCF with 0 does not.
    for (std::vector<uint8_t> cdb : std::vector<std::vector<uint8_t>>{
             {0xF1, 0}, {0xF1, 1}, {0xF1, 2}, {0xF1, 3}, {0x3B, 4}, {0xCF, 1}, {0xCF, 4}, {0xF5, 2}})
        EXPECT_TRUE(qxmem_is_card_changing(cdb.data())) << std::hex << int(cdb[0]) << " " << int(cdb[1]);
    for (std::vector<uint8_t> cdb : std::vector<std::vector<uint8_t>>{{0x12, 0}, {0xC0, 1}, {0xC3, 1}, {0xF2, 0}, {0xCF, 0}})
        EXPECT_FALSE(qxmem_is_card_changing(cdb.data())) << std::hex << int(cdb[0]);

    const uid_t nobody = 65534;
    // A group the test process is in (its primary group) stands for the administrators' group.
    const group* own = getgrgid(getgid());
    ASSERT_NE(own, nullptr);
    // The group set as administrators' group, the caller's uid, gid and further groups, and
    // whether FORMAT may pass. A group name that does not exist leaves root as the one privileged
    // caller.
    struct Case {
        const char* adminGroup;
        uid_t uid;
        gid_t gid;
        std::vector<gid_t> groups;
        bool allowed;
    } cases[] = {
        {"qxmem-no-such-group", 0, 0, {}, true},                     // root
        {"qxmem-no-such-group", nobody, nobody, {getgid()}, false},  // nobody
        {own->gr_name, nobody, getgid(), {}, true},                  // a member by primary group
        {own->gr_name, nobody, nobody, {nobody, getgid()}, true},    // by the groups it connected with
        {own->gr_name, nobody, nobody, {nobody}, false},
    };
    uint8_t label[4] = {0, 0, 0, 0};
    for (const Case& c : cases) {
        qxmem_set_admin_group(c.adminGroup);
        task t{0, c.uid, c.gid, c.groups};
        IOUserClient* uc = nullptr;
        // Opening a client succeeds in each row. The right is checked when a command is sent, so
        // an unprivileged program can still use the harmless ones.
        ASSERT_EQ(services()->newUserClient(&t, nullptr, 0, nullptr, &uc), kIOReturnSuccess);
        kern_user_space space;
        std::vector<uint8_t> inq(36);
        const user_addr_t inqAddr = space.map(inq.data(), inq.size());
        const user_addr_t labelAddr = space.map(label, sizeof label);
        kern_user_scope scope(space);
        auto send = [&](std::vector<uint8_t> cdb, uint32_t flags, user_addr_t a, uint32_t n) {
            scsireq_t r = request(cdb, flags, nullptr, n);
            r.databuf = a;
            scsireq_t back{};
            IOExternalMethodArguments args;
            args.structureInput = &r;
            args.structureInputSize = sizeof r;
            args.structureOutput = &back;
            args.structureOutputSize = sizeof back;
            return uc->callMethod(kQXUserClientSendSCSICommand, &args);
        };
        // INQUIRY passes for each caller, which shows that a refused FORMAT below is due to the
        // command and not to the client or its buffers.
        EXPECT_EQ(send(inquiryCdb(36), SCCMD_READ, inqAddr, 36), kIOReturnSuccess);
        // FORMAT with busy polls 0 would erase the card: make it refuse at the drive instead.
        drive->setBusyPolls(qx::drive::LongOperation::Format, 0);
        const IOReturn f = send(formatCdb(4), SCCMD_WRITE, labelAddr, 4);
        // An allowed caller's FORMAT may still fail at the drive, so the check is just that it was
        // not refused for lack of privilege.
        if (c.allowed)
            EXPECT_NE(f, kIOReturnNotPrivileged) << c.adminGroup << " " << c.uid;
        else
            EXPECT_EQ(f, kIOReturnNotPrivileged) << c.adminGroup << " " << c.uid;
        uc->clientClose();
        uc->release();
    }
    EXPECT_NE(log().find("is neither root nor in group"), std::string::npos);
}

// The handles the kernel opened belong to its reads: no user-space door may seek, read or close
// them, root included, until the kernel closed them; a handle a user opened stays the user's.
TEST_F(DriverChain, TheKernelsHandlesAreOffLimitsToTheUserDoors)
{
    kern_user_space space;
    std::vector<uint8_t> data(64);
    auto param = pathParameter("/small.txt");
    const user_addr_t dataAddr = space.map(data.data(), data.size());
    const user_addr_t paramAddr = space.map(param.data(), param.size());
    kern_user_scope scope(space);
    // This name hides the fixture's path string within the test; log() still reads the member. The
    // caller is root throughout, so the refusals below cannot come from missing privilege.
    kern_request_scope root({getpid(), 0, 0});
    // Returns the errno and, if asked, a copy of the record, also when the call failed.
    auto ioctlUser = [&](std::vector<uint8_t> cdb, uint32_t flags, user_addr_t a, uint32_t n, scsireq_t* out = nullptr) {
        scsireq_t r = request(cdb, flags, nullptr, n);
        r.databuf = a;
        const int e = bsd()->dispatchIoctl(0, SCIOCCOMMAND_USER, reinterpret_cast<caddr_t>(&r), FREAD, nullptr);
        if (out)
            *out = r;
        return e;
    };
    task t{getpid(), 0, 0};
    IOUserClient* uc = nullptr;
    ASSERT_EQ(services()->newUserClient(&t, nullptr, 0, nullptr, &uc), kIOReturnSuccess);
    // Sends a block without data through the SCSI user client, the second user door, and returns
    // the IOReturn as it is.
    auto clientCall = [&](std::vector<uint8_t> cdb) {
        scsireq_t r = request(cdb, SCCMD_WRITE, nullptr, 0), back{};
        IOExternalMethodArguments a;
        a.structureInput = &r;
        a.structureInputSize = sizeof r;
        a.structureOutput = &back;
        a.structureOutputSize = sizeof back;
        return uc->callMethod(kQXUserClientSendSCSICommand, &a);
    };
    const std::vector<uint8_t> seekToZero = {0xC2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Byte 1 is the handle, as in the read and close blocks; the rest stays 0.
    auto seek = [&](uint8_t h) {
        std::vector<uint8_t> c = seekToZero;
        c[1] = h;
        return c;
    };

    // openFile uses the kernel door, so the driver records this handle as the kernel's own.
    const uint8_t kernel = openFile("/Clip/BIG.bin");
    // The same refusal has two forms: EPERM from the ioctl, and kIOReturnExclusiveAccess from the
    // user client.
    EXPECT_EQ(ioctlUser(seek(kernel), SCCMD_WRITE, 0, 0), EPERM);
    EXPECT_EQ(ioctlUser(fileReadCdb(kernel, 64), SCCMD_READ, dataAddr, 64), EPERM);
    EXPECT_EQ(ioctlUser(fileCloseCdb(kernel), SCCMD_WRITE, 0, 0), EPERM);
    EXPECT_EQ(clientCall(seek(kernel)), kIOReturnExclusiveAccess);
    EXPECT_EQ(clientCall(fileCloseCdb(kernel)), kIOReturnExclusiveAccess);
    EXPECT_NE(log().find("of the file system"), std::string::npos);

    // A user's own handle is the user's.
    scsireq_t opened;
    ASSERT_EQ(ioctlUser(fileOpenCdb(param.size()), SCCMD_WRITE, paramAddr, uint32_t(param.size()), &opened), 0);
    ASSERT_EQ(opened.retsts, SCCMD_SENSE);
    const uint8_t mine = opened.sense[3];
    EXPECT_NE(mine, kernel);
    EXPECT_EQ(ioctlUser(fileReadCdb(mine, 64), SCCMD_READ, dataAddr, 64), 0);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 64, fileBytes(100, 2).begin()));
    // The handle was opened through the ioctl and is used here through the user client: the two
    // user doors do not guard handles against each other.
    EXPECT_EQ(clientCall(seek(mine)), kIOReturnSuccess);
    EXPECT_EQ(ioctlUser(fileCloseCdb(mine), SCCMD_WRITE, 0, 0), 0);

    // Closed by the kernel, the number is free again.
    closeFile(kernel);
    scsireq_t r;
    // The call returns 0 because the driver no longer objects and passes the command on; the
    // failure now comes from the drive, in retsts.
    EXPECT_EQ(ioctlUser(seek(kernel), SCCMD_WRITE, 0, 0, &r), 0);
    EXPECT_EQ(r.retsts, SCCMD_SENSE);  // the drive knows no such handle now
    uc->clientClose();
    uc->release();
}

// The rules of the user-space doors, one table.
TEST(CommandAccess, RulesAsOneTable)
{
    // With a group that does not exist, uid 0 alone counts as an administrator in this table. The
    // setting is process-wide, so the default is put back at the end.
    qxmem_set_admin_group("qxmem-no-such-group");
    QXMemKernelHandles kernel;
    // Handle 3 is the kernel's in each row, handle 4 is not.
    kernel.claim(3);
    const uid_t nobody = 65534;
    // Three rules meet here. A kernel handle is closed to everyone, root included. Card-changing
    // commands need an administrator, mounted or not. While the card is mounted, other users are
    // also refused whatever is not a plain query, even an unknown opcode such as 0xD0, so a new
    // command stays refused until it is listed.
    struct Case {
        const char* what;
        std::vector<uint8_t> cdb;
        uid_t uid;
        bool mounted;
        IOReturn expected;
    } cases[] = {
        {"a user seeks a kernel handle", {0xC2, 3}, nobody, false, kIOReturnExclusiveAccess},
        {"root seeks a kernel handle", {0xC2, 3}, 0, true, kIOReturnExclusiveAccess},
        {"root reads a kernel handle", {0xC3, 3}, 0, false, kIOReturnExclusiveAccess},
        {"root closes a kernel handle", {0xC1, 3}, 0, false, kIOReturnExclusiveAccess},
        {"a user seeks another handle, unmounted", {0xC2, 4}, nobody, false, kIOReturnSuccess},
        {"a user seeks another handle, mounted", {0xC2, 4}, nobody, true, kIOReturnNotPrivileged},
        {"a user opens a file, mounted", {0xC0, 1}, nobody, true, kIOReturnNotPrivileged},
        {"a user lists a folder, mounted", {0xE0}, nobody, true, kIOReturnNotPrivileged},
        {"a user reads a listing, mounted", {0xE2, 1}, nobody, true, kIOReturnNotPrivileged},
        {"a user sets the clock, mounted", {0xCF, 0}, nobody, true, kIOReturnNotPrivileged},
        {"a user sends host information, mounted", {0xF7}, nobody, true, kIOReturnNotPrivileged},
        {"a user sends an unknown command, mounted", {0xD0}, nobody, true, kIOReturnNotPrivileged},
        {"root opens a file, mounted", {0xC0, 1}, 0, true, kIOReturnSuccess},
        {"a user opens a file, unmounted", {0xC0, 1}, nobody, false, kIOReturnSuccess},
        {"a user formats", {0xF5, 1}, nobody, false, kIOReturnNotPrivileged},
        {"a user ejects, mounted", {0xF1, 0}, nobody, true, kIOReturnNotPrivileged},
        {"root ejects, mounted", {0xF1, 0}, 0, true, kIOReturnSuccess},
    };
    for (const Case& c : cases) {
        scsireq_t r = request(c.cdb, SCCMD_READ, nullptr, 0);
        qxmem_card_state card;
        card.mounted = c.mounted;
        card.kernelHandles = &kernel;
        EXPECT_EQ(qxmem_check_command_access(r, 1234, c.uid, c.uid, {}, card), c.expected) << c.what;
    }
    // The drive library's queries stay open to every caller while the card is mounted.
    for (uint8_t op : {0x00, 0x03, 0x12, 0x5A, 0xC6, 0xF2}) {
        // The first four are standard SCSI: TEST UNIT READY, REQUEST SENSE, INQUIRY and MODE
        // SENSE(10).
        scsireq_t r = request({op}, SCCMD_READ, nullptr, 0);
        qxmem_card_state card;
        card.mounted = true;
        EXPECT_EQ(qxmem_check_command_access(r, 1234, nobody, nobody, {}, card), kIOReturnSuccess) << int(op);
    }
    qxmem_set_admin_group(QXMEM_DEFAULT_ADMIN_GROUP);
}

TEST_F(DriverChain, MountInformationAndProperties)
{
    IOMedia4QX* m = media();
    ASSERT_NE(m, nullptr);
    int messages = 0;
    // Counts property-change messages. The callback refers to a local variable, so the notifier
    // has to be removed before the test returns.
    IONotifier* n = m->registerInterest(gIOGeneralInterest, [&](uint32_t type, IOService*, void*) {
        if (type == kIOMessageServicePropertyChange)
            ++messages;
        return kIOReturnSuccess;
    });
    // The second field, the write-protect reason, is sent as 0 but reads back as 512: SETMOUNTINFO
    // does not take it over, while mount status and access mode do change.
    QXMEM_MOUNT_INFORMATION in{0x80000010, 0, 2, 1, {}};
    EXPECT_EQ(kernelIoctl(SETMOUNTINFO, &in), 0);
    EXPECT_EQ(messages, 1);
    QXMEM_MOUNT_INFORMATION out{};
    EXPECT_EQ(kernelIoctl(GETMOUNTINFO, &out), 0);
    EXPECT_EQ(out.MountStatus, 0x80000010u);
    EXPECT_EQ(out.WriteProtectReasonFlags, 512u);
    EXPECT_EQ(out.AccessMode, 2u);
    EXPECT_EQ(out.InformationVersion, 1);
    // All bits set means "leave as it is". Nothing changes, so the message count must stay at 1.
    QXMEM_MOUNT_INFORMATION keep{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 1, {}};
    EXPECT_EQ(kernelIoctl(SETMOUNTINFO, &keep), 0);
    EXPECT_EQ(messages, 1);
    n->remove();

    // Setting the mount status and the icon: in-kernel callers and root only.
    struct Caller {
        uid_t uid;
        int flags;
        int expected;
    } callers[] = {{1000, FREAD | FWRITE, EPERM}, {1000, 0, 0}, {0, FREAD | FWRITE, 0}};
    // The order of the rows matters. Both callers with uid 1000 send 0x80000001 + 1000 =
    // 0x800003E9: the user is refused first, so the value must not be there yet, and then the
    // in-kernel caller sets it. Root sends 0x80000001, which differs again.
    for (const Caller& c : callers) {
        kern_request_scope who({getpid(), c.uid, c.uid});
        QXMEM_MOUNT_INFORMATION set{0x80000001u + uint32_t(c.uid), 0, 2, 1, {}};
        EXPECT_EQ(bsd()->dispatchIoctl(0, SETMOUNTINFO, reinterpret_cast<caddr_t>(&set), c.flags, nullptr), c.expected)
            << c.uid << " " << c.flags;
        EXPECT_EQ(bsd()->dispatchIoctl(0, SETMEDIAICON, nullptr, c.flags, nullptr), c.expected) << c.uid;
        EXPECT_EQ(kernelIoctl(GETMOUNTINFO, &out), 0);
        EXPECT_EQ(out.MountStatus == set.MountStatus, c.expected == 0) << c.uid << " " << c.flags;
    }

    // One missing property fails the whole query. It is not put back, so no GETMOUNTINFO may
    // follow in this test.
    m->removeProperty("Access Mode");
    EXPECT_EQ(kernelIoctl(GETMOUNTINFO, &out), EINVAL);

    QXMEM_DEVICE_CHARACTERISTICS dc;
    EXPECT_EQ(kernelIoctl(GETDEVICEINFO, &dc), 0);
    EXPECT_STREQ(dc.Vendor, "VONQ");
    EXPECT_STREQ(dc.Product, "QX-T7");
    EXPECT_STREQ(dc.SerialNumber, "QXT7TEST");
    // The medium ID is compared as 14 raw bytes, not as a C string like the three fields above.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dc.MediumUniqueID), 14), "MQA7K1S6400001");
    // Starts at 0xFF so that a call that writes nothing would be noticed.
    uint8_t type = 0xFF;
    EXPECT_EQ(kernelIoctl(GETMEDIUMTYPE, &type), 0);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(kernelIoctl(SETMEDIAICON, nullptr), 0);
    const OSValue icon = m->getProperty("IOMediaIcon");
    ASSERT_NE(icon.get("IOBundleResourceFile"), nullptr);
    EXPECT_EQ(*icon.get("IOBundleResourceFile")->getString(), "mac.icns");

    uint32_t unknown = 0;
    EXPECT_EQ(kernelIoctl(0x80045505, &unknown), ENOTTY); // _IOW('U', 5, 4 bytes)
    EXPECT_NE(log().find("ioctl(_IOW,'U',5,4) is unsupported."), std::string::npos);
}

TEST(MediumType, KeysAreComparedOverTheirOwnLength)
{
    // "MQA7K1" and "MQA7K2" differ in the sixth character alone, and just the first has a type.
    // "MQC83" and "MQE89" match although filler follows their fifth character. An ID without a
    // match gives 0.
    struct Case {
        const char* id;
        uint8_t type;
    } cases[] = {{"MQA7K1S6400001", 1}, {"MQC83xxxxxxxxx", 3}, {"MQA7K2xxxxxxxx", 0}, {"MQE89zzzzzzzzz", 10},
                 {"MQB7K9........", 7}, {"XXXXXXXXXXXXXX", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(qxmem_medium_type_from_id(reinterpret_cast<const uint8_t*>(c.id), 6), c.type) << c.id;
}

TEST(IoctlErrno, TableOfResults)
{
    EXPECT_EQ(qxmem_errno_from_ioreturn(kIOReturnSuccess), 0);
    EXPECT_EQ(qxmem_errno_from_ioreturn(kIOReturnNoMemory), ENOMEM);
    EXPECT_EQ(qxmem_errno_from_ioreturn(kIOReturnNotPrivileged), EACCES);
    EXPECT_EQ(qxmem_errno_from_ioreturn(kIOReturnNotWritable), EPERM);
    EXPECT_EQ(qxmem_errno_from_ioreturn(kIOReturnNotAttached), ENXIO);
    EXPECT_EQ(qxmem_errno_from_ioreturn(kIOReturnTimeout), ETIMEDOUT);
    EXPECT_EQ(qxmem_errno_from_ioreturn(kIOReturnUnsupported), ENOTSUP);
    EXPECT_EQ(qxmem_errno_from_ioreturn(kIOReturnNotFound), ENOENT);
    // A code without an entry of its own becomes EINVAL, so no failure turns into 0.
    EXPECT_EQ(qxmem_errno_from_ioreturn(0x12345), EINVAL);
}

} // namespace
