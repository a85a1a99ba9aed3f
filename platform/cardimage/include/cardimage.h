// A card image: the folder that stands for a QXMemory card in a QX-T7 drive.
//
//   DIR/card.json   drive and card state (below)
//   DIR/files/      the card's file tree, as the drive's file commands see it
//
// Unknown keys of card.json are kept as they were when the image is saved again.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace qx {

struct CardImageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct CardImage {
    // Drive identity (INQUIRY): vendor 8, product 16, revision 4 characters at most.
    std::string vendor = "VONQ";
    std::string product = "QX-T7";
    std::string revision = "0100";                // four digits, read as the firmware version
    std::string serialNumber = "QXT70000001";     // at most 16 characters
    std::string driveFirmware = "1.00";
    // Card state.
    bool inserted = true;
    std::string mediumUniqueId = "MQA7K1S6400001"; // 14 ASCII characters, card model key first
    std::string label = "QXMEM_CARD";              // the volume name
    uint32_t mediaStatus = 0;                     // status bits as the drive reports them
    bool writeProtected = false;                  // the card's hardware switch
    bool softwareWriteProtected = false;
    uint64_t capacity = 64ull << 30;              // bytes
    std::string cardFirmware = "1.00";            // "D.DDD", "DD.DDD" or eight hex digits
    // What the simulated drive keeps for itself (fault script, busy polls, ...; see
    // platform/drive/README.md).
    nlohmann::json drive = nlohmann::json::object();

    std::string dir;                              // the image folder, set by load/save

    // Reads DIR/card.json; a missing key keeps its default. Throws CardImageError, also for a
    // file that is not regular, larger than 1 MiB or nested deeper than 64 levels, and for a
    // number out of its field's range.
    static CardImage load(const std::string& dir);
    // Writes DIR/card.json (creating DIR and DIR/files). Throws CardImageError.
    void save(const std::string& dir);
    std::string filesDir() const { return dir + "/files"; }

    // The same checks over the text of a card.json; `name` begins the messages.
    static CardImage fromText(const std::string& text, const std::string& name = "card.json");
    nlohmann::json toJson() const;
    static CardImage fromJson(const nlohmann::json& j);

private:
    nlohmann::json m_extra = nlohmann::json::object();
};

// The card's clip catalogue at its root; a formatted card holds it empty (no clips).
constexpr const char* kCatalogueFile = "FileEntries.bin";

// The card's description file at its root, "VADEZUDA.xml": what the card holds (its label, its
// id and the card paths of its clip recordings) and, once a host has announced itself to the
// drive, that host. A formatted card holds it empty until the next host announcement.
constexpr const char* kCardDescriptionFile = "VADEZUDA.xml";

struct CardDescription {
    std::string label;
    std::string mediumUniqueId;
    std::vector<std::string> clips;   // "/Clip/A001.stp", ...
    std::string hostAddress;          // "00:11:22:33:44:55"; empty: no host yet
    int timeZone = -1;                // the host's time-zone code; -1: no host yet
};

// The file's text: UTF-8 XML, names escaped.
std::string cardDescriptionXml(const CardDescription& d);

} // namespace qx
