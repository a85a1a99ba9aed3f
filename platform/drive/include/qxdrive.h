// A drive as the SCSI task interface sees it: one command in, status, sense and data out.
//
// Two backends: the simulated QX-T7 drive over a card image, and Linux SG_IO on /dev/sg* for a
// real drive. The system's code never knows which one is under it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// The simulated QX-T7 drive serving the card image in `cardDir` (see platform/cardimage).
std::unique_ptr<Backend> openSimulatedDrive(const std::string& cardDir);

// A real drive through SG_IO on a /dev/sg* node.
std::unique_ptr<Backend> openSgDrive(const std::string& sgPath);

} // namespace qx::drive
