/*
 * Reads settings from two places: a settings list into _Volume_Param, and the UADebugInfo
 * dictionary of the program's own bundle. Numbers from both go through NumberOf, and its empty
 * result makes the caller use a default. The bundle getters without arguments load the information
 * again at each call and pass it to the matching reader that takes a dictionary.
 * DaylightSavingTime asks the platform's time zone instead.
 */
#include "UAConfig.h"

#include "AgentDefaults.h"

#include "DODIMacros.h"
#include "HostInfo.h"
#include "qxcf.h"
#include "qxroot.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace {

// A number as a 32-bit integer: a 64-bit value keeps its low 32 bits, a real is cut toward zero
// (out-of-range reals saturate), a boolean is 0 or 1. Empty when the value is not a number.
std::optional<int> NumberOf(const qx::cf::PropertyList& dictionary, const char* key)
{
    using Type = qx::cf::PropertyList::Type;
    switch (dictionary.typeOf(key)) {
    case Type::Integer:
        // 4294967297 becomes 1 and 4294967295 becomes -1.
        return static_cast<int>(static_cast<uint32_t>(*dictionary.getInteger(key)));
    case Type::Real: {
        const double v = *dictionary.getReal(key);
        // NaN would pass both range tests below and reach the cast, which is undefined for it and
        // for reals outside int.
        if (std::isnan(v))
            return 0;
        if (v >= static_cast<double>(INT_MAX))
            return INT_MAX;
        if (v <= static_cast<double>(INT_MIN))
            return INT_MIN;
        return static_cast<int>(v);
    }
    case Type::Boolean:
        return *dictionary.getBool(key) ? 1 : 0;
    default:
        return std::nullopt;
    }
}

// A value of another type is replaced by an empty list, so the readers need no check of their own.
qx::cf::PropertyList DebugInfo(const qx::cf::PropertyList& info)
{
    qx::cf::PropertyList debug = info.get("UADebugInfo");
    return debug.isDictionary() ? debug : qx::cf::PropertyList();
}

qx::cf::PropertyList MainBundleInfo()
{
    const std::string bundle = UAConfig::MainBundlePath();
    if (bundle.empty())
        return {};
    std::optional<qx::cf::Bundle> b = qx::cf::Bundle::open(bundle);
    return b ? b->infoDictionary() : qx::cf::PropertyList();
}

} // namespace

std::string SettingsListPath()
{
    return qx::rootPath(QX_SETTINGS_LIST_PATH);
}

int getPListValue(const qx::cf::PropertyList& dictionary, const char* key, int defaultValue)
{
    return NumberOf(dictionary, key).value_or(defaultValue);
}

bool GetPListParam(const char* path, _Volume_Param* params)
{
    const qx::cf::PropertyList dictionary = qx::cf::PropertyList::readFile(path ? path : "");
    *params = _Volume_Param{};
    // Must come before the dictionary test, because a false return still hands these values to the
    // caller.
    SetAgentDefaults(params);
    if (!dictionary.isDictionary())
        return false;
    // A negative number wraps in the unsigned field: -1 is stored as 4294967295.
    for (const AgentSettingKey& k : kAgentSettingKeys)
        params->*k.field = static_cast<uint32_t>(getPListValue(dictionary, k.name, k.defaultValue));
    return true;
}

int UAConfig::MaxReadOpenClipNoOf(const qx::cf::PropertyList& info)
{
    // Only a missing or non-numeric value gives 128; zero and negative numbers are returned as
    // they are.
    return NumberOf(DebugInfo(info), "UAMaxReadOpenClipNo").value_or(128);
}

bool UAConfig::DebugFlagOf(const qx::cf::PropertyList& info, const char* key)
{
    // A real is cut before the test, so 0.5 counts as false.
    return NumberOf(DebugInfo(info), key).value_or(0) != 0;
}

std::string UAConfig::RedirectDirectoryPathOf(const qx::cf::PropertyList& info)
{
    return DebugInfo(info).getString("UARedirectDirectoryPath").value_or(std::string());
}

int UAConfig::GetMaxReadOpenClipNo()
{
    return MaxReadOpenClipNoOf(MainBundleInfo());
}

bool UAConfig::IgnoreInvalidHandle()
{
    return DebugFlagOf(MainBundleInfo(), "IgnoreInvalidHandle");
}

bool UAConfig::ShouldRedirectDSStore()
{
    return DebugFlagOf(MainBundleInfo(), "UARedirectDSStore");
}

bool UAConfig::ShouldRedirectAppleDouble()
{
    return DebugFlagOf(MainBundleInfo(), "UARedirectAppleDouble");
}

bool UAConfig::EnableRedirection()
{
    return DebugFlagOf(MainBundleInfo(), "UAEnableRedirection");
}

std::string UAConfig::GetRedirectDirectoryPath()
{
    return RedirectDirectoryPathOf(MainBundleInfo());
}

bool UAConfig::DaylightSavingTime()
{
    LocalZone zone;
    // An undetectable zone counts as no daylight saving.
    return LocalZoneNow(&zone) && zone.daylightSaving;
}

std::string UAConfig::MainBundlePath()
{
    std::error_code ec;
    // The link names the running program whatever the working directory or argv[0]; the error code
    // keeps a failure from throwing.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return program.parent_path().parent_path().parent_path().string();
}
