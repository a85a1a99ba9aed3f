/*
 * Builds a card image folder from a list of clips. makeCard checks the request before it changes
 * the folder, clears an old image if forced to, saves the card's identity, then turns each clip
 * into a catalogue record and its recordings. The catalogue, the card description and the optional
 * manifest index come last, as they gather what that loop collected. A failure part-way leaves the
 * files written so far in place.
 */
#include "card.h"

#include "cardimage.h"
#include "catalogue.h"
#include "hash.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace qxcard {

namespace {

void writeFile(const std::string& path, const void* data, size_t n)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(n));
    // Closing first flushes the buffer, so a full disk shows up in the test below.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string upper(std::string s)
{
    for (char& ch : s)
        if (ch >= 'a' && ch <= 'z')
            ch = char(ch - 'a' + 'A');
    return s;
}

// "QXT7" and seven digits drawn from the image's absolute folder: images made side by side get
// drives of their own serial, and the same folder always the same one.
std::string defaultSerial(const std::string& dir)
{
    const std::string where = fs::absolute(dir).lexically_normal().string();
    char serial[16];
    // Zero-padded, so a remainder of 42 gives QXT70000042, 11 characters and well inside the
    // buffer.
    std::snprintf(serial, sizeof serial, "QXT7%07u", unsigned(fnv1a64(where.data(), where.size()) % 10000000u));
    return serial;
}

} // namespace

CardResult makeCard(const std::string& dir, const CardOptions& o)
{
    std::vector<Clip> clips = o.clips.empty() ? sampleClips() : o.clips;
    std::set<std::string> names;
    for (const Clip& c : clips) {
        validate(c);
        // Paths are compared with ASCII case folded, so a001 and A001 in one folder clash. An
        // empty slot takes no path.
        if (!c.emptySlot && !names.insert(upper(c.clipPath())).second && c.recorded)
            throw UsageError("two recorded clips share the path " + c.clipPath());
    }
    if (o.label.empty())
        throw UsageError("the label may not be empty");
    if (!o.serial.empty() && (o.serial.size() > 16 || o.serial.find_first_not_of(
                                  "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_") != std::string::npos))
        throw UsageError("the drive serial is 1 to 16 letters, digits, '-' or '_'");

    if (fs::exists(dir)) {
        if (!fs::is_directory(dir))
            throw UsageError(dir + " exists and is not a folder");
        if (!fs::is_empty(dir)) {
            if (!o.force)
                throw UsageError(dir + " is not empty (use --force to replace the card image in it)");
            // Removes the three entries makeCard itself creates; anything else beside them in the
            // folder stays.
            fs::remove_all(fs::path(dir) / "files");
            fs::remove_all(fs::path(dir) / "manifest");
            fs::remove(fs::path(dir) / "card.json");
        }
    }

    qx::CardImage card;
    if (fs::exists(fs::path(dir) / "card.json"))
        card = qx::CardImage::load(dir);
    card.label = o.label;
    if (!o.mediumId.empty())
        card.mediumUniqueId = o.mediumId;
    card.serialNumber = o.serial.empty() ? defaultSerial(dir) : o.serial;
    card.save(dir);
    const std::string files = card.filesDir();
    fs::create_directories(files + "/Clip");

    CardResult result;
    nlohmann::json index = nlohmann::json::array();
    std::vector<Record> records;
    uint32_t id = 1;
    for (const Clip& c : clips) {
        // One UMID tail goes into both the catalogue record and the recordings, so that the two
        // agree. It depends on mediumUniqueId, which must be settled by now.
        UmidTail umid = umidTail(card.mediumUniqueId, c);
        // Ids count from 1 and an empty slot uses none up: clip, empty slot, clip get 1,
        // 0xFFFFFFFF and 2.
        records.push_back(encodeRecord(c, c.emptySlot ? 0xFFFFFFFF : id++, umid));
        for (const nlohmann::json& m : writeRecordings(files, c, umid, o.pictures)) {
            const std::string raw = m["raw"];
            result.recordings.push_back(raw);
            if (o.manifest) {
                std::string text = m.dump(1);
                // The path's extension is swapped: /Clip/A001.stp gives manifest/Clip/A001.json.
                std::string rel = "manifest" + raw.substr(0, raw.rfind('.')) + ".json";
                writeFile(dir + "/" + rel, text.data(), text.size());
                index.push_back({{"raw", raw}, {"mxf", m["mxf"]}, {"manifest", rel},
                                 {"fileSize", m["layout"]["fileSize"]}});
            }
        }
    }
    std::vector<uint8_t> cat = buildCatalogue(records);
    writeFile(files + "/" + qx::kCatalogueFile, cat.data(), cat.size());
    result.records = records.size();
    qx::CardDescription description{card.label, card.mediumUniqueId, result.recordings, "", -1};
    // Sorts the description's copy; result.recordings keeps clip order.
    std::sort(description.clips.begin(), description.clips.end());
    const std::string xml = qx::cardDescriptionXml(description);
    writeFile(files + "/" + qx::kCardDescriptionFile, xml.data(), xml.size());
    if (o.manifest) {
        std::string text = index.dump(1);
        writeFile(dir + "/manifest/index.json", text.data(), text.size());
    }
    return result;
}

} // namespace qxcard
