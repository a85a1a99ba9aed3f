// The system version query (Gestalt), for the calls the system makes: the system version as one
// packed number and as its major, minor and bug-fix parts.
//
// This machine is not the target system, so the version is a setting: by default 10.13.6; the
// environment variable QX_GESTALT_SYSTEM_VERSION ("MAJOR.MINOR" or "MAJOR.MINOR.BUGFIX") overrides
// it. A value that does not parse makes every version selector fail with gestaltUndefSelectorErr,
// which stands for a system whose version cannot be read. Other selectors are not supported and
// fail the same way.
#pragma once

#include <cstdint>

typedef int16_t OSErr;
typedef uint32_t OSType;
typedef int32_t SInt32;

namespace qx {
constexpr OSType fourCharCode(const char (&code)[5])
{
    return (OSType(uint8_t(code[0])) << 24) | (OSType(uint8_t(code[1])) << 16) |
           (OSType(uint8_t(code[2])) << 8) | OSType(uint8_t(code[3]));
}
} // namespace qx

// Selectors.
constexpr OSType gestaltSystemVersion = qx::fourCharCode("sysv");        // 0xMMmb, parts capped at 9
constexpr OSType gestaltSystemVersionMajor = qx::fourCharCode("sys1");
constexpr OSType gestaltSystemVersionMinor = qx::fourCharCode("sys2");
constexpr OSType gestaltSystemVersionBugFix = qx::fourCharCode("sys3");

// Results.
constexpr OSErr gestaltNoErr = 0;
constexpr OSErr gestaltUndefSelectorErr = -5551;
constexpr OSErr gestaltParamErr = -50;  // null response pointer

// Stores the value of `selector` in *response; gestaltNoErr on success.
OSErr Gestalt(OSType selector, SInt32* response);

namespace qx {

struct SystemVersion {
    int major = 0;
    int minor = 0;
    int bugFix = 0;
};

// The version that Gestalt reports; false when it cannot be read.
bool systemVersion(SystemVersion& version);

} // namespace qx
