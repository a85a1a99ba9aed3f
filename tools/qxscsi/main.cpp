// qxscsi: sends one vendor command to a QX-T7 drive (the simulated drive over a card image, or a
// real one on /dev/sg*) and prints the status, the sense and the data.
#include "qxdrive.h"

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
using Bytes = std::vector<uint8_t>;

const char kUsage[] =
    "usage: qxscsi [--raw] TARGET COMMAND [ARGUMENTS]\n"
    "       qxscsi list\n"
    "\n"
    "TARGET is a card image folder (the simulated QX-T7 drive serves it) or a /dev/sg* node of a\n"
    "real drive. `qxscsi list` prints the /dev/sg* nodes of the attached QX-T7 drives.\n"
    "\n"
    "Commands:\n"
    "  inquiry [PAGE]          INQUIRY, standard data or the page (hex: 0, 80, c1, c2)\n"
    "  tur                     TEST UNIT READY\n"
    "  media-info [PAGE]       MEDIA_INFO page 0 (default) or 1\n"
    "  last-error              GET LAST ERROR (drive and card words)\n"
    "  time [SECONDS]          TIME; seconds since 2003-01-01 UTC, default now\n"
    "  host-info TZ MAC        HOST_INFO with a time-zone code and a hardware address\n"
    "  ls [DIR]                LIST_OPEN and LIST_READ to the end of the folder (default /)\n"
    "  read FILE [OFFSET LEN]  FILE_OPEN, LOGICAL_SEEK, FILE_READ, FILE_CLOSE (default: whole file)\n"
    "  eject | salvage | lock | unlock\n"
    "                          the card commands (lock and unlock: software write protect)\n"
    "  format LABEL            FORMAT with a volume label (erase LABEL: the erase variant)\n"
    "  mainte SUBOP VALUE      MAINTENANCE sub-operation 1 to 4 with a number\n"
    "  firmware IMAGE          WRITE BUFFER start, data, end, then apply until it completes\n"
    "  raw HEX [in LEN | out FILE]\n"
    "                          any command block, e.g. raw \"12 00 00 00 24 00\" in 36\n"
    "  insert | remove         simulated drive only: put the card in, take it out\n"
    "\n"
    "Options:\n"
    "  --raw                   read: write the file's bytes alone to standard output\n"
    "  -h, --help              this text\n"
    "\n"
    "Exit status: 0 when the drive answered GOOD, 1 when it did not, 2 on a usage or open error.\n";

bool g_raw = false;
std::ostream& out() { return g_raw ? std::cerr : std::cout; }

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

uint64_t number(const std::string& text, int base = 0)
{
    if (text.empty() || text[0] == '-')
        throw UsageError("not a number: " + text);
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, base);
    if (*end)
        throw UsageError("not a number: " + text);
    return v;
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

std::string hex(const uint8_t* p, size_t n)
{
    std::string s;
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
        std::snprintf(line, sizeof line, "  %06zx  %-47s  %s", at, hex(&d[at], n).c_str(), text.c_str());
        out() << line << "\n";
    }
}

std::string senseText(int key, int asc, int ascq)
{
    struct Row {
        int code;
        const char* text;
    } static const rows[] = {
        {0x020404, "No memory card is mounted."}, {0x020407, "NOT READY OPERATION IN PROGRESS."},
        {0x023A00, "No Memory card is inserted to the drive."}, {0x028000, "Not ready."},
        {0x033100, "Medium format corrupted (unsupported card)."}, {0x044400, "Internal Target Failure."},
        {0x052000, "Invalid command operation code."}, {0x052400, "Invalid field in command block."},
        {0x052600, "Invalid field in parameter list."}, {0x052602, "The volume label includes unavailable characters."},
        {0x052C00, "Comand Sequence Error."}, {0x072700, "The memory card is write protected."},
        {0x098000, "Completed with information."}, {0x098001, "The memory card has files that are opened already."},
        {0x098100, "Permission Denied."}, {0x098102, "The file or directory is not exist."},
        {0x098106, "The number of opened files reached the maximam."}, {0x098200, "Drive Internal Error."},
        {0x098F00, "Drive Internal Error (ask for the last error)."},
    };
    int code = key << 16 | asc << 8 | ascq;
    for (const Row& r : rows)
        if (r.code == code)
            return r.text;
    return "";
}

class Session {
public:
    explicit Session(std::unique_ptr<Backend> drive) : m_drive(std::move(drive)) {}

    SimulatedDrive* simulated() { return dynamic_cast<SimulatedDrive*>(m_drive.get()); }

    // Runs one command; `data` is the buffer (in or out). Prints it unless `quiet`.
    Result run(const std::string& what, Bytes cdb, Direction dir, Bytes& data, bool quiet = false)
    {
        Command c;
        c.cdb = std::move(cdb);
        c.direction = data.empty() ? Direction::None : dir;
        c.data = data.empty() ? nullptr : data.data();
        c.length = data.size();
        c.timeoutMs = 120000;
        Result r = m_drive->execute(c);
        if (dir == Direction::FromDevice)
            data.resize(std::min(r.transferred, data.size()));
        if (!quiet || !ok(r))
            print(what, c.cdb, r);
        return r;
    }

    static bool ok(const Result& r) { return r.transport == Transport::Ok && r.status == kStatusGood; }
    static bool senseIs(const Result& r, int key, int asc, int ascq)
    {
        return r.transport == Transport::Ok && r.status == kStatusCheckCondition && r.sense.size() >= 14 &&
               (r.sense[2] & 0x0F) == key && r.sense[12] == asc && r.sense[13] == ascq;
    }
    static uint32_t information(const Result& r) { return r.sense.size() >= 7 ? be32(&r.sense[3]) : 0; }

    static void print(const std::string& what, const Bytes& cdb, const Result& r)
    {
        out() << what << " [" << hex(cdb.data(), cdb.size()) << "]\n";
        static const char* const transports[] = {"ok", "failure", "time-out", "no device"};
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
                          information(r), senseText(key, asc, ascq).c_str());
            out() << line << "\n  sense data: " << hex(r.sense.data(), r.sense.size()) << "\n";
        }
    }

private:
    std::unique_ptr<Backend> m_drive;
};

Bytes block12(std::initializer_list<uint8_t> head)
{
    Bytes b(12, 0);
    std::copy(head.begin(), head.end(), b.begin());
    return b;
}

Bytes pathParameter(const std::string& path)
{
    if (path.size() > 1025)
        throw UsageError("path longer than 1025 bytes");
    Bytes p(2 + path.size() + 1, 0);
    p[0] = uint8_t(path.size() >> 8);
    p[1] = uint8_t(path.size());
    std::copy(path.begin(), path.end(), p.begin() + 2);
    p.resize((p.size() + 3) & ~size_t(3), 0);
    return p;
}

Bytes withParameterLength(Bytes cdb, size_t n)
{
    cdb[7] = uint8_t(n >> 8);
    cdb[8] = uint8_t(n);
    return cdb;
}

int finish(const Result& r, const Bytes& data)
{
    if (!data.empty()) {
        out() << "  data (" << data.size() << " bytes):\n";
        hexDump(data);
    }
    return Session::ok(r) ? 0 : 1;
}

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
    if (page != 0 || d.size() < 108)
        return;
    char line[200];
    std::string label(reinterpret_cast<const char*>(&d[40]), 64);
    label.resize(std::min(label.find('\0'), label.size()));
    std::snprintf(line, sizeof line,
                  "  free %llu bytes, area %llu bytes, write protect 0x%02x, media status 0x%02x, dip %d,"
                  " card firmware %08x, label \"%s\"",
                  (unsigned long long)(be64(&d[4]) + be64(&d[16])), (unsigned long long)(be64(&d[24]) + be64(&d[32])),
                  d[12], d[13], d[15] & 1, be32(&d[104]), label.c_str());
    out() << line << "\n";
}

int cmdList(Session& s, const std::string& dir)
{
    Bytes p = pathParameter(dir);
    Result r = s.run("LIST_OPEN " + dir, withParameterLength(block12({0xE0}), p.size()), Direction::ToDevice, p, true);
    if (!Session::ok(r))
        return 1;
    int count = 0;
    for (;;) {
        Bytes e(100, 0);
        r = s.run("LIST_READ", block12({0xE2, 1, 0, 0, 0, 0, 0, 100}), Direction::FromDevice, e, true);
        if (!Session::ok(r))
            return 1;
        if (e.size() < 100) {
            out() << "short entry (" << e.size() << " bytes)\n";
            return 1;
        }
        if (int32_t(be32(&e[0])) < 0)
            break;
        std::string name(reinterpret_cast<const char*>(&e[36]), 64);
        name.resize(std::min(name.find('\0'), name.size()));
        char line[200];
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

int cmdRead(Session& s, const std::string& path, uint64_t offset, bool toEnd, uint64_t length)
{
    Bytes p = pathParameter(path);
    Result r = s.run("FILE_OPEN " + path, withParameterLength(block12({0xC0, 0x01}), p.size()), Direction::ToDevice, p, true);
    if (!Session::senseIs(r, 9, 0x80, 0)) {
        if (Session::ok(r))
            Session::print("FILE_OPEN " + path, {}, r);
        return 1;
    }
    uint8_t handle = r.sense[3];
    int status = 0;
    Bytes none;
    uint64_t start = offset & ~uint64_t(3);
    if (start) {
        Bytes cdb = block12({0xC2, handle, 0});
        for (int i = 0; i < 8; ++i)
            cdb[4 + i] = uint8_t(start >> (56 - 8 * i));
        if (!Session::ok(s.run("LOGICAL_SEEK", cdb, Direction::None, none, true)))
            status = 1;
    }
    Bytes all;
    uint64_t skip = offset - start;
    uint64_t want = toEnd ? UINT64_MAX : length + skip;
    while (status == 0 && all.size() < want) {
        uint32_t ask = uint32_t(std::min<uint64_t>(want - all.size(), 0x100000));
        ask = (ask + 3) & ~uint32_t(3);
        Bytes d(ask, 0);
        r = s.run("FILE_READ", block12({0xC3, handle, 0, 0, uint8_t(ask >> 24), uint8_t(ask >> 16), uint8_t(ask >> 8),
                                         uint8_t(ask)}),
                  Direction::FromDevice, d, true);
        bool partial = Session::senseIs(r, 9, 0x80, 0);
        if (!Session::ok(r) && !partial) {
            status = 1;
            break;
        }
        all.insert(all.end(), d.begin(), d.end());
        if (partial || d.size() < ask)
            break;
    }
    if (!Session::ok(s.run("FILE_CLOSE", block12({0xC1, handle}), Direction::None, none, true)))
        status = 1;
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

int cmdFirmware(Session& s, const std::string& image)
{
    std::ifstream in(image, std::ios::binary);
    if (!in)
        throw UsageError("cannot open " + image);
    Bytes none;
    auto writeBuffer = [&](uint8_t mode, uint32_t offset, Bytes& data) {
        uint32_t n = uint32_t(data.size());
        Bytes cdb = block12({0x3B, mode, 1, uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset),
                             uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0x80});
        return s.run("WRITE_BUFFER mode " + std::to_string(mode), cdb, Direction::ToDevice, data, true);
    };
    if (!Session::ok(writeBuffer(4, 0, none)))
        return 1;
    uint32_t sent = 0;
    for (;;) {
        Bytes piece(32768);
        in.read(reinterpret_cast<char*>(piece.data()), std::streamsize(piece.size()));
        piece.resize(size_t(in.gcount()));
        if (piece.empty())
            break;
        if (!Session::ok(writeBuffer(2, sent, piece)))
            return 1;
        sent += uint32_t(piece.size());
    }
    if (!Session::ok(writeBuffer(5, sent, none)))
        return 1;
    for (int polls = 0;; ++polls) {
        Result r = writeBuffer(1, 0, none);
        if (Session::ok(r)) {
            out() << "firmware applied after " << polls << " busy polls (" << sent << " bytes)\n";
            return 0;
        }
        if (!Session::senseIs(r, 2, 0x80, 0) && !Session::senseIs(r, 2, 0x3A, 0)) {
            Session::print("WRITE_BUFFER mode 1", {}, r);
            return 1;
        }
        if (!s.simulated()) {
            struct timespec second {1, 0};
            nanosleep(&second, nullptr);
        }
    }
}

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

int runCommand(Session& s, const std::vector<std::string>& a)
{
    const std::string& cmd = a[0];
    auto arg = [&](size_t i) -> const std::string& {
        if (i >= a.size())
            throw UsageError(cmd + ": missing argument");
        return a[i];
    };
    Bytes data, none;
    if (cmd == "inquiry") {
        bool evpd = a.size() > 1;
        uint8_t page = evpd ? uint8_t(number(a[1], 16)) : 0;
        size_t n = !evpd ? 36 : page == 0x80 ? 20 : page == 0xC1 ? 18 : page == 0xC2 ? 24 : 255;
        data.assign(n, 0);
        Result r = s.run("INQUIRY", block12({0x12, uint8_t(evpd), page, 0, uint8_t(n)}), Direction::FromDevice, data);
        decodeInquiry(page, evpd, data);
        return finish(r, data);
    }
    if (cmd == "tur")
        return finish(s.run("TEST UNIT READY", Bytes(6, 0), Direction::None, none), none);
    if (cmd == "media-info") {
        uint8_t page = a.size() > 1 ? uint8_t(number(a[1])) : 0;
        data.assign(page == 1 ? 32 : 108, 0);
        Result r = s.run("MEDIA_INFO", block12({0xF2, page}), Direction::FromDevice, data);
        decodeMediaInfo(page, data);
        return finish(r, data);
    }
    if (cmd == "last-error") {
        data.assign(12, 0);
        Result r = s.run("GET_LAST_ERROR", block12({0xC6, 1}), Direction::FromDevice, data);
        if (data.size() >= 8) {
            char line[80];
            std::snprintf(line, sizeof line, "  drive alarm %02x-%02x%02x, card alarm %02x-%02x%02x", data[0], data[1],
                          data[2], data[4], data[5], data[6]);
            out() << line << "\n";
        }
        return finish(r, data);
    }
    if (cmd == "time") {
        uint64_t seconds = a.size() > 1 ? number(a[1]) : uint64_t(std::max<int64_t>(0, int64_t(std::time(nullptr)) - 1041379200));
        data.assign(12, 0);
        for (int i = 0; i < 4; ++i)
            data[i] = uint8_t(seconds >> (24 - 8 * i));
        Bytes cdb(10, 0);
        cdb[0] = 0xCF;
        cdb[8] = 12;
        return finish(s.run("TIME " + std::to_string(seconds), cdb, Direction::ToDevice, data), none);
    }
    if (cmd == "host-info") {
        Bytes mac = parseHex(arg(2));
        if (mac.size() != 6)
            throw UsageError("host-info: the hardware address has 6 bytes");
        Bytes cdb = block12({0xF7, uint8_t(number(arg(1)))});
        std::copy(mac.begin(), mac.end(), cdb.begin() + 2);
        return finish(s.run("HOST_INFO", cdb, Direction::None, none), none);
    }
    if (cmd == "ls")
        return cmdList(s, a.size() > 1 ? a[1] : "/");
    if (cmd == "read") {
        if (a.size() == 3)
            throw UsageError("read: give both OFFSET and LEN");
        bool toEnd = a.size() < 4;
        return cmdRead(s, arg(1), toEnd ? 0 : number(a[2]), toEnd, toEnd ? 0 : number(a[3]));
    }
    const struct {
        const char* name;
        uint8_t sub;
    } card[] = {{"eject", 0}, {"salvage", 1}, {"lock", 2}, {"unlock", 3}};
    for (const auto& c : card)
        if (cmd == c.name)
            return finish(s.run(c.name, block12({0xF1, c.sub}), Direction::None, none), none);
    if (cmd == "format" || cmd == "erase") {
        std::string label = arg(1).substr(0, 64);
        data.assign(68, 0);
        data[0] = uint8_t(label.size() >> 8);
        data[1] = uint8_t(label.size());
        std::copy(label.begin(), label.end(), data.begin() + 2);
        data.resize((label.size() + 5) & 0xFC);
        return finish(s.run(cmd, block12({0xF5, uint8_t(cmd == "format" ? 1 : 2), 0, uint8_t(data.size())}),
                            Direction::ToDevice, data),
                      none);
    }
    if (cmd == "mainte") {
        uint64_t sub = number(arg(1)), value = number(arg(2));
        if (sub < 1 || sub > 4)
            throw UsageError("mainte: sub-operation 1 to 4");
        data.assign(12, 0);
        if (sub == 2)
            for (int i = 0; i < 4; ++i)
                data[i] = uint8_t(value >> (24 - 8 * i));
        else if (sub == 3) {
            data[0] = uint8_t(value >> 24);
            data[1] = uint8_t(value >> 16);
        } else
            data[0] = uint8_t(value);
        return finish(s.run("MAINTENANCE", block12({0xCF, uint8_t(sub), 0, 0, 0, 0, 0, 0, 12}), Direction::ToDevice, data),
                      none);
    }
    if (cmd == "firmware")
        return cmdFirmware(s, arg(1));
    if (cmd == "raw") {
        Bytes cdb = parseHex(arg(1));
        if (cdb.empty() || cdb.size() > 16)
            throw UsageError("raw: a command block of 1 to 16 bytes");
        Direction dir = Direction::None;
        if (a.size() > 2) {
            if (a[2] == "in") {
                dir = Direction::FromDevice;
                data.assign(number(arg(3)), 0);
            } else if (a[2] == "out") {
                dir = Direction::ToDevice;
                std::ifstream in(arg(3), std::ios::binary);
                if (!in)
                    throw UsageError("cannot open " + a[3]);
                data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            } else {
                throw UsageError("raw: in LEN or out FILE");
            }
        }
        Result r = s.run("raw", cdb, dir, data);
        return finish(r, dir == Direction::FromDevice ? data : none);
    }
    if (cmd == "insert" || cmd == "remove") {
        SimulatedDrive* sim = s.simulated();
        if (!sim)
            throw UsageError(cmd + ": only for a card image");
        cmd == "insert" ? sim->insertCard() : sim->removeCard();
        out() << "card " << (sim->cardInserted() ? "in" : "out") << "\n";
        return 0;
    }
    throw UsageError("unknown command: " + cmd);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (a == "--raw")
            g_raw = true;
        else
            args.push_back(a);
    }
    try {
        if (args.size() == 1 && args[0] == "list") {
            for (const std::string& path : listSgDrives())
                std::cout << path << "\n";
            return 0;
        }
        if (args.size() < 2)
            throw UsageError("give a target and a command");
        struct stat st;
        std::unique_ptr<Backend> drive;
        if (::stat(args[0].c_str(), &st) == 0 && S_ISCHR(st.st_mode))
            drive = openSgDrive(args[0]);
        else
            drive = openSimulatedDrive(args[0]);
        Session session(std::move(drive));
        return runCommand(session, std::vector<std::string>(args.begin() + 1, args.end()));
    } catch (const UsageError& e) {
        std::cerr << "qxscsi: " << e.what() << "\n" << kUsage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "qxscsi: " << e.what() << "\n";
        return 2;
    }
}
