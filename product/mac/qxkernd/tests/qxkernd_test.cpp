// qxkernd over a simulated drive, through the control socket: the published chain, card removal
// and insertion with notifications, INQUIRY through both user clients, a card file read through
// the BSD ioctl, the read limit, transport time-outs at each user-space door, malformed messages.
#include "IOKitUser.h"
#include "QXMemIoctl.h"
#include "QXMemTestCard.h"
#include "qxkernd_protocol.h"
#include "qxtest.h"
#include "qxtest_kernel.h"
#include "qxkernd_test_peer.h"
#include "qxroot.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

using namespace qxmem_test;
using qxtest::KernelHostProcess;

namespace {

// Each test gets a fixture object of its own, so a card changed, a fault used up or a host stopped
// in one test has no effect on the next.
class KernelHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The card goes through load and save once more before the host starts: the host is given
        // just the folder's path, so the fault list has to be in the folder by then.
        makeCard(root + "/card");
        // GET LAST ERROR is never sent by the host itself: its first three time out.
        qx::CardImage card = qx::CardImage::load(root + "/card");
        // Counting starts at the first 0xC6 command and covers three of them.
        // TransportTimeoutAtEachUserDoor uses exactly one per door and expects the fourth to
        // succeed, so another 0xC6 sent earlier in that test would shift its results.
        card.drive["faults"] = {{{"opcode", "0xC6"}, {"nth", 1}, {"count", 3}, {"transport", "timeout"}}};
        card.save(root + "/card");
        ASSERT_TRUE(host.start({"--card", root + "/card", "--poll-ms", "100"}));
    }
    // A test of this fixture also fails when stop() returns anything but 0, even if its own checks
    // all passed.
    void TearDown() override { EXPECT_EQ(host.stop(), 0); }
    std::string bsdName()
    {
        // Looks the name up afresh in the registry, so it has to be called while the card is in.
        // The removal test keeps the string from before, to use it once the media is gone. A
        // property that isn't a string gives an empty name.
        io_service_t media = IOServiceGetMatchingService(IOServiceMatching("IOMedia4QX"));
        const OSValue name = IORegistryEntryCreateCFProperty(media, "BSD Name");
        return name.getString() ? *name.getString() : "";
    }
    // One command through the BSD ioctl SCIOCCOMMAND_USER.
    int command(const std::string& disk, scsireq_t& r) { return qx_bsd_ioctl(disk, SCIOCCOMMAND_USER, &r); }

    // Declaration order matters here: the folder exists before root takes its path, and at the end
    // host is destroyed first, while the folder it serves from is still there.
    qxtest::ScopedRoot scopedRoot{"qxkernd-test"};
    const std::string root = scopedRoot.path();
    KernelHostProcess host;
};

TEST_F(KernelHostTest, PublishesTheChainDownToTheCard)
{
    std::string dump;
    ASSERT_EQ(qxkernd_registry_dump(&dump), kIOReturnSuccess);
    size_t at = 0;
    // The list runs from the top of the chain to its bottom. Each search starts where the previous
    // class was found, so a class that is present but printed above its provider fails as well.
    for (const char* cls : {"IOSCSIPeripheralDeviceNub", "IOSCSIDevice4QX", "IOStorageServices4QX",
                            "IOStorageDriver4QX", "IOMedia4QX", "IOBSDClient4QX"}) {
        const size_t next = dump.find(std::string("<class ") + cls, at);
        ASSERT_NE(next, std::string::npos) << cls << " after " << at << " in\n" << dump;
        at = next;
    }
    // The quotes belong to the searched text, so a longer key that merely contains one of these
    // names doesn't count. Where in the dump the key stands is not checked.
    for (const char* key : {"\"BSD Name\"", "\"Mount Status\"", "\"Write Protect Reason\"", "\"Writable\"",
                            "\"Access Mode\"", "\"Medium Type\"", "\"Product Serial Number\""})
        EXPECT_NE(dump.find(key), std::string::npos) << key;

    io_service_t media = IOServiceGetMatchingService(IOServiceMatching("IOMedia4QX"));
    ASSERT_NE(media, 0u);
    OSValueDictionary props;
    ASSERT_EQ(IORegistryEntryCreateCFProperties(media, &props), kIOReturnSuccess);
    // These are the values before any SETMOUNTINFO. CardRemovalAndInsertionNotify relies on the
    // same pair, 0 and 512, when a fresh media object appears after re-insertion.
    EXPECT_EQ(props["Mount Status"].getNumber(), 0u);
    EXPECT_EQ(props["Write Protect Reason"].getNumber(), 512u);
    EXPECT_EQ(props["Writable"].getBoolean(), false);
    EXPECT_TRUE(props["BSD Name"].getString());
    EXPECT_TRUE(IOObjectConformsTo(media, "IOMedia"));
    // Two levels up: the drive's storage-services object, as the listener finds it.
    io_registry_entry_t driver = 0, services = 0;
    ASSERT_EQ(IORegistryEntryGetParentEntry(media, kIOServicePlane, &driver), kIOReturnSuccess);
    ASSERT_EQ(IORegistryEntryGetParentEntry(driver, kIOServicePlane, &services), kIOReturnSuccess);
    std::string cls;
    ASSERT_EQ(IOObjectGetClass(services, &cls), kIOReturnSuccess);
    EXPECT_EQ(cls, "IOStorageServices4QX");
    // With one drive in this host the match is unambiguous, so walking up from the media and
    // matching by class must end at the same object number.
    EXPECT_EQ(services, IOServiceGetMatchingService(IOServiceMatching("IOStorageServices4QX")));

    std::ifstream log(root + "/var/log/qxkernd.log");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("DODI{INFO}"), std::string::npos);
    EXPECT_NE(text.str().find("DataBuffer created"), std::string::npos);
}

// Passed as the refcon of the callbacks below, which append one word per call. It has to outlive
// the notification port that holds its address.
struct Events {
    std::vector<std::string> seen;
};

void onMedia(void* refcon, io_service_t) { static_cast<Events*>(refcon)->seen.push_back("publish"); }
void onGone(void* refcon, io_service_t) { static_cast<Events*>(refcon)->seen.push_back("terminate"); }
void onMessage(void* refcon, io_service_t, uint32_t type, void*)
{
    // Other message types are dropped, which lets the tests compare the list's exact length after
    // a property change.
    if (type == kIOMessageServicePropertyChange)
        static_cast<Events*>(refcon)->seen.push_back("property");
}

TEST_F(KernelHostTest, CardRemovalAndInsertionNotify)
{
    Events events;
    IONotificationPortRef port = IONotificationPortCreate();
    ASSERT_NE(port, nullptr);
    io_object_t n1 = 0, n2 = 0, n3 = 0;
    // The card is already in at this point. Registering for publication still reports the existing
    // media, while registering for termination reports nothing until it goes.
    ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOPublishNotification, IOServiceMatching("IOMedia4QX"), onMedia,
                                               &events, &n1),
              kIOReturnSuccess);
    ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOTerminatedNotification, IOServiceMatching("IOMedia4QX"),
                                               onGone, &events, &n2),
              kIOReturnSuccess);
    IONotificationPortDispatch(port, 1000);
    // The exact comparison also shows that the termination watch added no entry of its own.
    EXPECT_EQ(events.seen, std::vector<std::string>{"publish"});

    // The file system's mount status reaches the media object and its watchers.
    const std::string disk = bsdName();
    io_service_t media = IOServiceGetMatchingService(IOServiceMatching("IOMedia4QX"));
    // Unlike the two matching watches, this one is tied to this one media object and doesn't carry
    // over to the media that appears after re-insertion.
    ASSERT_EQ(IOServiceAddInterestNotification(port, media, kIOGeneralInterest, onMessage, &events, &n3),
              kIOReturnSuccess);
    // None of the values sent is 512, yet 512 is read back below as the write protect reason: the
    // caller sets the mount status and access mode, but that reason stays as the host has it.
    QXMEM_MOUNT_INFORMATION info{0x80000030, 0, 2, 1, {}};
    EXPECT_EQ(qx_bsd_ioctl(disk, SETMOUNTINFO, &info), 0);
    QXMEM_MOUNT_INFORMATION back{};
    EXPECT_EQ(qx_bsd_ioctl(disk, GETMOUNTINFO, &back), 0);
    EXPECT_EQ(back.MountStatus, 0x80000030u);
    EXPECT_EQ(back.AccessMode, 2u);
    EXPECT_EQ(back.WriteProtectReasonFlags, 512u);
    // The ioctl and the registry show one state: what was set through the BSD name is read back
    // through the media object's property.
    EXPECT_EQ(IORegistryEntryCreateCFProperty(media, "Mount Status").getNumber(), 0x80000030u);
    IONotificationPortDispatch(port, 1000);
    // The earlier "publish" plus one more. A single SETMOUNTINFO gives one property message, and
    // the GETMOUNTINFO after it gives none.
    ASSERT_EQ(events.seen.size(), 2u);
    EXPECT_EQ(events.seen[1], "property");

    events.seen.clear();
    ASSERT_EQ(qxkernd_host_set_media(0, false), kIOReturnSuccess);
    IONotificationPortDispatch(port, 1000);
    // Presence is enough here, since other events may stand beside the termination.
    EXPECT_NE(std::find(events.seen.begin(), events.seen.end(), "terminate"), events.seen.end());
    EXPECT_EQ(IOServiceGetMatchingService(IOServiceMatching("IOMedia4QX")), 0u);
    // The name kept from before the removal no longer leads to a device, so the ioctl fails with
    // ENOENT instead of answering from the old media's data.
    EXPECT_EQ(qx_bsd_ioctl(disk, GETMOUNTINFO, &back), ENOENT);

    events.seen.clear();
    ASSERT_EQ(qxkernd_host_set_media(0, true), kIOReturnSuccess);
    IONotificationPortDispatch(port, 1000);
    EXPECT_EQ(events.seen, std::vector<std::string>{"publish"});
    // The old handle belongs to the object that went away, so the media has to be looked up again.
    media = IOServiceGetMatchingService(IOServiceMatching("IOMedia4QX"));
    ASSERT_NE(media, 0u);
    // The 0x80000030 set before the removal is gone. Mount status belongs to the media object and
    // doesn't survive taking the card out.
    EXPECT_EQ(IORegistryEntryCreateCFProperty(media, "Mount Status").getNumber(), 0u);
    EXPECT_EQ(IORegistryEntryCreateCFProperty(media, "Write Protect Reason").getNumber(), 512u);
    IONotificationPortDestroy(port);
}

TEST_F(KernelHostTest, InquiryThroughBothUserClients)
{
    io_service_t services = IOServiceGetMatchingService(IOServiceMatching("IOStorageServices4QX"));
    io_service_t bsd = IOServiceGetMatchingService(IOServiceMatching("IOBSDClient4QX"));
    // Both services take the same selectors and the same request structure, so one body serves for
    // both. They differ in how they report a time-out, which TransportTimeoutAtEachUserDoor
    // covers.
    for (io_service_t service : {services, bsd}) {
        io_connect_t c = 0;
        ASSERT_EQ(IOServiceOpen(service, 0, &c), kIOReturnSuccess);
        // Selector 0 comes before the command and selector 1 after it, ahead of IOServiceClose.
        // The command itself is selector 2.
        EXPECT_EQ(IOConnectCallScalarMethod(c, 0, nullptr, 0, nullptr, nullptr), kIOReturnSuccess);
        // The buffer is larger than the 36 bytes asked for and filled with 0xEE, so that byte 36,
        // checked below, shows whether the transfer ran past the requested length.
        std::vector<uint8_t> data(64, 0xEE);
        scsireq_t r = request(inquiryCdb(36), SCCMD_READ, data.data(), 36);
        r.datalen_used = 36;
        scsireq_t out{};
        // Goes in as the room available and comes back as the size written, so it is compared with
        // the full structure afterwards.
        size_t outSize = sizeof out;
        ASSERT_EQ(IOConnectCallStructMethod(c, 2, &r, sizeof r, &out, &outSize), kIOReturnSuccess);
        EXPECT_EQ(outSize, sizeof out);
        EXPECT_EQ(out.retsts, SCCMD_OK);
        EXPECT_EQ(out.datalen_used, 36u);
        // The reply must carry the caller's own buffer address, not one from the host's side of
        // the socket. EXPECT_EQ takes its arguments by reference, which a packed field can't give,
        // hence the conversion to a temporary.
        EXPECT_EQ(uint64_t(out.databuf), reinterpret_cast<uintptr_t>(data.data())); // a copy: packed field
        // In standard INQUIRY data the vendor name starts at byte 8 and the product name at byte
        // 16.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data.data() + 8), 4), "VONQ");
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data.data() + 16), 5), "QX-T7");
        EXPECT_EQ(data[36], 0xEE);
        // A structure of another size is refused by the selector table.
        EXPECT_NE(IOConnectCallStructMethod(c, 2, &r, 99, &out, &outSize), kIOReturnSuccess);
        // Selector 3 lies past the three in use and must be refused, while the connection stays
        // usable for selector 1 right after.
        EXPECT_NE(IOConnectCallScalarMethod(c, 3, nullptr, 0, nullptr, nullptr), kIOReturnSuccess);
        EXPECT_EQ(IOConnectCallScalarMethod(c, 1, nullptr, 0, nullptr, nullptr), kIOReturnSuccess);
        EXPECT_EQ(IOServiceClose(c), kIOReturnSuccess);
    }
}

TEST_F(KernelHostTest, FileReadIoctlReadsTheCardFile)
{
    const std::string disk = bsdName();
    ASSERT_FALSE(disk.empty());
    auto p = pathParameter("/Clip/BIG.bin");
    // The path travels to the drive, hence SCCMD_WRITE. The new file handle comes back in byte 3
    // of the sense data, so a successful open has retsts SCCMD_SENSE while the ioctl itself
    // returns 0.
    scsireq_t r = request(fileOpenCdb(p.size()), SCCMD_WRITE, p.data(), p.size());
    ASSERT_EQ(command(disk, r), 0);
    ASSERT_EQ(r.retsts, SCCMD_SENSE);
    const uint8_t handle = r.sense[3];

    std::vector<uint8_t> all;
    std::vector<uint8_t> chunk(0x100000);
    for (;;) {
        // The request is rebuilt for each read because the ioctl writes its results into the same
        // structure.
        r = request(fileReadCdb(handle, chunk.size()), SCCMD_READ, chunk.data(), chunk.size());
        ASSERT_EQ(command(disk, r), 0);
        all.insert(all.end(), chunk.begin(), chunk.begin() + r.datalen_used);
        // A read shorter than asked marks the end of the file. With 0x180000 bytes and chunks of
        // 0x100000, the first read is full and the second returns 0x80000, which ends the loop. A
        // file of an exact multiple would need one more read that returns nothing.
        if (r.datalen_used < chunk.size())
            break;
    }
    EXPECT_EQ(all, fileBytes(0x180000, 1));

    // More than the read buffer holds.
    std::vector<uint8_t> big(0x100004);
    // Four bytes more than the 0x100000 that was just accepted. The refusal is the ioctl's own
    // error, and the file handle survives it: the close below still succeeds.
    r = request(fileReadCdb(handle, big.size()), SCCMD_READ, big.data(), big.size());
    EXPECT_EQ(command(disk, r), ENOMEM);

    r = request(fileCloseCdb(handle), SCCMD_READ, nullptr, 0);
    EXPECT_EQ(command(disk, r), 0);
    // The kernel's own door is closed to user processes.
    r = request(inquiryCdb(36), SCCMD_READ, nullptr, 0);
    // SCIOCCOMMAND differs from SCIOCCOMMAND_USER in the ioctl number alone as far as the caller
    // is concerned, and it is refused as an unknown ioctl, not as a failed command.
    EXPECT_EQ(qx_bsd_ioctl(disk, SCIOCCOMMAND, &r), ENOTTY);

    QXMEM_DEVICE_CHARACTERISTICS dc{};
    EXPECT_EQ(qx_bsd_ioctl(disk, GETDEVICEINFO, &dc), 0);
    EXPECT_STREQ(dc.SerialNumber, "QXT7TEST");
    uint8_t type = 0;
    EXPECT_EQ(qx_bsd_ioctl(disk, GETMEDIUMTYPE, &type), 0);
    EXPECT_EQ(type, 1);
}

TEST_F(KernelHostTest, TransportTimeoutAtEachUserDoor)
{
    const std::string disk = bsdName();
    std::vector<uint8_t> data(12);
    const std::vector<uint8_t> lastError{0xC6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The BSD ioctl: EINVAL, retsts 1.
    scsireq_t r = request(lastError, SCCMD_READ, data.data(), data.size());
    // The first of the three faults. The ioctl fails, yet the request is still copied back, so the
    // caller can read the reason in retsts.
    EXPECT_EQ(command(disk, r), EINVAL);
    EXPECT_EQ(r.retsts, SCCMD_TIMEOUT);
    // The media user client: an error; the SCSI user client: success with retsts 1.
    struct Door {
        const char* cls;
        // What selector 2 returns for the same time-out. A caller of the SCSI client can't rely on
        // the return code and has to look at retsts.
        IOReturn expected;
    } doors[] = {{"IOBSDClient4QX", kIOReturnError}, {"IOStorageServices4QX", kIOReturnSuccess}};
    // The two doors use up the second and third faults, so adding a door here means raising the
    // count in SetUp as well.
    for (const Door& d : doors) {
        io_connect_t c = 0;
        ASSERT_EQ(IOServiceOpen(IOServiceGetMatchingService(IOServiceMatching(d.cls)), 0, &c), kIOReturnSuccess);
        r = request(lastError, SCCMD_READ, data.data(), data.size());
        scsireq_t out{};
        size_t outSize = sizeof out;
        EXPECT_EQ(IOConnectCallStructMethod(c, 2, &r, sizeof r, &out, &outSize), d.expected) << d.cls;
        // The output structure is filled in both cases, even when the call itself returns
        // kIOReturnError.
        EXPECT_EQ(out.retsts, SCCMD_TIMEOUT) << d.cls;
        IOServiceClose(c);
    }
    // The fault is spent: the drive answers again.
    r = request(lastError, SCCMD_READ, data.data(), data.size());
    EXPECT_EQ(command(disk, r), 0);
    EXPECT_EQ(r.retsts, SCCMD_OK);
}

TEST_F(KernelHostTest, MalformedMessagesAreRefused)
{
    // A plain socket is used because the client library builds well-formed messages. The bytes
    // sent here have to be wrong.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, qx::control::socketPath().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    struct stat st{};
    ASSERT_EQ(::stat(addr.sun_path, &st), 0);
    // The mask removes the file type bits, leaving the permissions: read and write for owner and
    // group, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    // Truncated arguments, an unknown operation, a bad matching dictionary: answers, not a crash.
    for (uint16_t op : std::vector<uint16_t>{qx::control::kOpCallMethod, qx::control::kOpBSDIoctl, 0x0777,
                        qx::control::kOpRegistryMatch, qx::control::kOpServiceOpen}) {
        qx::control::Header h;
        // All five messages go over one connection, so each answer also shows that the bad message
        // before it did not end the conversation.
        h.op = op;
        h.seq = 7;
        // Three bytes are too few for even one 32-bit argument, so an operation that reads its
        // arguments runs out at the first.
        ASSERT_TRUE(qx::control::sendMessage(fd, h, {1, 2, 3}));
        qx::control::Header in;
        std::vector<uint8_t> payload;
        ASSERT_TRUE(qx::control::receiveMessage(fd, &in, &payload));
        // A reply carries the request's operation with the reply bit added, for an unknown
        // operation too.
        EXPECT_EQ(in.op, op | qx::control::kReplyBit);
        ASSERT_GE(payload.size(), 4u);
        // The payload starts with the 32-bit result. It is copied out because the byte buffer has
        // no alignment guarantee for an int32_t.
        int32_t result;
        std::memcpy(&result, payload.data(), 4);
        EXPECT_NE(result, 0) << std::hex << op;
    }
    // A length beyond the limit ends the connection.
    uint8_t head[qx::control::kHeaderSize];
    // Just the header is sent, with no payload to follow. The host has to refuse on the announced
    // length alone, before waiting for the bytes.
    qx::control::encodeHeader({0xFFFFFFF0u, qx::control::kOpRegistryDump, 0, 1}, head);
    ASSERT_EQ(::send(fd, head, sizeof head, MSG_NOSIGNAL), ssize_t(sizeof head));
    char c;
    // A return of 0 means the other side closed the connection in order. An error or a reply byte
    // would fail the check.
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0);
    ::close(fd);
    std::string dump;
    // Goes through the client library's own connection: the host closed one peer and still serves
    // the others.
    EXPECT_EQ(qxkernd_registry_dump(&dump), kIOReturnSuccess);
}

} // namespace

namespace {

using qxkernd_test::RawPeer;

// A method call whose two regions of 1 MiB each would come back past the frame limit is answered
// with an error; the peer keeps its connection and its user client.
TEST_F(KernelHostTest, AReplyPastTheFrameLimitIsAnErrorAndThePeerKeepsItsUserClients)
{
    RawPeer peer;
    ASSERT_TRUE(peer.connected);
    // The arguments of the open operation in wire order: the 64-bit service number, then the
    // 32-bit type, 0 as in the IOServiceOpen calls above.
    qx::control::Writer open;
    open.u64(IOServiceGetMatchingService(IOServiceMatching("IOStorageServices4QX")));
    open.u32(0);
    std::vector<uint8_t> body;
    ASSERT_EQ(peer.call(qx::control::kOpServiceOpen, open, &body), kIOReturnSuccess);
    // The reply body starts with the connection number, which the later method and close calls
    // have to name.
    const uint32_t connection = qx::control::Reader(body).u32();
    // Writes the arguments of a method call in the order the host reads them. With regionLength 0
    // it leaves out the regions altogether, which gives the plain call used to prove that the
    // client still works.
    auto method = [&](uint32_t selector, uint32_t regionLength) {
        qx::control::Writer w;
        w.u32(connection);
        w.u32(selector);
        w.u32(0);                              // scalars
        w.blob(std::vector<uint8_t>{});        // structure
        w.u32(0);                              // scalar room
        w.u32(0);                              // structure room
        w.u32(regionLength ? 2 : 0);           // regions: declared long, sent empty
        for (uint32_t i = 0; regionLength && i < 2; ++i) {
            // The addresses 0x1000 and 0x2000 are just labels on the wire. No memory of this
            // process stands behind them.
            w.u64(0x1000 * (i + 1));
            w.u32(regionLength);
            w.blob(std::vector<uint8_t>{});
        }
        return peer.call(qx::control::kOpCallMethod, w);
    };
    // Each region is within its own limit of kMaxRegion. It is the two together, plus the rest of
    // the reply, that go past the frame limit.
    EXPECT_EQ(method(0, qx::control::kMaxRegion), kIOReturnMessageTooLarge);
    // Still connected, and the user client is still there.
    EXPECT_EQ(method(0, 0), kIOReturnSuccess);
    // Selector 1 on the same connection number: the user client opened before the oversized call
    // is the one still answering.
    EXPECT_EQ(method(1, 0), kIOReturnSuccess);
    qx::control::Writer close;
    close.u32(connection);
    EXPECT_EQ(peer.call(qx::control::kOpServiceClose, close), kIOReturnSuccess);
}

// Removing a matching notification stops its events; removing it again is refused.
TEST_F(KernelHostTest, ARemovedNotificationIsSilent)
{
    Events kept, removed;
    IONotificationPortRef port = IONotificationPortCreate();
    ASSERT_NE(port, nullptr);
    io_object_t keptId = 0, removedId = 0;
    // Two watches alike in all but their event list, so that the removal below is the one
    // difference between them.
    ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOTerminatedNotification, IOServiceMatching("IOMedia4QX"),
                                               onGone, &kept, &keptId),
              kIOReturnSuccess);
    ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOTerminatedNotification, IOServiceMatching("IOMedia4QX"),
                                               onGone, &removed, &removedId),
              kIOReturnSuccess);
    EXPECT_EQ(IONotificationRemove(port, removedId), kIOReturnSuccess);
    // The number isn't valid a second time, and the refusal leaves the other watch in place.
    EXPECT_EQ(IONotificationRemove(port, removedId), kIOReturnNotFound);
    ASSERT_EQ(qxkernd_host_set_media(0, false), kIOReturnSuccess);
    IONotificationPortDispatch(port, 1000);
    // This entry proves that the termination was delivered in this dispatch. Without it, the empty
    // list below could just mean that nothing had arrived yet.
    EXPECT_EQ(kept.seen, std::vector<std::string>{"terminate"});
    EXPECT_TRUE(removed.seen.empty());
    IONotificationPortDestroy(port);
}

// A card change or script entry that card.json cannot take (its temporary file's name is taken by
// a folder) still happens, but the caller is told; qxhost says so and fails.
TEST_F(KernelHostTest, AChangeCardJsonCannotTakeIsReportedToTheCaller)
{
    // Saving writes card.json.tmp first. A folder of that name makes the save fail while the
    // existing card.json stays readable.
    std::filesystem::create_directory(root + "/card/card.json.tmp");
    EXPECT_EQ(qxkernd_host_set_media(0, false), kIOReturnNotWritable);
    // The error concerns the saving alone: the media is already out, so a caller must not take
    // kIOReturnNotWritable to mean that nothing changed.
    EXPECT_EQ(IOServiceGetMatchingService(IOServiceMatching("IOMedia4QX")), 0u);
    EXPECT_EQ(qxkernd_host_add_fault(0, R"({"opcode": "0xC6", "sense": [7, 39, 0]})"), kIOReturnNotWritable);
    EXPECT_EQ(qxkernd_host_set_busy_polls(0, "format", 2), kIOReturnNotWritable);
    // The same case through the command line: exit status 1 and a message, although the card does
    // go in, as the lookup below shows.
    const qxtest::Run r = qxtest::RunCommand(qxtest::Quote(qxtest::ToolPath("qxhost")) + " media 0 in");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("card.json could not be saved"), std::string::npos) << r.output;
    EXPECT_NE(IOServiceGetMatchingService(IOServiceMatching("IOMedia4QX")), 0u);

    // With the folder gone the next change can be saved, and loading the card again from disk
    // shows that the removal reached the file.
    std::filesystem::remove(root + "/card/card.json.tmp");
    EXPECT_EQ(qxkernd_host_set_media(0, false), kIOReturnSuccess);
    EXPECT_FALSE(qx::CardImage::load(root + "/card").inserted);
}

// Peers beyond --max-peers are hung up on at once; a quiet peer that holds nothing is ended after
// --idle-seconds, one holding a user client stays.
TEST(KernelHostPeers, CappedAndQuietOnesEnded)
{
    const qxtest::ScopedRoot scopedRoot("qxkernd-peers");
    const std::string& root = scopedRoot.path();
    makeCard(root + "/card");
    {
        KernelHostProcess host;
        ASSERT_TRUE(host.start({"--card", root + "/card", "--max-peers", "3", "--idle-seconds", "1"}));
        // Held by pointer so that it can be dropped before host.stop(), while the other peers stay
        // until the end of the block.
        auto holding = std::make_unique<RawPeer>();
        qx::control::Writer open;
        open.u64(IOServiceGetMatchingService(IOServiceMatching("IOStorageServices4QX")));
        open.u32(0);
        ASSERT_EQ(holding->call(qx::control::kOpServiceOpen, open), kIOReturnSuccess);
        // The service lookup above went over the library's own connection, which counts as a peer.
        // Left open, it would fill the third place beside holding and quiet, and third would be
        // the one turned away.
        qxkernd_disconnect(); // the lookup's pooled connection
        // Its end is seen by the host's peer thread at once; give it that moment before counting.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        RawPeer quiet, third;
        // A completed call proves that the host has taken this peer in. A bare connect could still
        // be waiting, and the count of three would then not be certain when the fourth arrives.
        ASSERT_EQ(quiet.call(qx::control::kOpRegistryDump, {}), kIOReturnSuccess);
        ASSERT_EQ(third.call(qx::control::kOpRegistryDump, {}), kIOReturnSuccess);
        RawPeer fourth;
        EXPECT_TRUE(fourth.hungUp(2000));
        EXPECT_TRUE(quiet.hungUp(3000));
        // Its last call was earlier than quiet's, so by now it has been silent for longer than the
        // one second. The open user client is what keeps it.
        EXPECT_FALSE(holding->hungUp(500));
        qx::control::Writer none;
        EXPECT_EQ(holding->call(qx::control::kOpRegistryDump, none), kIOReturnSuccess);
        holding.reset();
        EXPECT_EQ(host.stop(), 0);
    }
}

} // namespace

namespace {

// A second qxkernd on the same root finds the first serving: it ends at once and leaves the
// first's socket (and everything else) alone.
TEST(KernelHostTwice, ASecondHostOnOneRootLeavesTheFirstServing)
{
    const qxtest::ScopedRoot scopedRoot("qxkernd-twice");
    const std::string& root = scopedRoot.path();
    makeCard(root + "/card");
    KernelHostProcess first;
    ASSERT_TRUE(first.start({"--card", root + "/card"}));
    struct stat before{}, after{};
    ASSERT_EQ(::stat(qx::control::socketPath().c_str(), &before), 0);
    const pid_t second = qxtest::Spawn(qxtest::BuildPath("product/mac/qxkernd/qxkernd"), {"--card", root + "/card"});
    ASSERT_GT(second, 0);
    // Until waitpid fills it in, -1 doesn't read as a normal exit, so running out of time leads to
    // the kill below and to a failed check.
    int status = -1;
    // Polls for up to 1000 times 10 ms, about ten seconds, so that a second host which keeps
    // running fails the test instead of hanging it.
    for (int i = 0; i < 1000 && ::waitpid(second, &status, WNOHANG) != second; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!WIFEXITED(status)) {
        ::kill(second, SIGKILL);
        ::waitpid(second, nullptr, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    ASSERT_EQ(::stat(qx::control::socketPath().c_str(), &after), 0);
    // A socket file that had been removed and made again would be a new file; the unchanged inode
    // number shows that the first host's is still in place.
    EXPECT_EQ(after.st_ino, before.st_ino);
    // Drops the library's open connection so that the dump has to connect anew through the socket
    // path. An old connection could work even if the path no longer led to the first host.
    qxkernd_disconnect();
    std::string dump;
    EXPECT_EQ(qxkernd_registry_dump(&dump), kIOReturnSuccess);
    EXPECT_NE(dump.find("IOMedia4QX"), std::string::npos);
    EXPECT_EQ(first.stop(), 0);
}

// A drive whose card.json is malformed stays empty, with the error in the kernel log; the drive
// given after it serves its card.
TEST(KernelHostDrives, AMalformedCardLeavesItsDriveEmptyAndTheOthersServe)
{
    const qxtest::ScopedRoot scopedRoot("qxkernd-badcard");
    const std::string& root = scopedRoot.path();
    makeCard(root + "/good");
    ASSERT_TRUE(qx::makeFolders(root + "/bad/files"));
    // JSON that breaks off after a key, so parsing fails although the file and the files folder
    // are both there.
    std::ofstream(root + "/bad/card.json") << "{ \"drive\": ";
    KernelHostProcess host;
    // The drives are numbered in the order given, so the bad card is drive 0, the number looked
    // for in the log below.
    ASSERT_TRUE(host.start({"--card", root + "/bad", "--card", root + "/good", "--poll-ms", "100"}));
    std::string dump;
    // The good card's media may appear after start() has returned, so the dump is repeated for up
    // to about five seconds. The string starts empty, which makes the first pass always ask.
    for (int i = 0; i < 500 && dump.find("IOMedia4QX") == std::string::npos; ++i) {
        ASSERT_EQ(qxkernd_registry_dump(&dump), kIOReturnSuccess);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(dump.find("IOMedia4QX"), std::string::npos);
    std::ifstream log(root + "/var/log/qxkernd.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("drive 0: " + root + "/bad"), std::string::npos) << text;
    EXPECT_NE(text.find("the drive stays empty"), std::string::npos) << text;
    EXPECT_EQ(host.stop(), 0);
}

} // namespace

namespace {

// A card written by qxcard: its clip recording and catalogue read back byte for byte through the
// BSD ioctl.
TEST(KernelHostWithQxcard, ReadsTheCardsFilesThroughTheIoctl)
{
    const qxtest::ScopedRoot scopedRoot("qxkernd-qxcard");
    const std::string& root = scopedRoot.path();
    ASSERT_NO_THROW(qxtest::MakeCard(root + "/card"));
    {
        KernelHostProcess host;
        ASSERT_TRUE(host.start({"--card", root + "/card"}));
        io_service_t media = IOServiceGetMatchingService(IOServiceMatching("IOMedia4QX"));
        const OSValue name = IORegistryEntryCreateCFProperty(media, "BSD Name");
        ASSERT_TRUE(name.getString());
        for (const std::string path : {"/Clip/A001.stp", "/FileEntries.bin"}) {
            std::ifstream in(root + "/card/files" + path, std::ios::binary);
            // Read straight from the card's folder, where the drive's path is found under files.
            // This is the reference that the ioctl's bytes are compared with.
            const std::vector<uint8_t> expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // A file that is missing or empty would otherwise compare equal to a read of nothing.
            ASSERT_FALSE(expected.empty()) << path;
            auto p = pathParameter(path);
            scsireq_t r = request(fileOpenCdb(p.size()), SCCMD_WRITE, p.data(), p.size());
            ASSERT_EQ(qx_bsd_ioctl(*name.getString(), SCIOCCOMMAND_USER, &r), 0);
            ASSERT_EQ(r.retsts, SCCMD_SENSE) << path;
            const uint8_t handle = r.sense[3];
            std::vector<uint8_t> all, chunk(0x100000);
            // Reads until the first chunk that isn't full. The body runs at least once, so a file
            // shorter than a chunk is read whole in one pass.
            do {
                r = request(fileReadCdb(handle, chunk.size()), SCCMD_READ, chunk.data(), chunk.size());
                ASSERT_EQ(qx_bsd_ioctl(*name.getString(), SCIOCCOMMAND_USER, &r), 0);
                all.insert(all.end(), chunk.begin(), chunk.begin() + r.datalen_used);
            } while (r.datalen_used == chunk.size());
            EXPECT_EQ(all, expected) << path;
            r = request(fileCloseCdb(handle), SCCMD_READ, nullptr, 0);
            EXPECT_EQ(qx_bsd_ioctl(*name.getString(), SCIOCCOMMAND_USER, &r), 0);
        }
        EXPECT_EQ(host.stop(), 0);
    }
}

} // namespace

namespace {

// A test process killed midway (as ctest's time-out does) takes its qxkernd with it: nothing is
// left holding ctest's output pipe.
TEST(KernelHostProcessLifetime, AKilledTestProcessLeavesNoKernelHostBehind)
{
    const qxtest::ScopedRoot scopedRoot("qxkernd-orphan");
    const std::string& root = scopedRoot.path();
    makeCard(root + "/card");
    // Orphans of the killed process become ours, so that we can see them end.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // Carries one process id from the child to this process, which has no other way to learn which
    // host the child started.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t testProcess = fork();
    ASSERT_GE(testProcess, 0);
    if (testProcess == 0) {
        ::close(pipeFds[0]);
        // The child never leaves this block, so it can't go on to run further tests. It ends by
        // SIGKILL, so the host object's destructor doesn't run, and the host has to notice the
        // death by itself.
        KernelHostProcess host;
        // A failed start is sent as -1, which the check on kernd in the parent turns into a
        // failure.
        pid_t kernd = host.start({"--card", root + "/card"}) ? host.pid() : -1;
        (void)!::write(pipeFds[1], &kernd, sizeof kernd);
        for (;;)
            ::pause();
    }
    ::close(pipeFds[1]);
    // The parent has closed its own write end by now. If the child dies before writing, the read
    // returns 0 instead of waiting for ever.
    pid_t kernd = -1;
    ASSERT_EQ(::read(pipeFds[0], &kernd, sizeof kernd), ssize_t(sizeof kernd));
    ::close(pipeFds[0]);
    ASSERT_GT(kernd, 0);
    ASSERT_EQ(::kill(testProcess, SIGKILL), 0);
    ASSERT_EQ(::waitpid(testProcess, nullptr, 0), testProcess);
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        // waitpid works on this process because it was handed over to us as subreaper when its
        // parent died. The wait lasts up to 500 times 10 ms, and reaping it is the proof that it
        // ended.
        gone = ::waitpid(kernd, nullptr, WNOHANG) == kernd;
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A host that outlived its time is killed and reaped here, so the failed test leaves no
    // process behind.
    if (!gone) {
        ::kill(kernd, SIGKILL);
        ::waitpid(kernd, nullptr, 0);
    }
    // The setting belongs to the whole test process and would otherwise apply to the tests that
    // run after this one.
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_TRUE(gone) << "qxkernd " << kernd << " outlived the test process that started it";
}

} // namespace
