/*
 * Converts strings between UTF-8, wide and UTF-16 forms with two Xerces transcoders held by one
 * process-wide platform object. Each conversion to or from UTF-16 measures its zero-terminated
 * input, allows for the largest possible output, makes a single transcoder call and insists that
 * the whole input was consumed. UTF-16 is the pivot: UTF-8 reaches wide text through c2x and x2w,
 * and wide text reaches UTF-8 through w2x and x2c. A null pointer converts like empty text, and an
 * XMLException from the transcoder call leaves as transcode_error.
 */
#include "xstring.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>

XERCES_CPP_NAMESPACE_USE

namespace xercesc_x {
namespace {

const XMLSize_t kBlockSize = 65536;

// The parser platform, initialised when the library is loaded and terminated at exit, after the
// transcoders it made are gone.
class Platform {
public:
    Platform() { XMLPlatformUtils::Initialize("en_US"); }
    ~Platform()
    {
        // Members would otherwise be destroyed after this body, so after Terminate, when the
        // parser's memory manager they came from is no longer usable.
        m_utf8.reset();
        m_ucs4.reset();
        XMLPlatformUtils::Terminate();
    }

    XMLTranscoder& utf8() { return get(m_utf8Once, m_utf8, "UTF-8"); }
    XMLTranscoder& ucs4() { return get(m_ucs4Once, m_ucs4, "UCS4"); }

private:
    XMLTranscoder& get(std::once_flag& once, std::unique_ptr<XMLTranscoder>& slot, const char* name)
    {
        // A creation that ends with an empty slot still uses up the flag, so later calls throw
        // below without trying again.
        std::call_once(once, [&] {
            XMLCh encoding[16];
            // The limit of 15 excludes the terminator, which takes the sixteenth element.
            XMLString::transcode(name, encoding, 15);
            XMLTransService::Codes result = XMLTransService::Ok;
            slot.reset(XMLPlatformUtils::fgTransService->makeNewTranscoderFor(
                encoding, result, kBlockSize, XMLPlatformUtils::fgMemoryManager));
            if (result != XMLTransService::Ok)
                slot.reset();
        });
        if (!slot)
            throw transcode_error(std::string("no transcoder for ") + name);
        return *slot;
    }

    std::once_flag m_utf8Once, m_ucs4Once;
    std::unique_ptr<XMLTranscoder> m_utf8, m_ucs4;
};

Platform& platform()
{
    // A local static is built on first use, so a static initializer elsewhere that converts a
    // string before g_loaded is set still finds the parser initialised.
    static Platform instance;
    return instance;
}

// Initialise at load time, before any conversion can run.
const bool g_loaded = (platform(), true);

std::string message(const XMLException& e)
{
    // The parser allocates this text, so it is copied into the result first and then handed back
    // with release.
    char* text = XMLString::transcode(e.getMessage());
    std::string result = text ? text : "transcoding error";
    XMLString::release(&text);
    return result;
}

size_t xlen(const unsigned short* text)
{
    size_t n = 0;
    if (text)
        while (text[n])
            ++n;
    return n;
}

// The transcoders do not check surrogates themselves: a lone one would pair with its neighbour.
void checkSurrogates(const unsigned short* text, size_t n)
{
    // D83D DE00 is skipped as one pair; D83D 0041 throws, and so does D83D as the last unit.
    for (size_t i = 0; i < n; ++i) {
        unsigned short u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            ++i;
        else if (u >= 0xD800 && u <= 0xDFFF)
            throw transcode_error("unpaired surrogate");
    }
}

// Bytes in, UTF-16 code units out, through one transcoder call.
xstring fromBytes(XMLTranscoder& t, const XMLByte* bytes, size_t n, size_t maxUnits)
{
    if (n == 0)
        return xstring();
    std::vector<XMLCh> units(maxUnits);
    // The transcoder must have room to report how many source bytes each unit took; the values are
    // not used here.
    std::vector<unsigned char> sizes(maxUnits);
    XMLSize_t eaten = 0;
    XMLSize_t produced;
    try {
        produced = t.transcodeFrom(bytes, n, units.data(), maxUnits, eaten, sizes.data());
    } catch (const XMLException& e) {
        throw transcode_error(message(e));
    }
    // A sequence cut off at the end is left unread without an exception, for instance a lone C3
    // gives eaten 0 of 1.
    if (eaten != n)
        throw transcode_error("incomplete character sequence");
    return xstring(reinterpret_cast<const unsigned short*>(units.data()), produced);
}

// UTF-16 code units in, bytes out, through one transcoder call.
std::vector<XMLByte> toBytes(XMLTranscoder& t, const unsigned short* text, size_t n, size_t maxBytes)
{
    std::vector<XMLByte> bytes(maxBytes);
    if (n == 0)
        return {};
    XMLSize_t eaten = 0;
    XMLSize_t produced;
    try {
        produced = t.transcodeTo(reinterpret_cast<const XMLCh*>(text), n, bytes.data(), maxBytes, eaten,
                                 XMLTranscoder::UnRep_Throw);
    } catch (const XMLException& e) {
        throw transcode_error(message(e));
    }
    if (eaten != n)
        throw transcode_error("incomplete character sequence");
    bytes.resize(produced);
    return bytes;
}

} // namespace

xstring c2x(const char* text)
{
    size_t n = text ? std::strlen(text) : 0;
    // n units are enough: sequences of one to three bytes give one unit, and four bytes give two.
    return fromBytes(platform().utf8(), reinterpret_cast<const XMLByte*>(text), n, n);
}

std::string x2c(const unsigned short* text)
{
    size_t n = xlen(text);
    checkSurrogates(text, n);
    // A single unit needs at most three bytes and a pair four, so six per unit cannot run short.
    std::vector<XMLByte> bytes = toBytes(platform().utf8(), text, n, 6 * n);
    return std::string(bytes.begin(), bytes.end());
}

xstring w2x(const wchar_t* text)
{
    size_t n = text ? std::wcslen(text) : 0;
    for (size_t i = 0; i < n; ++i)
        if ((text[i] >= 0xD800 && text[i] <= 0xDFFF) || text[i] < 0 || text[i] > 0x10FFFF)
            throw transcode_error("not a Unicode character");
    // Each wide character is four bytes and may need a surrogate pair, hence 4 * n bytes in and
    // room for 2 * n units.
    return fromBytes(platform().ucs4(), reinterpret_cast<const XMLByte*>(text), 4 * n, 2 * n);
}

std::wstring x2w(const unsigned short* text)
{
    size_t n = xlen(text);
    checkSurrogates(text, n);
    // A unit gives at most one four-byte character; a pair also gives just one, so the result may
    // be shorter than n.
    std::vector<XMLByte> bytes = toBytes(platform().ucs4(), text, n, 4 * n);
    std::wstring result(bytes.size() / 4, L'\0');
    if (!result.empty())
        std::memcpy(&result[0], bytes.data(), result.size() * 4);
    return result;
}

std::wstring c2w(const char* text)
{
    return x2w(c2x(text).c_str());
}

std::string w2c(const wchar_t* text)
{
    return x2c(w2x(text).c_str());
}

} // namespace xercesc_x
