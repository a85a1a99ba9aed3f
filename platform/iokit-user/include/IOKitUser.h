// The IOKit user library over the kernel host's control socket: matching, registry properties,
// notification ports, service open and close, method calls, and the driver's BSD ioctls.
//
// Registry entries are named by their registry id (0: none); nothing needs releasing but
// connections (IOServiceClose) and notification ports. Calls of different threads run side by
// side: calls that need no particular connection take one from a small pool (opening another when
// all are busy), each user client (IOServiceOpen) and each notification port has a connection of
// its own. Calls on one user client take turns; a notification port is used from one thread.
// Matching callbacks are called once per service (not with an iterator) from
// IONotificationPortDispatch, on the thread that calls it. Property values are OSValue.
// Results are IOKit results; kIOReturnNotResponding when the kernel host cannot be reached.
#pragma once

#include "IOReturn.h"
#include "OSValue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

typedef uint64_t io_object_t;
typedef io_object_t io_service_t;
typedef io_object_t io_registry_entry_t;
typedef uint32_t io_connect_t;
typedef int32_t kern_return_t;

#define kIOServicePlane "IOService"
#define kIOMasterPortDefault 0

// Matching dictionaries.
OSValueDictionary IOServiceMatching(const char* className);
OSValueDictionary IOServiceNameMatching(const char* name);
OSValueDictionary IOBSDNameMatching(const char* bsdName);

// Registered, active services that match, in registry order.
kern_return_t IOServiceGetMatchingServices(const OSValueDictionary& matching, std::vector<io_service_t>* services);
// The first of them, or 0.
io_service_t IOServiceGetMatchingService(const OSValueDictionary& matching);

kern_return_t IORegistryEntryCreateCFProperties(io_registry_entry_t entry, OSValueDictionary* properties);
// One property; a value of Kind::None when absent or when the entry is gone.
OSValue IORegistryEntryCreateCFProperty(io_registry_entry_t entry, const std::string& key);
kern_return_t IORegistryEntryGetName(io_registry_entry_t entry, std::string* name);
// Providers and clients in the service plane.
kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const char* plane, io_registry_entry_t* parent);
kern_return_t IORegistryEntryGetChildEntries(io_registry_entry_t entry, const char* plane,
                                             std::vector<io_registry_entry_t>* children);
kern_return_t IOObjectGetClass(io_object_t object, std::string* className);
// Whether the object is of the class or one of its subclasses.
bool IOObjectConformsTo(io_object_t object, const char* className);

// User clients.
kern_return_t IOServiceOpen(io_service_t service, uint32_t type, io_connect_t* connect);
kern_return_t IOServiceClose(io_connect_t connect);
// A structure input that carries a buffer address of this process (as a scsireq does) has that
// buffer sent along and written back; the kernel host names such fields when the service opens.
kern_return_t IOConnectCallMethod(io_connect_t connect, uint32_t selector, const uint64_t* input, uint32_t inputCnt,
                                  const void* inputStruct, size_t inputStructCnt, uint64_t* output,
                                  uint32_t* outputCnt, void* outputStruct, size_t* outputStructCnt);
kern_return_t IOConnectCallStructMethod(io_connect_t connect, uint32_t selector, const void* inputStruct,
                                        size_t inputStructCnt, void* outputStruct, size_t* outputStructCnt);
kern_return_t IOConnectCallScalarMethod(io_connect_t connect, uint32_t selector, const uint64_t* input,
                                        uint32_t inputCnt, uint64_t* output, uint32_t* outputCnt);

// Notification ports.
struct IONotificationPort;
typedef IONotificationPort* IONotificationPortRef;
typedef void (*IOServiceMatchingCallback)(void* refcon, io_service_t service);
typedef void (*IOServiceInterestCallback)(void* refcon, io_service_t service, uint32_t messageType, void* argument);

#define kIOPublishNotification "IOServicePublish"
#define kIOFirstPublishNotification "IOServiceFirstPublish"
#define kIOMatchedNotification "IOServiceMatched"
#define kIOFirstMatchNotification "IOServiceFirstMatch"
#define kIOTerminatedNotification "IOServiceTerminate"
#define kIOGeneralInterest "IOGeneralInterest"

// Null when the kernel host cannot be reached.
IONotificationPortRef IONotificationPortCreate(uint32_t masterPort = kIOMasterPortDefault);
void IONotificationPortDestroy(IONotificationPortRef port);
// Readable when events wait: for a run loop's poll.
int IONotificationPortGetFileDescriptor(IONotificationPortRef port);
// Calls the callbacks of every event that arrives within `timeoutMs` (0: only those waiting);
// the number of events delivered, or -1 when the connection is gone.
int IONotificationPortDispatch(IONotificationPortRef port, int timeoutMs);
// For the publish and matched kinds, services already there are delivered at the next dispatch.
kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef port, const char* notificationType,
                                               const OSValueDictionary& matching, IOServiceMatchingCallback callback,
                                               void* refcon, io_object_t* notification);
kern_return_t IOServiceAddInterestNotification(IONotificationPortRef port, io_service_t service,
                                               const char* interestType, IOServiceInterestCallback callback,
                                               void* refcon, io_object_t* notification);
kern_return_t IONotificationRemove(IONotificationPortRef port, io_object_t notification);

// The driver's BSD ioctls on a card's disk node ("disk1"): the errno of the ioctl (0 success).
// `data` holds the code's record (its length is in the code); a SCSI command record's data
// buffer is sent along and written back.
int qx_bsd_ioctl(const std::string& bsdName, unsigned long code, void* data);

// The kernel host itself.
kern_return_t qxkernd_registry_dump(std::string* text);
// Puts the card of a simulated drive in or out (the host's own user or root only).
kern_return_t qxkernd_host_set_media(uint32_t driveIndex, bool inserted);
// A simulated drive's fault script and long operations (the same callers): a fault as card.json
// writes it ({"opcode": "0xF5", "nth": 1, "count": 1, "sense": [7, 39, 0]} or "transport":
// "timeout"/"failure"), or the number of busy polls of "format", "salvage" or "firmware".
kern_return_t qxkernd_host_add_fault(uint32_t driveIndex, const std::string& faultJson);
kern_return_t qxkernd_host_set_busy_polls(uint32_t driveIndex, const std::string& operation, uint32_t polls);
// Forgets every connection of the process (the next call opens a new one) and the user clients
// opened on them, as a forked child should before its first call.
void qxkernd_disconnect();
