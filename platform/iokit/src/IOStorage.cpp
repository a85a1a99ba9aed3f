/*
 * Builds disks on top of block devices through a chain of providers: IOBlockStorageServices adapts
 * a SCSI peripheral, IOBlockStorageDriver watches it for a medium, IOMedia stands for that medium
 * and IOMediaBSDClient gives it a disk name and ioctls. The personalities added here let service
 * matching start the driver and the BSD client. Reads go down from the media, which adds its base,
 * to the driver, which turns bytes into blocks, and on to the device. Capacity is fetched in
 * reportMediaState(), so that must run before the block size and last block are asked for.
 */
#include "IOStorage.h"

#include "IOSCSIPeripheralDeviceType07.h"
#include "RegistryLock.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

OSDefineMetaClassAndStructors(IOStorage, IOService)
OSDefineMetaClassAndStructors(IOBlockStorageDevice, IOService)
OSDefineMetaClassAndStructors(IOBlockStorageServices, IOBlockStorageDevice)
OSDefineMetaClassAndStructors(IOBlockStorageDriver, IOStorage)
OSDefineMetaClassAndStructors(IOMedia, IOStorage)
OSDefineMetaClassAndStructors(IOMediaBSDClient, IOService)

namespace {

// The platform's own personalities for the generic storage classes, installed once.
const bool storagePersonalities = [] {
    // Neither personality names a category, so both fall in the default one with score 0. Another
    // personality there with a higher score is tried first, and if it starts, the generic class is
    // not used for that provider.
    IOService::addPersonality({{kIOClassKey, OSValue::string("IOBlockStorageDriver")},
                               {kIOProviderClassKey, OSValue::string("IOBlockStorageDevice")},
                               {kIOProbeScoreKey, OSValue::number(0)}});
    IOService::addPersonality({{kIOClassKey, OSValue::string("IOMediaBSDClient")},
                               {kIOProviderClassKey, OSValue::string("IOMedia")},
                               {kIOProbeScoreKey, OSValue::number(0)}});
    return true;
}();

} // namespace

// ---- IOBlockStorageDevice: no answers of its own ----

IOReturn IOBlockStorageDevice::reportMediaState(bool*, bool*) { return kIOReturnUnsupported; }
IOReturn IOBlockStorageDevice::reportBlockSize(uint64_t*) { return kIOReturnUnsupported; }
IOReturn IOBlockStorageDevice::reportMaxValidBlock(uint64_t*) { return kIOReturnUnsupported; }
IOReturn IOBlockStorageDevice::reportWriteProtection(bool*) { return kIOReturnUnsupported; }
IOReturn IOBlockStorageDevice::doEjectMedia() { return kIOReturnUnsupported; }
IOReturn IOBlockStorageDevice::doAsyncReadWrite(IOMemoryDescriptor*, uint64_t, uint64_t, IOStorageCompletion*)
{
    // The completion is not called; the refusal shows only in the return value.
    return kIOReturnUnsupported;
}

const char* IOBlockStorageDevice::getVendorString() const { return nullptr; }
const char* IOBlockStorageDevice::getProductString() const { return nullptr; }
const char* IOBlockStorageDevice::getRevisionString() const { return nullptr; }

// ---- IOBlockStorageServices ----

const char* IOBlockStorageServices::getVendorString() const
{
    IOSCSIPeripheralDeviceType07* dev = getDevice();
    return dev ? dev->GetVendorString() : nullptr;
}

const char* IOBlockStorageServices::getProductString() const
{
    IOSCSIPeripheralDeviceType07* dev = getDevice();
    return dev ? dev->GetProductString() : nullptr;
}

const char* IOBlockStorageServices::getRevisionString() const
{
    IOSCSIPeripheralDeviceType07* dev = getDevice();
    return dev ? dev->GetRevisionString() : nullptr;
}

// Looked up on each call and not cached, so it gives null once the link to the provider is gone,
// and callers test for that.
IOSCSIPeripheralDeviceType07* IOBlockStorageServices::getDevice() const
{
    return OSDynamicCast(IOSCSIPeripheralDeviceType07, IOService::getProvider());
}

bool IOBlockStorageServices::start(IOService* provider)
{
    auto* dev = OSDynamicCast(IOSCSIPeripheralDeviceType07, provider);
    if (!dev || !IOBlockStorageDevice::start(provider))
        return false;
    const OSValue dc = dev->GetDeviceCharacteristicsDictionary();
    if (!dc.isNone())
        setProperty(kIOPropertyDeviceCharacteristicsKey, dc);
    return true;
}

// Capacity is read only when the medium goes from absent to present. The first call that finds one
// reports a change and reads it; the next, with the medium still in, reports no change and keeps
// the stored numbers.
IOReturn IOBlockStorageServices::reportMediaState(bool* mediaPresent, bool* changedState)
{
    IOSCSIPeripheralDeviceType07* dev = getDevice();
    if (!dev || !mediaPresent)
        return kIOReturnNotAttached;
    const bool present = dev->DetermineMediaPresence();
    if (changedState)
        *changedState = present != mediaPresent_;
    if (present && !mediaPresent_) {
        // A device may fill in its capacity after the platform's own answer failed (the driver
        // asks the drive its own way), so the numbers count whatever the result.
        uint64_t size = 0, count = 0;
        dev->DetermineMediumCapacity(&size, &count);
        // Both numbers are kept or both are zeroed: a size of 2048 with a count of 0 is stored as
        // 0 and 0, which reportMaxValidBlock() then reports as unformatted.
        blockSize_ = size && count ? size : 0;
        blockCount_ = size && count ? count : 0;
    }
    mediaPresent_ = present;
    *mediaPresent = present;
    return kIOReturnSuccess;
}

IOReturn IOBlockStorageServices::reportBlockSize(uint64_t* blockSize)
{
    if (!blockSize)
        return kIOReturnBadArgument;
    if (!mediaPresent_)
        return kIOReturnNoMedia;
    *blockSize = blockSize_;
    return kIOReturnSuccess;
}

// Gives the index of the last block, not the count: 1000 blocks give 999. An unknown capacity also
// writes 0, so callers must tell it from a one-block medium by the return code.
IOReturn IOBlockStorageServices::reportMaxValidBlock(uint64_t* maxBlock)
{
    if (!maxBlock)
        return kIOReturnBadArgument;
    if (!mediaPresent_)
        return kIOReturnNoMedia;
    *maxBlock = blockCount_ ? blockCount_ - 1 : 0;
    return blockCount_ ? kIOReturnSuccess : kIOReturnUnformattedMedia;
}

IOReturn IOBlockStorageServices::reportWriteProtection(bool* isWriteProtected)
{
    IOSCSIPeripheralDeviceType07* dev = getDevice();
    if (!dev || !isWriteProtected)
        return kIOReturnNotAttached;
    *isWriteProtected = dev->DetermineMediumWriteProtectState();
    return kIOReturnSuccess;
}

IOReturn IOBlockStorageServices::doEjectMedia()
{
    IOSCSIPeripheralDeviceType07* dev = getDevice();
    if (!dev)
        return kIOReturnNotAttached;
    // Forgotten before the eject and whatever its result, so the next reportMediaState() that
    // finds a medium counts it as new and reads its capacity again.
    mediaPresent_ = false;
    return dev->EjectTheMedium();
}

IOReturn IOBlockStorageServices::doAsyncReadWrite(IOMemoryDescriptor* buffer, uint64_t block, uint64_t nblks,
                                                  IOStorageCompletion* completion)
{
    IOSCSIPeripheralDeviceType07* dev = getDevice();
    if (!dev)
        return kIOReturnNotAttached;
    return dev->AsyncReadWrite(buffer, block, nblks, blockSize_, nullptr, completion);
}

// ---- IOBlockStorageDriver ----

IOBlockStorageDevice* IOBlockStorageDriver::getProvider() const
{
    // The base version is named explicitly because an unqualified call would come back to this
    // method.
    return OSDynamicCast(IOBlockStorageDevice, IOService::getProvider());
}

IOMedia* IOBlockStorageDriver::getMedia() const
{
    // media_ counts only while it is still an active client, so media terminated by some other
    // path gives null here even though media_ is still set. The result carries no reference for
    // the caller.
    for (auto& c : getClients())
        if (auto* m = OSDynamicCast(IOMedia, c.get()); m && m == media_ && !m->isInactive())
            return m;
    return nullptr;
}

bool IOBlockStorageDriver::start(IOService* provider)
{
    auto* dev = OSDynamicCast(IOBlockStorageDevice, provider);
    if (!dev || !IOStorage::start(provider))
        return false;
    // The device stays open for as long as the driver runs. If it refuses, the started state set
    // just above has to be undone.
    if (!dev->open(this)) {
        IOStorage::stop(provider);
        return false;
    }
    // The result is ignored on purpose of design: a drive with no medium still starts, and a later
    // check can find one.
    checkForMedia();
    return true;
}

void IOBlockStorageDriver::stop(IOService* provider)
{
    // The media goes first, so its clients are stopped while the device is still open. When the
    // driver is itself being terminated, the media is already inactive and getMedia() gives null.
    if (IOMedia* m = getMedia())
        m->terminate();
    media_ = nullptr;
    provider->close(this);
    IOStorage::stop(provider);
}

IOMedia* IOBlockStorageDriver::instantiateDesiredMediaObject()
{
    return new IOMedia;
}

IOMedia* IOBlockStorageDriver::instantiateMediaObject(uint64_t base, uint64_t byteSize, uint32_t blockSize,
                                                      const std::string& mediaName)
{
    // A subclass can supply its own kind of IOMedia by overriding the factory; the setup below
    // stays the same.
    IOMedia* m = instantiateDesiredMediaObject();
    if (!m)
        return nullptr;
    // Starts as true, so a device that cannot answer leaves the media read-only.
    bool writeProtected = true;
    if (IOBlockStorageDevice* dev = getProvider())
        dev->reportWriteProtection(&writeProtected);
    if (!m->init(base, byteSize, blockSize, true, true, !writeProtected)) {
        m->release();
        return nullptr;
    }
    m->setName(mediaName);
    return m;
}

// Brings the media object into line with the drive. Returns whether a medium is present, which is
// still true when creating or attaching the object for it failed.
bool IOBlockStorageDriver::checkForMedia()
{
    IOBlockStorageDevice* dev = getProvider();
    bool present = false, changed = false;
    if (!dev || dev->reportMediaState(&present, &changed) != kIOReturnSuccess)
        present = false;
    IOMedia* current = getMedia();
    if (!present) {
        if (current)
            current->terminate();
        media_ = nullptr;
        return false;
    }
    // Without a current object the code goes on even if nothing changed, so a medium whose object
    // could not be created or attached is tried again on the next check.
    if (current && !changed)
        return true;
    if (current)
        current->terminate();
    media_ = nullptr;
    uint64_t blockSize = 0, maxBlock = 0;
    dev->reportBlockSize(&blockSize);
    const bool sized = dev->reportMaxValidBlock(&maxBlock) == kIOReturnSuccess;
    // The last block is an index, hence the plus one: (999 + 1) * 2048 gives 2048000 bytes. A
    // medium of unknown capacity is still published, with size 0 and, if the block size is 0 too,
    // 512 in its place.
    const uint64_t bytes = sized ? (maxBlock + 1) * blockSize : 0;
    IOMedia* m = instantiateMediaObject(0, bytes, static_cast<uint32_t>(blockSize ? blockSize : 512), "Media");
    if (!m)
        return true;
    if (m->attachToParent(this, gIOServicePlane)) {
        // Set before registering, because registerService() starts the media's drivers and calls
        // handlers, and getMedia() has to find the object by then.
        media_ = m;
        m->registerService();
    }
    // Once attached, the registry link keeps the media. If attaching failed, this release gives
    // the object up.
    m->release();
    return true;
}

// Makes one pass over the drivers in the service plane, so it has to be called repeatedly for
// insertions and removals to be noticed.
void IOBlockStorageDriver::pollAll()
{
    for (auto& e : IORegistryEntry::allEntries(gIOServicePlane)) {
        auto* d = OSDynamicCast(IOBlockStorageDriver, e.get());
        if (d && !d->isInactive() && d->getProvider())
            d->checkForMedia();
    }
}

IOReturn IOBlockStorageDriver::ejectMedia()
{
    // Terminating the media first makes its clients close and stop before the medium leaves the
    // drive.
    if (IOMedia* m = getMedia())
        m->terminate();
    media_ = nullptr;
    IOBlockStorageDevice* dev = getProvider();
    return dev ? dev->doEjectMedia() : kIOReturnNotAttached;
}

IOReturn IOBlockStorageDriver::read(uint64_t byteStart, IOMemoryDescriptor* buffer, IOStorageCompletion* completion)
{
    IOBlockStorageDevice* dev = getProvider();
    IOMedia* m = getMedia();
    if (!dev || !m)
        return kIOReturnNoMedia;
    const uint64_t bs = m->getPreferredBlockSize();
    // Zero is tested before the remainders, which would otherwise divide by it. With 2048-byte
    // blocks, a start of 4096 and a length of 6144 become block 2 and 3 blocks, while a start of
    // 100 is refused.
    if (!buffer || bs == 0 || byteStart % bs || buffer->getLength() % bs)
        return kIOReturnNotAligned;
    return dev->doAsyncReadWrite(buffer, byteStart / bs, buffer->getLength() / bs, completion);
}

// ---- IOMedia ----

bool IOMedia::init(uint64_t base, uint64_t size, uint64_t preferredBlockSize, bool isEjectable, bool isWhole,
                   bool isWritable, const std::string& contentHint)
{
    if (!IOStorage::init())
        return false;
    // The fields serve the code and the properties serve matching and registry readers, so a value
    // that changes later must be changed in both places.
    base_ = base;
    size_ = size;
    blockSize_ = preferredBlockSize;
    isWhole_ = isWhole;
    _isWritable = isWritable;
    setProperty("Size", size, 64);
    setProperty("Preferred Block Size", preferredBlockSize, 64);
    setProperty("Whole", isWhole);
    setProperty("Writable", isWritable);
    setProperty("Removable", isEjectable);
    setProperty("Ejectable", isEjectable);
    setProperty("Content Hint", contentHint);
    setProperty("Leaf", true);
    return true;
}

bool IOMedia::open(IOService* client, IOOptionBits options, IOStorageAccess access)
{
    // The access mode travels through the untyped argument of IOService::open() and is unpacked in
    // handleOpen(), so both casts must stay in step.
    return IOStorage::open(client, options, reinterpret_cast<void*>(static_cast<uintptr_t>(access)));
}

// Allows many readers beside one writer, and writing only on writable media. This openers_ holds
// pairs of client and access, so the three handle methods must be overridden together.
bool IOMedia::handleOpen(IOService* client, IOOptionBits, void* arg)
{
    IOStorageAccess access = static_cast<IOStorageAccess>(reinterpret_cast<uintptr_t>(arg));
    // An open that names no access mode, such as the plain IOService::open() with a null argument,
    // counts as reading.
    if (access == kIOStorageAccessNone)
        access = kIOStorageAccessReader;
    if (access != kIOStorageAccessReader && access != kIOStorageAccessReaderWriter)
        return false;
    if (access == kIOStorageAccessReaderWriter) {
        if (!_isWritable)
            return false;
        // The client's own entry is skipped, so it can go from reader to writer: with A and B
        // reading, A may upgrade, and B is then refused until A closes or drops back.
        for (auto& [c, a] : openers_)
            if (c != client && a == kIOStorageAccessReaderWriter)
                return false;
    }
    for (auto& [c, a] : openers_)
        if (c == client) {
            // Opening again replaces the mode and adds no entry, so one close is enough.
            a = access;
            return true;
        }
    openers_.emplace_back(client, access);
    return true;
}

void IOMedia::handleClose(IOService* client, IOOptionBits)
{
    for (auto it = openers_.begin(); it != openers_.end(); ++it)
        if (it->first == client) {
            openers_.erase(it);
            return;
        }
}

bool IOMedia::handleIsOpen(const IOService* client) const
{
    if (!client)
        return !openers_.empty();
    for (auto& [c, a] : openers_)
        if (c == client)
            return true;
    return false;
}

IOReturn IOMedia::read(IOService*, uint64_t byteStart, IOMemoryDescriptor* buffer, IOStorageCompletion* completion)
{
    auto* driver = OSDynamicCast(IOBlockStorageDriver, getProvider());
    if (!driver || isInactive())
        return kIOReturnNoMedia;
    // Offsets are relative to this media: with a base of 32768, byte 2048 becomes 34816. The
    // driver checks alignment on that sum.
    return driver->read(base_ + byteStart, buffer, completion);
}

// ---- IOMediaBSDClient ----

namespace {

// Guards both the set of units and the node observer. It is not recursive, so it must not be held
// while the observer runs.
std::mutex& unitLock()
{
    static std::mutex m;
    return m;
}

std::set<uint32_t>& unitsInUse()
{
    static std::set<uint32_t> s;
    return s;
}

std::function<void(IOMediaBSDClient*, bool)>& nodeObserver()
{
    static std::function<void(IOMediaBSDClient*, bool)> f;
    return f;
}

} // namespace

IOMedia* IOMediaBSDClient::getProvider() const
{
    return OSDynamicCast(IOMedia, IOService::getProvider());
}

std::string IOMediaBSDClient::getBSDName() const
{
    // Unit 0 means none assigned, which is why numbering begins at 1 and the first name is disk1.
    return unit_ ? "disk" + std::to_string(unit_) : std::string();
}

bool IOMediaBSDClient::start(IOService* provider)
{
    auto* media = OSDynamicCast(IOMedia, provider);
    if (!media || !IOService::start(provider))
        return false;
    {
        std::lock_guard<std::mutex> g(unitLock());
        // Takes the lowest free number: with 1 and 3 in use the result is 2, so numbers are used
        // again after a disk goes away.
        uint32_t u = 1;
        while (unitsInUse().count(u))
            ++u;
        unitsInUse().insert(u);
        unit_ = u;
    }
    // Set on the media, where matching by BSD name looks. This runs during the media's driver
    // matching, so its first publish notification comes before the name exists and its matched
    // notification after.
    media->setProperty(kIOBSDNameKey, getBSDName());
    media->setProperty("BSD Unit", uint64_t(unit_), 32);
    media->setProperty("BSD Major", uint64_t(1), 32);
    media->setProperty("BSD Minor", uint64_t(unit_), 32);
    registerService();
    std::function<void(IOMediaBSDClient*, bool)> observer;
    {
        std::lock_guard<std::mutex> g(unitLock());
        // Copied so that it can be called without the lock; an observer that calls
        // setNodeObserver() would otherwise deadlock.
        observer = nodeObserver();
    }
    if (observer)
        observer(this, true);
    return true;
}

void IOMediaBSDClient::stop(IOService* provider)
{
    std::function<void(IOMediaBSDClient*, bool)> observer;
    {
        std::lock_guard<std::mutex> g(unitLock());
        observer = nodeObserver();
    }
    // The observer hears of the removal while the unit is still reserved, so no new disk can take
    // the same name before the old node is dealt with.
    if (observer && unit_)
        observer(this, false);
    {
        std::lock_guard<std::mutex> g(unitLock());
        unitsInUse().erase(unit_);
    }
    IOService::stop(provider);
}

int IOMediaBSDClient::ioctl(dev_t, unsigned long, caddr_t, int, struct proc*)
{
    return ENOTTY;
}

std::vector<IOUserBufferField> IOMediaBSDClient::ioctlUserBufferFields(unsigned long) const
{
    return {};
}

// Answers the common disk commands itself and passes the rest to ioctl(), which subclasses
// override. The data must have room for the result: four bytes for block size and writability,
// eight for the block count.
int IOMediaBSDClient::dispatchIoctl(dev_t dev, unsigned long cmd, caddr_t data, int flags, struct proc* proc)
{
    IOMedia* media = getProvider();
    if (!media || isInactive())
        return ENXIO;
    switch (cmd) {
    case DKIOCGETBLOCKSIZE: {
        const uint32_t v = static_cast<uint32_t>(media->getPreferredBlockSize());
        std::memcpy(data, &v, sizeof v);
        return 0;
    }
    case DKIOCGETBLOCKCOUNT: {
        const uint64_t bs = media->getPreferredBlockSize();
        // Counts whole blocks, so 2048000 bytes in blocks of 2048 give 1000. A block size of 0
        // gives 0 and avoids the division.
        const uint64_t v = bs ? media->getSize() / bs : 0;
        std::memcpy(data, &v, sizeof v);
        return 0;
    }
    case DKIOCISWRITABLE: {
        const uint32_t v = media->isWritable() ? 1 : 0;
        std::memcpy(data, &v, sizeof v);
        return 0;
    }
    case DKIOCEJECT: {
        // Ejecting terminates the media and with it this client, so stop() runs before the call
        // returns. The caller needs its own reference to the client, such as the one withBSDName()
        // hands out.
        auto* driver = OSDynamicCast(IOBlockStorageDriver, media->getProvider());
        return driver && driver->ejectMedia() == kIOReturnSuccess ? 0 : EIO;
    }
    default:
        return ioctl(dev, cmd, data, flags, proc);
    }
}

OSPtr<IOMediaBSDClient> IOMediaBSDClient::withBSDName(const std::string& bsdName)
{
    // Only registered, active clients are searched, so a disk is found once start() has registered
    // it and no longer after termination begins.
    for (auto& s : IOService::getMatchingServices(IOService::serviceMatching("IOMediaBSDClient"))) {
        auto* c = OSDynamicCast(IOMediaBSDClient, s.get());
        if (c && c->getBSDName() == bsdName)
            return OSPtr<IOMediaBSDClient>(c);
    }
    return {};
}

void IOMediaBSDClient::setNodeObserver(std::function<void(IOMediaBSDClient*, bool)> observer)
{
    std::lock_guard<std::mutex> g(unitLock());
    // Replaces the previous observer, and an empty function turns reporting off. Disks already
    // started are not reported to the new one.
    nodeObserver() = std::move(observer);
}
