// What the simulated drive keeps in card.json's "drive" object, as one typed record.
//
// Settings are read when the drive opens and never written by it. State that commands change is
// written back by toJson(), which leaves every other key of the object as it was. A value that
// cannot be read counts as absent (its default), as a fault entry that cannot be read is kept as
// it is and never fires.
#pragma once

#include "qxdrive.h"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace qx::drive {

// A drive or card last-error word: type, code, sub-code, reserved.
using ErrorWord = std::array<uint8_t, 4>;

struct LastErrors {
    std::optional<ErrorWord> drive, card;
};

struct ScriptedFault {
    bool readable = false;
    Fault fault;                // when readable
    LastErrors lastError;       // taken over by the drive as the fault fires
    nlohmann::json unreadable;  // kept as it was when not readable
};

// A long operation in progress: busy for `polls` more polls.
struct BusyOperation {
    LongOperation operation = LongOperation::Format;
    uint64_t polls = 0;
    std::string label;          // format: the new label
};

// A firmware image being received: its first bytes and its length.
struct Download {
    bool toCard = false;
    uint64_t received = 0;
    std::vector<uint8_t> head;  // at most kFirmwareHead bytes
    bool complete = false;
};

struct Maintenance {
    std::optional<uint8_t> config;
    std::optional<std::array<uint8_t, 2>> deviceType;
    std::optional<uint8_t> hangUpLimit;
};

struct DriveState {
    static constexpr uint32_t kDefaultBusyPolls = 3;
    static constexpr uint32_t kDefaultMaxOpenFiles = 16;
    static constexpr size_t kFirmwareHead = 32;

    // Settings.
    uint64_t ejectRemovalPolls = 0;
    uint32_t powerOnMinutes = 0;
    bool dipSwitch = false;
    uint32_t maxOpenFiles = kDefaultMaxOpenFiles;   // at most 255
    uint64_t nrtArea = 0;
    uint32_t mediaInfoValue = 0;
    std::vector<std::string> typeOneExtensions;
    uint32_t uid = 0, gid = 0;
    bool formatErasesFiles = true;
    bool writeVadezuda = true;

    // State.
    std::vector<ScriptedFault> faults;
    std::array<std::optional<uint32_t>, 3> busyPolls;   // by LongOperation
    std::optional<BusyOperation> busy;
    std::optional<Download> download;
    std::optional<uint64_t> ejectedPolls;            // an ejected card leaves after these polls
    LastErrors lastError;
    std::optional<uint64_t> lockCounter;
    Maintenance maintenance;

    uint32_t pollsOf(LongOperation op) const { return busyPolls[size_t(op)].value_or(kDefaultBusyPolls); }

    static DriveState fromJson(const nlohmann::json& drive);
    // `drive` with the state written over it (absent state removed).
    nlohmann::json toJson(nlohmann::json drive) const;
};

// A fault as card.json holds it, and back.
bool parseFault(const nlohmann::json& j, Fault& f);
nlohmann::json faultJson(const Fault& f);

const char* operationName(LongOperation op);

} // namespace qx::drive
