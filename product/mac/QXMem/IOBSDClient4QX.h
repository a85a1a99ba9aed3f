// The card's disk nodes: the BSD ioctls of the kernel file system and of the drive library, and
// the door of the drive library's media user client.
#pragma once

#include "IOStorage.h"
#include "QXMemAccess.h"
#include "scsireq.h"

#include <cstdint>

class IOStorageServices4QX;
class IOMedia4QX;

class IOBSDClient4QX : public IOMediaBSDClient {
    OSDeclareDefaultStructors(IOBSDClient4QX)
public:
    bool init(const OSValueDictionary* properties = nullptr) override;
    IOService* probe(IOService* provider, int32_t* score) override;
    bool start(IOService* provider) override;
    void stop(IOService* provider) override;
    int ioctl(dev_t dev, unsigned long cmd, caddr_t data, int flags, struct proc* proc) override;
    // SCIOCCOMMAND_USER's scsireq names the caller's data buffer.
    std::vector<IOUserBufferField> ioctlUserBufferFields(unsigned long cmd) const override;

    IOStorageServices4QX* storageServices() const { return m_IOStorageServices; }
    // Whether a volume is mounted from this card's block node (while it is mounted and unmounted).
    bool cardMounted() const;
    // What the user-space doors check a command to this card against.
    qxmem_card_state cardState() const;

private:
    int commandForKernel(scsireq_t* req);
    int commandForUser(scsireq_t* req);

    IOStorageServices4QX* m_IOStorageServices = nullptr; // not retained: an ancestor in the chain
    uint8_t m_trackedHandle = 0;   // FILE_READ profile of one card file (0xFF: none)
    uint64_t m_trackedTime = 0;    // microseconds
};

// Copies a user command's data in, runs the media object's pass-through, copies the delivered
// bytes out (shared by SCIOCCOMMAND_USER and the user clients). The record's `databuf` is a
// user address of the calling thread on entry and on return.
IOReturn qxmem_run_user_command(scsireq_t* req, IOReturn (*run)(void* target, scsireq_t* req), void* target);
