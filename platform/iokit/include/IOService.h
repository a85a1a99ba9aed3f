// Services: providers and clients in the "IOService" plane, start and stop, open and close,
// termination, messages and interest, matching, matching notifications and driver personalities.
//
// Everything runs synchronously on the calling thread: registerService() publishes the service,
// matches it against the personalities at once (instantiating, probing and starting drivers) and
// delivers the matching notifications before it returns; terminate() does both of its phases
// before it returns. Notification handlers and messages are never called under the registry lock.
// Left out: work loops, power management of ordinary services, asynchronous matching, and
// terminate's wait for clients to close (a client that still has its provider open when the
// provider terminates is closed by the layer after it has received kIOMessageServiceIsTerminated).
#pragma once

#include "IORegistryEntry.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class IOService;
class IOUserClient;
struct task;
typedef struct task* task_t;

// Matching notification kinds (the platform's names).
extern const char* const gIOPublishNotification;      // "IOServicePublish"
extern const char* const gIOFirstPublishNotification; // "IOServiceFirstPublish"
extern const char* const gIOMatchedNotification;      // "IOServiceMatched"
extern const char* const gIOFirstMatchNotification;   // "IOServiceFirstMatch"
extern const char* const gIOTerminatedNotification;   // "IOServiceTerminate"
extern const char* const gIOGeneralInterest;          // "IOGeneralInterest"

// Keys of matching dictionaries and personalities.
#define kIOProviderClassKey "IOProviderClass"
#define kIONameMatchKey "IONameMatch"
#define kIOPropertyMatchKey "IOPropertyMatch"
#define kIORegistryEntryIDKey "IORegistryEntryID"
#define kIOBSDNameKey "BSD Name"
#define kIOClassKey "IOClass"
#define kIOProbeScoreKey "IOProbeScore"
#define kIOMatchCategoryKey "IOMatchCategory"
#define kIOUserClientClassKey "IOUserClientClass"

// A registration: a matching notification or an interest. remove() ends it; the pointer is not
// to be used afterwards. A handler may remove its own notifier while it runs.
class IONotifier {
public:
    virtual ~IONotifier() = default;
    virtual void remove() = 0;
    virtual void disable() = 0;
    virtual void enable() = 0;
};

// Returns nothing useful (kept for the platform's signature): true.
using IOServiceMatchingNotificationHandler = std::function<bool(IOService* newService, IONotifier* notifier)>;
using IOServiceInterestHandler =
    std::function<IOReturn(uint32_t messageType, IOService* provider, void* messageArgument)>;

class IOService : public IORegistryEntry {
    OSDeclareDefaultStructors(IOService)
public:
    // Driver life cycle.
    virtual IOService* probe(IOService* provider, int32_t* score);
    virtual bool start(IOService* provider);
    virtual void stop(IOService* provider);

    // Links in the service plane. attach() makes this a client of `provider`.
    virtual bool attach(IOService* provider);
    virtual void detach(IOService* provider);
    IOService* getProvider() const; // first provider, not retained
    IOService* getClient() const;   // first client, not retained
    std::vector<OSPtr<IOService>> getProviders() const;
    std::vector<OSPtr<IOService>> getClients() const;

    // Publishes the service and matches it against the personalities (see the file comment).
    virtual void registerService(IOOptionBits options = 0);
    bool isRegistered() const;
    // Ends the service and every client left without an active provider; false when already
    // inactive.
    virtual bool terminate(IOOptionBits options = 0);
    bool isInactive() const;

    // Opening a provider by a client. The default allows one client at a time.
    virtual bool open(IOService* forClient, IOOptionBits options = 0, void* arg = nullptr);
    virtual void close(IOService* forClient, IOOptionBits options = 0);
    bool isOpen(const IOService* forClient = nullptr) const;

    // Messages. message() is what this service receives from a provider (or the layer);
    // messageClients() sends to every client and every interest handler of this service.
    virtual IOReturn message(uint32_t type, IOService* provider, void* argument = nullptr);
    IOReturn messageClient(uint32_t type, IOService* client, void* argument = nullptr);
    IOReturn messageClients(uint32_t type, void* argument = nullptr);
    // Interest in this service's messages ("IOGeneralInterest"); null for another type.
    IONotifier* registerInterest(const char* typeOfInterest, IOServiceInterestHandler handler);

    // User clients: makes the class named by the "IOUserClientClass" property, initialises it
    // with the opening task, attaches and starts it. The caller owns one reference of *handler.
    virtual IOReturn newUserClient(task_t owningTask, void* securityID, uint32_t type,
                                   const OSValueDictionary* properties, IOUserClient** handler);

    // Matching.
    // Whether this service satisfies the matching dictionary.
    bool passiveMatch(const OSValueDictionary& matching) const;
    // Keys of the matching dictionary that the layer does not know are handed here; the default
    // accepts them (personalities carry keys that are no matching keys).
    virtual bool matchPropertyTable(const OSValueDictionary& table, int32_t* score) const;

    static OSValueDictionary serviceMatching(const std::string& className);
    static OSValueDictionary nameMatching(const std::string& name);
    static OSValueDictionary propertyMatching(const std::string& key, const OSValue& value);
    static OSValueDictionary bsdNameMatching(const std::string& bsdName);
    // Registered, active services that match, in registry order.
    static std::vector<OSPtr<IOService>> getMatchingServices(const OSValueDictionary& matching);

    // A matching notification of the given kind. For the publish and matched kinds the services
    // already there are delivered at once, before this returns.
    static IONotifier* addMatchingNotification(const char* type, const OSValueDictionary& matching,
                                               IOServiceMatchingNotificationHandler handler);

    // The service where resources and singletons hang ("IOResources"), child of the root.
    static IOService* getResourceService();

    // Driver personalities (the platform's catalogue): each is a dictionary with "IOClass",
    // "IOProviderClass", optional "IOProbeScore", "IOMatchCategory" and matching keys. The
    // personality becomes the driver's property table.
    static void addPersonality(const OSValueDictionary& personality);
    static void removePersonalities(const std::string& ioClass);

protected:
    // Open policy; called under the service's own lock.
    virtual bool handleOpen(IOService* forClient, IOOptionBits options, void* arg);
    virtual void handleClose(IOService* forClient, IOOptionBits options);
    virtual bool handleIsOpen(const IOService* forClient) const;
    void free() override;

private:
    friend class IOServiceCore;
    mutable std::recursive_mutex lock_;
    std::vector<IOService*> openers_; // clients that have this service open (not retained)
    uint32_t state_ = 0;
};
