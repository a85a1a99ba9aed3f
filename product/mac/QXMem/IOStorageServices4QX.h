// The drive's storage-services object: the door of the drive library's SCSI user client, and the
// hop of the pass-through and the medium queries between the block-storage driver and the device.
#pragma once

#include "IOStorage.h"
#include "QXMemAccess.h"
#include "scsireq.h"

class IOSCSIDevice4QX;

class IOStorageServices4QX : public IOBlockStorageServices {
    OSDeclareDefaultStructors(IOStorageServices4QX)
public:
    bool init(const OSValueDictionary* properties = nullptr) override;

    // FILE_READ goes to the device's read-buffer path, every other opcode to its plain path.
    IOReturn passthroughSCSICommand(scsireq_t* req);
    IOReturn reportMediumUniqueID(uint8_t* id, uint32_t length);
    IOReturn reportMediumType(uint8_t* type);

    // The card-file handles the kernel file system holds on this drive (IOBSDClient4QX keeps
    // them; the user-space doors refuse commands that name them).
    QXMemKernelHandles& kernelHandles() { return m_kernelHandles; }
    // The state the user-space doors check a command against: whether a volume is mounted from
    // the drive's card, and the kernel's handles.
    qxmem_card_state cardState();

private:
    IOSCSIDevice4QX* device() const;

    QXMemKernelHandles m_kernelHandles;
};
