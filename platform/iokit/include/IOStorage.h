// Storage objects: block-storage device and services, block-storage driver, media and the media
// BSD client (the card's disk nodes), as plain registry objects that the driver subclasses.
//
// The chain of one drive: IOSCSIPeripheralDeviceType07 -> IOBlockStorageServices ->
// IOBlockStorageDriver -> IOMedia -> IOMediaBSDClient. The generic classes are matched by the
// platform's own personalities (score 0), so that a driver's personality with a higher score
// wins. The block-storage driver creates its media object when its provider reports media
// (at start and on checkForMedia()) and terminates it when the media goes.
// Left out: partitions and partition schemes, the I/O scheduler and request splitting,
// asynchronous completion (reads complete before the call returns), write paths (refused).
#pragma once

#include "IOMemoryDescriptor.h"
#include "IOService.h"
#include "IOUserClient.h"

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct proc;

typedef void (*IOStorageCompletionAction)(void* target, void* parameter, IOReturn status, uint64_t actualByteCount);
struct IOStorageCompletion {
    void* target = nullptr;
    IOStorageCompletionAction action = nullptr;
    void* parameter = nullptr;
};

typedef uint32_t IOStorageAccess;
enum : IOStorageAccess {
    kIOStorageAccessNone = 0,
    kIOStorageAccessReader = 1,
    kIOStorageAccessReaderWriter = 3,
};

class IOSCSIPeripheralDeviceType07;

class IOStorage : public IOService {
    OSDeclareDefaultStructors(IOStorage)
};

// A device that stores blocks; the questions its driver asks.
class IOBlockStorageDevice : public IOService {
    OSDeclareDefaultStructors(IOBlockStorageDevice)
public:
    virtual IOReturn reportMediaState(bool* mediaPresent, bool* changedState);
    virtual IOReturn reportBlockSize(uint64_t* blockSize);
    virtual IOReturn reportMaxValidBlock(uint64_t* maxBlock);
    virtual IOReturn reportWriteProtection(bool* isWriteProtected);
    virtual IOReturn doEjectMedia();
    virtual IOReturn doAsyncReadWrite(IOMemoryDescriptor* buffer, uint64_t block, uint64_t nblks,
                                      IOStorageCompletion* completion);
    // The device's identity; null when it has none.
    virtual const char* getVendorString() const;
    virtual const char* getProductString() const;
    virtual const char* getRevisionString() const;
};

// The storage services of a SCSI device: answers from its IOSCSIPeripheralDeviceType07 provider,
// and shows the provider's "Device Characteristics".
class IOBlockStorageServices : public IOBlockStorageDevice {
    OSDeclareDefaultStructors(IOBlockStorageServices)
public:
    bool start(IOService* provider) override;
    IOReturn reportMediaState(bool* mediaPresent, bool* changedState) override;
    IOReturn reportBlockSize(uint64_t* blockSize) override;
    IOReturn reportMaxValidBlock(uint64_t* maxBlock) override;
    IOReturn reportWriteProtection(bool* isWriteProtected) override;
    IOReturn doEjectMedia() override;
    IOReturn doAsyncReadWrite(IOMemoryDescriptor* buffer, uint64_t block, uint64_t nblks,
                              IOStorageCompletion* completion) override;
    const char* getVendorString() const override;
    const char* getProductString() const override;
    const char* getRevisionString() const override;
    IOSCSIPeripheralDeviceType07* getDevice() const;

private:
    bool mediaPresent_ = false;
    uint64_t blockSize_ = 0;
    uint64_t blockCount_ = 0;
};

class IOMedia;

class IOBlockStorageDriver : public IOStorage {
    OSDeclareDefaultStructors(IOBlockStorageDriver)
public:
    // Opens its IOBlockStorageDevice provider and looks for media.
    bool start(IOService* provider) override;
    void stop(IOService* provider) override;
    // Asks the provider for its media state: creates and registers the media object when media
    // came, terminates it when media went. Returns whether media is present.
    bool checkForMedia();
    // Terminates the media object and has the provider eject.
    IOReturn ejectMedia();
    IOMedia* getMedia() const;
    IOBlockStorageDevice* getProvider() const;
    // checkForMedia on every active block-storage driver: the kernel host calls it periodically,
    // as the platform polls removable media.
    static void pollAll();

    // The media object this driver publishes (a new IOMedia by default).
    virtual IOMedia* instantiateDesiredMediaObject();
    // instantiateDesiredMediaObject, initialised as a whole, removable, ejectable media.
    IOMedia* instantiateMediaObject(uint64_t base, uint64_t byteSize, uint32_t blockSize, const std::string& mediaName);
    // Reads on behalf of a media client.
    IOReturn read(uint64_t byteStart, IOMemoryDescriptor* buffer, IOStorageCompletion* completion);

private:
    IOMedia* media_ = nullptr; // not retained: the registry link keeps it
};

class IOMedia : public IOStorage {
    OSDeclareDefaultStructors(IOMedia)
public:
    // Publishes "Size", "Preferred Block Size", "Whole", "Writable", "Removable", "Ejectable",
    // "Content Hint" and "Leaf".
    virtual bool init(uint64_t base, uint64_t size, uint64_t preferredBlockSize, bool isEjectable, bool isWhole,
                      bool isWritable, const std::string& contentHint = "");
    using IOStorage::init;

    // Readers share the media; a writer is alone and needs writable media.
    using IOStorage::open;
    virtual bool open(IOService* client, IOOptionBits options, IOStorageAccess access);
    uint64_t getSize() const { return size_; }
    uint64_t getBase() const { return base_; }
    uint64_t getPreferredBlockSize() const { return blockSize_; }
    bool isWritable() const { return _isWritable; }
    bool isWhole() const { return isWhole_; }
    // Reads through the block-storage driver above which the media hangs.
    IOReturn read(IOService* client, uint64_t byteStart, IOMemoryDescriptor* buffer, IOStorageCompletion* completion);

protected:
    bool handleOpen(IOService* client, IOOptionBits options, void* access) override;
    void handleClose(IOService* client, IOOptionBits options) override;
    bool handleIsOpen(const IOService* client) const override;
    bool _isWritable = false;

private:
    uint64_t base_ = 0, size_ = 0, blockSize_ = 0;
    bool isWhole_ = false;
    std::vector<std::pair<IOService*, IOStorageAccess>> openers_;
};

// The disk nodes of a media object: "BSD Name" "diskN" (N the lowest free unit from 1) on the
// media, "BSD Unit" and "BSD Major"/"BSD Minor". The kernel host creates and removes the nodes
// through the node observer.
class IOMediaBSDClient : public IOService {
    OSDeclareDefaultStructors(IOMediaBSDClient)
public:
    bool start(IOService* provider) override;
    void stop(IOService* provider) override;
    IOMedia* getProvider() const;
    uint32_t getUnit() const { return unit_; }
    std::string getBSDName() const;

    // A disk ioctl of a driver of its own (the disk ioctls of the platform are answered by
    // dispatchIoctl first). Result: an errno value; the default is ENOTTY.
    virtual int ioctl(dev_t dev, unsigned long cmd, caddr_t data, int flags, struct proc* proc);

    // The platform's disk ioctls, then ioctl(): DKIOCGETBLOCKSIZE, DKIOCGETBLOCKCOUNT,
    // DKIOCISWRITABLE and DKIOCEJECT.
    int dispatchIoctl(dev_t dev, unsigned long cmd, caddr_t data, int flags, struct proc* proc);
    // The fields of an ioctl's record that name a buffer of the caller; none by default.
    virtual std::vector<IOUserBufferField> ioctlUserBufferFields(unsigned long cmd) const;
    // The active BSD client whose media carries the name ("disk2"), or empty.
    static OSPtr<IOMediaBSDClient> withBSDName(const std::string& bsdName);
    // Told when a client publishes (true) or withdraws (false) its nodes.
    static void setNodeObserver(std::function<void(IOMediaBSDClient*, bool published)> observer);

private:
    uint32_t unit_ = 0;
};

// Disk ioctls of the platform (Mac _IO encoding), answered by dispatchIoctl.
constexpr unsigned long DKIOCEJECT = 0x20006415;        // _IO('d', 21)
constexpr unsigned long DKIOCGETBLOCKSIZE = 0x40046418; // _IOR('d', 24, uint32_t)
constexpr unsigned long DKIOCGETBLOCKCOUNT = 0x40086419; // _IOR('d', 25, uint64_t)
constexpr unsigned long DKIOCISWRITABLE = 0x4004641d;   // _IOR('d', 29, uint32_t)
