// The mount helper's steps that decide before anything is mounted: the option table, the argument
// vector from the file system bundle and the command line, the settings list and the mount
// argument record. mount_qxfamfs.cpp runs them, mounts and starts the agent.
#pragma once

#include "qxfamfs_mount_args.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qx::cf {
class PropertyList;
}

namespace qxmount {

// Exit statuses (sysexits).
constexpr int kExitUsage = 64;
constexpr int kExitNoUser = 67;
constexpr int kExitOsErr = 71;
constexpr int kExitAgent = 22; // mounted, but the agent did not report ready

// The longest argument vector.
constexpr size_t kMaxWords = 255;
// The bundle's argument string is copied into a buffer of this size (with its terminator).
constexpr size_t kBundleArgumentsSize = 1024;

// One row of the -o option table.
struct MountOption {
    const char* name;
    int inverse;       // 1: the name with the prefix "no" sets the flags
    uint32_t extFlag;  // QXFAMFS_EXT_*
    int mountFlag;     // Mac mount flag
};
extern const MountOption kMountOptions[20];

// A failure that ends the program: its status and message (without the program name; empty for
// the usage lines).
struct Failure {
    int status;
    std::string message;
};

struct Command {
    std::string device;
    std::string dir;
    bool haveUid = false, haveGid = false, haveMode = false;
    uint32_t uid = 0, gid = 0;
    uint16_t mode = 0;
    int32_t logLevel = 0;
    int mountFlags = 0;
    uint32_t extFlags = QXFAMFS_EXT_REDIRECT;
    std::vector<std::string> warnings; // printed, not fatal
};

// The bundle folder: "/Library/Filesystems/QxFAMFS.fs" when it is a folder, else the one below
// /System (both under QX_ROOT).
std::string BundleFolder();

// FSPersonalities / QxFAMFS / FSMountArguments of the bundle, split at blanks and tabs; none when
// a step is missing or the string does not fit the 1024-byte buffer.
std::vector<std::string> BundleArguments(const std::string& bundleFolder);

// The program's first word, the bundle's words, then the command line's words after the first.
// More than kMaxWords words: a failure.
std::optional<Failure> BuildArgumentVector(const std::vector<std::string>& argv,
                                           const std::vector<std::string>& bundleWords,
                                           std::vector<std::string>* words);

// Applies one -o list to the flags. An item that is empty after its "no" or not in the table ends
// the list: a warning names it and what was left unapplied.
void ApplyOptionList(const std::string& list, int* mountFlags, uint32_t* extFlags,
                     std::vector<std::string>* warnings);

// Parses the options and the two operands of the argument vector.
std::optional<Failure> ParseArguments(const std::vector<std::string>& words, Command* command);

// "RecInhibit" adds read-only to the mount flags; "SetLock" and "SetModifiedPermission" go to the
// record (defaults 0 and 1).
void ApplySettings(const qx::cf::PropertyList& settings, Command* command, qxfamfs_mount_args* record);

// The record of a command whose mount directory resolved to `realDir`: owner, group and mode from
// the options or the directory (none of the three given: the directory's owner and group, mode
// 0777 and ignore-ownership), extension flags, log level and the local offset from UTC.
std::optional<Failure> FillRecord(Command* command, const std::string& realDir, qxfamfs_mount_args* record);

// Local offset from UTC in minutes (east positive) now.
int32_t LocalOffsetMinutes();

} // namespace qxmount
