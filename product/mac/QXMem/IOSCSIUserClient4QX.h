// The user clients of the drive library: IOSCSIUserClient4QX on a drive's storage-services
// object, IOMediaUserClient4QX on a card's BSD client. Selectors 0 open, 1 close, 2 send one
// command (a 100-byte scsireq in and out). Card-changing commands need an administrator.
#pragma once

#include "IOStorage.h"
#include "IOUserClient.h"
#include "scsireq.h"

class IOStorageServices4QX;
class IOBSDClient4QX;
class IOMediaBSDClient;

// Selector 2's scsireq names the caller's data buffer (databuf, datalen).
std::vector<IOUserBufferField> qxmem_scsireq_buffer_fields(uint32_t selector);

enum {
    kQXUserClientOpen = 0,
    kQXUserClientClose = 1,
    kQXUserClientSendSCSICommand = 2,
    kQXUserClientMethodCount = 3,
};

class IOSCSIUserClient4QX : public IOUserClient {
    OSDeclareDefaultStructors(IOSCSIUserClient4QX)
public:
    bool start(IOService* provider) override;
    IOReturn externalMethod(uint32_t selector, IOExternalMethodArguments* arguments,
                            IOExternalMethodDispatch* dispatch = nullptr, OSObject* target = nullptr,
                            void* reference = nullptr) override;
    bool initWithTask(task_t owningTask, void* securityToken, uint32_t type,
                      const OSValueDictionary* properties = nullptr) override;
    IOReturn clientClose() override;
    std::vector<IOUserBufferField> getUserBufferFields() const override;

    static IOReturn OpenUserClient(OSObject* target, void* reference, IOExternalMethodArguments* arguments);
    static IOReturn CloseUserClient(OSObject* target, void* reference, IOExternalMethodArguments* arguments);
    static IOReturn SendSCSICommand(OSObject* target, void* reference, IOExternalMethodArguments* arguments);

private:
    static IOExternalMethodDispatch sMethods[kQXUserClientMethodCount];
    IOStorageServices4QX* m_IOStorageServices4QX = nullptr;
};

class IOMediaUserClient4QX : public IOUserClient {
    OSDeclareDefaultStructors(IOMediaUserClient4QX)
public:
    bool start(IOService* provider) override;
    IOReturn externalMethod(uint32_t selector, IOExternalMethodArguments* arguments,
                            IOExternalMethodDispatch* dispatch = nullptr, OSObject* target = nullptr,
                            void* reference = nullptr) override;
    bool initWithTask(task_t owningTask, void* securityToken, uint32_t type,
                      const OSValueDictionary* properties = nullptr) override;
    IOReturn clientClose() override;
    std::vector<IOUserBufferField> getUserBufferFields() const override;

    static IOReturn OpenUserClient(OSObject* target, void* reference, IOExternalMethodArguments* arguments);
    static IOReturn CloseUserClient(OSObject* target, void* reference, IOExternalMethodArguments* arguments);
    static IOReturn SendSCSICommand(OSObject* target, void* reference, IOExternalMethodArguments* arguments);

private:
    static IOExternalMethodDispatch sMethods[kQXUserClientMethodCount];
    // Held: a call of another thread may still use it after the card has gone.
    OSPtr<IOMediaBSDClient> m_IOBSDClient;
};
