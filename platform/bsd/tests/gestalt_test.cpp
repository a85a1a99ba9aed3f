/*
 * Checks the Gestalt system version selectors and qx::systemVersion against the text in
 * QX_GESTALT_SYSTEM_VERSION. Each table row sets or unsets the variable through EnvGuard, then
 * asks for the parts, the packed number and the struct, so both interfaces must accept or refuse
 * the same text. A second test covers an unknown selector and a null response.
 */
#include "qxbsd_gestalt.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The variable belongs to the whole process, so it is changed for one scope only; the destructor
// leaves it unset and does not restore an earlier value.
struct EnvGuard {
    explicit EnvGuard(const char* value)
    {
        if (value)
            setenv("QX_GESTALT_SYSTEM_VERSION", value, 1);
        else
            unsetenv("QX_GESTALT_SYSTEM_VERSION");
    }
    ~EnvGuard() { unsetenv("QX_GESTALT_SYSTEM_VERSION"); }
};

struct Case {
    const char* env;  // nullptr: unset
    bool ok;
    int major, minor, bugFix;
    // Two decimal digits of major, then one digit each for minor and bug fix, with minor held at
    // 9: 10.10.5 gives 0x1095, 11.2.3 gives 0x1123.
    SInt32 packed;
};

TEST(Gestalt, SystemVersionDefaultAndOverride)
{
    const Case cases[] = {
        {nullptr, true, 10, 13, 6, 0x1096},      // default: a system from 10.11 on
        {"10.9", true, 10, 9, 0, 0x1090},
        {"10.10.5", true, 10, 10, 5, 0x1095},
        {"10.11", true, 10, 11, 0, 0x1090},
        {"11.2.3", true, 11, 2, 3, 0x1123},
        {"", false, 0, 0, 0, 0},
        {"ten", false, 0, 0, 0, 0},
        {"10", false, 0, 0, 0, 0},
        {"10.", false, 0, 0, 0, 0},
        {"10.9.1.1", false, 0, 0, 0, 0},
        {"10.999", false, 0, 0, 0, 0},
        {"-10.9", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EnvGuard env(c.env);
        const char* label = c.env ? c.env : "(unset)";
        // No row expects -1, so a call that reports success without writing its response fails
        // below.
        SInt32 major = -1, minor = -1, bugFix = -1, packed = -1;
        OSErr expected = c.ok ? gestaltNoErr : gestaltUndefSelectorErr;
        EXPECT_EQ(Gestalt(gestaltSystemVersionMajor, &major), expected) << label;
        EXPECT_EQ(Gestalt(gestaltSystemVersionMinor, &minor), expected) << label;
        EXPECT_EQ(Gestalt(gestaltSystemVersionBugFix, &bugFix), expected) << label;
        EXPECT_EQ(Gestalt(gestaltSystemVersion, &packed), expected) << label;
        qx::SystemVersion v;
        EXPECT_EQ(qx::systemVersion(v), c.ok) << label;
        if (c.ok) {
            EXPECT_EQ(major, c.major) << label;
            EXPECT_EQ(minor, c.minor) << label;
            EXPECT_EQ(bugFix, c.bugFix) << label;
            EXPECT_EQ(packed, c.packed) << label;
            EXPECT_EQ(v.major, c.major) << label;
            EXPECT_EQ(v.minor, c.minor) << label;
        }
    }
}

TEST(Gestalt, UnknownSelectorAndNullResponse)
{
    EnvGuard env(nullptr);
    SInt32 value = 0;
    EXPECT_EQ(Gestalt(qx::fourCharCode("ram "), &value), gestaltUndefSelectorErr);
    EXPECT_EQ(Gestalt(gestaltSystemVersionMajor, nullptr), gestaltParamErr);
}

} // namespace
