// A drive as the SCSI task interface sees it: one command in, status, sense and data out.
//
// Two backends: the simulated QX-T7 drive over a card image, and Linux SG_IO on /dev/sg* for a
// real drive. The system's code never knows which one is under it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qx::drive {

enum class Direction { None, FromDevice, ToDevice };

// How the transport ended, apart from the SCSI status.
enum class Transport {
    Ok,          // the command reached the drive; see status and sense
    Failure,     // the transport failed (the command may not have reached the drive)
    Timeout,     // no answer within the command's time-out
    NoDevice,    // the drive is gone
};

struct Command {
    std::vector<uint8_t> cdb;        // 6, 10, 12 or 16 bytes
    Direction direction = Direction::None;
    uint8_t* data = nullptr;         // data buffer (in or out), `length` bytes
    size_t length = 0;
    uint32_t timeoutMs = 30000;
};

struct Result {
    Transport transport = Transport::Ok;
    uint8_t status = 0;               // SCSI status byte (0 good, 2 check condition, 8 busy)
    std::vector<uint8_t> sense;       // fixed-format sense data when status is 2
    size_t transferred = 0;           // bytes actually moved
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual Result execute(const Command& cmd) = 0;
    // A short name for logs ("sim:/path/to/card" or "/dev/sg3").
    virtual std::string name() const = 0;
};

// A backend that cannot be opened (missing card image, device node that does not open).
struct DriveError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// SCSI status bytes and the sense bytes every reader looks at (fixed format).
constexpr uint8_t kStatusGood = 0x00;
constexpr uint8_t kStatusCheckCondition = 0x02;
constexpr size_t kSenseKeyByte = 2;     // low four bits
constexpr size_t kSenseAscByte = 12;
constexpr size_t kSenseAscqByte = 13;

// ---------------------------------------------------------------------------------------------
// The simulated QX-T7 drive

// A scripted fault: the Nth command of `opcode` (counted from when the fault was set, 1 = the
// next one) and the `count` - 1 commands of that opcode after it are not run; they end as `kind`
// says. `lastError`, when set, becomes the drive's (or card's) last-error word as the fault fires.
//
// Two kinds answer as a misbehaving drive would instead of refusing: ListEntry (LIST_READ) answers
// one crafted entry in place of the folder's next one, and ShortRead (FILE_READ) runs the read
// but moves at most `deliver` bytes and answers GOOD as if it had moved them all.
struct Fault {
    enum class Kind { Sense, TransportFailure, Timeout, ListEntry, ShortRead };
    uint8_t opcode = 0;
    uint32_t nth = 1;
    uint32_t count = 1;
    Kind kind = Kind::Sense;
    uint8_t key = 0, asc = 0, ascq = 0;     // for Kind::Sense
    std::string entryName;                  // for Kind::ListEntry: any bytes, at most 64
    uint8_t entryType = 8;
    uint64_t entrySize = 0;
    uint32_t deliver = 0;                   // for Kind::ShortRead
    uint32_t seen = 0;                      // commands of `opcode` seen so far
};

// The operations that keep the drive busy for a number of polls.
enum class LongOperation { Format, Salvage, Firmware };

// What the host last told the drive (not kept in the card image).
struct HostState {
    bool clockSet = false;
    uint32_t clockSeconds = 0;        // seconds since 2003-01-01T00:00:00Z, as last sent by TIME
    bool hostInfoSet = false;
    uint8_t timeZoneCode = 0;         // from HOST_INFO
    uint8_t hardwareAddress[6] = {};
};

class SimulatedDrive : public Backend {
public:
    // The card image folder (DIR of DIR/card.json and DIR/files).
    virtual std::string cardDir() const = 0;

    // Card insertion and removal, as a user does it; both are kept in card.json. Removal closes
    // every open file and listing. Inserting a card that is in does nothing. These calls and the
    // fault script's return false when card.json could not be written (the change holds until
    // the drive is closed).
    virtual bool insertCard() = 0;
    virtual bool removeCard() = 0;
    virtual bool cardInserted() const = 0;
    // Called (outside the drive's lock) whenever the card comes or goes, also by EJECT.
    virtual void setMediaChangeHandler(std::function<void(bool inserted)> handler) = 0;

    // The fault script (kept in card.json's "drive" object).
    virtual bool addFault(const Fault& fault) = 0;
    virtual bool clearFaults() = 0;
    virtual std::vector<Fault> faults() const = 0;

    // How many polls a long operation reports busy before it completes (kept in card.json).
    virtual bool setBusyPolls(LongOperation op, uint32_t polls) = 0;

    virtual HostState hostState() const = 0;
};

// The simulated QX-T7 drive serving the card image in `cardDir` (see platform/cardimage).
// Throws DriveError when DIR/card.json cannot be read.
std::unique_ptr<SimulatedDrive> openSimulatedDrive(const std::string& cardDir);

// ---------------------------------------------------------------------------------------------
// Linux SG_IO

// The ioctl call of the SG_IO backend; tests inject their own.
using SgIoctl = std::function<int(int fd, unsigned long request, void* arg)>;

// A real drive through SG_IO on a /dev/sg* node. Throws DriveError when the node does not open.
std::unique_ptr<Backend> openSgDrive(const std::string& sgPath);
std::unique_ptr<Backend> openSgDrive(const std::string& sgPath, SgIoctl ioctlFn);

// The /dev/sg* nodes of the attached QX-T7 drives: every scsi_generic device whose sysfs vendor
// is "VONQ" and whose model is "QX-T7" (blanks trimmed). Sysfs and /dev are taken below QX_ROOT.
std::vector<std::string> listSgDrives();

} // namespace qx::drive
