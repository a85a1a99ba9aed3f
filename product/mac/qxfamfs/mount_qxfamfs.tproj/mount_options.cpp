/*
 * Turns the command line of a mount, the arguments stored in the file system's bundle and the
 * user's settings into a Command and a mount record. BundleArguments supplies extra words,
 * BuildArgumentVector puts them before those of the command line, and ParseArguments scans the
 * result into the Command. ApplySettings then adds what the settings demand, and FillRecord
 * completes owner, group and mode from the mount folder. ApplySettings has to follow
 * ParseArguments, because an "rw" option parsed later would clear the read-only bit it sets.
 * Problems come back as a Failure with an exit code and text, or as warnings in the Command;
 * nothing is printed here.
 */
#include "mount_qxfamfs.h"

#include "qxbsd_mount.h"
#include "qxbsd_vfs.h"
#include "qxcf.h"
#include "qxroot.h"

#include <getopt.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

namespace qxmount {

using namespace qx::bsd;

// The columns are name, inverse, extended flag and mount flag. With inverse set, the plain word
// clears the bit and the "no" form sets it: "rw" clears kMntRdOnly, "nododi" sets
// QXFAMFS_EXT_NOVFAM. Rows without flags change nothing but must stay, because an unknown word
// ends its list. A name must not begin with "no", since that prefix is stripped before the lookup.
const MountOption kMountOptions[20] = {
    {"userquota", 0, 0, 0},
    {"groupquota", 0, 0, 0},
    {"ro", 0, 0, kMntRdOnly},
    {"rw", 1, 0, kMntRdOnly},
    {"auto", 0, 0, 0},
    {"dev", 1, 0, kMntNoDev},
    {"exec", 1, 0, kMntNoExec},
    {"suid", 1, 0, kMntNoSuid},
    {"rdonly", 0, 0, kMntRdOnly},
    {"union", 0, 0, kMntUnion},
    {"perm", 1, 0, kMntIgnoreOwnership},
    {"browse", 1, 0, kMntDontBrowse},
    {"force", 0, 0, kMntForce},
    {"sync", 0, 0, kMntSynchronous},
    {"update", 0, 0, kMntUpdate},
    {"dodi", 1, QXFAMFS_EXT_NOVFAM, 0},
    {"redirect", 0, QXFAMFS_EXT_REDIRECT, 0},
    {"ignoreLVID", 0, QXFAMFS_EXT_IGNORE_LVID, 0},
    {"ignoreIsolation", 0, QXFAMFS_EXT_IGNORE_ISOLATION, 0},
    {"recover", 0, QXFAMFS_EXT_RECOVER, 0},
};

namespace {

bool isFolder(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Guards the strtoul calls, which would accept leading spaces and a sign and would turn an empty
// text into 0. The digit set is a parameter so that octal modes can use it too.
bool allDigits(const std::string& text, const char* digits)
{
    return !text.empty() && text.find_first_not_of(digits) == std::string::npos;
}

// Empty pieces are dropped, so ",ro,,union" gives "ro" and "union". When no separator is left, the
// end is the text's length, and stepping one past it ends the loop; an empty text gives no words.
std::vector<std::string> split(const std::string& text, const char* separators)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t end = std::min(text.find_first_of(separators, at), text.size());
        if (end > at)
            words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// A user or group: the number of its name, or the text when it is all decimal digits.
bool idOf(const std::string& text, std::optional<uint32_t> named, uint32_t* id)
{
    // The name goes before the number, so an account whose name is all digits is found by its
    // name. On failure the id is left untouched.
    if (named)
        *id = *named;
    else if (allDigits(text, "0123456789"))
        *id = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
    else
        return false;
    return true;
}

const MountOption* findOption(const std::string& name)
{
    for (const MountOption& o : kMountOptions)
        if (::strcasecmp(o.name, name.c_str()) == 0)
            return &o;
    return nullptr;
}

std::string joined(const std::vector<std::string>& items, size_t from)
{
    std::string text;
    for (size_t i = from; i < items.size(); ++i)
        text += (text.empty() ? "" : ",") + items[i];
    return text;
}

} // namespace

std::string BundleFolder()
{
    const std::string local = qx::rootPath("/Library/Filesystems/QxFAMFS.fs");
    // The second folder is returned without a check, so the result may not exist; BundleArguments
    // then finds no bundle and returns no words.
    return isFolder(local) ? local : qx::rootPath("/System/Library/Filesystems/QxFAMFS.fs");
}

std::vector<std::string> BundleArguments(const std::string& bundleFolder)
{
    const std::optional<qx::cf::Bundle> bundle = qx::cf::Bundle::open(bundleFolder);
    if (!bundle)
        return {};
    const std::optional<std::string> text =
        bundle->infoDictionary().get("FSPersonalities").get("QxFAMFS").getString("FSMountArguments");
    // A text that would not fit the buffer with its terminating zero is dropped whole, not
    // shortened, so no half argument can reach the parser. The length is tested before the text is
    // cut at a zero byte.
    if (!text || text->size() >= kBundleArgumentsSize)
        return {};
    // The string stops at its first zero byte, as its copy in the buffer would.
    return split(text->substr(0, text->find('\0')), " \t");
}

std::optional<Failure> BuildArgumentVector(const std::vector<std::string>& argv,
                                           const std::vector<std::string>& bundleWords,
                                           std::vector<std::string>* words)
{
    words->clear();
    words->push_back(argv.empty() ? std::string("mount_qxfamfs") : argv[0]);
    // The bundle's words come first so that the command line has the last word: options are
    // applied from left to right, and a later one replaces an earlier one.
    words->insert(words->end(), bundleWords.begin(), bundleWords.end());
    // The program name is already in place, so the copy starts at the second entry; an empty argv
    // has no such position.
    if (!argv.empty())
        words->insert(words->end(), argv.begin() + 1, argv.end());
    // The limit counts the program name as well.
    if (words->size() > kMaxWords)
        return Failure{kExitOsErr, "too many arguments"};
    return std::nullopt;
}

void ApplyOptionList(const std::string& list, int* mountFlags, uint32_t* extFlags,
                     std::vector<std::string>* warnings)
{
    const std::vector<std::string> items = split(list, ",");
    for (size_t i = 0; i < items.size(); ++i) {
        std::string name = items[i];
        const bool negated = name.compare(0, 2, "no") == 0;
        if (negated)
            name.erase(0, 2);
        // A bare "no" leaves an empty name and is treated as unknown.
        const MountOption* option = name.empty() ? nullptr : findOption(name);
        // An unknown word ends this list, but what came before it stays applied. "ro,foo,union"
        // sets read-only, warns about foo and names union as ignored with it.
        if (!option) {
            const std::string rest = joined(items, i + 1);
            warnings->push_back("unknown mount option \"" + items[i] + "\" ignored" +
                                (rest.empty() ? std::string() : ", and with it the rest of its list: " + rest));
            return;
        }
        // The bits are set when negation and inverse agree: "ro" (neither) and "norw" (both) set
        // read-only, while "rw" and "noro" clear it. The flags are changed in place, so "ro,rw"
        // ends up writable.
        if (negated == (option->inverse != 0)) {
            *mountFlags |= option->mountFlag;
            *extFlags |= option->extFlag;
        } else {
            *mountFlags &= ~option->mountFlag;
            *extFlags &= ~option->extFlag;
        }
    }
}

std::optional<Failure> ParseArguments(const std::vector<std::string>& words, Command* command)
{
    // getopt takes pointers to writable text, so it gets a copy. The pointers are collected once
    // the copy is complete, and the vector must not grow after that.
    std::vector<std::string> copy = words;
    std::vector<char*> argv;
    for (std::string& w : copy)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(copy.size());

    optind = 0; // a fresh scan
    // Keeps getopt from printing its own messages; the caller gets a Failure instead.
    opterr = 0;
    int c;
    // "+": options end at the first operand, as the BSD getopt does.
    while ((c = ::getopt(argc, argv.data(), "+sl9R:u:g:m:o:L:")) != -1) {
        const std::string arg = optarg ? optarg : "";
        switch (c) {
        case 'u': {
            const passwd* pw = ::getpwnam(arg.c_str());
            if (!idOf(arg, pw ? std::optional<uint32_t>(pw->pw_uid) : std::nullopt, &command->uid))
                return Failure{kExitNoUser, "unknown user id: " + arg};
            command->haveUid = true;
            break;
        }
        case 'g': {
            const group* gr = ::getgrnam(arg.c_str());
            if (!idOf(arg, gr ? std::optional<uint32_t>(gr->gr_gid) : std::nullopt, &command->gid))
                return Failure{kExitNoUser, "unknown group id: " + arg};
            command->haveGid = true;
            break;
        }
        case 'm':
            if (!allDigits(arg, "01234567"))
                return Failure{kExitUsage, "invalid file mode: " + arg};
            command->mode = static_cast<uint16_t>(std::strtoul(arg.c_str(), nullptr, 8));
            command->haveMode = true;
            break;
        case 'L':
            if (!allDigits(arg, "0123456789") || arg[0] > '7')
                return Failure{kExitUsage, "invalid log level: " + arg};
            // strtoull returns its largest value on overflow, so the minimum holds a very long
            // number at INT32_MAX and it cannot wrap to a negative level.
            command->logLevel = static_cast<int32_t>(std::min<unsigned long long>(
                std::strtoull(arg.c_str(), nullptr, 10), static_cast<unsigned long long>(INT32_MAX)));
            break;
        case 'o':
            ApplyOptionList(arg, &command->mountFlags, &command->extFlags, &command->warnings);
            break;
        // These letters are in the option string, so getopt recognises them, but they end in a
        // usage failure like an unknown letter.
        default: // -s, -l, -9, -R and anything else
            return Failure{kExitUsage, ""};
        }
    }
    // Exactly two operands must remain, first the device and then the folder.
    if (argc - optind != 2)
        return Failure{kExitUsage, ""};
    command->device = copy[optind];
    command->dir = copy[optind + 1];
    return std::nullopt;
}

void ApplySettings(const qx::cf::PropertyList& settings, Command* command, qxfamfs_mount_args* record)
{
    // A boolean counts as it is and an integer as true when not 0. With any other kind of value,
    // or none, the default applies.
    auto flag = [&](const char* key, bool byDefault) {
        if (const std::optional<bool> b = settings.getBool(key))
            return *b;
        if (const std::optional<int64_t> n = settings.getInteger(key))
            return *n != 0;
        return byDefault;
    };
    // RecInhibit can add read-only but does not remove it: a false value leaves an "ro" from the
    // command line in force.
    if (flag("RecInhibit", false))
        command->mountFlags |= kMntRdOnly;
    record->setLock = flag("SetLock", false) ? 1 : 0;
    record->setModifiedPermission = flag("SetModifiedPermission", true) ? 1 : 0;
}

int32_t LocalOffsetMinutes()
{
    const time_t now = ::time(nullptr);
    struct tm local;
    ::localtime_r(&now, &local);
    // tm_gmtoff is in seconds east of UTC and includes daylight saving, so 19800 gives 330 and
    // -14400 gives -240.
    return static_cast<int32_t>(local.tm_gmtoff / 60);
}

std::optional<Failure> FillRecord(Command* command, const std::string& realDir, qxfamfs_mount_args* record)
{
    // The folder is looked at only when something is left to fill in, so a command with -u, -g and
    // -m does not depend on this stat.
    if (!(command->haveUid && command->haveGid && command->haveMode)) {
        struct stat st;
        if (::stat(realDir.c_str(), &st) != 0)
            return Failure{kExitOsErr, "stat " + realDir + ": " + std::strerror(errno)};
        if (!command->haveUid)
            command->uid = st.st_uid;
        if (!command->haveGid)
            command->gid = st.st_gid;
        if (!command->haveMode)
            command->mode = static_cast<uint16_t>(st.st_mode & 0777);
        // The have flags still tell what the command line gave, since filling in the values does
        // not change them. For a folder of 501:20 with mode 0750, no option at all gives 501, 20
        // and 0777 with ownership ignored, even after a "perm" option; -u 0 alone gives 0, 20 and
        // 0750.
        if (!command->haveUid && !command->haveGid && !command->haveMode) {
            command->mode = 0777;
            command->mountFlags |= kMntIgnoreOwnership;
        }
    }
    // setLock and setModifiedPermission are not touched here, so a complete record needs
    // ApplySettings as well. The mount flags stay in the Command and have to be passed on from
    // there.
    record->uid = command->uid;
    record->gid = command->gid;
    record->mode = command->mode;
    record->ext_flags = command->extFlags;
    record->log_level = command->logLevel;
    record->gmt_offset = LocalOffsetMinutes();
    return std::nullopt;
}

} // namespace qxmount
