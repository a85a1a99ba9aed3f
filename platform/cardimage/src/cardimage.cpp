#include "cardimage.h"

#include <filesystem>
#include <fstream>

namespace qx {

namespace {

const char* const kKnownKeys[] = {"vendor", "product", "revision", "serialNumber", "driveFirmware",
                                  "inserted", "mediumUniqueId", "label", "mediaStatus",
                                  "writeProtected", "softwareWriteProtected", "capacity",
                                  "cardFirmware", "drive"};

template <typename T>
void take(const nlohmann::json& j, const char* key, T& out)
{
    auto it = j.find(key);
    if (it == j.end())
        return;
    try {
        out = it->get<T>();
    } catch (const nlohmann::json::exception& e) {
        throw CardImageError(std::string("card.json: bad value for \"") + key + "\": " + e.what());
    }
}

} // namespace

nlohmann::json CardImage::toJson() const
{
    nlohmann::json j = m_extra;
    j["vendor"] = vendor;
    j["product"] = product;
    j["revision"] = revision;
    j["serialNumber"] = serialNumber;
    j["driveFirmware"] = driveFirmware;
    j["inserted"] = inserted;
    j["mediumUniqueId"] = mediumUniqueId;
    j["label"] = label;
    j["mediaStatus"] = mediaStatus;
    j["writeProtected"] = writeProtected;
    j["softwareWriteProtected"] = softwareWriteProtected;
    j["capacity"] = capacity;
    j["cardFirmware"] = cardFirmware;
    j["drive"] = drive;
    return j;
}

CardImage CardImage::fromJson(const nlohmann::json& j)
{
    if (!j.is_object())
        throw CardImageError("card.json: the top level is not an object");
    CardImage c;
    take(j, "vendor", c.vendor);
    take(j, "product", c.product);
    take(j, "revision", c.revision);
    take(j, "serialNumber", c.serialNumber);
    take(j, "driveFirmware", c.driveFirmware);
    take(j, "inserted", c.inserted);
    take(j, "mediumUniqueId", c.mediumUniqueId);
    take(j, "label", c.label);
    take(j, "mediaStatus", c.mediaStatus);
    take(j, "writeProtected", c.writeProtected);
    take(j, "softwareWriteProtected", c.softwareWriteProtected);
    take(j, "capacity", c.capacity);
    take(j, "cardFirmware", c.cardFirmware);
    take(j, "drive", c.drive);
    c.m_extra = j;
    for (const char* key : kKnownKeys)
        c.m_extra.erase(key);
    return c;
}

CardImage CardImage::load(const std::string& dir)
{
    std::string path = dir + "/card.json";
    std::ifstream in(path);
    if (!in)
        throw CardImageError("cannot open " + path);
    nlohmann::json j;
    try {
        in >> j;
    } catch (const nlohmann::json::exception& e) {
        throw CardImageError(path + ": " + e.what());
    }
    CardImage c = fromJson(j);
    c.dir = dir;
    return c;
}

void CardImage::save(const std::string& dirPath)
{
    std::error_code ec;
    std::filesystem::create_directories(dirPath + "/files", ec);
    if (ec)
        throw CardImageError("cannot create " + dirPath + "/files: " + ec.message());
    std::string path = dirPath + "/card.json";
    std::string tmp = path + ".tmp";
    std::string text;
    try {
        text = toJson().dump(2);
    } catch (const nlohmann::json::exception& e) {   // a text that is not UTF-8
        throw CardImageError(path + ": " + e.what());
    }
    {
        std::ofstream out(tmp, std::ios::trunc);
        if (!out)
            throw CardImageError("cannot write " + tmp);
        out << text << "\n";
        if (!out.flush())
            throw CardImageError("cannot write " + tmp);
    }
    std::filesystem::rename(tmp, path, ec);
    if (ec)
        throw CardImageError("cannot replace " + path + ": " + ec.message());
    dir = dirPath;
}

} // namespace qx
