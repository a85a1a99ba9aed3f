/*
 * Converts between the "drive" object of card.json and the typed DriveState. fromJson() reads
 * through small helpers that turn a missing or wrongly typed value into a default or an empty
 * optional, so a damaged setting doesn't stop the rest from loading. toJson() takes the existing
 * object and lays the state over it, so the caller should pass the current object and not an empty
 * one, or the settings are lost. parseFault() and faultJson() are a pair, as are operationNamed()
 * and operationName(): a change to one side's format needs the same change on the other.
 */
#include "drivestate.h"

#include "qxt7.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace qx::drive {

namespace {

// A number of card.json: a JSON whole number or a text such as "0xC3" or "195".
bool jsonNumber(const nlohmann::json& j, uint64_t& out)
{
    // A non-negative number may still be stored as signed when it was set by code and not parsed,
    // hence the second test. Fractions and negative numbers are refused.
    if (j.is_number_unsigned() || (j.is_number_integer() && j.get<int64_t>() >= 0)) {
        out = j.get<uint64_t>();
        return true;
    }
    if (j.is_string()) {
        const std::string s = j.get<std::string>();
        if (s.empty())
            return false;
        char* end = nullptr;
        // Base 0 takes the base from the prefix: "0xC3" and "195" both give 195, but "010" is
        // octal and gives 8. Text left over after the digits makes the value unreadable.
        unsigned long long v = std::strtoull(s.c_str(), &end, 0);
        // strtoull() accepts a minus sign and wraps the value, so "-1" would otherwise read as the
        // largest number.
        if (*end != '\0' || s[0] == '-')
            return false;
        out = v;
        return true;
    }
    return false;
}

// Gives null for a missing key and also when `obj` is no object, so callers can look into nested
// values without checking their type first. The pointer refers into `obj` and is valid only while
// that stays unchanged.
const nlohmann::json* member(const nlohmann::json& obj, const char* key)
{
    if (!obj.is_object())
        return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

std::optional<uint64_t> number(const nlohmann::json& obj, const char* key)
{
    const nlohmann::json* j = member(obj, key);
    uint64_t v = 0;
    if (j && jsonNumber(*j, v))
        return v;
    return std::nullopt;
}

uint64_t numberOr(const nlohmann::json& obj, const char* key, uint64_t fallback)
{
    return number(obj, key).value_or(fallback);
}

bool boolOr(const nlohmann::json& obj, const char* key, bool fallback)
{
    const nlohmann::json* j = member(obj, key);
    return j && j->is_boolean() ? j->get<bool>() : fallback;
}

// Bytes of an array of numbers: each number cut to its low byte, anything else 0.
template <size_t N>
std::array<uint8_t, N> byteArray(const nlohmann::json& j)
{
    // Starts as zeros, so a short array is padded and surplus elements are ignored. With N = 4,
    // [1, "0x1FF"] gives 1, 255, 0, 0.
    std::array<uint8_t, N> out{};
    if (j.is_array())
        for (size_t i = 0; i < N && i < j.size(); ++i) {
            uint64_t v = 0;
            if (jsonNumber(j[i], v))
                out[i] = uint8_t(v);
        }
    return out;
}

// A word given at all counts, also when it holds no numbers (then it reads as zeros).
LastErrors lastErrors(const nlohmann::json& obj)
{
    LastErrors e;
    if (const nlohmann::json* d = member(obj, "drive"))
        e.drive = byteArray<4>(*d);
    if (const nlohmann::json* c = member(obj, "card"))
        e.card = byteArray<4>(*c);
    return e;
}

std::optional<LongOperation> operationNamed(const std::string& name)
{
    // Compares with operationName(), so the names read are those written. A new operation has to
    // be added to this list, to the same lists in fromJson() and toJson(), and to the size of
    // busyPolls.
    for (LongOperation op : {LongOperation::Format, LongOperation::Salvage, LongOperation::Firmware})
        if (name == operationName(op))
            return op;
    return std::nullopt;
}

} // namespace

const char* operationName(LongOperation op)
{
    switch (op) {
    case LongOperation::Format: return "format";
    case LongOperation::Salvage: return "salvage";
    case LongOperation::Firmware: return "firmware";
    }
    return "";
}

// The kind is chosen by the first key found, in the order listEntry, deliver, transport, sense;
// later ones are ignored. On false `f` may be partly filled and must not be used, which is why
// fromJson() then keeps the original JSON.
bool parseFault(const nlohmann::json& j, Fault& f)
{
    if (!j.is_object())
        return false;
    uint64_t v = 0;
    auto op = j.find("opcode");
    if (op == j.end() || !jsonNumber(*op, v) || v > 0xFF)
        return false;
    f = Fault{};
    f.opcode = uint8_t(v);
    // Zero is raised to 1 for both `nth` and `count`.
    f.nth = uint32_t(std::max<uint64_t>(1, numberOr(j, "nth", 1)));
    f.count = uint32_t(std::max<uint64_t>(1, numberOr(j, "count", 1)));
    f.seen = uint32_t(numberOr(j, "seen", 0));
    if (const nlohmann::json* entry = member(j, "listEntry")) {
        // The name as hex digits, so that any bytes fit in card.json.
        const nlohmann::json* hex = member(*entry, "nameHex");
        if (!hex || !hex->is_string())
            return false;
        const std::string digits = hex->get<std::string>();
        // Two digits make one byte, so an odd count is refused, as is a name longer than
        // kListNameSize bytes. An empty string passes and gives an empty name.
        if (digits.size() % 2 || digits.size() > 2 * t7::kListNameSize)
            return false;
        for (size_t i = 0; i < digits.size(); i += 2) {
            const std::string pair = digits.substr(i, 2);
            char* end = nullptr;
            const long v = std::strtol(pair.c_str(), &end, 16);
            // strtol() would skip a leading space or accept a sign, so " 1" and "+5" need the test
            // of the first character. A bad second character, as in "4g", shows up as text left at
            // `end`.
            if (*end || !std::isxdigit(static_cast<unsigned char>(pair[0])))
                return false;
            f.entryName.push_back(char(v));
        }
        f.kind = Fault::Kind::ListEntry;
        f.entryType = uint8_t(numberOr(*entry, "type", 8));
        f.entrySize = numberOr(*entry, "size", 0);
        return true;
    }
    // The key alone selects this kind; a value that cannot be read counts as 0.
    if (member(j, "deliver")) {
        f.kind = Fault::Kind::ShortRead;
        // Limited before the cast, which would otherwise keep only the low 32 bits: 0x100000005
        // becomes 0xFFFFFFFF and not 5.
        f.deliver = uint32_t(std::min<uint64_t>(numberOr(j, "deliver", 0), 0xFFFFFFFF));
        return true;
    }
    auto transport = j.find("transport");
    if (transport != j.end()) {
        // An unknown word makes the whole fault unreadable, even if a valid "sense" is present
        // too.
        if (*transport == "timeout")
            f.kind = Fault::Kind::Timeout;
        else if (*transport == "failure")
            f.kind = Fault::Kind::TransportFailure;
        else
            return false;
        return true;
    }
    auto sense = j.find("sense");
    if (sense == j.end() || !sense->is_array() || sense->size() != 3)
        return false;
    uint64_t s[3];
    // Values above 0xFF are refused here, while byteArray() cuts them to the low byte.
    for (int i = 0; i < 3; ++i)
        if (!jsonNumber((*sense)[i], s[i]) || s[i] > 0xFF)
            return false;
    f.kind = Fault::Kind::Sense;
    f.key = uint8_t(s[0]);
    f.asc = uint8_t(s[1]);
    f.ascq = uint8_t(s[2]);
    return true;
}

nlohmann::json faultJson(const Fault& f)
{
    char op[8];
    // Written as text in hex, which jsonNumber() reads back: 42 becomes "0x2A".
    std::snprintf(op, sizeof op, "0x%02X", f.opcode);
    nlohmann::json j = {{"opcode", op}, {"nth", f.nth}, {"count", f.count}, {"seen", f.seen}};
    if (f.kind == Fault::Kind::Timeout) {
        j["transport"] = "timeout";
    } else if (f.kind == Fault::Kind::TransportFailure) {
        j["transport"] = "failure";
    } else if (f.kind == Fault::Kind::ListEntry) {
        std::string hex;
        char digits[3];
        for (size_t i = 0; i < f.entryName.size() && i < t7::kListNameSize; ++i) {
            // The cast stops a negative char from being widened with its sign: the byte 0xFF must
            // print as "ff" and not as "ffffffff", of which `digits` would hold only the first two
            // characters.
            std::snprintf(digits, sizeof digits, "%02x", uint8_t(f.entryName[i]));
            hex += digits;
        }
        j["listEntry"] = {{"nameHex", hex}, {"type", f.entryType}, {"size", f.entrySize}};
    } else if (f.kind == Fault::Kind::ShortRead) {
        j["deliver"] = f.deliver;
    } else {
        j["sense"] = {f.key, f.asc, f.ascq};
    }
    return j;
}

DriveState DriveState::fromJson(const nlohmann::json& drive)
{
    DriveState s;
    s.ejectRemovalPolls = numberOr(drive, "ejectRemovalPolls", 0);
    s.powerOnMinutes = uint32_t(numberOr(drive, "powerOnMinutes", 0));
    s.dipSwitch = boolOr(drive, "dipSwitch", false);
    // Limited to 255 before it is stored, so 300 becomes 255.
    s.maxOpenFiles = uint32_t(std::min<uint64_t>(255, numberOr(drive, "maxOpenFiles", kDefaultMaxOpenFiles)));
    s.nrtArea = numberOr(drive, "nrtArea", 0);
    s.mediaInfoValue = uint32_t(numberOr(drive, "mediaInfoValue", 0));
    if (const nlohmann::json* list = member(drive, "typeOneExtensions"); list && list->is_array())
        for (const auto& x : *list)
            if (x.is_string())
                s.typeOneExtensions.push_back(x.get<std::string>());
    s.uid = uint32_t(numberOr(drive, "uid", 0));
    s.gid = uint32_t(numberOr(drive, "gid", 0));
    s.formatErasesFiles = boolOr(drive, "formatErasesFiles", true);
    s.writeVadezuda = boolOr(drive, "writeVadezuda", true);

    if (const nlohmann::json* list = member(drive, "faults"); list && list->is_array())
        for (const auto& j : *list) {
            ScriptedFault f;
            // The entry is added in either case, so faults keep their number and order when
            // toJson() writes the list back.
            f.readable = parseFault(j, f.fault);
            if (f.readable) {
                if (const nlohmann::json* e = member(j, "lastError"))
                    f.lastError = lastErrors(*e);
            } else {
                f.unreadable = j;
            }
            s.faults.push_back(std::move(f));
        }
    if (const nlohmann::json* polls = member(drive, "busyPolls"))
        for (LongOperation op : {LongOperation::Format, LongOperation::Salvage, LongOperation::Firmware})
            if (auto v = number(*polls, operationName(op)))
                s.busyPolls[size_t(op)] = uint32_t(*v);
    if (const nlohmann::json* busy = member(drive, "busy")) {
        const nlohmann::json* name = member(*busy, "operation");
        std::optional<LongOperation> op = name && name->is_string() ? operationNamed(name->get<std::string>()) : std::nullopt;
        // With a missing or unknown operation name the drive isn't busy, and toJson() then removes
        // the "busy" key.
        if (op) {
            BusyOperation b;
            b.operation = *op;
            b.polls = numberOr(*busy, "polls", 0);
            if (const nlohmann::json* label = member(*busy, "label"); label && label->is_string())
                b.label = label->get<std::string>();
            s.busy = b;
        }
    }
    // A download counts only if it has a "received" key, whatever its value; an empty object is no
    // download.
    if (const nlohmann::json* download = member(drive, "download"); download && member(*download, "received")) {
        Download d;
        const nlohmann::json* target = member(*download, "target");
        d.toCard = target && *target == "card";
        d.received = numberOr(*download, "received", 0);
        if (const nlohmann::json* head = member(*download, "head"); head && head->is_array())
            for (size_t i = 0; i < head->size() && i < kFirmwareHead; ++i) {
                uint64_t v = 0;
                // An unreadable element becomes 0 and is not skipped, so the bytes after it keep
                // their positions.
                d.head.push_back(jsonNumber((*head)[i], v) ? uint8_t(v) : 0);
            }
        d.complete = boolOr(*download, "complete", false);
        s.download = d;
    }
    // The key alone marks the card as ejected, with 0 polls if none can be read. ejectedPolls
    // being empty and being 0 are therefore different states.
    if (const nlohmann::json* ejected = member(drive, "ejected"))
        s.ejectedPolls = numberOr(*ejected, "polls", 0);
    if (const nlohmann::json* e = member(drive, "lastError"))
        s.lastError = lastErrors(*e);
    s.lockCounter = number(drive, "lockCounter");
    if (const nlohmann::json* m = member(drive, "maintenance")) {
        if (auto v = number(*m, "config"))
            s.maintenance.config = uint8_t(*v);
        if (const nlohmann::json* t = member(*m, "deviceType"))
            s.maintenance.deviceType = byteArray<2>(*t);
        if (auto v = number(*m, "hangUpLimit"))
            s.maintenance.hangUpLimit = uint8_t(*v);
    }
    return s;
}

nlohmann::json DriveState::toJson(nlohmann::json drive) const
{
    // Indexing an array, text or number with a key throws in nlohmann::json, so anything that is
    // no object is replaced first.
    if (!drive.is_object())
        drive = nlohmann::json::object();
    // `value` is built before the call even if `present` is false, so the values passed in must be
    // valid without the state, such as a null busyJson or value_or(0).
    auto set = [&](const char* key, bool present, const auto& value) {
        if (present)
            drive[key] = value;
        else
            drive.erase(key);
    };
    auto words = [](const LastErrors& e) {
        nlohmann::json j = nlohmann::json::object();
        if (e.drive)
            j["drive"] = *e.drive;
        if (e.card)
            j["card"] = *e.card;
        return j;
    };

    // An existing key is rewritten even when no faults are left, so that used-up entries don't
    // return on the next load. An object that never had the key doesn't gain an empty list.
    if (!faults.empty() || drive.contains("faults")) {
        nlohmann::json list = nlohmann::json::array();
        for (const ScriptedFault& f : faults) {
            if (!f.readable) {
                list.push_back(f.unreadable);
                continue;
            }
            nlohmann::json j = faultJson(f.fault);
            if (f.lastError.drive || f.lastError.card)
                j["lastError"] = words(f.lastError);
            list.push_back(j);
        }
        drive["faults"] = list;
    }
    for (LongOperation op : {LongOperation::Format, LongOperation::Salvage, LongOperation::Firmware})
        if (busyPolls[size_t(op)]) {
            // operator[] adds a null for a missing key, so this test covers both a missing value
            // and one of the wrong type. Counts already there for other operations are kept.
            if (!drive["busyPolls"].is_object())
                drive["busyPolls"] = nlohmann::json::object();
            drive["busyPolls"][operationName(op)] = *busyPolls[size_t(op)];
        }
    // Stays null when the drive isn't busy. The label is written for a format only, though
    // fromJson() reads one for any operation.
    nlohmann::json busyJson;
    if (busy) {
        busyJson = {{"operation", operationName(busy->operation)}, {"polls", busy->polls}};
        if (busy->operation == LongOperation::Format)
            busyJson["label"] = busy->label;
    }
    set("busy", bool(busy), busyJson);
    nlohmann::json downloadJson;
    if (download)
        downloadJson = {{"target", download->toCard ? "card" : "drive"}, {"received", download->received},
                        {"head", download->head}, {"complete", download->complete}};
    set("download", bool(download), downloadJson);
    set("ejected", bool(ejectedPolls), nlohmann::json{{"polls", ejectedPolls.value_or(0)}});
    if (lastError.drive || lastError.card)
        drive["lastError"] = words(lastError);
    if (lockCounter)
        drive["lockCounter"] = *lockCounter;
    if (maintenance.config || maintenance.deviceType || maintenance.hangUpLimit) {
        // A reference into `drive`, so the assignments below change the result directly. Each
        // field is written only if set, and other keys of the object stay.
        nlohmann::json& m = drive["maintenance"];
        if (!m.is_object())
            m = nlohmann::json::object();
        if (maintenance.config)
            m["config"] = *maintenance.config;
        if (maintenance.deviceType)
            m["deviceType"] = *maintenance.deviceType;
        if (maintenance.hangUpLimit)
            m["hangUpLimit"] = *maintenance.hangUpLimit;
    }
    return drive;
}

} // namespace qx::drive
