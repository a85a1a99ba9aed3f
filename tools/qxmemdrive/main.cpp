// qxmemdrive: every operation of the drive library from a shell.
#include "DODILogger.h"
#include "QxMemoryDriveUtilityLib.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <memory>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace lib = QX_MEMORY_DRIVE_UTILITY_LIB;

namespace {

const char* kUsage = R"(usage: qxmemdrive COMMAND [ARGUMENTS] TARGET
TARGET: "/dev/diskN", a mount point of the card's volume, or drive:SERIAL (the drive's service)
  list                              drives, cards and their state checks (no TARGET)
  info [--detail] [--image F] T     drive and card records (F: a firmware image to compare)
  status T                          the unit status: its code and text
  last-error T                      the drive's and the card's last-error words
  format LABEL T | erase LABEL T    new empty file system (the volume is unmounted meanwhile)
  salvage T | unlock T              repair the card | eject it and wait until it is taken out
  protect on|off T                  software write protect
  firmware card|drive IMAGE T       download a firmware image (percent on each line)
  mainte config A B C D E T         configuration bits, each 0 or 1
  mainte serial HEX T               drive serial number, 1 to 8 hexadecimal digits
  mainte devtype A B T              device type bytes, each 0 to 255
  mainte huplimit N T               hang-up limit, 0 to 255
Numbers are decimal or 0x-prefixed hexadecimal. A failure prints its code and text on standard
error and exits 1; a usage error says what was wrong and exits 2; nothing is sent to the drive
before every argument has been checked.
)";

// A usage error: what was wrong, and where to read more.
int usage(const std::string& what)
{
    std::fprintf(stderr, "qxmemdrive: %s\nTry 'qxmemdrive --help'.\n", what.c_str());
    return 2;
}

// A failed call may leave the code at 0. It is then reported as not reachable, so that a failure
// is not printed as code zero. The return value is the exit status, which lets callers write
// return failed(e).
int failed(const QXMEM_ERROR_INFO& e)
{
    const int code = e.code ? e.code : QXMEM_ERR_NOT_REACHABLE;
    std::fprintf(stderr, "0x%06X %ls\n", unsigned(code), getErrorString(code));
    return 1;
}

int failedWith(int code)
{
    QXMEM_ERROR_INFO e{};
    translateError(code, &e);
    return failed(e);
}

// A whole number in [0, max], decimal or 0x-prefixed hexadecimal; nothing else.
bool parseNumber(const std::string& text, unsigned long max, unsigned long* value)
{
    // strtoul by itself would skip leading spaces and take a sign, turning "-1" into a huge
    // number; demanding a digit first shuts both out.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    // strtoul sets errno on overflow but does not clear it on success, so an old value would make
    // a good number look bad.
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the 0x prefix select hexadecimal, so "0x1F" reads as 31.
    const unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > max)
        return false;
    *value = v;
    return true;
}

// Handed to the firmware update as its callback. The flush makes each line appear at once even
// when the output goes to a pipe.
void progress(int percent)
{
    std::printf("%d%%\n", percent);
    std::fflush(stdout);
}

// Says every few seconds what a long operation waits for, while it runs: on standard output
// every `every` tenths of a second, or once on standard error after `quiet` tenths and then every
// `every` tenths (waits that may last long though the command is a query).
class Ticker {
public:
    // Times are in tenths of a second: the defaults print after 3, 6 and 9 seconds, while quiet 20
    // and every 100 print after 2, 12 and 22. The thread starts inside the constructor, so an
    // object's scope is the time during which it reports.
    explicit Ticker(std::string what, FILE* out = stdout, int quiet = 30, int every = 30)
        : what(std::move(what)), out(out), quiet(quiet), every(every), thread([this] { run(); })
    {
    }
    // The join is required, since destroying a joinable std::thread ends the program. It can take
    // up to one 100 ms sleep, because run() looks at the flag between sleeps.
    ~Ticker()
    {
        done = true;
        thread.join();
    }

private:
    void run()
    {
        int tenths = 0;
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // The flag is tested again after the sleep, so that no waiting line is printed once
            // the operation has finished.
            if (++tenths >= quiet && (tenths - quiet) % every == 0 && !done) {
                std::fprintf(out, out == stderr ? "qxmemdrive: waiting for %s (%d s)\n" : "waiting for %s (%d s)\n",
                             what.c_str(), tenths / 10);
                std::fflush(out);
            }
        }
    }
    const std::string what;
    FILE* out;
    const int quiet, every;
    std::atomic<bool> done{false};
    // Must stay the last member: members are initialised in the order of declaration, and run()
    // reads all the others as soon as the thread starts.
    std::thread thread;
};

// Ctrl-C and the like wait for the operation: the volume is always mounted again.
void holdSignals()
{
    // Replacing the default action is what keeps the process alive on these signals. The handler
    // calls write() because printf may not be used inside a signal handler. It stays installed
    // until the process exits.
    struct sigaction sa{};
    sa.sa_handler = [](int) {
        const char m[] = "qxmemdrive: finishing the operation first\n";
        (void)!::write(2, m, sizeof m - 1);
    };
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(s, &sa, nullptr);
}

// One of the two fields is filled and the other keeps its default: a path for a device or mount
// point, a service for drive:SERIAL. Library calls are given both.
struct Target {
    std::string path;
    io_service_t service = 0;
};

// drive:SERIAL names exactly one drive; a serial that several drives share names none of them.
int parseTarget(const std::string& t, Target* target)
{
    // rfind with position 0 tests for the prefix. Other text is taken as a path without a check
    // here, so a wrong path shows up as an error of the first library call.
    if (t.rfind("drive:", 0) != 0) {
        target->path = t;
        return 0;
    }
    const std::string serial = t.substr(6);
    std::vector<io_service_t> drives;
    if (const kern_return_t r = IOServiceGetMatchingServices(IOServiceMatching("IOStorageServices4QX"), &drives))
        return failedWith(r == kIOReturnNotPrivileged ? QXMEM_ERR_NOT_PERMITTED : QXMEM_ERR_NOT_REACHABLE);
    std::vector<io_service_t> matches;
    // A drive whose information cannot be read is passed over and so cannot match. The path is
    // empty because the service handle picks the drive.
    for (io_service_t d : drives) {
        QXDriveInformation info;
        if (UIUsed_GetQXDriveInformation("", info, "", nullptr, d) && info.serialNumber == serial)
            matches.push_back(d);
    }
    if (matches.empty()) {
        std::fprintf(stderr, "qxmemdrive: no drive has the serial %s (qxmemdrive list shows them)\n", serial.c_str());
        return 1;
    }
    // Picking the first match could format or reconfigure the wrong drive, so an ambiguous serial
    // is refused.
    if (matches.size() > 1) {
        std::fprintf(stderr,
                     "qxmemdrive: %zu drives have the serial %s: name the card by /dev/diskN, or give the drives "
                     "serials of their own (qxmemdrive mainte serial)\n",
                     matches.size(), serial.c_str());
        return 1;
    }
    target->service = matches.front();
    return 0;
}

// An empty update version is printed as "-", so that the words after it keep their positions on
// the line.
void printDrive(const QXDriveInformation& d)
{
    std::printf("drive: model %s serial %s firmware %s update %s%s hours %s lock %s alarm %s dip %d\n",
                d.modelName.c_str(), d.serialNumber.c_str(), d.currentVersion.c_str(),
                d.updateVersion.empty() ? "-" : d.updateVersion.c_str(), d.updateAvailable ? " (available)" : "",
                d.powerOnHours.c_str(), d.lockCounter.c_str(), d.alarmCode.c_str(), d.dipSwitch);
}

// The file count is read only with --detail, once the volume is mounted.
void printMedia(const QXMediaInformation& m, bool detail)
{
    // 0xFFFFFFFF stands for a count that could not be determined and is printed as unknown.
    // Without --detail the field is left out, so that a count that was not taken is not mistaken
    // for zero.
    std::string files;
    if (detail)
        files = m.totalNumberOfFile == 0xFFFFFFFFu ? " files unknown" : " files " + std::to_string(m.totalNumberOfFile);
    std::printf("card: label %s model %s serial %s mount %d write %d%s free %llu firmware %s update %s%s "
                "alarm %s%s%s%s%s%s%s\n",
                m.volumeName.c_str(), m.mediaCapacity.c_str(), m.mediaSerialNumber.c_str(), int(m.mountStatus),
                int(m.writeStatus), files.c_str(), static_cast<unsigned long long>(m.freeSpace),
                m.currentVersion.c_str(), m.updateVersion.empty() ? "-" : m.updateVersion.c_str(),
                m.updateAvailable ? " (available)" : "", m.alarmCode.c_str(), m.needFormat ? " need-format" : "",
                m.needSalvage ? " need-salvage" : "", m.softWriteProtect ? " soft-protect" : "",
                m.virtualVolume ? " virtual" : "", m.passwordLock ? " password-lock" : "",
                m.mountError ? " mount-error" : "");
}

int list()
{
    std::vector<io_service_t> drives;
    if (const kern_return_t r = IOServiceGetMatchingServices(IOServiceMatching("IOStorageServices4QX"), &drives))
        return failedWith(r == kIOReturnNotPrivileged ? QXMEM_ERR_NOT_PERMITTED : QXMEM_ERR_NOT_REACHABLE);
    // A drive that cannot be read sets the exit status to 1 but does not end the loop, so the
    // others are still listed.
    int status = 0;
    for (io_service_t d : drives) {
        if (!lib::IsQXMemoryDevice("", d))
            continue;
        QXDriveInformation info;
        QXMEM_ERROR_INFO e{};
        if (!UIUsed_GetQXDriveInformation("", info, "", &e, d)) {
            std::fprintf(stderr, "qxmemdrive: a drive could not be read: ");
            status = failed(e);
            continue;
        }
        std::printf("drive:%s", info.serialNumber.c_str());
        // The card checks are asked only when a card is in the drive; an empty drive prints its
        // serial alone.
        if (lib::IsMediaInjected("", d))
            std::printf(" card%s%s%s%s%s", lib::IsNeedFormat("", d) ? " need-format" : "",
                        lib::IsNeedSalvage("", d) ? " need-salvage" : "", lib::IsMountErr("", d) ? " mount-error" : "",
                        lib::IsVirtVol("", d) ? " virtual" : "", lib::IsPLock("", d) ? " password-lock" : "");
        std::printf("\n");
    }
    return status;
}

int info(const std::vector<std::string>& args, const Target& t)
{
    // The arguments come without the target, so in "info --image /dev/disk2" nothing follows
    // --image and the call is refused, rather than the target being taken for the image file.
    bool detail = false;
    std::string image;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--detail")
            detail = true;
        else if (args[i] == "--image" && i + 1 < args.size())
            image = args[++i];
        else if (args[i] == "--image")
            return usage("info: --image needs a firmware image file");
        else
            return usage("info: unknown argument '" + args[i] + "'");
    }
    QXMEM_ERROR_INFO e{};
    QXDriveInformation d;
    if (!UIUsed_GetQXDriveInformation(t.path, d, image, &e, t.service))
        return failed(e);
    // The drive's record is printed before the card is queried, so it is shown even when the card
    // turns out to be missing or unreadable.
    printDrive(d);
    const uint32_t unit = lib::QueryUnitStatus(t.path, t.service, &e);
    if (unit == 0xFFFFFFFF)
        return failed(e);
    // An empty drive is a normal answer and exits 0. In SCSI terms the value is sense key 2 with
    // additional sense code 3A, medium not present.
    if (unit == 0x023A00) {
        std::puts("card: none");
        return 0;
    }
    QXMediaInformation m;
    bool ok;
    {
        // The file count waits (up to 20 minutes) for the card's volume to be mounted.
        std::unique_ptr<Ticker> ticker;
        // Reports on standard error, so that standard output holds just the records. The pointer
        // stays empty without --detail, and the enclosing block ends the ticker before the result
        // is printed.
        if (detail)
            ticker = std::make_unique<Ticker>(
                "the card's volume to be mounted, to count its files (is qxdiskarbd running?)", stderr, 20, 100);
        ok = UIUsed_GetQXMediaInformation(t.path, m, image, &e, detail, t.service);
    }
    if (!ok)
        return failed(e);
    printMedia(m, detail);
    return 0;
}

// a[0] is the setting and its values follow; main has made sure that a is not empty. Each branch
// checks count and range before it calls the library.
int mainte(const std::vector<std::string>& a, const Target& t)
{
    QXMEM_ERROR_INFO e{};
    unsigned long v[5] = {};
    // Parses the values from a[first] on into v and returns an error text, or an empty string when
    // all are in range. v has five places, so the caller must check the number of arguments before
    // calling this.
    const auto numbers = [&](size_t first, unsigned long max, const char* what) -> std::string {
        for (size_t i = first; i < a.size(); ++i)
            if (!parseNumber(a[i], max, &v[i - first]))
                return "mainte " + a[0] + ": " + what + ", not '" + a[i] + "'";
        return "";
    };
    std::string wrong;
    bool ok = false;
    if (a[0] == "config") {
        if (a.size() != 6)
            return usage("mainte config takes five bits A B C D E, each 0 or 1");
        if (!(wrong = numbers(1, 1, "each bit is 0 or 1")).empty())
            return usage(wrong);
        ok = lib::MainteSetConfig(t.path, v[0], v[1], v[2], v[3], v[4], t.service, &e);
    } else if (a[0] == "serial") {
        if (a.size() != 2)
            return usage("mainte serial takes one serial number HEX");
        // The serial goes to the library as text, so its digits are checked here and not parsed. A
        // 0x prefix is refused, because x is not a hexadecimal digit.
        const std::string& hex = a[1];
        if (hex.empty() || hex.size() > 8 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return usage("mainte serial: the serial number is 1 to 8 hexadecimal digits, not '" + hex + "'");
        ok = lib::MainteSetSerial(t.path, hex, t.service, &e);
    } else if (a[0] == "devtype") {
        if (a.size() != 3)
            return usage("mainte devtype takes two bytes A B");
        if (!(wrong = numbers(1, 255, "each byte is 0 to 255")).empty())
            return usage(wrong);
        // The casts lose nothing, since both values were checked against 255 above.
        ok = lib::MainteSetDevType(t.path, uint8_t(v[0]), uint8_t(v[1]), t.service, &e);
    } else if (a[0] == "huplimit") {
        if (a.size() != 2)
            return usage("mainte huplimit takes one limit N");
        if (!(wrong = numbers(1, 255, "the limit is 0 to 255")).empty())
            return usage(wrong);
        ok = lib::MainteSetHupLimit(t.path, uint8_t(v[0]), t.service, &e);
    } else {
        return usage("mainte: unknown setting '" + a[0] + "' (config, serial, devtype or huplimit)");
    }
    return ok ? 0 : failed(e);
}

// The arguments each command takes between its name and TARGET, as the help gives them.
bool arityFits(const std::string& command, size_t n)
{
    // These two take a variable number of arguments, so the count alone cannot tell whether they
    // are right.
    if (command == "info" || command == "mainte")
        return true; // checked by the command
    if (command == "status" || command == "last-error" || command == "salvage" || command == "unlock")
        return n == 0;
    if (command == "format" || command == "erase" || command == "protect")
        return n == 1;
    if (command == "firmware")
        return n == 2;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage("no command given");
    if (args[0] == "--help" || args[0] == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    DODILogger::setCategory(DODILogger::TARGET_UTILITY);
    const std::string command = args[0];
    // Handled before the target is looked for, because list is the one command that works without
    // it.
    if (command == "list")
        return args.size() == 1 ? list() : usage("list takes no arguments");
    const char* known[] = {"info", "status", "last-error", "format", "erase", "salvage",
                           "unlock", "protect", "firmware", "mainte"};
    // The name is checked before the target, so that a mistyped command is reported as unknown and
    // not as lacking a TARGET.
    if (std::find(std::begin(known), std::end(known), command) == std::end(known))
        return usage("unknown command '" + command + "'");
    if (args.size() < 2)
        return usage(command + " needs a TARGET");
    // What stands between the command and the target: "format CARD1 /dev/disk2" gives one element,
    // CARD1. The size check above is needed, since with a single argument the range would end
    // before it begins.
    const std::vector<std::string> a(args.begin() + 1, args.end() - 1);
    if (!arityFits(command, a.size()))
        return usage("wrong number of arguments for " + command);
    // a[0] exists here and in the firmware check because arityFits has already demanded one and
    // two arguments.
    if (command == "protect" && a[0] != "on" && a[0] != "off")
        return usage("protect takes on or off, not '" + a[0] + "'");
    if (command == "firmware" && a[0] != "card" && a[0] != "drive")
        return usage("firmware takes card or drive, not '" + a[0] + "'");
    if (command == "mainte" && a.empty())
        return usage("mainte needs a setting (config, serial, devtype or huplimit)");
    // With drive:SERIAL this already queries the connected drives, so it stands after the checks
    // above.
    Target t;
    if (const int status = parseTarget(args.back(), &t))
        return status;
    QXMEM_ERROR_INFO e{};
    if (command == "info")
        return info(a, t);
    if (command == "mainte")
        return mainte(a, t);
    if (command == "status") {
        const uint32_t status = lib::QueryUnitStatus(t.path, t.service, &e);
        if (status == 0xFFFFFFFF)
            return failed(e);
        std::printf("0x%06X %ls\n", status, getErrorString(int(status)));
        return 0;
    }
    if (command == "last-error") {
        // The returned word is data from the device, so a failure is told by e.code and not by a
        // special return value. That is why e must be zero before the first call.
        const uint32_t drive = lib::GetLastErrorCode(t.path, 0, t.service, &e);
        if (e.code)
            return failed(e);
        const uint32_t card = lib::GetLastErrorCode(t.path, 1, t.service, &e);
        if (e.code)
            return failed(e);
        std::printf("drive 0x%08X card 0x%08X\n", drive, card);
        return 0;
    }
    if (command == "format" || command == "erase") {
        // Installed before the work starts, so that an interrupt during the operation cannot leave
        // the volume unmounted.
        holdSignals();
        Ticker ticker(command == "format" ? "the format" : "the erase");
        const bool ok = command == "format" ? lib::Format(t.path, a[0].c_str(), &e, t.service)
                                            : lib::Erase(t.path, a[0].c_str(), &e, t.service);
        return ok ? 0 : failed(e);
    }
    if (command == "salvage") {
        holdSignals();
        Ticker ticker("the salvage");
        return lib::Salvage(t.path, &e, t.service) ? 0 : failed(e);
    }
    if (command == "unlock") {
        // No signals are held here: the command waits for a person to take the card out, and
        // Ctrl-C may end that wait.
        Ticker ticker("the card to be taken out");
        return lib::Unlock(t.path, &e, t.service) ? 0 : failed(e);
    }
    if (command == "protect") {
        const bool ok = a[0] == "on" ? lib::FsLcok(t.path, t.service, &e) : lib::FsUnLcok(t.path, t.service, &e);
        return ok ? 0 : failed(e);
    }
    // firmware
    DRIVE_UPDATE_INFORMATION update{a[1].c_str(), progress};
    // update keeps a pointer into a[1], which lives until main returns and so outlasts the call.
    // No ticker is used, as the progress callback already prints.
    const bool ok = a[0] == "card" ? lib::MediaFirmwareUpdate(t.path, &update, &e, t.service)
                                   : lib::DriveFirmwareUpdate(t.path, &update, &e, t.service);
    return ok ? 0 : failed(e);
}
