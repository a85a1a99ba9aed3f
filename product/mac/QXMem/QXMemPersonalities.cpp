/*
 * Registers the matching dictionaries from which IOKit creates the driver's services, and takes
 * them out again by class name. Adding first stores a reference to each driver class, then removes
 * earlier entries, then installs four personalities. Two of them match on providers that are the
 * driver's own classes, so those services can only appear once such a provider has been published.
 */
#include "QXMemPersonalities.h"

#include "IOBSDClient4QX.h"
#include "IOMedia4QX.h"
#include "IOPMrootDomain.h"
#include "IOSCSIDevice4QX.h"
#include "IOSCSIUserClient4QX.h"
#include "IOService.h"
#include "IOStorageDriver4QX.h"
#include "IOStorageServices4QX.h"
#include "SleepCanceller4QX.h"

namespace {
// The pointer itself is volatile, so the compiler has to perform each store made to it and can't
// drop the class references as unused.
const OSMetaClass* volatile g_keptClass = nullptr;
// Has to name each class that qxmem_add_personalities installs; one left out would survive removal
// and be installed twice by the next add.
const char* const kClasses[] = {"IOSCSIDevice4QX", "IOStorageDriver4QX", "IOBSDClient4QX", "IOSleepCanceller4QX"};
} // namespace

void qxmem_add_personalities(int loggingLevel)
{
    // The classes are made by name: keep every one of them in the program.
    const OSMetaClass* const classes[] = {
        OSTypeID(IOSCSIDevice4QX),    OSTypeID(IOStorageServices4QX), OSTypeID(IOStorageDriver4QX),
        OSTypeID(IOMedia4QX),         OSTypeID(IOBSDClient4QX),       OSTypeID(IOSCSIUserClient4QX),
        OSTypeID(IOMediaUserClient4QX), OSTypeID(IOSleepCanceller4QX)};
    for (const OSMetaClass* c : classes)
        g_keptClass = c;
    // Clearing first is what makes a repeated call safe to make: the second call replaces the four
    // entries, with the new logging level, where it would otherwise add four more.
    qxmem_remove_personalities();
    const OSValue bundle = OSValue::string(QXMEM_BUNDLE_IDENTIFIER);
    // The drive's nub: peripheral device type 07 of the maker.
    IOService::addPersonality({{kIOClassKey, OSValue::string("IOSCSIDevice4QX")},
                               {kIOProviderClassKey, OSValue::string("IOSCSIPeripheralDeviceNub")},
                               {"Peripheral Device Type", OSValue::number(7)},
                               {"Vendor Identification", OSValue::string("VONQ")},
                               {kIOProbeScoreKey, OSValue::number(10000)},
                               {"CFBundleIdentifier", bundle},
                               {"Logging Level", OSValue::number(static_cast<uint32_t>(loggingLevel))}});
    // Matches on the driver's own storage services object, not on the SCSI nub.
    IOService::addPersonality({{kIOClassKey, OSValue::string("IOStorageDriver4QX")},
                               {kIOProviderClassKey, OSValue::string("IOStorageServices4QX")},
                               {kIOProbeScoreKey, OSValue::number(10000)},
                               {"CFBundleIdentifier", bundle}});
    // Attaches to the driver's media objects only; other media in the system has a different
    // provider class.
    IOService::addPersonality({{kIOClassKey, OSValue::string("IOBSDClient4QX")},
                               {kIOProviderClassKey, OSValue::string("IOMedia4QX")},
                               {kIOProbeScoreKey, OSValue::number(10000)},
                               {"CFBundleIdentifier", bundle}});
    // IOKit lets one client per match category win a provider. A category of its own lets this
    // service attach to the power root domain beside other clients instead of competing with them.
    IOService::addPersonality({{kIOClassKey, OSValue::string("IOSleepCanceller4QX")},
                               {kIOProviderClassKey, OSValue::string("IOPMrootDomain")},
                               {kIOMatchCategoryKey, OSValue::string("IOSleepCanceller4QX")},
                               {"CFBundleIdentifier", bundle}});
}

void qxmem_remove_personalities()
{
    for (const char* c : kClasses)
        IOService::removePersonalities(c);
}
