/*
 * Reads and writes card.json and builds the card's description XML. Loading goes from readText to
 * fromText, which checks size and nesting before it parses, and on to fromJson, which takes the
 * known keys and keeps the others in m_extra. Saving lays the known fields over m_extra and
 * replaces the old file with a finished temporary one. File, parse and value errors are turned
 * into CardImageError.
 */
#include "cardimage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <type_traits>

namespace qx {

namespace {

// Returns the exception instead of throwing it, so that the throw stands at the call and visibly
// ends that path.
CardImageError badValue(const char* key, const std::string& why)
{
    return CardImageError(std::string("card.json: bad value for \"") + key + "\": " + why);
}

// A whole number of T's range; anything else (a fraction, a negative number, 1e300) is refused
// before it is converted.
template <typename T>
T checkedNumber(const nlohmann::json& v, const char* key)
{
    static_assert(std::is_unsigned_v<T>, "card.json numbers are unsigned");
    const T max = std::numeric_limits<T>::max();
    // The parser stores a non-negative integer as unsigned. A negative one is a signed number,
    // misses both branches and reaches the last throw.
    if (v.is_number_unsigned() && v.get<uint64_t>() <= max)
        return T(v.get<uint64_t>());
    if (v.is_number_float()) {
        double d = v.get<double>();
        // 2^64 is the first double past uint64_t; smaller limits are exact in a double.
        double limit = max == std::numeric_limits<uint64_t>::max() ? 18446744073709551616.0 : double(max) + 1;
        // Whole numbers written as fractions or with an exponent pass: 1e3 gives 1000. The range
        // is checked first because converting a double outside T's range is undefined. For
        // uint32_t the limit is 4294967296, so 4294967295.0 is the largest value taken.
        if (std::isfinite(d) && d >= 0 && d < limit && std::floor(d) == d)
            return T(d);
    }
    if (!v.is_number())
        throw badValue(key, "not a number");
    throw badValue(key, v.dump() + " is not a whole number from 0 to " + std::to_string(uint64_t(max)));
}

// Far beyond any real card.json (a few KB, four levels), far below what overflows a stack.
constexpr off_t kMaxFileSize = 1 << 20;
// The limit itself is allowed: 64 levels pass and 65 are refused.
constexpr size_t kMaxNesting = 64;

// Keep this in step with fromJson and toJson. fromJson erases these keys from m_extra, so one that
// toJson did not write would be lost at the next save.
const char* const kKnownKeys[] = {"vendor", "product", "revision", "serialNumber", "driveFirmware",
                                  "inserted", "mediumUniqueId", "label", "mediaStatus",
                                  "writeProtected", "softwareWriteProtected", "capacity",
                                  "cardFirmware", "drive"};

// A missing key leaves out untouched, which is how the defaults of CardImage survive. A key that
// is present with the wrong type is an error, null included for strings, flags and numbers; drive
// is JSON itself and takes any value.
template <typename T>
void take(const nlohmann::json& j, const char* key, T& out)
{
    auto it = j.find(key);
    if (it == j.end())
        return;
    // bool counts as an integral type, but checkedNumber would refuse true and false, so it goes
    // through get.
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        out = checkedNumber<T>(*it, key);
    } else {
        try {
            out = it->get<T>();
        } catch (const nlohmann::json::exception& e) {
            throw badValue(key, e.what());
        }
    }
}

// The whole of a regular file of at most kMaxFileSize bytes; opened non-blocking so that a FIFO
// in its place is refused rather than waited on.
std::string readText(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw CardImageError("cannot open " + path);
    struct stat st;
    // Type and size are asked of the open descriptor, not of the path, so they belong to the very
    // file that is read even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw CardImageError(path + ": not a regular file");
    }
    // Checked before the buffer is allocated, since the buffer takes its size from st_size.
    if (st.st_size > kMaxFileSize) {
        ::close(fd);
        throw CardImageError(path + ": larger than " + std::to_string(kMaxFileSize) + " bytes");
    }
    std::string text(size_t(st.st_size), '\0');
    size_t got = 0;
    // A read may return fewer bytes than asked or be interrupted by a signal, so it is repeated
    // until the buffer is full. An error or an early end leaves got short, which is refused below.
    while (got < text.size()) {
        ssize_t n = ::read(fd, &text[got], text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    if (got != text.size())
        throw CardImageError("cannot read " + path);
    return text;
}

// The deepest nesting of arrays and objects in a JSON text (strings skipped), so that a deep
// text is refused before it is parsed and copied (both recurse).
size_t nestingDepth(const std::string& text)
{
    size_t depth = 0, deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            // Skips the escaped character, so that an escaped quote does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == '}' || c == ']') && depth > 0) {
            // depth is unsigned and would wrap below zero, so a stray closing bracket is ignored
            // here; the parser refuses the text later.
            --depth;
        }
    }
    return deepest;
}

} // namespace

nlohmann::json CardImage::toJson() const
{
    // Starting from the unknown keys lets the known fields win if a name were in both.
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
    // Copies the whole object and then erases the known keys, so whatever remains is unknown and
    // goes back out through toJson.
    c.m_extra = j;
    for (const char* key : kKnownKeys)
        c.m_extra.erase(key);
    return c;
}

CardImage CardImage::fromText(const std::string& text, const std::string& name)
{
    // load has already checked the size in readText; this covers text that callers pass in
    // directly.
    if (text.size() > size_t(kMaxFileSize))
        throw CardImageError(name + ": larger than " + std::to_string(kMaxFileSize) + " bytes");
    if (nestingDepth(text) > kMaxNesting)
        throw CardImageError(name + ": nested deeper than " + std::to_string(kMaxNesting) + " levels");
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        throw CardImageError(name + ": " + e.what());
    }
    return fromJson(j);
}

CardImage CardImage::load(const std::string& dir)
{
    std::string path = dir + "/card.json";
    CardImage c = fromText(readText(path), path);
    // Only load and save set dir, so an image made by fromText or fromJson has it empty.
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
        // The text is made before the temporary file is opened, so a label that is not UTF-8 fails
        // without touching any file but the folders created above.
        text = toJson().dump(2);
    } catch (const nlohmann::json::exception& e) {   // a text that is not UTF-8
        throw CardImageError(path + ": " + e.what());
    }
    {
        // The inner block closes the stream before the rename. A failed write throws here and
        // leaves the old card.json in place.
        std::ofstream out(tmp, std::ios::trunc);
        if (!out)
            throw CardImageError("cannot write " + tmp);
        out << text << "\n";
        if (!out.flush())
            throw CardImageError("cannot write " + tmp);
    }
    // Both names lie in the same folder, so the rename replaces card.json in one step and a reader
    // sees either the old text or the new one.
    std::filesystem::rename(tmp, path, ec);
    if (ec)
        throw CardImageError("cannot replace " + path + ": " + ec.message());
    // Set last, so a failed save leaves the image tied to its former folder.
    dir = dirPath;
}

namespace {

// Each input character is looked at once, so the ampersands that the replacements add are not
// escaped again. The double quote matters for the path attribute; UTF-8 bytes pass through
// unchanged.
std::string xmlEscape(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

std::string cardDescriptionXml(const CardDescription& d)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QXMemoryCard>\n"
                      "  <Label>" + xmlEscape(d.label) + "</Label>\n"
                      "  <MediumUniqueId>" + xmlEscape(d.mediumUniqueId) + "</MediumUniqueId>\n";
    // Address and time zone are tested separately, and each element is left out while its value is
    // unset. Zero is a valid time-zone code and is written.
    if (!d.hostAddress.empty())
        xml += "  <HostAddress>" + xmlEscape(d.hostAddress) + "</HostAddress>\n";
    if (d.timeZone >= 0)
        xml += "  <TimeZone>" + std::to_string(d.timeZone) + "</TimeZone>\n";
    // Written even without clips, with a count of 0.
    xml += "  <Clips count=\"" + std::to_string(d.clips.size()) + "\">\n";
    for (const std::string& clip : d.clips)
        xml += "    <Clip path=\"" + xmlEscape(clip) + "\"/>\n";
    xml += "  </Clips>\n</QXMemoryCard>\n";
    return xml;
}

} // namespace qx
