// qxmemdrive: every operation of the drive library from a shell.
#include "DODILogger.h"
#include "QxMemoryDriveUtilityLib.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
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
  status T                          the unit status code
  last-error T                      the drive's and the card's last-error words
  format LABEL T | erase LABEL T    new empty file system (the volume is unmounted meanwhile)
  salvage T | unlock T              repair the card | eject it and wait until it is taken out
  protect on|off T                  software write protect
  firmware card|drive IMAGE T       download a firmware image (percent on each line)
  mainte config A B C D E T | serial HEX T | devtype A B T | huplimit N T
A failure prints its code and text and exits 1; 2 is a usage error.
)";

int usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

// The drive's service by serial number; 0 when none.
io_service_t driveBySerial(const std::string& serial)
{
    std::vector<io_service_t> drives;
    if (IOServiceGetMatchingServices(IOServiceMatching("IOStorageServices4QX"), &drives) != kIOReturnSuccess)
        return 0;
    for (io_service_t d : drives) {
        QXDriveInformation info;
        if (UIUsed_GetQXDriveInformation("", info, "", nullptr, d) && info.serialNumber == serial)
            return d;
    }
    return 0;
}

struct Target {
    std::string path;
    io_service_t service = 0;
};

bool parseTarget(const std::string& t, Target* target)
{
    if (t.rfind("drive:", 0) == 0) {
        target->service = driveBySerial(t.substr(6));
        if (!target->service) {
            std::fprintf(stderr, "qxmemdrive: no drive with serial %s\n", t.c_str() + 6);
            return false;
        }
        return true;
    }
    target->path = t;
    return true;
}

int failed(const QXMEM_ERROR_INFO& e)
{
    std::printf("0x%06X %ls\n", unsigned(e.code), e.message ? e.message : L"");
    return 1;
}

int boolResult(bool ok)
{
    if (ok)
        return 0;
    std::puts("failed");
    return 1;
}

void progress(int percent)
{
    std::printf("%d%%\n", percent);
    std::fflush(stdout);
}

// Says every few seconds what a long operation waits for, while it runs.
class Ticker {
public:
    explicit Ticker(const char* what) : what(what), thread([this] { run(); }) {}
    ~Ticker()
    {
        done = true;
        thread.join();
    }

private:
    void run()
    {
        int seconds = 0;
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (++seconds % 30 == 0) {
                std::printf("waiting for %s (%d s)\n", what, seconds / 10);
                std::fflush(stdout);
            }
        }
    }
    const char* what;
    std::atomic<bool> done{false};
    std::thread thread;
};

// Ctrl-C and the like wait for the operation: the volume is always mounted again.
void holdSignals()
{
    struct sigaction sa{};
    sa.sa_handler = [](int) {
        const char m[] = "qxmemdrive: finishing the operation first\n";
        (void)!::write(2, m, sizeof m - 1);
    };
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(s, &sa, nullptr);
}

void printDrive(const QXDriveInformation& d)
{
    std::printf("drive: model %s serial %s firmware %s update %s%s hours %s lock %s alarm %s dip %d\n",
                d.modelName.c_str(), d.serialNumber.c_str(), d.currentVersion.c_str(),
                d.updateVersion.empty() ? "-" : d.updateVersion.c_str(), d.updateAvailable ? " (available)" : "",
                d.powerOnHours.c_str(), d.lockCounter.c_str(), d.alarmCode.c_str(), d.dipSwitch);
}

void printMedia(const QXMediaInformation& m)
{
    std::printf("card: label %s capacity %s serial %s mount %d write %d files %u free %llu firmware %s update %s%s "
                "alarm %s%s%s%s%s%s%s\n",
                m.volumeName.c_str(), m.mediaCapacity.c_str(), m.mediaSerialNumber.c_str(), int(m.mountStatus),
                int(m.writeStatus), m.totalNumberOfFile, static_cast<unsigned long long>(m.freeSpace),
                m.currentVersion.c_str(), m.updateVersion.empty() ? "-" : m.updateVersion.c_str(),
                m.updateAvailable ? " (available)" : "", m.alarmCode.c_str(), m.needFormat ? " need-format" : "",
                m.needSalvage ? " need-salvage" : "", m.softWriteProtect ? " soft-protect" : "",
                m.virtualVolume ? " virtual" : "", m.passwordLock ? " password-lock" : "",
                m.mountError ? " mount-error" : "");
}

int list()
{
    std::vector<io_service_t> drives;
    IOServiceGetMatchingServices(IOServiceMatching("IOStorageServices4QX"), &drives);
    for (io_service_t d : drives) {
        QXDriveInformation info;
        if (!lib::IsQXMemoryDevice("", d) || !UIUsed_GetQXDriveInformation("", info, "", nullptr, d))
            continue;
        std::printf("drive:%s", info.serialNumber.c_str());
        if (lib::IsMediaInjected("", d))
            std::printf(" card%s%s%s%s%s", lib::IsNeedFormat("", d) ? " need-format" : "",
                        lib::IsNeedSalvage("", d) ? " need-salvage" : "", lib::IsMountErr("", d) ? " mount-error" : "",
                        lib::IsVirtVol("", d) ? " virtual" : "", lib::IsPLock("", d) ? " password-lock" : "");
        std::printf("\n");
    }
    return 0;
}

int info(std::vector<std::string> args, const Target& t)
{
    bool detail = false;
    std::string image;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--detail")
            detail = true;
        else if (args[i] == "--image" && i + 1 < args.size())
            image = args[++i];
        else
            return usage();
    }
    QXMEM_ERROR_INFO e{};
    QXDriveInformation d;
    if (!UIUsed_GetQXDriveInformation(t.path, d, image, &e, t.service))
        return failed(e);
    printDrive(d);
    QXMediaInformation m;
    if (lib::IsMediaInjected(t.path, t.service)) {
        if (!UIUsed_GetQXMediaInformation(t.path, m, image, &e, detail, t.service))
            return failed(e);
        printMedia(m);
    } else {
        std::puts("card: none");
    }
    return 0;
}

int mainte(const std::vector<std::string>& a, const Target& t)
{
    auto num = [](const std::string& s) { return std::strtoul(s.c_str(), nullptr, 0); };
    if (a.size() == 6 && a[0] == "config")
        return boolResult(lib::MainteSetConfig(t.path, num(a[1]), num(a[2]), num(a[3]), num(a[4]), num(a[5]), t.service));
    if (a.size() == 2 && a[0] == "serial")
        return boolResult(lib::MainteSetSerial(t.path, a[1], t.service));
    if (a.size() == 3 && a[0] == "devtype")
        return boolResult(lib::MainteSetDevType(t.path, uint8_t(num(a[1])), uint8_t(num(a[2])), t.service));
    if (a.size() == 2 && a[0] == "huplimit")
        return boolResult(lib::MainteSetHupLimit(t.path, uint8_t(num(a[1])), t.service));
    return usage();
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage();
    if (args[0] == "--help" || args[0] == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    DODILogger::setCategory(DODILogger::TARGET_UTILITY);
    const std::string command = args[0];
    if (command == "list")
        return args.size() == 1 ? list() : usage();
    if (args.size() < 2)
        return usage();
    Target t;
    if (!parseTarget(args.back(), &t))
        return 1;
    const std::vector<std::string> a(args.begin() + 1, args.end() - 1);
    QXMEM_ERROR_INFO e{};
    if (command == "info")
        return info(a, t);
    if (command == "status" && a.empty()) {
        std::printf("0x%06X\n", lib::QueryUnitStatus(t.path, t.service));
        return 0;
    }
    if (command == "last-error" && a.empty()) {
        std::printf("drive 0x%08X card 0x%08X\n", lib::GetLastErrorCode(t.path, 0, t.service),
                    lib::GetLastErrorCode(t.path, 1, t.service));
        return 0;
    }
    if ((command == "format" || command == "erase") && a.size() == 1) {
        holdSignals();
        Ticker ticker(command == "format" ? "the format" : "the erase");
        const bool ok = command == "format" ? lib::Format(t.path, a[0].c_str(), &e, t.service)
                                            : lib::Erase(t.path, a[0].c_str(), &e, t.service);
        return ok ? 0 : failed(e);
    }
    if (command == "salvage" && a.empty()) {
        holdSignals();
        Ticker ticker("the salvage");
        return lib::Salvage(t.path, &e, t.service) ? 0 : failed(e);
    }
    if (command == "unlock" && a.empty()) {
        Ticker ticker("the card to be taken out");
        return lib::Unlock(t.path, &e, t.service) ? 0 : failed(e);
    }
    if (command == "protect" && a.size() == 1 && (a[0] == "on" || a[0] == "off"))
        return boolResult(a[0] == "on" ? lib::FsLcok(t.path, t.service) : lib::FsUnLcok(t.path, t.service));
    if (command == "firmware" && a.size() == 2 && (a[0] == "card" || a[0] == "drive")) {
        DRIVE_UPDATE_INFORMATION update{a[1].c_str(), progress};
        const bool ok = a[0] == "card" ? lib::MediaFirmwareUpdate(t.path, &update, &e, t.service)
                                       : lib::DriveFirmwareUpdate(t.path, &update, &e, t.service);
        return ok ? 0 : failed(e);
    }
    if (command == "mainte" && !a.empty())
        return mainte(a, t);
    return usage();
}
