// The block-storage driver of the QX-T7 drive: claims only a drive that says "VONQ" "QX-T7",
// publishes the card as an IOMedia4QX, and passes commands and medium queries down.
#pragma once

#include "IOStorage.h"
#include "scsireq.h"

class IOStorageServices4QX;

class IOStorageDriver4QX : public IOBlockStorageDriver {
    OSDeclareDefaultStructors(IOStorageDriver4QX)
public:
    IOService* probe(IOService* provider, int32_t* score) override;
    IOMedia* instantiateDesiredMediaObject() override;

    IOReturn passthroughSCSICommand(scsireq_t* req);
    IOReturn reportMediumUniqueID(uint8_t* id, uint32_t length);
    IOReturn reportMediumType(uint8_t* type);

private:
    IOStorageServices4QX* services() const;
};
