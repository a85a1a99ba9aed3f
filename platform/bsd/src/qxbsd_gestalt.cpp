/*
 * Reports the system version through the Gestalt selectors. The version is a built-in default
 * unless QX_GESTALT_SYSTEM_VERSION overrides it; the variable is read again on each version query,
 * so nothing is cached. systemVersion gathers the three parts through the same call.
 */
#include "qxbsd_gestalt.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr qx::SystemVersion kDefaultVersion{10, 13, 6};

// Parses "MAJOR.MINOR[.BUGFIX]" with each part 0..99.
bool parseVersion(const char* text, qx::SystemVersion& out)
{
    // Parts not given stay zero, so "10.13" has bug fix 0.
    int parts[3] = {0, 0, 0};
    int count = 0;
    const char* p = text;
    while (count < 3) {
        if (*p < '0' || *p > '9')
            return false;
        int value = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + (*p - '0');
            // A third digit ends the parse, which keeps a part at 99 or less.
            if (++digits > 2)
                return false;
            ++p;
        }
        parts[count++] = value;
        if (*p == '\0')
            break;
        if (*p != '.')
            return false;
        ++p;
    }
    if (*p != '\0' || count < 2)
        return false;
    out.major = parts[0];
    out.minor = parts[1];
    out.bugFix = parts[2];
    return true;
}

} // namespace

OSErr Gestalt(OSType selector, SInt32* response)
{
    if (selector != gestaltSystemVersion && selector != gestaltSystemVersionMajor &&
        selector != gestaltSystemVersionMinor && selector != gestaltSystemVersionBugFix)
        return gestaltUndefSelectorErr;
    if (!response)
        return gestaltParamErr;
    qx::SystemVersion v = kDefaultVersion;
    if (const char* env = std::getenv("QX_GESTALT_SYSTEM_VERSION")) {
        // A malformed variable, an empty one included, fails the query instead of falling back to
        // the default.
        if (!parseVersion(env, v))
            return gestaltUndefSelectorErr;
    }
    switch (selector) {
    case gestaltSystemVersionMajor: *response = v.major; break;
    case gestaltSystemVersionMinor: *response = v.minor; break;
    case gestaltSystemVersionBugFix: *response = v.bugFix; break;
    default: {
        // Binary-coded decimal 0xMMmb; minor and bug fix cannot show more than 9.
        int minor = v.minor > 9 ? 9 : v.minor;
        // 10.13.6 gives 0x1096: major 10 fills two decimal digits, 13 is capped to 9, and 6 fits.
        int bugFix = v.bugFix > 9 ? 9 : v.bugFix;
        *response = ((v.major / 10) << 12) | ((v.major % 10) << 8) | (minor << 4) | bugFix;
        break;
    }
    }
    return gestaltNoErr;
}

namespace qx {

// The parts are asked for one by one because the packed value would turn minor 13 into 9. version
// is written only when all three succeed.
bool systemVersion(SystemVersion& version)
{
    SInt32 major = 0, minor = 0, bugFix = 0;
    if (Gestalt(gestaltSystemVersionMajor, &major) != gestaltNoErr ||
        Gestalt(gestaltSystemVersionMinor, &minor) != gestaltNoErr ||
        Gestalt(gestaltSystemVersionBugFix, &bugFix) != gestaltNoErr)
        return false;
    version.major = major;
    version.minor = minor;
    version.bugFix = bugFix;
    return true;
}

} // namespace qx
