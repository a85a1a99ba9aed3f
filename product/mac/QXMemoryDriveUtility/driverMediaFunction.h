/* The utility's device lookups: QX-T7 drives and their cards found in the registry, their
   information read through the drive library and copied into device-list rows, display texts of
   status values and alarm codes, and the firmware images in the bundle. Objective-C++ only (the
   drive library's records are C++). Every scan walks the registry again; nothing is kept. */
#import <Foundation/Foundation.h>

#include "IOKitUser.h"
#include "QxMemoryDriveUtilityLib.h"

#include <cstddef>
#include <string>

@class Node;

bool isSupportQXStorage(io_service_t service);
/* The drive whose card has this BSD name; registry ids are 64 bits, so the out-argument is an
   io_service_t. */
bool IsQXDMediaFromBsdname(NSString *name, io_service_t *service);
/* By drive serial number: the drive, its record and its card's BSD name (a retained string the
   caller releases, nil without a card); each out-argument optional. */
bool getDriverHandleAndInfoAndBsdNameFormSerial(NSString *serial, io_service_t *service, QXDriveInformation *info,
                                                NSString **bsdName);
io_service_t getDriverHandleFormSerial(NSString *serial);
bool GetDriverInfoFromSerial(NSString *serial, QXDriveInformation &info);
/* Autoreleased; nil when no drive has the serial or its drive holds no card. */
NSString *getMediaBsdnameForDriverSerial(NSString *serial);
bool IsDriverExisting(NSString *serial);
/* One row per QX-T7 drive appended to *array (made when nil; the caller owns it). With
   `detailedCardRead` NO every card is read quickly (file count not read, no wait for its
   volume); YES reads a healthy card in detail, which waits for its volume. */
void getAllInfoToArray(NSMutableArray **array, bool detailedCardRead = true);
void SetDriverInfoToNode(QXDriveInformation info, Node *node);
void SetMediaInfoToNode(QXMediaInformation info, Node *node, NSString *bsdName);
/* The drive's or card's firmware image path in the main bundle; false (and an empty buffer)
   when the path does not fit `size` bytes with its NUL. */
bool getUpdateFile(char *buffer, size_t size, bool forCard);
/* The same for a given bundle path. */
bool getUpdateFileInBundle(NSString *bundlePath, char *buffer, size_t size, bool forCard);
/* Whether the firmware image's version ("0.200") is above the device's: only then is an update
   offered. Missing or empty versions offer none. */
bool QXFirmwareIsNewer(NSString *current, NSString *image);
NSString *QXWriteStatusToString(QXWriteStatus status);
NSString *QXMountStatusToString(QXMountStatus status);
NSString *QXAlarmTypeToString(int type);
/* The localized text of an alarm code key, "---" when the table has none. */
NSString *getMessageConvert(NSString *key);
/* The same from the English table whatever the user's language. */
NSString *getEngMessageConvert(NSString *key);
NSString *getMonthFromString(NSString *month);
bool nsStrIsEqualStdStr(NSString *ns, const std::string &s);
bool isEqualCFString(NSString *a, NSString *b);
io_connect_t OpenService(io_service_t service);
void CloseService(io_connect_t connect);
bool isSnowLeopard(void);
