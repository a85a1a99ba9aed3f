// Memory descriptors: the buffers a SCSI task moves its data through.
//
// Direction names the flow as the platform does: "in" is data from the device into memory, "out"
// is memory to the device. Kernel and user addresses are the same here (one process), so
// withAddress wraps any buffer of this process. prepare() must precede a transfer and complete()
// follow it; the SCSI task interface refuses a buffer that is not prepared.
#pragma once

#include "IOReturn.h"
#include "OSObject.h"

#include <cstddef>
#include <cstdint>

struct task;

typedef uint64_t IOByteCount;

enum IODirection : uint32_t {
    kIODirectionNone = 0,
    kIODirectionIn = 1,  // device to memory
    kIODirectionOut = 2, // memory to device
    kIODirectionOutIn = 3,
};

class IOMemoryDescriptor : public OSObject {
    OSDeclareAbstractStructors(IOMemoryDescriptor)
public:
    // Describes `length` bytes at `address` of this process (not copied, not owned).
    static IOMemoryDescriptor* withAddress(void* address, IOByteCount length, IODirection direction);

    virtual IOByteCount getLength() const = 0;
    IODirection getDirection() const { return direction_; }
    // Copies out of / into the described memory; the count actually copied.
    IOByteCount readBytes(IOByteCount offset, void* bytes, IOByteCount length) const;
    IOByteCount writeBytes(IOByteCount offset, const void* bytes, IOByteCount length);

    // Wires the memory for a transfer (nests); kIOReturnNoMemory through the fault point.
    virtual IOReturn prepare(IODirection forDirection = kIODirectionNone);
    // Ends a transfer; kIOReturnNotReady when not prepared.
    virtual IOReturn complete(IODirection forDirection = kIODirectionNone);
    bool isPrepared() const { return prepared_ > 0; }

protected:
    virtual uint8_t* bytes() const = 0;
    IODirection direction_ = kIODirectionNone;

private:
    int prepared_ = 0;
};

class IOBufferMemoryDescriptor : public IOMemoryDescriptor {
    OSDeclareDefaultStructors(IOBufferMemoryDescriptor)
public:
    // A zeroed buffer of `capacity` bytes whose length starts at the capacity. Null when the
    // memory cannot be had.
    static IOBufferMemoryDescriptor* withCapacity(IOByteCount capacity, IODirection direction);
    // A buffer holding a copy of `length` bytes.
    static IOBufferMemoryDescriptor* withBytes(const void* bytes, IOByteCount length, IODirection direction);
    // A buffer aligned to `alignment` (a power of two; 0 or 1 for none). `options` carries the
    // direction in its low bits, as on the platform; the task is not used.
    static IOBufferMemoryDescriptor* inTaskWithOptions(struct task* inTask, IOOptionBits options, IOByteCount capacity,
                                                       IOByteCount alignment);

    IOByteCount getLength() const override { return length_; }
    IOByteCount getCapacity() const { return capacity_; }
    // Sets the length; a length beyond the capacity is cut to the capacity (check getLength()).
    void setLength(IOByteCount length);
    void* getBytesNoCopy() const { return data_; }

protected:
    uint8_t* bytes() const override { return data_; }
    void free() override;

private:
    uint8_t* data_ = nullptr;
    IOByteCount capacity_ = 0;
    IOByteCount length_ = 0;
    IOByteCount alignment_ = 0;
};
