// The task interface and the storage chain over the simulated QX-T7 drive serving a card image:
// identity, vital product data, a scripted time-out, card removal and insertion.
#include "IOSCSIPeripheralDeviceType07.h"
#include "IOStorage.h"
#include "cardimage.h"

#include "qxtest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

// Builds the same nub and device as a kernel host would, over a simulated drive opened on a saved
// card image. The drive's change handler polls the block storage drivers, so the tests move the
// card and look at the media without polling themselves.
class SimulatedChain : public ::testing::Test {
protected:
    void SetUp() override
    {
        qx::CardImage card;
        card.serialNumber = "QXT7ABC";
        // The image must be on disk before the drive is opened on the same path.
        card.save(root + "/card");
        drive = std::shared_ptr<qx::drive::SimulatedDrive>(qx::drive::openSimulatedDrive(root + "/card"));
        // The kernel host looks for media whenever the drive reports a change.
        drive->setMediaChangeHandler([](bool) { IOBlockStorageDriver::pollAll(); });
        nub = OSPtr<IOSCSIPeripheralDeviceNub>::adopt(IOSCSIPeripheralDeviceNub::withBackend(drive));
        ASSERT_TRUE(nub);
        ASSERT_TRUE(nub->attach(IOService::getResourceService()));
        nub->registerService();
        device = OSPtr<IOSCSIPeripheralDeviceType07>::adopt(new IOSCSIPeripheralDeviceType07);
        device->init();
        ASSERT_TRUE(device->attach(nub.get()));
        ASSERT_TRUE(device->start(nub.get()));
    }
    void TearDown() override
    {
        // The handler goes first, so that no media change can start a poll while the chain is
        // being taken down.
        drive->setMediaChangeHandler(nullptr);
        nub->terminate();
    }
    // INQUIRY of a vital product data page; the task's service response and status.
    std::pair<SCSIServiceResponse, SCSITaskStatus> vpd(uint8_t page, uint8_t* out, uint16_t length,
                                                       SCSI_Sense_Data* sense = nullptr)
    {
        IOMemoryDescriptor* md = IOMemoryDescriptor::withAddress(out, length, kIODirectionIn);
        md->prepare();
        SCSITaskIdentifier t = device->GetSCSITask();
        // INQUIRY only fills in the task. Nothing reaches the drive until SendCommand.
        EXPECT_TRUE(device->INQUIRY(t, md, true, page, length));
        const SCSIServiceResponse r = device->SendCommand(t, 120000);
        // Status and sense belong to the task, so both are read before it is released.
        const SCSITaskStatus s = device->GetTaskStatus(t);
        if (sense)
            device->GetAutoSenseData(t, sense);
        md->complete();
        md->release();
        device->ReleaseSCSITask(t);
        return {r, s};
    }
    // Walks down from the device on every call instead of keeping a pointer, since a media object
    // is replaced when the card changes. Returns null if a link of the chain or the media itself
    // is absent.
    IOMedia* media() const
    {
        auto* services = OSDynamicCast(IOBlockStorageServices, device->getClient());
        auto* driver = services ? OSDynamicCast(IOBlockStorageDriver, services->getClient()) : nullptr;
        return driver ? driver->getMedia() : nullptr;
    }

    // Declared before root, which is initialised from it, and before drive. Members are destroyed
    // in reverse order, so the fixture lets go of the drive before the directory guard ends.
    qxtest::ScopedRoot scopedRoot{"qxiokit-sim"};
    std::string root{scopedRoot.path()};
    std::shared_ptr<qx::drive::SimulatedDrive> drive;
    OSPtr<IOSCSIPeripheralDeviceNub> nub;
    OSPtr<IOSCSIPeripheralDeviceType07> device;
};

TEST_F(SimulatedChain, IdentityAndVitalProductData)
{
    EXPECT_EQ(nub->getProperty(kIOPropertySCSIPeripheralDeviceType).getNumber(), 7u);
    EXPECT_STREQ(device->GetVendorString(), "VONQ");
    EXPECT_STREQ(device->GetProductString(), "QX-T7");
    EXPECT_STREQ(device->GetRevisionString(), "0100");

    uint8_t page[20] = {};
    EXPECT_EQ(vpd(0x80, page, 20), std::make_pair(kSCSIServiceResponse_TASK_COMPLETE, kSCSITaskStatus_GOOD));
    // The page has a 4-byte header and a 16-character field. The 7-character serial number is
    // right-aligned in it behind 9 spaces.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(page + 4), 16), "         QXT7ABC");
    // Again a 4-byte header, followed by 14 characters: 18 bytes in all.
    uint8_t id[18] = {};
    EXPECT_EQ(vpd(0xC1, id, 18).second, kSCSITaskStatus_GOOD);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(id + 4), 14), "MQA7K1S6400001");
}

TEST_F(SimulatedChain, ScriptedTimeoutAndTransportFailure)
{
    for (auto kind : {qx::drive::Fault::Kind::Timeout, qx::drive::Fault::Kind::TransportFailure}) {
        qx::drive::Fault f;
        f.opcode = 0x12;
        f.kind = kind;
        // Added after SetUp, so the INQUIRY commands that bring the stack up are not affected.
        drive->addFault(f);
        uint8_t page[20];
        const auto [response, status] = vpd(0x80, page, 20);
        EXPECT_EQ(response, kSCSIServiceResponse_SERVICE_DELIVERY_OR_TARGET_FAILURE);
        EXPECT_EQ(status, kind == qx::drive::Fault::Kind::Timeout ? kSCSITaskStatus_TaskTimeoutOccurred
                                                                  : kSCSITaskStatus_DeliveryFailure);
        // Leaves only the next kind of fault in force for the second round.
        drive->clearFaults();
    }
}

TEST_F(SimulatedChain, CardRemovalAndInsertionFollowTheMedia)
{
    IOMedia* m = media();
    ASSERT_NE(m, nullptr);
    const std::string bsdName = *m->getProperty(kIOBSDNameKey).getString();
    EXPECT_TRUE(IOMediaBSDClient::withBSDName(bsdName));

    // The handler runs within this call, so the media is already gone on the next line.
    drive->removeCard();
    EXPECT_EQ(media(), nullptr);
    EXPECT_FALSE(IOMediaBSDClient::withBSDName(bsdName));
    uint8_t id[18];
    SCSI_Sense_Data sense{};
    // This page depends on the card. Without one the command is still delivered, but ends in CHECK
    // CONDITION with sense 02/3A.
    EXPECT_EQ(vpd(0xC1, id, 18, &sense).second, kSCSITaskStatus_CHECK_CONDITION);
    // The upper bits of this sense byte carry flags, so only the low four are compared.
    EXPECT_EQ(sense.SENSE_KEY & 0x0F, 0x02);
    EXPECT_EQ(sense.ADDITIONAL_SENSE_CODE, 0x3A);

    drive->insertCard();
    ASSERT_NE(media(), nullptr);
    // The name was freed by the removal, so the new media object gets the same one.
    EXPECT_EQ(*media()->getProperty(kIOBSDNameKey).getString(), bsdName);
}

} // namespace
