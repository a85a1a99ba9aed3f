// Fuzzes the simulated drive with sequences of commands over a small fresh card image.
//
// Input: records of [CDB length - 1 (low 4 bits) | direction << 4][CDB][length, 2 bytes
// big-endian][data out, when the direction is "to the drive"]. Besides not crashing, the drive
// must leave the file beside the card's files/ folder alone (a link in files/ points at it).
#include "cardimage.h"
#include "qxdrive.h"
#include "qxtest.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The temporary folder of this process, removed at exit.
const std::string& imageRoot()
{
    static const qxtest::TempDir root("qxdrive-fuzz");
    return root.path;
}

std::string freshCard()
{
    std::string dir = imageRoot() + "/card";
    std::error_code ec;
    fs::remove_all(dir, ec);
    qx::CardImage card;
    card.drive["busyPolls"] = {{"format", 1}, {"salvage", 1}, {"firmware", 1}};
    card.save(dir);
    fs::create_directories(dir + "/files/Clip");
    std::ofstream(dir + "/files/Clip/A.s8r") << "0123456789abcdef";
    std::ofstream(dir + "/files/FileEntries.bin") << "cat";
    std::ofstream(imageRoot() + "/secret") << "keep";
    fs::create_symlink("../../secret", dir + "/files/Clip/up", ec);
    fs::create_symlink("..", dir + "/files/parent", ec);
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string dir = freshCard();
    auto drive = qx::drive::openSimulatedDrive(dir);
    size_t at = 0;
    for (int commands = 0; at < size && commands < 64; ++commands) {
        uint8_t head = data[at++];
        size_t cdbLength = (head & 0x0F) + 1;
        int direction = (head >> 4) % 3;
        if (at + cdbLength + 2 > size)
            break;
        qx::drive::Command cmd;
        cmd.cdb.assign(data + at, data + at + cdbLength);
        at += cdbLength;
        size_t length = size_t(data[at] << 8 | data[at + 1]) % 4097;
        at += 2;
        std::vector<uint8_t> buffer(length, 0);
        if (direction == 2) {
            size_t n = std::min(length, size - at);
            std::copy(data + at, data + at + n, buffer.begin());
            at += n;
            cmd.direction = qx::drive::Direction::ToDevice;
        } else if (direction == 1) {
            cmd.direction = qx::drive::Direction::FromDevice;
        }
        cmd.data = buffer.empty() ? nullptr : buffer.data();
        cmd.length = buffer.size();
        qx::drive::Result r = drive->execute(cmd);
        if (r.transferred > cmd.length || (r.status == 2 && r.sense.size() != 18))
            std::abort();
    }
    drive.reset();
    std::ifstream secret(imageRoot() + "/secret");
    std::string text;
    std::getline(secret, text);
    if (text != "keep")
        std::abort();
    return 0;
}
