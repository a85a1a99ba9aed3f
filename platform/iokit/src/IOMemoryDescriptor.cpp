/*
 * Gives callers one way to reach bytes, whether in memory they supply or in a zero-filled aligned
 * block that the descriptor owns. The factories hand out an object with one reference, or null on
 * failure; readBytes and writeBytes then copy through the getLength() and bytes() of the concrete
 * class. prepare and complete only keep a count, and armed faults can make prepare or a buffer
 * allocation fail.
 */
#include "IOMemoryDescriptor.h"

#include "IOKitFaults.h"

#include <cstdlib>
#include <cstring>

using qx::iokit::Fault;
using qx::iokit::shouldFail;

namespace {

// Caller memory, not owned.
class IOGeneralMemoryDescriptor : public IOMemoryDescriptor {
    OSDeclareDefaultStructors(IOGeneralMemoryDescriptor)
public:
    bool initWith(void* address, IOByteCount length, IODirection direction)
    {
        address_ = static_cast<uint8_t*>(address);
        length_ = length;
        direction_ = direction;
        // A null address passes only with length 0; otherwise withAddress releases the object and
        // returns null.
        return address_ || length_ == 0;
    }
    IOByteCount getLength() const override { return length_; }

protected:
    uint8_t* bytes() const override { return address_; }

private:
    uint8_t* address_ = nullptr;
    IOByteCount length_ = 0;
};

} // namespace

OSDefineMetaClassAndAbstractStructors(IOMemoryDescriptor, OSObject)
OSDefineMetaClassAndStructors(IOGeneralMemoryDescriptor, IOMemoryDescriptor)
OSDefineMetaClassAndStructors(IOBufferMemoryDescriptor, IOMemoryDescriptor)

IOMemoryDescriptor* IOMemoryDescriptor::withAddress(void* address, IOByteCount length, IODirection direction)
{
    auto* md = new IOGeneralMemoryDescriptor;
    if (!md->initWith(address, length, direction)) {
        md->release();
        return nullptr;
    }
    return md;
}

IOByteCount IOMemoryDescriptor::readBytes(IOByteCount offset, void* out, IOByteCount length) const
{
    const IOByteCount have = getLength();
    if (!out || offset >= have)
        return 0;
    // The check above keeps offset below have, so the subtraction cannot wrap. With 512 bytes,
    // offset 500 and length 100, 12 bytes are copied.
    const IOByteCount n = length < have - offset ? length : have - offset;
    std::memcpy(out, bytes() + offset, n);
    return n;
}

IOByteCount IOMemoryDescriptor::writeBytes(IOByteCount offset, const void* in, IOByteCount length)
{
    const IOByteCount have = getLength();
    if (!in || offset >= have)
        return 0;
    const IOByteCount n = length < have - offset ? length : have - offset;
    std::memcpy(bytes() + offset, in, n);
    return n;
}

IOReturn IOMemoryDescriptor::prepare(IODirection)
{
    // A failure leaves the count untouched, so it must not be paired with complete().
    if (shouldFail(Fault::BufferPrepare))
        return kIOReturnNoMemory;
    ++prepared_;
    return kIOReturnSuccess;
}

IOReturn IOMemoryDescriptor::complete(IODirection)
{
    if (prepared_ == 0)
        return kIOReturnNotReady;
    --prepared_;
    return kIOReturnSuccess;
}

IOBufferMemoryDescriptor* IOBufferMemoryDescriptor::inTaskWithOptions(struct task*, IOOptionBits options,
                                                                      IOByteCount capacity, IOByteCount alignment)
{
    if (shouldFail(Fault::BufferAllocation))
        return nullptr;
    // Refuses alignments that are not powers of two; 0 and 1 pass and are raised to the minimum
    // below.
    if (alignment > 1 && (alignment & (alignment - 1)))
        return nullptr;
    const IOByteCount align = alignment < alignof(std::max_align_t) ? alignof(std::max_align_t) : alignment;
    // Rounds up to a multiple of the alignment, as aligned_alloc expects: capacity 100 with
    // alignment 64 gives 128. A capacity of 0 still gets one alignment unit.
    const IOByteCount rounded = (capacity + align - 1) / align * align;
    void* p = std::aligned_alloc(align, rounded ? rounded : align);
    if (!p)
        return nullptr;
    std::memset(p, 0, rounded ? rounded : align);
    auto* md = new IOBufferMemoryDescriptor;
    md->data_ = static_cast<uint8_t*>(p);
    md->capacity_ = capacity;
    md->length_ = capacity;
    md->alignment_ = align;
    md->direction_ = static_cast<IODirection>(options & kIODirectionOutIn);
    return md;
}

IOBufferMemoryDescriptor* IOBufferMemoryDescriptor::withCapacity(IOByteCount capacity, IODirection direction)
{
    return inTaskWithOptions(nullptr, direction, capacity, 0);
}

IOBufferMemoryDescriptor* IOBufferMemoryDescriptor::withBytes(const void* bytes, IOByteCount length,
                                                              IODirection direction)
{
    if (!bytes && length)
        return nullptr;
    IOBufferMemoryDescriptor* md = withCapacity(length, direction);
    if (md && length)
        std::memcpy(md->data_, bytes, length);
    return md;
}

void IOBufferMemoryDescriptor::setLength(IOByteCount length)
{
    // Clamps to the capacity without moving or clearing data, so a shortened buffer can be
    // lengthened again.
    length_ = length <= capacity_ ? length : capacity_;
}

void IOBufferMemoryDescriptor::free()
{
    std::free(data_);
    data_ = nullptr;
    // Must come last, because the base chain ends by deleting this object.
    IOMemoryDescriptor::free();
}
