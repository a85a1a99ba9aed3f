#include "QXMemPersonalities.h"

#include "IOPMrootDomain.h"
#include "IOService.h"

namespace {
const char* const kClasses[] = {"IOSCSIDevice4QX", "IOStorageDriver4QX", "IOBSDClient4QX", "IOSleepCanceller4QX"};
} // namespace

void qxmem_add_personalities(int loggingLevel)
{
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
    IOService::addPersonality({{kIOClassKey, OSValue::string("IOStorageDriver4QX")},
                               {kIOProviderClassKey, OSValue::string("IOStorageServices4QX")},
                               {kIOProbeScoreKey, OSValue::number(10000)},
                               {"CFBundleIdentifier", bundle}});
    IOService::addPersonality({{kIOClassKey, OSValue::string("IOBSDClient4QX")},
                               {kIOProviderClassKey, OSValue::string("IOMedia4QX")},
                               {kIOProbeScoreKey, OSValue::number(10000)},
                               {"CFBundleIdentifier", bundle}});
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
