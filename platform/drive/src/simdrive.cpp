// The simulated QX-T7 drive: the vendor command set over a card image.
//
// One mutex per drive guards everything below; every command runs whole under it. State that a
// card or drive keeps (write protection, label, long operations in progress, firmware download,
// fault script) lives in card.json and is saved when a command changes it; what the host last
// told the drive (clock, host information) and the open files and listing live in memory only.
// Commands are answered at once: time-outs come only from the fault script.
#include "cardfiles.h"
#include "cardimage.h"
#include "qxdrive.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace qx::drive {

namespace {

// Opcodes.
constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kWriteBuffer = 0x3B;
constexpr uint8_t kModeSense10 = 0x5A;
constexpr uint8_t kFileOpen = 0xC0;
constexpr uint8_t kFileClose = 0xC1;
constexpr uint8_t kLogicalSeek = 0xC2;
constexpr uint8_t kFileRead = 0xC3;
constexpr uint8_t kGetLastError = 0xC6;
constexpr uint8_t kTimeOrMaintenance = 0xCF;
constexpr uint8_t kListOpen = 0xE0;
constexpr uint8_t kListRead = 0xE2;
constexpr uint8_t kCardControl = 0xF1;     // byte 1: 0 eject, 1 salvage, 2 lock, 3 unlock
constexpr uint8_t kMediaInfo = 0xF2;
constexpr uint8_t kFormat = 0xF5;          // byte 1: 1 format, 2 erase
constexpr uint8_t kHostInfo = 0xF7;

constexpr uint32_t kMaxFileRead = 0xA00000;
constexpr size_t kMaxPath = 1025;
constexpr size_t kListEntrySize = 100;
constexpr size_t kListBlockSize = 56;
constexpr size_t kMediaInfoPage0 = 108;
constexpr size_t kMediaInfoPage1 = 32;
constexpr size_t kFirmwareHead = 32;
constexpr uint32_t kDefaultBusyPolls = 3;
constexpr uint32_t kDefaultMaxOpenFiles = 16;

// Media status bits (MEDIA_INFO page 0 byte 13).
constexpr uint8_t kNeedsFormat = 0x01;
constexpr uint8_t kFormatting = 0x02;
constexpr uint8_t kNeedsSalvage = 0x04;
constexpr uint8_t kSalvaging = 0x08;
constexpr uint8_t kVirtualVolume = 0x10;
constexpr uint8_t kPasswordLock = 0x20;
constexpr uint8_t kMountError = 0x80;
constexpr uint8_t kUnusable = kNeedsFormat | kFormatting | kNeedsSalvage | kSalvaging |
                              kVirtualVolume | kPasswordLock | kMountError;

struct Sense {
    uint8_t key, asc, ascq;
};

constexpr Sense kNotMounted{0x02, 0x04, 0x04};
constexpr Sense kInProgress{0x02, 0x04, 0x07};
constexpr Sense kNoCard{0x02, 0x3A, 0x00};
constexpr Sense kApplying{0x02, 0x80, 0x00};
constexpr Sense kUnsupportedCard{0x03, 0x31, 0x00};
constexpr Sense kInternalFailure{0x04, 0x44, 0x00};
constexpr Sense kInvalidOpcode{0x05, 0x20, 0x00};
constexpr Sense kInvalidField{0x05, 0x24, 0x00};
constexpr Sense kInvalidParameter{0x05, 0x26, 0x00};
constexpr Sense kBadLabel{0x05, 0x26, 0x02};
constexpr Sense kSequenceError{0x05, 0x2C, 0x00};
constexpr Sense kWriteProtected{0x07, 0x27, 0x00};
constexpr Sense kFilesOpen{0x09, 0x80, 0x01};
constexpr Sense kPermissionDenied{0x09, 0x81, 0x00};
constexpr Sense kNotExist{0x09, 0x81, 0x02};
constexpr Sense kTooManyOpen{0x09, 0x81, 0x06};
constexpr Sense kReadFailed{0x09, 0x82, 0x00};

// Card model keys of the medium unique id; a card matching none is unsupported.
const char* const kCardModels[] = {"MQA7K1", "MQB7K2", "MQC83", "MQD83", "MQE83",
                                   "MQA7K9", "MQB7K9", "MQC89", "MQD89", "MQE89"};

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

void put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (24 - 8 * i));
}
void put64(uint8_t* p, uint64_t v)
{
    put32(p, uint32_t(v >> 32));
    put32(p + 4, uint32_t(v));
}

// `text` cut or blank-padded to `width` bytes at `p`, left-aligned (or right-aligned).
void putText(uint8_t* p, const std::string& text, size_t width, bool rightAligned = false)
{
    std::memset(p, ' ', width);
    size_t n = std::min(text.size(), width);
    std::memcpy(p + (rightAligned ? width - n : 0), text.data(), n);
}

// A number of card.json: a JSON number or a text such as "0xC3" or "195".
bool jsonNumber(const nlohmann::json& j, uint64_t& out)
{
    if (j.is_number_unsigned() || (j.is_number_integer() && j.get<int64_t>() >= 0)) {
        out = j.get<uint64_t>();
        return true;
    }
    if (j.is_string()) {
        const std::string s = j.get<std::string>();
        if (s.empty())
            return false;
        char* end = nullptr;
        unsigned long long v = std::strtoull(s.c_str(), &end, 0);
        if (*end != '\0' || s[0] == '-')
            return false;
        out = v;
        return true;
    }
    return false;
}

uint64_t numberOr(const nlohmann::json& obj, const char* key, uint64_t fallback)
{
    if (!obj.is_object())
        return fallback;
    auto it = obj.find(key);
    uint64_t v = 0;
    return it != obj.end() && jsonNumber(*it, v) ? v : fallback;
}

bool boolOr(const nlohmann::json& obj, const char* key, bool fallback)
{
    if (!obj.is_object())
        return fallback;
    auto it = obj.find(key);
    return it != obj.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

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
    f.nth = uint32_t(std::max<uint64_t>(1, numberOr(j, "nth", 1)));
    f.count = uint32_t(std::max<uint64_t>(1, numberOr(j, "count", 1)));
    f.seen = uint32_t(numberOr(j, "seen", 0));
    auto entry = j.find("listEntry");
    if (entry != j.end()) {
        // The name as hex digits, so that any bytes fit in card.json.
        auto hex = entry->is_object() ? entry->find("nameHex") : entry->end();
        if (hex == entry->end() || !hex->is_string() || hex->get<std::string>().size() % 2 ||
            hex->get<std::string>().size() > 128)
            return false;
        const std::string digits = hex->get<std::string>();
        for (size_t i = 0; i < digits.size(); i += 2) {
            char* end = nullptr;
            const std::string pair = digits.substr(i, 2);
            const long v = std::strtol(pair.c_str(), &end, 16);
            if (*end)
                return false;
            f.entryName.push_back(char(v));
        }
        f.kind = Fault::Kind::ListEntry;
        f.entryType = uint8_t(numberOr(*entry, "type", 8));
        f.entrySize = numberOr(*entry, "size", 0);
        return true;
    }
    if (j.contains("deliver")) {
        f.kind = Fault::Kind::ShortRead;
        f.deliver = uint32_t(std::min<uint64_t>(numberOr(j, "deliver", 0), 0xFFFFFFFF));
        return true;
    }
    auto transport = j.find("transport");
    if (transport != j.end()) {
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
    std::snprintf(op, sizeof op, "0x%02X", f.opcode);
    nlohmann::json j = {{"opcode", op}, {"nth", f.nth}, {"count", f.count}, {"seen", f.seen}};
    if (f.kind == Fault::Kind::Timeout) {
        j["transport"] = "timeout";
    } else if (f.kind == Fault::Kind::TransportFailure) {
        j["transport"] = "failure";
    } else if (f.kind == Fault::Kind::ListEntry) {
        std::string hex;
        char digits[3];
        for (size_t i = 0; i < f.entryName.size() && i < 64; ++i) {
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

const char* operationName(LongOperation op)
{
    switch (op) {
    case LongOperation::Format: return "format";
    case LongOperation::Salvage: return "salvage";
    case LongOperation::Firmware: return "firmware";
    }
    return "";
}

// The card firmware version as the four bytes of MEDIA_INFO page 0 byte 104: "XXXXXXXX" (eight
// hexadecimal digits) or the shown form "D.DDD" / "DD.DDD" (digits after the point padded).
uint32_t cardFirmwareWord(const std::string& text)
{
    auto hex = [](const std::string& s, uint32_t& out) {
        if (s.empty() || s.size() > 8)
            return false;
        out = 0;
        for (char c : s) {
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return false;
            out = out * 16 + uint32_t(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
        }
        return true;
    };
    uint32_t word = 0;
    size_t dot = text.find('.');
    if (dot == std::string::npos)
        return text.size() == 8 && hex(text, word) ? word : 0;
    std::string high = text.substr(0, dot), low = text.substr(dot + 1);
    if (high.empty() || high.size() > 2 || low.size() > 6)
        return 0;
    std::string digits = std::string(2 - high.size(), '0') + high + low + std::string(6 - low.size(), '0');
    return hex(digits, word) ? word : 0;
}

// The shown form of a card firmware word (as the drive library shows it).
std::string cardFirmwareText(uint32_t word)
{
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08X", word);
    std::string s = std::string(digits, 2) + "." + std::string(digits + 2, 6);
    return digits[0] == '0' ? s.substr(1, 5) : s.substr(0, 6);
}

// True for well-formed UTF-8 (card.json holds the label as text).
bool validUtf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 4;
        if (n == 4 || i + n >= s.size() + (n ? 0 : 1))
            return false;
        uint32_t cp = n == 0 ? c : n == 1 ? c & 0x1F : n == 2 ? c & 0x0F : c & 0x07;
        for (size_t k = 1; k <= n; ++k) {
            unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t >> 6) != 0x2)
                return false;
            cp = cp << 6 | (t & 0x3F);
        }
        static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

std::string xmlEscape(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

struct OpenFile {
    int fd = -1;
    uint64_t position = 0;
};

class SimDrive final : public SimulatedDrive {
public:
    explicit SimDrive(const std::string& dir)
        : m_card(load(dir)), m_files(m_card.filesDir())
    {
    }

    ~SimDrive() override { closeAll(); }

    std::string name() const override { return "sim:" + m_card.dir; }
    std::string cardDir() const override { return m_card.dir; }

    Result execute(const Command& cmd) override;

    void insertCard() override { changeCard(true); }
    void removeCard() override { changeCard(false); }
    bool cardInserted() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_card.inserted;
    }
    void setMediaChangeHandler(std::function<void(bool)> handler) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_onMediaChange = std::move(handler);
    }

    void addFault(const Fault& fault) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Fault f = fault;
        f.seen = 0;
        f.nth = std::max<uint32_t>(1, f.nth);
        f.count = std::max<uint32_t>(1, f.count);
        nlohmann::json& list = m_card.drive["faults"];
        if (!list.is_array())
            list = nlohmann::json::array();
        list.push_back(faultJson(f));
        save();
    }
    void clearFaults() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_card.drive["faults"] = nlohmann::json::array();
        save();
    }
    std::vector<Fault> faults() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Fault> out;
        auto it = m_card.drive.find("faults");
        if (it != m_card.drive.end() && it->is_array())
            for (const auto& j : *it) {
                Fault f;
                if (parseFault(j, f))
                    out.push_back(f);
            }
        return out;
    }
    void setBusyPolls(LongOperation op, uint32_t polls) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_card.drive["busyPolls"][operationName(op)] = polls;
        save();
    }
    HostState hostState() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_host;
    }

private:
    // One command's answer under construction.
    struct Answer {
        const Command& cmd;
        Result result;

        bool canReceive() const { return cmd.direction == Direction::FromDevice && cmd.data; }
        // Moves `bytes` (at most the buffer's length) to the host.
        void dataIn(const uint8_t* bytes, size_t n)
        {
            size_t count = canReceive() ? std::min(n, cmd.length) : 0;
            if (count)
                std::memcpy(cmd.data, bytes, count);
            result.transferred = count;
        }
        void check(const Sense& s, const uint8_t* info = nullptr)
        {
            result.status = kStatusCheckCondition;
            result.sense.assign(18, 0);
            result.sense[0] = info ? 0xF0 : 0x70;
            result.sense[kSenseKeyByte] = s.key & 0x0F;
            if (info)
                std::memcpy(&result.sense[3], info, 4);
            result.sense[7] = 10;
            result.sense[kSenseAscByte] = s.asc;
            result.sense[kSenseAscqByte] = s.ascq;
        }
        // The parameter data sent with the command: at most `declared` bytes of the buffer.
        const uint8_t* parameters(size_t declared, size_t& n) const
        {
            n = 0;
            if (cmd.direction != Direction::ToDevice || !cmd.data)
                return nullptr;
            n = std::min(declared, cmd.length);
            return cmd.data;
        }
    };

    static CardImage load(const std::string& dir)
    {
        try {
            return CardImage::load(dir);
        } catch (const CardImageError& e) {
            throw DriveError(e.what());
        }
    }

    bool save()
    {
        try {
            m_card.save(m_card.dir);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    void closeAll()
    {
        for (auto& [handle, file] : m_open)
            ::close(file.fd);
        m_open.clear();
        m_listing.clear();
        m_listOpen = false;
        m_listNext = 0;
    }

    void changeCard(bool inserted)
    {
        std::function<void(bool)> notify;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_card.inserted == inserted)
                return;
            setInserted(inserted);
            save();
            notify = m_onMediaChange;
        }
        if (notify)
            notify(inserted);
    }

    // Under the lock. The card comes or goes: open files, listings, a pending eject go with it.
    void setInserted(bool inserted)
    {
        closeAll();
        m_card.inserted = inserted;
        m_card.drive.erase("ejected");
        if (inserted)
            m_card.drive["lockCounter"] = numberOr(m_card.drive, "lockCounter", 0) + 1;
        m_mediaChanged = true;
    }

    uint32_t busyPolls(const char* op) const
    {
        auto it = m_card.drive.find("busyPolls");
        return uint32_t(it == m_card.drive.end() ? kDefaultBusyPolls : numberOr(*it, op, kDefaultBusyPolls));
    }

    std::string busyOperation() const
    {
        auto it = m_card.drive.find("busy");
        if (it == m_card.drive.end() || !it->is_object())
            return "";
        auto op = it->find("operation");
        return op != it->end() && op->is_string() ? op->get<std::string>() : "";
    }

    bool supportedCard() const
    {
        for (const char* key : kCardModels)
            if (m_card.mediumUniqueId.compare(0, std::strlen(key), key) == 0)
                return true;
        return false;
    }

    uint8_t writeProtectFlags() const
    {
        return uint8_t((m_card.writeProtected ? 1 : 0) | (m_card.softwareWriteProtected ? 2 : 0));
    }

    uint8_t mediaStatus() const
    {
        uint8_t status = uint8_t(m_card.mediaStatus);
        std::string busy = busyOperation();
        if (busy == "format")
            status |= kFormatting;
        else if (busy == "salvage")
            status |= kSalvaging;
        return status;
    }

    // The fault script: true when a fault takes this command.
    bool scriptedFault(uint8_t opcode, Answer& a)
    {
        auto it = m_card.drive.find("faults");
        if (it == m_card.drive.end() || !it->is_array())
            return false;
        bool changed = false, fired = false;
        nlohmann::json& list = *it;
        for (size_t i = 0; i < list.size();) {
            Fault f;
            if (!parseFault(list[i], f) || f.opcode != opcode) {
                ++i;
                continue;
            }
            ++f.seen;
            list[i]["seen"] = f.seen;
            changed = true;
            bool due = f.seen >= f.nth && f.seen - f.nth < f.count;
            if (due && !fired && f.kind == Fault::Kind::ShortRead) {
                m_shortRead = f.deliver;    // the command runs, short
            } else if (due && !fired) {
                fired = true;
                if (f.kind == Fault::Kind::ListEntry)
                    craftedEntry(f, a);
                else if (f.kind == Fault::Kind::Timeout)
                    a.result.transport = Transport::Timeout;
                else if (f.kind == Fault::Kind::TransportFailure)
                    a.result.transport = Transport::Failure;
                else
                    a.check({f.key, f.asc, f.ascq});
                takeLastError(list[i]);
            }
            if (f.seen >= f.nth && f.seen - f.nth + 1 >= f.count)   // its last firing
                list.erase(i);
            else
                ++i;
        }
        if (changed)
            save();
        return fired;
    }

    // A LIST_READ answer of one entry made by the fault script.
    static void craftedEntry(const Fault& f, Answer& a)
    {
        uint8_t e[kListEntrySize] = {};
        put64(e + 16, f.entrySize);
        put16(e + 26, 100);                 // 2000-01-01
        e[29] = 1;
        e[33] = f.entryType;
        std::memcpy(e + 36, f.entryName.data(), std::min<size_t>(f.entryName.size(), 64));
        a.dataIn(e, sizeof e);
    }

    void takeLastError(const nlohmann::json& fault)
    {
        auto it = fault.find("lastError");
        if (it != fault.end() && it->is_object())
            for (const char* who : {"drive", "card"})
                if (it->contains(who))
                    m_card.drive["lastError"][who] = (*it)[who];
    }

    // Common refusals of commands that need the card.
    bool needCard(Answer& a, bool mayBeBusy = false)
    {
        if (!m_card.inserted) {
            a.check(kNoCard);
            return false;
        }
        if (!mayBeBusy && !busyOperation().empty()) {
            a.check(kInProgress);
            return false;
        }
        return true;
    }

    bool needFileSystem(Answer& a)
    {
        if (!needCard(a))
            return false;
        if (m_card.mediaStatus & kUnusable) {
            a.check(kNotMounted);
            return false;
        }
        return true;
    }

    // Reads the path parameter of FILE_OPEN and LIST_OPEN.
    bool pathParameter(const uint8_t* cdb, Answer& a, std::string& path)
    {
        size_t n = 0;
        const uint8_t* p = a.parameters(be16(cdb + 7), n);
        if (!p || n < 2) {
            a.check(kInvalidParameter);
            return false;
        }
        size_t len = be16(p);
        if (len > kMaxPath || 2 + len > n) {
            a.check(kInvalidParameter);
            return false;
        }
        path.assign(reinterpret_cast<const char*>(p + 2), len);
        if (path.find('\0') != std::string::npos) {
            a.check(kInvalidParameter);
            return false;
        }
        return true;
    }

    static Sense fileError(CardFiles::Error e)
    {
        switch (e) {
        case CardFiles::Error::Escape:
        case CardFiles::Error::IsDirectory: return kPermissionDenied;
        case CardFiles::Error::Invalid: return kInvalidParameter;
        default: return kNotExist;
        }
    }

    bool saved(Answer& a)
    {
        if (save())
            return true;
        a.check(kInternalFailure);
        return false;
    }

    void dispatch(const uint8_t* c, Answer& a);
    void inquiry(const uint8_t* c, Answer& a);
    void mediaInfo(const uint8_t* c, Answer& a);
    void fileOpen(const uint8_t* c, Answer& a);
    void fileClose(const uint8_t* c, Answer& a);
    void logicalSeek(const uint8_t* c, Answer& a);
    void fileRead(const uint8_t* c, Answer& a);
    void lastError(Answer& a);
    void timeOrMaintenance(const uint8_t* c, Answer& a);
    void listOpen(const uint8_t* c, Answer& a);
    void listRead(const uint8_t* c, Answer& a);
    void cardControl(const uint8_t* c, Answer& a);
    void format(const uint8_t* c, Answer& a);
    void hostInfo(const uint8_t* c, Answer& a);
    void writeBuffer(const uint8_t* c, Answer& a);
    void modeSense(const uint8_t* c, Answer& a);

    void startOperation(const char* op, nlohmann::json details);
    // One poll of a long operation: true while it is still busy (a busy poll used up).
    bool pollOperation();
    void completeOperation();

    mutable std::mutex m_mutex;
    CardImage m_card;
    CardFiles m_files;
    HostState m_host;
    std::map<uint8_t, OpenFile> m_open;
    std::vector<CardFiles::Entry> m_listing;
    std::optional<uint32_t> m_shortRead;  // bytes the running FILE_READ moves at most
    bool m_listOpen = false;
    size_t m_listNext = 0;
    bool m_mediaChanged = false;
    std::function<void(bool)> m_onMediaChange;
};

Result SimDrive::execute(const Command& cmd)
{
    Answer a{cmd, {}};
    std::function<void(bool)> notify;
    bool inserted = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (cmd.cdb.empty() || cmd.cdb.size() > 16) {
            a.result.transport = Transport::Failure;
            return a.result;
        }
        uint8_t c[16] = {};
        std::memcpy(c, cmd.cdb.data(), cmd.cdb.size());
        m_mediaChanged = false;
        try {
            dispatch(c, a);
        } catch (const std::exception&) {       // never let one command take the host down
            a.result = Result{};
            a.check(kInternalFailure);
        }
        if (m_mediaChanged) {
            notify = m_onMediaChange;
            inserted = m_card.inserted;
            m_mediaChanged = false;
        }
    }
    if (notify)
        notify(inserted);
    return a.result;
}

void SimDrive::dispatch(const uint8_t* c, Answer& a)
{
    m_shortRead.reset();
    if (!scriptedFault(c[0], a)) {
        switch (c[0]) {
        case kTestUnitReady:
            if (needCard(a) && !supportedCard())
                a.check(kUnsupportedCard);
            break;
        case kInquiry: inquiry(c, a); break;
        case kModeSense10: modeSense(c, a); break;
        case kWriteBuffer: writeBuffer(c, a); break;
        case kFileOpen: fileOpen(c, a); break;
        case kFileClose: fileClose(c, a); break;
        case kLogicalSeek: logicalSeek(c, a); break;
        case kFileRead: fileRead(c, a); break;
        case kGetLastError: lastError(a); break;
        case kTimeOrMaintenance: timeOrMaintenance(c, a); break;
        case kListOpen: listOpen(c, a); break;
        case kListRead: listRead(c, a); break;
        case kCardControl: cardControl(c, a); break;
        case kMediaInfo: mediaInfo(c, a); break;
        case kFormat: format(c, a); break;
        case kHostInfo: hostInfo(c, a); break;
        default: a.check(kInvalidOpcode); break;
        }
    }
}

void SimDrive::inquiry(const uint8_t* c, Answer& a)
{
    bool evpd = c[1] & 1;
    uint8_t page = c[2];
    size_t allocation = size_t(c[3]) << 8 | c[4];
    std::vector<uint8_t> d;
    if (!evpd) {
        if (page != 0) {
            a.check(kInvalidField);
            return;
        }
        d.assign(36, 0);
        d[0] = 0x07;          // optical memory device
        d[1] = 0x80;          // removable medium
        d[2] = 0x05;
        d[3] = 0x02;
        d[4] = 31;
        putText(&d[8], m_card.vendor, 8);
        putText(&d[16], m_card.product, 16);
        putText(&d[32], m_card.revision, 4);
    } else if (page == 0x00) {
        d = {0x07, 0x00, 0x00, 0x04, 0x00, 0x80, 0xC1, 0xC2};
    } else if (page == 0x80) {
        d.assign(20, 0);
        d[0] = 0x07;
        d[1] = 0x80;
        d[3] = 16;
        putText(&d[4], m_card.serialNumber, 16, true);
    } else if (page == 0xC1) {
        if (!m_card.inserted) {
            a.check(kNoCard);
            return;
        }
        d.assign(18, 0);
        d[0] = 0x07;
        d[1] = 0xC1;
        d[3] = 14;
        putText(&d[4], m_card.mediumUniqueId, 14);
    } else if (page == 0xC2) {
        d.assign(24, 0);
        d[0] = 0x07;
        d[1] = 0xC2;
        d[3] = 20;
        put32(&d[8], uint32_t(numberOr(m_card.drive, "powerOnMinutes", 0)));
        put32(&d[16], uint32_t(numberOr(m_card.drive, "lockCounter", 0)));
    } else {
        a.check(kInvalidField);
        return;
    }
    a.dataIn(d.data(), std::min(allocation, d.size()));
}

void SimDrive::modeSense(const uint8_t* c, Answer& a)
{
    // Only the 8-byte header: no mode pages; the card is read-only for the host.
    uint8_t d[8] = {0, 6, 0, 0x80, 0, 0, 0, 0};
    a.dataIn(d, std::min<size_t>(be16(c + 7), sizeof d));
}

void SimDrive::mediaInfo(const uint8_t* c, Answer& a)
{
    uint8_t page = c[1];
    if (page > 1) {
        a.check(kInvalidField);
        return;
    }
    if (!needCard(a, true))
        return;
    if (m_card.drive.contains("ejected")) {       // an ejected card waiting to be taken out
        uint64_t left = numberOr(m_card.drive["ejected"], "polls", 0);
        if (left == 0) {
            setInserted(false);
            save();
            a.check(kNoCard);
            return;
        }
        m_card.drive["ejected"]["polls"] = left - 1;
        save();
    }
    if (page == 0 && (busyOperation() == "format" || busyOperation() == "salvage"))
        pollOperation();

    uint32_t entries = 0;
    uint64_t used = 0;
    m_files.usage(entries, used);
    if (page == 1) {
        uint8_t d[kMediaInfoPage1] = {};
        put32(&d[8], entries + 1);
        a.dataIn(d, sizeof d);
        return;
    }
    // Areas: the NRT area (card.json "drive"."nrtArea", bytes) is the second part of each pair.
    uint64_t total = m_card.capacity;
    uint64_t nrt = std::min<uint64_t>(numberOr(m_card.drive, "nrtArea", 0), total);
    uint64_t free = total > used ? total - used : 0;
    uint64_t nrtFree = std::min(free, nrt);
    uint8_t d[kMediaInfoPage0] = {};
    put32(&d[0], uint32_t(numberOr(m_card.drive, "mediaInfoValue", 0)));
    put64(&d[4], free - nrtFree);
    d[12] = writeProtectFlags();
    d[13] = mediaStatus();
    d[15] = boolOr(m_card.drive, "dipSwitch", false) ? 1 : 0;
    put64(&d[16], nrtFree);
    put64(&d[24], total - nrt);
    put64(&d[32], nrt);
    std::memcpy(&d[40], m_card.label.data(), std::min<size_t>(m_card.label.size(), 64));
    put32(&d[104], cardFirmwareWord(m_card.cardFirmware));
    a.dataIn(d, sizeof d);
}

void SimDrive::fileOpen(const uint8_t* c, Answer& a)
{
    uint8_t mode = c[1];
    if (mode != 0x01 && mode != 0x81) {
        a.check(kInvalidField);
        return;
    }
    std::string path;
    if (!needFileSystem(a) || !pathParameter(c, a, path))
        return;
    uint32_t maxOpen = uint32_t(std::min<uint64_t>(255, numberOr(m_card.drive, "maxOpenFiles", kDefaultMaxOpenFiles)));
    if (m_open.size() >= maxOpen) {
        a.check(kTooManyOpen);
        return;
    }
    int fd = -1;
    CardFiles::Error e = m_files.openFile(path, fd);
    if (e != CardFiles::Error::None) {
        a.check(fileError(e));
        return;
    }
    uint8_t handle = 1;
    while (m_open.count(handle))
        ++handle;
    m_open[handle] = OpenFile{fd, 0};
    uint8_t info[4] = {handle, 0, 0, 0};
    a.check({0x09, 0x80, 0x00}, info);
}

void SimDrive::fileClose(const uint8_t* c, Answer& a)
{
    auto it = m_open.find(c[1]);
    if (it == m_open.end()) {
        if (needCard(a))
            a.check(kInvalidField);
        return;
    }
    ::close(it->second.fd);
    m_open.erase(it);
}

void SimDrive::logicalSeek(const uint8_t* c, Answer& a)
{
    if (!needCard(a))
        return;
    auto it = m_open.find(c[1]);
    uint8_t whence = c[2];
    uint64_t offset = be64(c + 4);
    if (it == m_open.end() || whence > 2 || (offset & 3)) {
        a.check(kInvalidField);
        return;
    }
    uint64_t base = 0;
    if (whence == 1)
        base = it->second.position;
    else if (whence == 2) {
        off_t end = ::lseek(it->second.fd, 0, SEEK_END);
        base = end < 0 ? 0 : uint64_t(end);
    }
    it->second.position = base + offset;
}

void SimDrive::fileRead(const uint8_t* c, Answer& a)
{
    if (!needCard(a))
        return;
    auto it = m_open.find(c[1]);
    uint32_t asked = be32(c + 4);
    if (it == m_open.end() || asked > kMaxFileRead) {
        a.check(kInvalidField);
        return;
    }
    size_t room = a.canReceive() ? std::min<size_t>(asked, a.cmd.length) : 0;
    if (m_shortRead)
        room = std::min<size_t>(room, *m_shortRead);
    size_t got = 0;
    while (got < room) {
        ssize_t n = ::pread(it->second.fd, a.cmd.data + got, room - got, off_t(it->second.position + got));
        if (n < 0) {
            a.check(kReadFailed);
            return;
        }
        if (n == 0)
            break;
        got += size_t(n);
    }
    it->second.position += got;
    a.result.transferred = got;
    if (got < asked && !m_shortRead) {          // short or at the end: the count delivered, 0 at the end
        uint8_t info[4];
        put32(info, uint32_t(got));
        a.check({0x09, 0x80, 0x00}, info);
    }
}

void SimDrive::lastError(Answer& a)
{
    uint8_t d[12] = {};
    auto it = m_card.drive.find("lastError");
    if (it != m_card.drive.end() && it->is_object()) {
        int base = 0;
        for (const char* who : {"drive", "card"}) {
            auto w = it->find(who);
            if (w != it->end() && w->is_array())
                for (size_t i = 0; i < 4 && i < w->size(); ++i) {
                    uint64_t v = 0;
                    if (jsonNumber((*w)[i], v))
                        d[base + i] = uint8_t(v);
                }
            base += 4;
        }
    }
    a.dataIn(d, sizeof d);
}

void SimDrive::timeOrMaintenance(const uint8_t* c, Answer& a)
{
    uint8_t sub = c[1];
    if (sub > 4) {
        a.check(kInvalidField);
        return;
    }
    size_t n = 0;
    const uint8_t* p = a.parameters(be16(c + 7), n);
    if (!p || n < 12) {
        a.check(kInvalidParameter);
        return;
    }
    if (sub == 0) {             // TIME: seconds since 2003-01-01T00:00:00Z
        m_host.clockSet = true;
        m_host.clockSeconds = be32(p);
        return;
    }
    nlohmann::json& mainte = m_card.drive["maintenance"];
    if (sub == 1) {
        mainte["config"] = p[0];
    } else if (sub == 2) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "%07X", be32(p));
        m_card.serialNumber = serial;
    } else if (sub == 3) {
        mainte["deviceType"] = {p[0], p[1]};
    } else {
        mainte["hangUpLimit"] = p[0];
    }
    saved(a);
}

void SimDrive::listOpen(const uint8_t* c, Answer& a)
{
    std::string path;
    if (!needFileSystem(a) || !pathParameter(c, a, path))
        return;
    std::vector<CardFiles::Entry> entries;
    CardFiles::Error e = m_files.listDirectory(path, entries);
    if (e != CardFiles::Error::None) {
        a.check(fileError(e));
        return;
    }
    m_listing = std::move(entries);
    m_listOpen = true;
    m_listNext = 0;
}

void SimDrive::listRead(const uint8_t* c, Answer& a)
{
    uint8_t mode = c[1];
    if (!needCard(a))
        return;
    if (mode < 1 || mode > 3) {
        a.check(kInvalidField);
        return;
    }
    if (!m_listOpen) {
        a.check(kSequenceError);
        return;
    }
    size_t need = mode == 1 ? kListEntrySize : mode == 2 ? kListBlockSize : kListEntrySize + kListBlockSize;
    size_t room = a.canReceive() ? std::min<size_t>(be32(c + 4), a.cmd.length) : 0;
    if (room < need) {
        a.check(kInvalidField);
        return;
    }
    std::vector<uint8_t> d(need, 0);
    if (mode != 2) {
        uint8_t* e = d.data();
        if (m_listNext >= m_listing.size()) {
            put32(e, 0xFFFFFFFF);           // end of the directory
        } else {
            const CardFiles::Entry& entry = m_listing[m_listNext++];
            uint32_t perm = ((entry.mode >> 6) & 7) << 8 | ((entry.mode >> 3) & 7) << 4 | (entry.mode & 7);
            put32(e + 4, uint32_t(numberOr(m_card.drive, "uid", 0)));
            put32(e + 8, uint32_t(numberOr(m_card.drive, "gid", 0)));
            put32(e + 12, perm);
            put64(e + 16, entry.size);
            time_t t = time_t(entry.mtime);
            struct tm tm {};
            gmtime_r(&t, &tm);
            put16(e + 26, uint16_t(tm.tm_year));
            e[28] = uint8_t(tm.tm_mon);
            e[29] = uint8_t(tm.tm_mday);
            e[30] = uint8_t(tm.tm_hour);
            e[31] = uint8_t(tm.tm_min);
            e[32] = uint8_t(tm.tm_sec);
            uint8_t type = 8;
            if (entry.directory) {
                type = 4;
            } else {
                auto list = m_card.drive.find("typeOneExtensions");
                size_t dot = entry.name.rfind('.');
                if (list != m_card.drive.end() && list->is_array() && dot != std::string::npos) {
                    std::string ext = entry.name.substr(dot + 1);
                    for (const auto& x : *list)
                        if (x.is_string() && strcasecmp(x.get<std::string>().c_str(), ext.c_str()) == 0)
                            type = 1;
                }
            }
            e[33] = type;
            std::memcpy(e + 36, entry.name.data(), std::min<size_t>(entry.name.size(), 64));
        }
    }
    if (mode != 1) {
        uint8_t* b = d.data() + (mode == 3 ? kListEntrySize : 0);
        put32(b, uint32_t(m_listing.size()));
        put32(b + 8, uint32_t(m_listing.size() - std::min(m_listNext, m_listing.size())));
    }
    a.dataIn(d.data(), d.size());
}

void SimDrive::cardControl(const uint8_t* c, Answer& a)
{
    uint8_t sub = c[1];
    if (sub > 3) {
        a.check(kInvalidField);
        return;
    }
    if (!needCard(a))
        return;
    if (sub == 0) {             // EJECT: the card is let go; it leaves after the set polls
        closeAll();
        uint64_t polls = numberOr(m_card.drive, "ejectRemovalPolls", 0);
        if (polls == 0)
            setInserted(false);
        else
            m_card.drive["ejected"] = {{"polls", polls}};
        saved(a);
        return;
    }
    if (m_card.writeProtected) {
        a.check(kWriteProtected);
        return;
    }
    if (sub == 1) {             // SALVAGE
        if (!m_open.empty()) {
            a.check(kFilesOpen);
            return;
        }
        startOperation("salvage", nlohmann::json::object());
        saved(a);
        return;
    }
    m_card.softwareWriteProtected = sub == 2;
    saved(a);
}

void SimDrive::format(const uint8_t* c, Answer& a)
{
    uint8_t sub = c[1];
    if (sub != 1 && sub != 2) {
        a.check(kInvalidField);
        return;
    }
    if (!needCard(a))
        return;
    size_t n = 0;
    const uint8_t* p = a.parameters(c[3], n);
    if (!p || n < 2 || be16(p) > 64 || 2u + be16(p) > n) {
        a.check(kInvalidParameter);
        return;
    }
    std::string label(reinterpret_cast<const char*>(p + 2), be16(p));
    if (!validUtf8(label)) {
        a.check(kBadLabel);
        return;
    }
    for (unsigned char ch : label)
        if (ch < 0x20 || ch == 0x7F || std::strchr("/\\:*?\"<>|", ch)) {
            a.check(kBadLabel);
            return;
        }
    if (m_card.writeProtected || (m_card.softwareWriteProtected && !(m_card.mediaStatus & kNeedsSalvage))) {
        a.check(kWriteProtected);
        return;
    }
    if (!m_open.empty()) {
        a.check(kFilesOpen);
        return;
    }
    startOperation("format", {{"label", label}});
    saved(a);
}

void SimDrive::hostInfo(const uint8_t* c, Answer&)
{
    m_host.hostInfoSet = true;
    m_host.timeZoneCode = c[1];
    std::memcpy(m_host.hardwareAddress, c + 2, 6);
    if (!m_card.inserted || !busyOperation().empty() || m_card.writeProtected ||
        !boolOr(m_card.drive, "writeVadezuda", true))
        return;
    // The drive writes the card's description file when the card has none.
    char mac[18];
    std::snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", c[2], c[3], c[4], c[5], c[6], c[7]);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QXMemoryCard>\n"
                      "  <Label>" + xmlEscape(m_card.label) + "</Label>\n"
                      "  <MediumUniqueId>" + xmlEscape(m_card.mediumUniqueId) + "</MediumUniqueId>\n"
                      "  <HostAddress>" + mac + "</HostAddress>\n"
                      "  <TimeZone>" + std::to_string(c[1]) + "</TimeZone>\n</QXMemoryCard>\n";
    m_files.writeRootFileIfEmpty("VADEZUDA.xml", xml);
}

void SimDrive::writeBuffer(const uint8_t* c, Answer& a)
{
    uint8_t mode = c[1] & 0x1F;
    uint32_t offset = be24(c + 3);
    uint32_t length = be24(c + 6);
    bool busy = busyOperation() == "firmware";
    if (c[2] != 1 || (mode != 1 && mode != 2 && mode != 4 && mode != 5)) {
        a.check(kInvalidField);
        return;
    }
    if (busy && mode != 1) {
        a.check(kInProgress);
        return;
    }
    if (!m_card.drive.contains("download"))
        m_card.drive["download"] = nlohmann::json::object();
    nlohmann::json& download = m_card.drive["download"];
    if (mode == 4) {            // start: the image is for the card when one is in, else the drive
        if (!busyOperation().empty()) {
            a.check(kInProgress);
            return;
        }
        download = {{"target", m_card.inserted ? "card" : "drive"}, {"received", 0},
                    {"head", nlohmann::json::array()}, {"complete", false}};
        saved(a);
        return;
    }
    bool started = download.is_object() && download.contains("received");
    uint64_t received = started ? numberOr(download, "received", 0) : 0;
    if (mode == 2 || mode == 5) {
        if (!started || boolOr(download, "complete", false)) {
            a.check(kSequenceError);
            return;
        }
        if (offset != received) {
            a.check(kInvalidField);
            return;
        }
        if (mode == 5) {
            if (received < 20) {        // no version word: not an image
                m_card.drive.erase("download");
                save();
                a.check(kInvalidParameter);
                return;
            }
            download["complete"] = true;
            saved(a);
            return;
        }
        size_t n = 0;
        const uint8_t* p = a.parameters(length, n);
        if (length == 0 || !p || n != length) {
            a.check(kInvalidParameter);
            return;
        }
        nlohmann::json& head = download["head"];
        for (size_t i = 0; i < n && head.size() < kFirmwareHead; ++i)
            head.push_back(p[i]);
        download["received"] = received + n;
        saved(a);
        return;
    }
    // mode 1: apply, polled until it answers GOOD.
    if (!busy) {
        if (!started || !boolOr(download, "complete", false)) {
            a.check(kSequenceError);
            return;
        }
        if (download["target"] == "card" && !m_card.inserted) {
            a.check(kNoCard);
            return;
        }
        startOperation("firmware", nlohmann::json::object());
    }
    if (busyOperation() == "firmware" && pollOperation())
        a.check(kApplying);
    saved(a);
}

void SimDrive::startOperation(const char* op, nlohmann::json details)
{
    details["operation"] = op;
    details["polls"] = busyPolls(op);
    m_card.drive["busy"] = details;
    if (details["polls"] == 0)
        completeOperation();
}

bool SimDrive::pollOperation()
{
    nlohmann::json& busy = m_card.drive["busy"];
    uint64_t left = numberOr(busy, "polls", 0);
    if (left > 0) {
        busy["polls"] = left - 1;
        save();
        return true;
    }
    completeOperation();
    save();
    return false;
}

void SimDrive::completeOperation()
{
    nlohmann::json busy = m_card.drive["busy"];
    m_card.drive.erase("busy");
    std::string op = busy.value("operation", "");
    if (op == "format") {
        if (boolOr(m_card.drive, "formatErasesFiles", true))
            m_files.eraseAll();
        m_card.label = busy.value("label", "");
        m_card.mediaStatus &= ~uint32_t(kNeedsFormat | kFormatting | kNeedsSalvage | kSalvaging |
                                        kVirtualVolume | kMountError);
        m_card.softwareWriteProtected = false;
    } else if (op == "salvage") {
        m_card.mediaStatus &= ~uint32_t(kNeedsSalvage | kSalvaging | kMountError);
    } else if (op == "firmware") {
        nlohmann::json download = m_card.drive["download"];
        m_card.drive.erase("download");
        const nlohmann::json& head = download["head"];
        uint32_t version = 0;
        for (int i = 3; i >= 0; --i)
            version = version << 8 | uint32_t(head.size() > size_t(16 + i) ? head[16 + i].get<uint32_t>() & 0xFF : 0);
        if (download["target"] == "card") {
            m_card.cardFirmware = cardFirmwareText(version << 12);
        } else {
            char revision[8];
            std::snprintf(revision, sizeof revision, "%04X", version & 0xFFFF);
            m_card.revision = revision;
            m_card.driveFirmware = std::string(revision, 1) + "." + std::string(revision + 1);
        }
    }
}

} // namespace

std::unique_ptr<SimulatedDrive> openSimulatedDrive(const std::string& cardDir)
{
    return std::make_unique<SimDrive>(cardDir);
}

} // namespace qx::drive
