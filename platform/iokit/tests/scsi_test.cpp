// The SCSI task interface over a fake drive backend: the outcome of a task for a good command, a
// CHECK CONDITION with sense, a transport failure, a time-out and a vanished drive; tasks that
// cannot be sent; and the storage chain a type-07 device builds (services, driver, media, disk
// nodes) with media arrival and removal.
#include "IOKitFaults.h"
#include "IOSCSIPeripheralDeviceType07.h"
#include "IOStorage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

using qx::drive::Command;
using qx::drive::Direction;
using qx::drive::Result;
using qx::drive::Transport;

namespace {

// Stands in for the drive below the nub. It logs a command and then picks the reply by the first
// byte of the block. A test scripts the drive by replacing or erasing entries in answers, and
// reads sent and dataOut afterwards to see what came down the chain.
class FakeDrive : public qx::drive::Backend {
public:
    // Logged in order of arrival. Tests clear it before the step they check, so that sizes and
    // indexes count from that step.
    std::vector<Command> sent;
    // The bytes are copied while the command runs, so they can still be compared after the
    // caller's buffer has been released.
    std::vector<std::vector<uint8_t>> dataOut; // what data-out commands carried
    // Flipping this tells nobody. The stack notices a change only when the driver next asks,
    // through checkForMedia or pollAll.
    bool cardIn = true;
    // Answers by opcode; unknown opcodes get CHECK CONDITION, illegal request.
    std::map<uint8_t, std::function<Result(const Command&)>> answers;

    FakeDrive()
    {
        // The 36 bytes are an 8-byte header, 8 of vendor, 16 of product and 4 of revision, the
        // texts padded with spaces. Byte 4 is 0x1f, or 31, the number of bytes that follow it: 5 +
        // 31 = 36. A text starting with a hex digit right after the header would be swallowed by
        // the last escape.
        answers[0x12] = [](const Command& c) { // standard INQUIRY
            static const char id[] = "\x07\x00\x05\x02\x1f\x00\x00\x00VONQ    QX-T7           1.00";
            // An initiator may ask for fewer than 36 bytes, so the copy is cut to the requested
            // length.
            const size_t n = std::min<size_t>(c.length, 36);
            std::memcpy(c.data, id, n);
            Result r;
            r.transferred = n;
            return r;
        };
        // The lambda keeps this and reads cardIn on each call, so a test can remove the card after
        // the table is built. A default Result stands for GOOD.
        answers[0x00] = [this](const Command&) { return cardIn ? Result{} : checkCondition(0x02, 0x3A, 0x00); };
        answers[0x25] = [this](const Command& c) { // READ CAPACITY (10): 0x3000 blocks of 512
            if (!cardIn)
                return checkCondition(0x02, 0x3A, 0x00);
            // The first four bytes are the address of the last block, not the count: 0x2FFF + 1 =
            // 0x3000 blocks. The last four are the block size, 0x0200 = 512.
            const uint8_t cap[8] = {0, 0, 0x2F, 0xFF, 0, 0, 2, 0};
            std::memcpy(c.data, cap, 8);
            Result r;
            r.transferred = 8;
            return r;
        };
    }
    // Builds fixed-format sense of 18 bytes. Byte 7 counts the bytes after it, 8 + 10 = 18, so it
    // must change if the size does. It is static so that case tables can use it without a drive,
    // and it leaves the transport at its default, because the command itself was delivered.
    static Result checkCondition(uint8_t key, uint8_t asc, uint8_t ascq)
    {
        Result r;
        r.status = 2;
        r.sense.assign(18, 0);
        r.sense[0] = 0x70;
        r.sense[2] = key;
        r.sense[7] = 10;
        r.sense[12] = asc;
        r.sense[13] = ascq;
        return r;
    }
    Result execute(const Command& c) override
    {
        // Logged before the answer runs, so a command whose answer throws or reports a failure is
        // still counted.
        sent.push_back(c);
        if (c.direction == Direction::ToDevice)
            dataOut.emplace_back(c.data, c.data + c.length);
        auto it = answers.find(c.cdb.at(0));
        return it == answers.end() ? checkCondition(0x05, 0x20, 0x00) : it->second(c);
    }
    std::string name() const override { return "fake"; }
};

// Each test gets a fresh stack of fake drive, nub and started type-07 device. The nub is
// registered before the device attaches to it, and the device has already built its storage chain
// when the test body begins.
class Scsi : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Armed faults live outside the fixture. One left over from elsewhere would otherwise
        // strike while this stack is being built.
        qx::iokit::clearFaults();
        drive = std::make_shared<FakeDrive>();
        nub = OSPtr<IOSCSIPeripheralDeviceNub>::adopt(IOSCSIPeripheralDeviceNub::withBackend(drive));
        ASSERT_TRUE(nub);
        ASSERT_TRUE(nub->attach(IOService::getResourceService()));
        nub->registerService();
        device = OSPtr<IOSCSIPeripheralDeviceType07>::adopt(new IOSCSIPeripheralDeviceType07);
        ASSERT_TRUE(device->init());
        ASSERT_TRUE(device->attach(nub.get()));
        ASSERT_TRUE(device->start(nub.get()));
        // Starting the device already sends commands, such as the one that reads the capacity.
        // Dropping them lets a test expect exactly the commands it caused.
        drive->sent.clear();
    }
    void TearDown() override
    {
        nub->terminate();
        // A fault that a test armed but never triggered must not reach the next test.
        qx::iokit::clearFaults();
    }
    std::shared_ptr<FakeDrive> drive;
    OSPtr<IOSCSIPeripheralDeviceNub> nub;
    OSPtr<IOSCSIPeripheralDeviceType07> device;
};

// The drive pads its texts with spaces, but the properties and the device's getters must return
// them without the padding.
TEST_F(Scsi, NubPublishesTheDrivesIdentityAndMatchesOnIt)
{
    EXPECT_EQ(nub->getProperty(kIOPropertySCSIPeripheralDeviceType).getNumber(), 7u);
    EXPECT_EQ(*nub->getProperty(kIOPropertySCSIVendorIdentification).getString(), "VONQ");
    EXPECT_EQ(*nub->getProperty(kIOPropertySCSIProductIdentification).getString(), "QX-T7");
    EXPECT_EQ(*nub->getProperty(kIOPropertySCSIProductRevisionLevel).getString(), "1.00");
    EXPECT_STREQ(device->GetVendorString(), "VONQ");
    EXPECT_STREQ(device->GetProductString(), "QX-T7");

    // The match needs every listed key to agree. With the vendor still right, changing only the
    // type from 7 to 0 is enough to make it fail.
    OSValueDictionary personality = IOService::serviceMatching("IOSCSIPeripheralDeviceNub");
    personality[kIOPropertySCSIPeripheralDeviceType] = OSValue::number(7);
    personality[kIOPropertySCSIVendorIdentification] = OSValue::string("VONQ");
    EXPECT_TRUE(nub->passiveMatch(personality));
    personality[kIOPropertySCSIPeripheralDeviceType] = OSValue::number(0);
    EXPECT_FALSE(nub->passiveMatch(personality));

    // Without its INQUIRY entry the fake answers with illegal request, and a backend that cannot
    // be identified yields no nub at all.
    auto silent = std::make_shared<FakeDrive>();
    silent->answers.erase(0x12);
    EXPECT_EQ(IOSCSIPeripheralDeviceNub::withBackend(silent), nullptr);
}

// One row of the outcome table: what the drive does, and what the task must report once
// SendCommand returns.
struct TaskCase {
    const char* what;
    std::function<Result(const Command&)> answer;
    // Tells whether the command was delivered, separately from the status. A CHECK CONDITION is
    // therefore still TASK_COMPLETE.
    SCSIServiceResponse response;
    SCSITaskStatus status;
    // Zero also means that GetAutoSenseData must return false and leave the caller's structure
    // untouched.
    uint8_t senseSize;
    uint8_t senseKey;
    // Stays 0 when delivery fails, even if the backend's result claims that bytes were moved.
    uint64_t realized;
};

TEST_F(Scsi, TaskOutcomeFollowsTheTransportSplit)
{
    const std::vector<TaskCase> cases = {
        {"good",
         [](const Command& c) {
             // Fills 10 of the 16 requested bytes, a short transfer. The realized count must be
             // 10, and data[10] must keep its initial zero.
             std::memset(c.data, 0xAB, 10);
             Result r;
             r.transferred = 10;
             return r;
         },
         kSCSIServiceResponse_TASK_COMPLETE, kSCSITaskStatus_GOOD, 0, 0, 10},
        {"check condition", [](const Command&) { return FakeDrive::checkCondition(0x09, 0x80, 0x00); },
         kSCSIServiceResponse_TASK_COMPLETE, kSCSITaskStatus_CHECK_CONDITION, 18, 0x09, 0},
        {"transport failure",
         [](const Command&) {
             Result r;
             r.transport = Transport::Failure;
             return r;
         },
         kSCSIServiceResponse_SERVICE_DELIVERY_OR_TARGET_FAILURE, kSCSITaskStatus_DeliveryFailure, 0, 0, 0},
        {"time-out, even with a status and sense from the drive",
         [](const Command&) {
             // The result contradicts itself on purpose: status 2, 18 bytes of sense and 16 bytes
             // moved, yet timed out. The transport outcome has to win, so the row expects no sense
             // and a count of 0.
             Result r = FakeDrive::checkCondition(0x02, 0x04, 0x01);
             r.transport = Transport::Timeout;
             r.transferred = 16;
             return r;
         },
         kSCSIServiceResponse_SERVICE_DELIVERY_OR_TARGET_FAILURE, kSCSITaskStatus_TaskTimeoutOccurred, 0, 0, 0},
        {"drive gone",
         [](const Command&) {
             Result r;
             r.transport = Transport::NoDevice;
             return r;
         },
         kSCSIServiceResponse_SERVICE_DELIVERY_OR_TARGET_FAILURE, kSCSITaskStatus_DeviceNotPresent, 0, 0, 0},
        {"backend throws",
         [](const Command&) -> Result { throw std::runtime_error("lost"); },
         kSCSIServiceResponse_SERVICE_DELIVERY_OR_TARGET_FAILURE, kSCSITaskStatus_DeliveryFailure, 0, 0, 0},
    };
    for (const TaskCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The fake has no default answer for 0xC3, so replacing the entry in each round disturbs
        // nothing that the rest of the stack relies on.
        drive->answers[0xC3] = c.answer;
        drive->sent.clear();
        // Zeroed so that untouched bytes can be recognised. The buffer is larger than the 16 bytes
        // requested, which shows that the length sent down comes from the requested count and not
        // from the descriptor.
        uint8_t data[64] = {};
        IOMemoryDescriptor* md = IOMemoryDescriptor::withAddress(data, sizeof data, kIODirectionIn);
        // The descriptor has to be prepared before SendCommand, since a task with an unprepared
        // buffer is refused.
        ASSERT_EQ(md->prepare(), kIOReturnSuccess);
        SCSITaskIdentifier t = device->GetSCSITask();
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(device->SetCommandDescriptorBlock(t, 0xC3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11));
        ASSERT_TRUE(device->SetDataTransferDirection(t, kSCSIDataTransfer_FromTargetToInitiator));
        ASSERT_TRUE(device->SetDataBuffer(t, md));
        ASSERT_TRUE(device->SetRequestedDataTransferCount(t, 16));
        EXPECT_EQ(device->SendCommand(t, 120000), c.response);
        EXPECT_EQ(device->GetTaskStatus(t), c.status);
        EXPECT_EQ(device->GetAutoSenseDataSize(t), c.senseSize);
        // Zeroed first, because rows without sense copy nothing and still compare the key with 0.
        SCSI_Sense_Data sense{};
        EXPECT_EQ(device->GetAutoSenseData(t, &sense), c.senseSize != 0);
        EXPECT_EQ(sense.SENSE_KEY, c.senseKey);
        EXPECT_EQ(device->GetRealizedDataTransferCount(t), c.realized);
        // The drive got the 12-byte block, the time-out and a 16-byte data-in phase.
        ASSERT_EQ(drive->sent.size(), 1u);
        const Command& sent = drive->sent[0];
        EXPECT_EQ(sent.cdb, (std::vector<uint8_t>{0xC3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
        EXPECT_EQ(sent.timeoutMs, 120000u);
        EXPECT_EQ(sent.direction, Direction::FromDevice);
        EXPECT_EQ(sent.length, 16u);
        // Delivered data lands in the buffer, nothing past the realized count.
        EXPECT_EQ(data[0], c.realized ? 0xAB : 0);
        EXPECT_EQ(data[10], 0);
        // Balances prepare before the test gives up its reference to the descriptor.
        md->complete();
        md->release();
        device->ReleaseSCSITask(t);
    }
}

TEST_F(Scsi, CheckConditionSenseBytesAreCopiedAsTheDriveSentThem)
{
    drive->answers[0xC0] = [](const Command&) {
        Result r = FakeDrive::checkCondition(0x09, 0x80, 0x00);
        r.sense[3] = 0x05; // the handle of a FILE_OPEN
        return r;
    };
    // Neither a direction nor a buffer is set on this task. It is sent all the same, and the drive
    // sees it with no data phase.
    SCSITaskIdentifier t = device->GetSCSITask();
    device->SetCommandDescriptorBlock(t, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(device->SendCommand(t), kSCSIServiceResponse_TASK_COMPLETE);
    SCSI_Sense_Data sense{};
    ASSERT_TRUE(device->GetAutoSenseData(t, &sense));
    // The fields must mirror the raw bytes by position: byte 0 is the response code, byte 3 the
    // first information byte, and bytes 12 and 13 the additional code and its qualifier.
    EXPECT_EQ(sense.VALID_RESPONSE_CODE, 0x70);
    EXPECT_EQ(sense.INFORMATION_1, 0x05);
    EXPECT_EQ(sense.ADDITIONAL_SENSE_CODE, 0x80);
    EXPECT_EQ(sense.ADDITIONAL_SENSE_CODE_QUALIFIER, 0x00);
    EXPECT_EQ(drive->sent.at(0).direction, Direction::None);
    device->ReleaseSCSITask(t);
}

TEST_F(Scsi, DataOutCarriesTheBufferToTheDrive)
{
    drive->answers[0xCF] = [](const Command&) { return Result{}; };
    const uint8_t block[12] = {0, 0, 0, 1};
    IOBufferMemoryDescriptor* md = IOBufferMemoryDescriptor::withBytes(block, sizeof block, kIODirectionOut);
    ASSERT_NE(md, nullptr);
    md->prepare();
    SCSITaskIdentifier t = device->GetSCSITask();
    // The number of arguments fixes the size of the block. Ten values here make a 10-byte block,
    // where the twelve of the other tests make a 12-byte one.
    device->SetCommandDescriptorBlock(t, 0xCF, 0, 0, 0, 0, 0, 0, 0, 12, 0);
    device->SetDataTransferDirection(t, kSCSIDataTransfer_FromInitiatorToTarget);
    device->SetDataBuffer(t, md);
    device->SetRequestedDataTransferCount(t, 12);
    EXPECT_EQ(device->SendCommand(t, 0), kSCSIServiceResponse_TASK_COMPLETE);
    ASSERT_EQ(drive->dataOut.size(), 1u);
    EXPECT_EQ(drive->dataOut[0], std::vector<uint8_t>(block, block + 12));
    EXPECT_EQ(drive->sent[0].cdb.size(), 10u);
    md->complete();
    md->release();
    device->ReleaseSCSITask(t);
}

// Refusal happens before the backend is called, so the fake's log must stay empty throughout the
// loop.
TEST_F(Scsi, TasksThatCannotBeSentAreRefusedAndReachNoDrive)
{
    uint8_t data[8];
    IOMemoryDescriptor* md = IOMemoryDescriptor::withAddress(data, sizeof data, kIODirectionIn);
    // Each row breaks a single condition and keeps the others valid. The count of 9, for instance,
    // is one more than the 8 bytes the descriptor covers.
    struct Case {
        const char* what;
        bool prepare;
        uint64_t count;
        bool withBuffer;
    };
    for (const Case& c : {Case{"not prepared", false, 8, true}, Case{"count beyond the buffer", true, 9, true},
                          Case{"no buffer", true, 8, false}}) {
        SCOPED_TRACE(c.what);
        SCSITaskIdentifier t = device->GetSCSITask();
        device->SetCommandDescriptorBlock(t, 0x12, 0, 0, 0, 8, 0);
        device->SetDataTransferDirection(t, kSCSIDataTransfer_FromTargetToInitiator);
        if (c.withBuffer)
            device->SetDataBuffer(t, md);
        device->SetRequestedDataTransferCount(t, c.count);
        if (c.prepare)
            md->prepare();
        EXPECT_EQ(device->SendCommand(t), kSCSIServiceResponse_FUNCTION_REJECTED);
        // Only a prepared descriptor is completed. The same one is shared by all three rows, so
        // its calls must balance before the next round.
        if (c.prepare)
            md->complete();
        device->ReleaseSCSITask(t);
    }
    EXPECT_TRUE(drive->sent.empty());
    md->release();

    SCSITaskIdentifier t = device->GetSCSITask();
    // A refused block leaves the task without one, so sending the task afterwards must be rejected
    // too.
    EXPECT_FALSE(device->SetCommandDescriptorBlock(t, data, 7)) << "no 7-byte blocks";
    EXPECT_EQ(device->SendCommand(t), kSCSIServiceResponse_FUNCTION_REJECTED) << "no block at all";
    device->ReleaseSCSITask(t);

    qx::iokit::failNext(qx::iokit::Fault::TaskAllocation);
    EXPECT_EQ(device->GetSCSITask(), nullptr);
    // Armed before the buffer is created, yet creation still succeeds. This fault strikes only at
    // prepare.
    qx::iokit::failNext(qx::iokit::Fault::BufferPrepare);
    IOBufferMemoryDescriptor* b = IOBufferMemoryDescriptor::withCapacity(16, kIODirectionIn);
    EXPECT_EQ(b->prepare(), kIOReturnNoMemory);
    b->release();
}

TEST_F(Scsi, MediaIsPresentUnlessTheDriveSaysMediumNotPresent)
{
    // Sense key 0x02 alone does not decide the matter: 02/3A means no medium, but 02/04/07 comes
    // from a drive that is busy with a card. An answer that gives no usable evidence, a time-out
    // or missing sense, counts as absent.
    struct Case {
        const char* what;
        Result answer;
        bool present;
    };
    Result timeout;
    timeout.transport = Transport::Timeout;
    Result noSense;
    noSense.status = 2;
    const Case cases[] = {
        {"good", Result{}, true},
        {"medium not present", FakeDrive::checkCondition(0x02, 0x3A, 0x00), false},
        {"unsupported card", FakeDrive::checkCondition(0x03, 0x31, 0x00), true},
        {"long operation in progress", FakeDrive::checkCondition(0x02, 0x04, 0x07), true},
        {"time-out", timeout, false},
        {"check condition without sense", noSense, false},
    };
    for (const Case& c : cases) {
        drive->answers[0x00] = [&](const Command&) { return c.answer; };
        EXPECT_EQ(device->DetermineMediaPresence(), c.present) << c.what;
    }
}

TEST_F(Scsi, BufferDescriptorsKeepCapacityAlignmentAndLength)
{
    // The fault is used up by one allocation: the first call fails and the identical second call
    // succeeds.
    qx::iokit::failNext(qx::iokit::Fault::BufferAllocation);
    EXPECT_EQ(IOBufferMemoryDescriptor::inTaskWithOptions(nullptr, kIODirectionIn, 0x100000, 0x100000), nullptr);
    IOBufferMemoryDescriptor* b = IOBufferMemoryDescriptor::inTaskWithOptions(nullptr, kIODirectionIn, 0x100000, 0x100000);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b->getBytesNoCopy()) % 0x100000, 0u);
    EXPECT_EQ(b->getDirection(), kIODirectionIn);
    b->setLength(12);
    EXPECT_EQ(b->getLength(), 12u);
    // Four bytes more than the capacity of 0x100000. The earlier cut to 12 did not shrink the
    // capacity, so the length can grow back to the full size.
    b->setLength(0x100004); // beyond the capacity: cut to it
    EXPECT_EQ(b->getLength(), 0x100000u);
    // This buffer was never prepared, so there is nothing to complete.
    EXPECT_EQ(b->complete(), kIOReturnNotReady);
    b->release();
}

TEST_F(Scsi, DeviceBuildsTheStorageChainAndFollowsTheCard)
{
    // SetUp started the device: services, the generic driver and a media object hang below it.
    auto services = OSDynamicCast(IOBlockStorageServices, device->getClient());
    ASSERT_NE(services, nullptr);
    EXPECT_EQ(*services->getProperty(kIOPropertyDeviceCharacteristicsKey).get(kIOPropertyProductNameKey)->getString(),
              "QX-T7");
    // Set after the services object was built, and still visible through it, so later changes to
    // the device must reach the published dictionary.
    device->SetDeviceCharacteristic(kIOPropertyProductSerialNumberKey, OSValue::string("0001234"));
    EXPECT_EQ(*services->getProperty(kIOPropertyDeviceCharacteristicsKey)
                   .get(kIOPropertyProductSerialNumberKey)
                   ->getString(),
              "0001234");

    EXPECT_STREQ(services->getVendorString(), "VONQ");
    EXPECT_STREQ(services->getProductString(), "QX-T7");

    auto driver = OSDynamicCast(IOBlockStorageDriver, services->getClient());
    ASSERT_NE(driver, nullptr);
    IOMedia* media = driver->getMedia();
    ASSERT_NE(media, nullptr);
    // 0x3000 blocks of 512 bytes make 6291456 bytes.
    EXPECT_EQ(media->getSize(), 0x3000u * 512);
    EXPECT_EQ(media->getProperty("Writable").getBoolean(), false);
    auto bsd = OSDynamicCast(IOMediaBSDClient, media->getClient());
    ASSERT_NE(bsd, nullptr);
    // Copied into a string because the media and its disk node are terminated further down, while
    // the name is still needed to look them up and compare.
    const std::string name = bsd->getBSDName();
    EXPECT_EQ(*media->getProperty(kIOBSDNameKey).getString(), name);
    EXPECT_EQ(IOMediaBSDClient::withBSDName(name).get(), bsd);
    EXPECT_EQ(IOService::getMatchingServices(IOService::bsdNameMatching(name)).size(), 1u);
    // As user space finds a card: the grandchild of the storage services carries "BSD Name".
    EXPECT_EQ(services->getChildEntry(gIOServicePlane)->getChildEntry(gIOServicePlane), media);

    uint64_t blocks = 0;
    EXPECT_EQ(bsd->dispatchIoctl(0, DKIOCGETBLOCKCOUNT, reinterpret_cast<caddr_t>(&blocks), 0, nullptr), 0);
    EXPECT_EQ(blocks, 0x3000u);
    // A request the disk node does not handle must end in ENOTTY rather than pass as a success.
    EXPECT_EQ(bsd->dispatchIoctl(0, 0x4004551d, reinterpret_cast<caddr_t>(&blocks), 0, nullptr), ENOTTY);
    EXPECT_FALSE(media->open(bsd, 0, kIOStorageAccessReaderWriter)) << "the media is not writable";
    EXPECT_TRUE(media->open(bsd, 0, kIOStorageAccessReader));
    media->close(bsd);

    // The card goes: media and disk nodes are terminated; it comes back: new ones.
    std::vector<std::string> seen;
    IONotifier* gone = IOService::addMatchingNotification(gIOTerminatedNotification, IOService::serviceMatching("IOMedia"),
                                                          [&](IOService* s, IONotifier*) {
                                                              seen.push_back("gone " + *s->getProperty(kIOBSDNameKey).getString());
                                                              return true;
                                                          });
    IONotifier* came = IOService::addMatchingNotification(gIOFirstMatchNotification, IOService::serviceMatching("IOMedia"),
                                                          [&](IOService* s, IONotifier*) {
                                                              // Only media directly below this test's driver
                                                              // counts, so other IOMedia objects cannot add
                                                              // entries.
                                                              if (s->getProvider() == driver)
                                                                  seen.push_back("came " + *s->getProperty(kIOBSDNameKey).getString());
                                                              return true;
                                                          });
    // A first-match notification also reports services that exist when it is installed. Dropping
    // those entries leaves only the events of the removal and return.
    seen.clear();
    drive->cardIn = false;
    EXPECT_FALSE(driver->checkForMedia());
    EXPECT_EQ(driver->getMedia(), nullptr);
    EXPECT_FALSE(IOMediaBSDClient::withBSDName(name));
    drive->cardIn = true;
    // The removal went through checkForMedia on one driver. The return goes through pollAll, so
    // both ways of noticing a change are covered.
    IOBlockStorageDriver::pollAll();
    ASSERT_NE(driver->getMedia(), nullptr);
    // The old media must be gone before the new one is announced, and the new one takes over the
    // freed name.
    EXPECT_EQ(seen, (std::vector<std::string>{"gone " + name, "came " + name}));
    // The handlers hold references to seen and driver, which are locals. They must be removed
    // before the test returns, because TearDown terminates services.
    gone->remove();
    came->remove();

    // Reads go down the chain as READ (10).
    uint8_t sector[512];
    IOMemoryDescriptor* md = IOMemoryDescriptor::withAddress(sector, sizeof sector, kIODirectionIn);
    drive->answers[0x28] = [](const Command& c) {
        std::memset(c.data, 0x5A, c.length);
        Result r;
        r.transferred = c.length;
        return r;
    };
    drive->sent.clear();
    // The byte offset becomes a block address, 1024 / 512 = 2, found in bytes 2 to 5 of the block.
    // The 512-byte buffer becomes a count of 1 in bytes 7 and 8.
    EXPECT_EQ(driver->getMedia()->read(nullptr, 1024, md, nullptr), kIOReturnSuccess);
    EXPECT_EQ(sector[511], 0x5A);
    EXPECT_EQ(drive->sent.at(0).cdb, (std::vector<uint8_t>{0x28, 0, 0, 0, 0, 2, 0, 0, 1, 0}));
    md->release();
    IOMemoryDescriptor* out = IOMemoryDescriptor::withAddress(sector, sizeof sector, kIODirectionOut);
    // The write is turned down with an error of its own at the device, below the media's check on
    // opening.
    EXPECT_EQ(device->AsyncReadWrite(out, 0, 1, 512, nullptr, nullptr), kIOReturnNotWritable);
    out->release();
}

} // namespace
