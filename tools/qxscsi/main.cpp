// qxscsi: sends one vendor command to a QX-T7 drive (the simulated drive over a card image, or a
// real one on /dev/sg*) and prints the status, the sense and the data.
#include "qxdrive.h"
#include "qxt7.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace qx::drive;
namespace t7 = qx::t7;
using Bytes = std::vector<uint8_t>;
using t7::be32;
using t7::be64;

// Turns the command line into one handler call: main opens the target, wraps it in a Session, and
// runCommand looks the command up in kCommands. Handlers build command blocks with the t7 helpers
// and send them through Session::run, which trims replies and prints the outcome; ls, read and
// firmware chain several commands. The flag below is shared by all of this and is set by main
// before a handler runs. Bad input is thrown as UsageError and ends in main with exit status 2,
// while handlers return 0 or 1.
bool g_raw = false;
// With --raw, reports move to standard error, so that the bytes `read` writes to standard output
// can be piped or saved unmixed.
std::ostream& out() { return g_raw ? std::cerr : std::cout; }

// A type of its own lets main add the usage text for mistakes on the command line and leave it out
// for other errors.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Base 0 accepts decimal, 0x hexadecimal and 0 octal, so "010" gives 8; callers that want plain
// hexadecimal pass 16.
uint64_t number(const std::string& text, int base = 0)
{
    // strtoull would accept a minus sign and wrap the value, so "-1" is refused here instead of
    // becoming a huge length.
    if (text.empty() || text[0] == '-')
        throw UsageError("not a number: " + text);
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, base);
    // Anything left after the digits makes the whole word invalid: "12k" throws rather than giving
    // 12.
    if (*end)
        throw UsageError("not a number: " + text);
    return v;
}

std::string hex(const uint8_t* p, size_t n)
{
    std::string s;
    // Room for a space, two digits and the terminator; the first byte goes without the space.
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
        s += b;
    }
    return s;
}

void hexDump(const Bytes& d)
{
    char line[100];
    for (size_t at = 0; at < d.size(); at += 16) {
        size_t n = std::min<size_t>(16, d.size() - at);
        std::string text;
        for (size_t i = 0; i < n; ++i)
            text += std::isprint(d[at + i]) ? char(d[at + i]) : '.';
        // The column of 47 is a full row of 16 bytes, 16 * 3 - 1 characters, so the text column
        // stays aligned on a short last row.
        std::snprintf(line, sizeof line, "  %06zx  %-47s  %s", at, hex(&d[at], n).c_str(), text.c_str());
        out() << line << "\n";
    }
}

// Owns the open drive for the length of the program and is the one path by which handlers send
// commands, so trimming and printing are the same for each of them.
class Session {
public:
    explicit Session(std::unique_ptr<Backend> drive) : m_drive(std::move(drive)) {}

    // Null when the target is another kind of backend; callers use that to tell the two apart.
    SimulatedDrive* simulated() { return dynamic_cast<SimulatedDrive*>(m_drive.get()); }

    // Runs one command; `data` is the buffer (in or out). Prints it unless `quiet`.
    Result run(const std::string& what, Bytes cdb, Direction dir, Bytes& data, bool quiet = false)
    {
        Command c;
        c.cdb = std::move(cdb);
        // An empty buffer turns the command into one without a data phase, whatever direction the
        // caller gave.
        c.direction = data.empty() ? Direction::None : dir;
        // The command borrows the caller's buffer, so `data` must not be resized until execute has
        // returned.
        c.data = data.empty() ? nullptr : data.data();
        c.length = data.size();
        c.timeoutMs = 120000;
        Result r = m_drive->execute(c);
        // After a read the buffer's size is the count of bytes received, which callers test before
        // decoding. The minimum keeps a larger reported count from growing the buffer with bytes
        // that never arrived.
        if (dir == Direction::FromDevice)
            data.resize(std::min(r.transferred, data.size()));
        // Anything but GOOD is printed even when quiet, so most callers can simply return 1 on
        // failure. This includes replies that report completion through sense data.
        if (!quiet || !ok(r))
            print(what, c.cdb, r);
        return r;
    }

    // The status means something only when the transport worked, so both are required.
    static bool ok(const Result& r) { return r.transport == Transport::Ok && r.status == kStatusGood; }
    // Matches key, ASC and ASCQ together. The length test comes first because ASC and ASCQ sit in
    // bytes 12 and 13; the mask drops the flag bits that share the key's byte.
    static bool senseIs(const Result& r, const t7::Sense& s)
    {
        return r.transport == Transport::Ok && r.status == kStatusCheckCondition && r.sense.size() >= 14 &&
               (r.sense[kSenseKeyByte] & 0x0F) == s.key && r.sense[kSenseAscByte] == s.asc &&
               r.sense[kSenseAscqByte] == s.ascq;
    }
    // Reads the four bytes from sense byte 3, high byte first, and gives 0 when the sense data is
    // too short to hold them.
    static uint32_t information(const Result& r) { return r.sense.size() >= 7 ? be32(&r.sense[3]) : 0; }

    static void print(const std::string& what, const Bytes& cdb, const Result& r)
    {
        out() << what << " [" << hex(cdb.data(), cdb.size()) << "]\n";
        // Indexed by the numeric value of Transport, so the order here must follow that enum.
        static const char* const transports[] = {"ok", "failure", "time-out", "no device"};
        // Without a working transport there is no status or sense to show.
        if (r.transport != Transport::Ok) {
            out() << "  transport: " << transports[int(r.transport)] << "\n";
            return;
        }
        char line[160];
        std::snprintf(line, sizeof line, "  status: 0x%02x %s", r.status,
                      r.status == 0 ? "GOOD" : r.status == 2 ? "CHECK CONDITION" : r.status == 8 ? "BUSY" : "");
        out() << line << "\n";
        if (r.status == kStatusCheckCondition && r.sense.size() >= 14) {
            int key = r.sense[2] & 0x0F, asc = r.sense[12], ascq = r.sense[13];
            std::snprintf(line, sizeof line, "  sense: %02X/%02X/%02X information=0x%08x %s", key, asc, ascq,
                          information(r), t7::senseText({uint8_t(key), uint8_t(asc), uint8_t(ascq)}));
            out() << line << "\n  sense data: " << hex(r.sense.data(), r.sense.size()) << "\n";
        }
    }

private:
    std::unique_ptr<Backend> m_drive;
};

// Checks the length before t7 builds the parameter, so an overlong path ends as a usage error and
// no command is sent for it.
Bytes pathParameter(const std::string& path)
{
    if (path.size() > t7::kMaxPath)
        throw UsageError("path longer than 1025 bytes");
    return t7::pathParameter(path);
}

// Common end of the handlers: dumps the data left after trimming, even when the command failed,
// and turns the result into the exit status. Handlers with nothing to show pass an empty buffer.
int finish(const Result& r, const Bytes& data)
{
    if (!data.empty()) {
        out() << "  data (" << data.size() << " bytes):\n";
        hexDump(data);
    }
    return Session::ok(r) ? 0 : 1;
}

// Prints a readable line for the known layouts. Each branch requires the length its last field
// needs, for example 4 + 16 = 20 bytes for the serial number, so a short reply gets only the hex
// dump.
void decodeInquiry(uint8_t page, bool evpd, const Bytes& d)
{
    auto text = [&](size_t at, size_t n) {
        return d.size() >= at + n ? std::string(d.begin() + at, d.begin() + at + n) : std::string();
    };
    if (!evpd && d.size() >= 36)
        out() << "  vendor \"" << text(8, 8) << "\" product \"" << text(16, 16) << "\" revision \"" << text(32, 4)
              << "\" device type " << int(d[0] & 0x1F) << "\n";
    else if (evpd && page == 0x80 && d.size() >= 20)
        out() << "  serial number \"" << text(4, 16) << "\"\n";
    else if (evpd && page == 0xC1 && d.size() >= 18)
        out() << "  medium unique id \"" << text(4, 14) << "\"\n";
    else if (evpd && page == 0xC2 && d.size() >= 24)
        out() << "  power-on minutes " << be32(&d[8]) << ", lock counter " << be32(&d[16]) << "\n";
}

void decodeMediaInfo(uint8_t page, const Bytes& d)
{
    if (page == 1 && d.size() >= 12) {
        out() << "  entries on the card + 1: " << be32(&d[8]) << "\n";
        return;
    }
    // The last field read starts at byte 104 and has four bytes, hence 108.
    if (page != 0 || d.size() < 108)
        return;
    char line[200];
    std::string label(reinterpret_cast<const char*>(&d[40]), 64);
    // The label may fill all 64 bytes without a terminator; find then returns npos and the minimum
    // keeps the full length.
    label.resize(std::min(label.find('\0'), label.size()));
    std::snprintf(line, sizeof line,
                  "  free %llu bytes, area %llu bytes, write protect 0x%02x, media status 0x%02x, dip %d,"
                  " card firmware %08x, label \"%s\"",
                  (unsigned long long)(be64(&d[4]) + be64(&d[16])), (unsigned long long)(be64(&d[24]) + be64(&d[32])),
                  d[12], d[13], d[15] & 1, be32(&d[104]), label.c_str());
    out() << line << "\n";
}

// Prints entries as they arrive, so a failure halfway leaves the earlier ones on screen and
// returns 1 without the count.
int cmdList(Session& s, const std::string& dir)
{
    Bytes p = pathParameter(dir);
    Result r = s.run("LIST_OPEN " + dir, t7::listOpen(p.size()), Direction::ToDevice, p, true);
    if (!Session::ok(r))
        return 1;
    int count = 0;
    for (;;) {
        // A fresh buffer is needed for each entry because run trims it to what was received.
        Bytes e(t7::kListEntrySize, 0);
        r = s.run("LIST_READ", t7::listRead(t7::kListEntry, t7::kListEntrySize), Direction::FromDevice, e, true);
        if (!Session::ok(r))
            return 1;
        if (e.size() < t7::kListEntrySize) {
            out() << "short entry (" << e.size() << " bytes)\n";
            return 1;
        }
        // The end of the folder is an entry whose first word is negative as a signed number:
        // 0xFFFFFFFF reads as -1 and stops the loop.
        if (int32_t(be32(&e[0])) < 0)
            break;
        std::string name(reinterpret_cast<const char*>(&e[36]), 64);
        name.resize(std::min(name.find('\0'), name.size()));
        char line[200];
        // The year counts from 1900 in two bytes and the month from 0: bytes 00 7C and month 0
        // print as 2024-01. Type 4 is shown as a folder, with "d" in front and a slash behind.
        std::snprintf(line, sizeof line, "%s %03x %5u %5u %12llu %04d-%02d-%02d %02d:%02d:%02d  %s%s",
                      e[33] == 4 ? "d" : e[33] == 1 ? "1" : "-", be32(&e[12]), be32(&e[4]), be32(&e[8]),
                      (unsigned long long)be64(&e[16]), 1900 + (e[26] << 8 | e[27]), e[28] + 1, e[29], e[30], e[31],
                      e[32], name.c_str(), e[33] == 4 ? "/" : "");
        out() << line << "\n";
        ++count;
    }
    out() << count << " entries\n";
    return 0;
}

// Reads in 4-byte units and cuts the result to the bytes asked for. For offset 10 and length 5 it
// seeks to 8, wants 2 + 5 = 7 bytes, asks for 8, drops the first 2 and trims the remaining 6 to 5.
int cmdRead(Session& s, const std::string& path, uint64_t offset, bool toEnd, uint64_t length)
{
    Bytes p = pathParameter(path);
    Result r = s.run("FILE_OPEN " + path, t7::fileOpen(t7::kOpenRead, p.size()), Direction::ToDevice, p, true);
    // A successful open is reported by the kCompleted sense, not by GOOD, because the sense data
    // carries the handle.
    if (!Session::senseIs(r, t7::kCompleted)) {
        // run has already printed any other outcome; only an unexpected GOOD was kept quiet.
        if (Session::ok(r))
            Session::print("FILE_OPEN " + path, {}, r);
        return 1;
    }
    uint8_t handle = r.sense[3];
    int status = 0;
    Bytes none;
    uint64_t start = offset & ~uint64_t(3);
    // When the rounded start is 0 no seek is sent; offset 3, for instance, reads from 0 and skips
    // 3 bytes.
    if (start) {
        if (!Session::ok(s.run("LOGICAL_SEEK", t7::logicalSeek(handle, start), Direction::None, none, true)))
            status = 1;
    }
    Bytes all;
    uint64_t skip = offset - start;
    uint64_t want = toEnd ? UINT64_MAX : length + skip;
    while (status == 0 && all.size() < want) {
        uint32_t ask = uint32_t(std::min<uint64_t>(want - all.size(), 0x100000));
        // Rounding up cannot pass the 1 MiB limit, which is itself a multiple of 4.
        ask = (ask + 3) & ~uint32_t(3);
        Bytes d(ask, 0);
        r = s.run("FILE_READ", t7::fileRead(handle, ask), Direction::FromDevice, d, true);
        // The kCompleted sense here means the read ended early with valid data, so its bytes are
        // kept and the loop stops.
        bool partial = Session::senseIs(r, t7::kCompleted);
        if (!Session::ok(r) && !partial) {
            status = 1;
            break;
        }
        all.insert(all.end(), d.begin(), d.end());
        if (partial || d.size() < ask)
            break;
    }
    // Runs after errors too, so that the handle does not stay open; a failed close alone also
    // makes the command fail.
    if (!Session::ok(s.run("FILE_CLOSE", t7::fileClose(handle), Direction::None, none, true)))
        status = 1;
    // The minimum covers a file that ends before the requested offset, which gives an empty
    // result.
    Bytes data(all.begin() + std::min<uint64_t>(skip, all.size()), all.end());
    if (data.size() > want - skip)
        data.resize(want - skip);
    if (g_raw) {
        std::cout.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        std::cout.flush();
        return status;
    }
    out() << path << ": " << data.size() << " bytes from offset " << offset << "\n";
    hexDump(data);
    return status;
}

// Sends start, data pieces, end and apply in that order, and stops at the first of the transfer
// steps that fails. An image of 70000 bytes goes out as pieces at offsets 0, 32768 and 65536, the
// last of 4464 bytes, and the end step carries 70000.
int cmdFirmware(Session& s, const std::string& image)
{
    std::ifstream in(image, std::ios::binary);
    if (!in)
        throw UsageError("cannot open " + image);
    Bytes none;
    auto writeBuffer = [&](uint8_t mode, uint32_t offset, Bytes& data) {
        return s.run("WRITE_BUFFER mode " + std::to_string(mode), t7::writeBuffer(mode, offset, uint32_t(data.size())),
                     Direction::ToDevice, data, true);
    };
    if (!Session::ok(writeBuffer(t7::kStartFirmware, 0, none)))
        return 1;
    uint32_t sent = 0;
    for (;;) {
        Bytes piece(32768);
        in.read(reinterpret_cast<char*>(piece.data()), std::streamsize(piece.size()));
        // The last piece is cut to what was read. An image that is an exact multiple of 32768
        // gives an empty piece on the next round, which ends the loop.
        piece.resize(size_t(in.gcount()));
        if (piece.empty())
            break;
        if (!Session::ok(writeBuffer(t7::kFirmwareData, sent, piece)))
            return 1;
        sent += uint32_t(piece.size());
    }
    if (!Session::ok(writeBuffer(t7::kEndFirmware, sent, none)))
        return 1;
    // Repeats the apply step until the drive answers GOOD. kApplying and kNoCard both count as
    // still busy; any other answer ends the command with 1.
    for (int polls = 0;; ++polls) {
        Result r = writeBuffer(t7::kApplyFirmware, 0, none);
        if (Session::ok(r)) {
            out() << "firmware applied after " << polls << " busy polls (" << sent << " bytes)\n";
            return 0;
        }
        if (!Session::senseIs(r, t7::kApplying) && !Session::senseIs(r, t7::kNoCard)) {
            Session::print("WRITE_BUFFER mode 1", {}, r);
            return 1;
        }
        // A real drive gets a second between polls; the simulated one is polled without waiting.
        if (!s.simulated()) {
            struct timespec second {1, 0};
            nanosleep(&second, nullptr);
        }
    }
}

// Separators are dropped before the digits are paired, so "12 34", "12:34" and "1234" all give two
// bytes. A 0x prefix is refused because of its x, and empty text gives no bytes, so callers check
// the count.
Bytes parseHex(const std::string& text)
{
    Bytes b;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
        else if (c != ' ' && c != ':' && c != ',')
            throw UsageError("not hexadecimal: " + text);
    if (digits.size() % 2)
        throw UsageError("odd number of hex digits: " + text);
    for (size_t i = 0; i < digits.size(); i += 2)
        b.push_back(uint8_t(number(digits.substr(i, 2), 16)));
    return b;
}

// A command's words: its name, then its arguments.
struct Args {
    // Refers to the caller's list instead of copying it, so an Args must not outlive that list.
    // The list must hold at least the command name.
    const std::vector<std::string>& words;
    const std::string& name() const { return words[0]; }
    bool has(size_t i) const { return i < words.size(); }
    const std::string& operator[](size_t i) const
    {
        // Handlers can therefore index a required argument directly: a missing one becomes a usage
        // error that names the command.
        if (i >= words.size())
            throw UsageError(words[0] + ": missing argument");
        return words[i];
    }
};

int cmdInquiry(Session& s, const Args& a)
{
    // Giving a page at all selects the vital product data form, so "inquiry 0" asks for page 0 and
    // plain "inquiry" for the standard data.
    bool evpd = a.has(1);
    uint8_t page = evpd ? uint8_t(number(a[1], 16)) : 0;
    Bytes data(t7::inquirySize(evpd, page), 0);
    Result r = s.run("INQUIRY", t7::inquiry(evpd, page, uint16_t(data.size())), Direction::FromDevice, data);
    decodeInquiry(page, evpd, data);
    return finish(r, data);
}

int cmdTestUnitReady(Session& s, const Args&)
{
    Bytes none;
    return finish(s.run("TEST UNIT READY", t7::testUnitReady(), Direction::None, none), none);
}

int cmdMediaInfo(Session& s, const Args& a)
{
    uint8_t page = a.has(1) ? uint8_t(number(a[1])) : 0;
    Bytes data(t7::mediaInfoSize(page), 0);
    Result r = s.run("MEDIA_INFO", t7::mediaInfo(page), Direction::FromDevice, data);
    // Decoded from the trimmed reply, ahead of the dump that finish prints.
    decodeMediaInfo(page, data);
    return finish(r, data);
}

int cmdLastError(Session& s, const Args&)
{
    Bytes data(t7::kLastErrorSize, 0);
    Result r = s.run("GET_LAST_ERROR", t7::getLastError(), Direction::FromDevice, data);
    if (data.size() >= 8) {
        char line[80];
        std::snprintf(line, sizeof line, "  drive alarm %02x-%02x%02x, card alarm %02x-%02x%02x", data[0], data[1],
                      data[2], data[4], data[5], data[6]);
        out() << line << "\n";
    }
    return finish(r, data);
}

int cmdTime(Session& s, const Args& a)
{
    // 1041379200 is 2003-01-01 00:00 UTC in Unix time, so a clock one day later sends 86400. A
    // clock set before that date is held at 0 instead of wrapping to a huge unsigned number.
    uint64_t seconds =
        a.has(1) ? number(a[1]) : uint64_t(std::max<int64_t>(0, int64_t(std::time(nullptr)) - 1041379200));
    Bytes data = t7::timeParameter(uint32_t(seconds)), none;
    return finish(s.run("TIME " + std::to_string(seconds), t7::time(), Direction::ToDevice, data), none);
}

int cmdHostInfo(Session& s, const Args& a)
{
    Bytes mac = parseHex(a[2]);
    // hostInfo receives a bare pointer without a length, so the count has to be checked here.
    if (mac.size() != 6)
        throw UsageError("host-info: the hardware address has 6 bytes");
    Bytes none;
    return finish(s.run("HOST_INFO", t7::hostInfo(uint8_t(number(a[1])), mac.data()), Direction::None, none), none);
}

int cmdLs(Session& s, const Args& a) { return cmdList(s, a.has(1) ? a[1] : "/"); }

int cmdReadFile(Session& s, const Args& a)
{
    // Three words are the name, the file and an offset alone, which is refused rather than guessed
    // at. Two words read the whole file.
    if (a.words.size() == 3)
        throw UsageError("read: give both OFFSET and LEN");
    bool toEnd = !a.has(3);
    return cmdRead(s, a[1], toEnd ? 0 : number(a[2]), toEnd, toEnd ? 0 : number(a[3]));
}

int cmdCardControl(Session& s, const Args& a)
{
    static const struct {
        const char* name;
        uint8_t sub;
    } subs[] = {{"eject", t7::kEject}, {"salvage", t7::kSalvage}, {"lock", t7::kLock}, {"unlock", t7::kUnlock}};
    Bytes none;
    // One handler serves four names; the table turns the name into the sub-operation. A name added
    // to its row in kCommands needs an entry here too, or it ends in the throw.
    for (const auto& c : subs)
        if (a.name() == c.name)
            return finish(s.run(c.name, t7::cardControl(c.sub), Direction::None, none), none);
    throw UsageError("unknown command: " + a.name());
}

int cmdFormat(Session& s, const Args& a)
{
    // A label longer than kMaxLabel bytes is cut, not refused.
    Bytes data = t7::labelParameter(a[1].substr(0, t7::kMaxLabel)), none;
    uint8_t sub = a.name() == "format" ? t7::kFormatCard : t7::kEraseCard;
    return finish(s.run(a.name(), t7::format(sub, data.size()), Direction::ToDevice, data), none);
}

int cmdMaintenance(Session& s, const Args& a)
{
    uint64_t sub = number(a[1]), value = number(a[2]);
    // Checked before the cast to one byte, since 257 would otherwise turn into sub-operation 1.
    if (sub < 1 || sub > 4)
        throw UsageError("mainte: sub-operation 1 to 4");
    Bytes data(t7::kTimeParameterSize, 0), none;
    if (sub == 2)
        t7::put32(data.data(), uint32_t(value));
    else if (sub == 3)
        t7::put16(data.data(), uint16_t(value >> 16));
    else
        data[0] = uint8_t(value);
    return finish(s.run("MAINTENANCE", t7::maintenance(uint8_t(sub)), Direction::ToDevice, data), none);
}

int cmdFirmwareImage(Session& s, const Args& a) { return cmdFirmware(s, a[1]); }

int cmdRaw(Session& s, const Args& a)
{
    Bytes cdb = parseHex(a[1]), data, none;
    // Checked before anything is sent, as parseHex accepts any even number of digits.
    if (cdb.empty() || cdb.size() > 16)
        throw UsageError("raw: a command block of 1 to 16 bytes");
    Direction dir = Direction::None;
    if (a.has(2)) {
        if (a[2] == "in") {
            dir = Direction::FromDevice;
            // The zero-filled buffer sets how much is asked for; "in 0" leaves it empty, so run
            // sends the command without a data phase.
            data.assign(number(a[3]), 0);
        } else if (a[2] == "out") {
            dir = Direction::ToDevice;
            std::ifstream in(a[3], std::ios::binary);
            if (!in)
                throw UsageError("cannot open " + a[3]);
            data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else {
            throw UsageError("raw: in LEN or out FILE");
        }
    }
    Result r = s.run("raw", cdb, dir, data);
    // Only received data is dumped; the contents of an out file are not echoed.
    return finish(r, dir == Direction::FromDevice ? data : none);
}

int cmdInsertRemove(Session& s, const Args& a)
{
    SimulatedDrive* sim = s.simulated();
    // Commands for the card slot exist only on the simulated drive, so another backend is a usage
    // error.
    if (!sim)
        throw UsageError(a.name() + ": only for a card image");
    // The result tells whether the new state was saved, not whether a card is in; the state itself
    // is asked for separately and printed in both cases.
    bool saved = a.name() == "insert" ? sim->insertCard() : sim->removeCard();
    out() << "card " << (sim->cardInserted() ? "in" : "out") << "\n";
    if (!saved) {
        std::cerr << "qxscsi: the card image's card.json could not be written\n";
        return 1;
    }
    return 0;
}

// The commands: the names that run each, how the usage shows it, what it does.
struct CommandRow {
    // Names in one row share a handler, which tells them apart by Args::name().
    std::vector<const char*> names;
    const char* syntax;
    const char* help;
    int (*run)(Session&, const Args&);
};

// Serves both the lookup and the usage text, so a new row is at once callable and documented, in
// this order.
const CommandRow kCommands[] = {
    {{"inquiry"}, "inquiry [PAGE]", "INQUIRY, standard data or the page (hex: 0, 80, c1, c2)", cmdInquiry},
    {{"tur"}, "tur", "TEST UNIT READY", cmdTestUnitReady},
    {{"media-info"}, "media-info [PAGE]", "MEDIA_INFO page 0 (default) or 1", cmdMediaInfo},
    {{"last-error"}, "last-error", "GET LAST ERROR (drive and card words)", cmdLastError},
    {{"time"}, "time [SECONDS]", "TIME; seconds since 2003-01-01 UTC, default now", cmdTime},
    {{"host-info"}, "host-info TZ MAC", "HOST_INFO with a time-zone code and a hardware address", cmdHostInfo},
    {{"ls"}, "ls [DIR]", "LIST_OPEN and LIST_READ to the end of the folder (default /)", cmdLs},
    {{"read"}, "read FILE [OFFSET LEN]", "FILE_OPEN, LOGICAL_SEEK, FILE_READ, FILE_CLOSE (default: whole file)",
     cmdReadFile},
    {{"eject", "salvage", "lock", "unlock"}, "eject | salvage | lock | unlock",
     "the card commands (lock and unlock: software write protect)", cmdCardControl},
    {{"format", "erase"}, "format LABEL", "FORMAT with a volume label (erase LABEL: the erase variant)", cmdFormat},
    {{"mainte"}, "mainte SUBOP VALUE", "MAINTENANCE sub-operation 1 to 4 with a number", cmdMaintenance},
    {{"firmware"}, "firmware IMAGE", "WRITE BUFFER start, data, end, then apply until it completes",
     cmdFirmwareImage},
    {{"raw"}, "raw HEX [in LEN | out FILE]", "any command block, e.g. raw \"12 00 00 00 24 00\" in 36", cmdRaw},
    {{"insert", "remove"}, "insert | remove", "simulated drive only: put the card in, take it out", cmdInsertRemove},
};

// One usage line: the syntax in a column of 22, or on a line of its own when longer.
std::string usageLine(const char* syntax, const char* help)
{
    // snprintf cuts a line at 199 characters, so longer help texts need a larger buffer.
    char line[200];
    if (std::strlen(syntax) <= 22)
        std::snprintf(line, sizeof line, "  %-22s  %s\n", syntax, help);
    else
        std::snprintf(line, sizeof line, "  %s\n  %-22s  %s\n", syntax, "", help);
    return line;
}

std::string usage()
{
    std::string text =
        "usage: qxscsi [--raw] TARGET COMMAND [ARGUMENTS]\n"
        "       qxscsi list\n"
        "\n"
        "TARGET is a card image folder (the simulated QX-T7 drive serves it) or a /dev/sg* node of a\n"
        "real drive. `qxscsi list` prints the /dev/sg* nodes of the attached QX-T7 drives.\n"
        "\n"
        "Commands:\n";
    for (const CommandRow& c : kCommands)
        text += usageLine(c.syntax, c.help);
    text += "\nOptions:\n";
    text += usageLine("--raw", "read: write the file's bytes alone to standard output");
    text += usageLine("-h, --help", "this text");
    text += "\nExit status: 0 when the drive answered GOOD, 1 when it did not, 2 on a usage or open error.\n";
    return text;
}

// Compares whole names, without abbreviations. The target is already open at this point, so an
// unknown command is reported only after a successful open.
int runCommand(Session& s, const std::vector<std::string>& words)
{
    for (const CommandRow& c : kCommands)
        for (const char* name : c.names)
            if (words[0] == name)
                return c.run(s, Args{words});
    throw UsageError("unknown command: " + words[0]);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Options are recognised in any position, also after the command, and are kept out of
        // `args` so that handlers never see them as arguments.
        if (a == "-h" || a == "--help") {
            std::cout << usage();
            return 0;
        }
        if (a == "--raw")
            g_raw = true;
        else
            args.push_back(a);
    }
    try {
        // Needs no target, so it is handled before the check for two words; with more words,
        // "list" would be taken as a target.
        if (args.size() == 1 && args[0] == "list") {
            for (const std::string& path : listSgDrives())
                std::cout << path << "\n";
            return 0;
        }
        if (args.size() < 2)
            throw UsageError("give a target and a command");
        struct stat st;
        std::unique_ptr<Backend> drive;
        // Only an existing character device is opened as a real drive. Any other path, even one
        // that does not exist, goes to the simulated drive's opener.
        if (::stat(args[0].c_str(), &st) == 0 && S_ISCHR(st.st_mode))
            drive = openSgDrive(args[0]);
        else
            drive = openSimulatedDrive(args[0]);
        Session session(std::move(drive));
        return runCommand(session, std::vector<std::string>(args.begin() + 1, args.end()));
    } catch (const UsageError& e) {
        std::cerr << "qxscsi: " << e.what() << "\n" << usage();
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "qxscsi: " << e.what() << "\n";
        return 2;
    }
}
