// The agent's settings: the shared settings list into the engine's _Volume_Param, and the debug
// keys of the agent program's own information list ("UADebugInfo").
#pragma once

#include "QxMxfApi.h"

#include <string>

namespace qx::cf {
class PropertyList;
}

// Reads the settings list at `path` into `params`: defaults first, then every key that holds a
// number. The first word (the open-clip limit) is left 0 for the caller. True when the file was
// read as a dictionary, false when it is missing or is not one (the defaults stand).
bool GetPListParam(const char* path, _Volume_Param* params);

// The key's value when it is a number (a real is cut to its integer, a boolean true is 1),
// otherwise `defaultValue`.
int getPListValue(const qx::cf::PropertyList& dictionary, const char* key, int defaultValue);

// The settings list path (below QX_ROOT).
std::string SettingsListPath();

class UAConfig {
public:
    static int GetMaxReadOpenClipNo();
    static bool IgnoreInvalidHandle();
    static bool ShouldRedirectDSStore();
    static bool ShouldRedirectAppleDouble();
    static bool EnableRedirection();
    static std::string GetRedirectDirectoryPath();
    // Whether daylight saving time is in force in the computer's local time zone now.
    static bool DaylightSavingTime();

    // The same readers over a given information dictionary.
    static int MaxReadOpenClipNoOf(const qx::cf::PropertyList& info);
    static bool DebugFlagOf(const qx::cf::PropertyList& info, const char* key);
    static std::string RedirectDirectoryPathOf(const qx::cf::PropertyList& info);

    // The folder of the program's application bundle: three levels above the program
    // (X.app/Contents/MacOS/X); empty when the program's path is unknown.
    static std::string MainBundlePath();
};
