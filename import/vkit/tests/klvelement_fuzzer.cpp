// Reads arbitrary bytes as a KLV stream. The reader must never crash, hang or read out of bounds;
// whatever it accepts must write back to the same bytes, and its monitor must count exactly the
// bytes consumed. A second pass declines every other value, through a stream that cannot seek.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <streambuf>

#include "KLVAPI/GenericKLVWriter.h"
#include "KLVAPI/KLVElement.h"
#include "KLVAPI/KLVFilter.h"
#include "KLVAPI/KLVMonitor.h"

namespace {

// A read-only buffer over the input; seeking is optional.
class InputBuffer : public std::streambuf {
public:
    InputBuffer(const uint8_t* data, size_t size, bool seekable) : m_seekable(seekable)
    {
        // setg() wants non-const pointers. The class sets up only a get area, so nothing is
        // written through them.
        char* p = const_cast<char*>(reinterpret_cast<const char*>(data));
        setg(p, p, p + size);
    }
    std::streamoff consumed() const { return gptr() - eback(); }

protected:
    // Supports only what skipping forward and asking for the position need: moves relative to the
    // current place, by zero or more bytes. Anything else returns -1, which the stream reports as
    // a failure.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override
    {
        if (!m_seekable || dir != std::ios_base::cur)
            return pos_type(off_type(-1));
        const off_type target = (gptr() - eback()) + off;
        // Landing exactly on the end is allowed; one byte further is refused, so a length larger
        // than the input cannot move the read pointer out of the data.
        if (off < 0 || target > egptr() - eback())
            return pos_type(off_type(-1));
        // gbump() takes an int, so the whole get area is set again to allow offsets wider than
        // that.
        setg(eback(), eback() + target, egptr());
        return pos_type(target);
    }

private:
    bool m_seekable;
};

// Declines every other start event.
class Decliner : public DullKLVFilter {
public:
    using DullKLVFilter::DullKLVFilter;
    bool startIndividualItem(const KLVKey& k, unsigned long long l) override
    {
        // The base class is asked first, so the toggle moves only for events it accepted. The
        // other overrides keep the same order.
        return DullKLVFilter::startIndividualItem(k, l) && flip();
    }
    bool startUniversalSet(const KLVKey& k, unsigned long long l) override
    {
        return DullKLVFilter::startUniversalSet(k, l) && flip();
    }
    bool startLocalSet(const KLVKey& k, unsigned long long l, TagType t, LengthType lt) override
    {
        return DullKLVFilter::startLocalSet(k, l, t, lt) && flip();
    }
    bool startLocalItem(unsigned tag, unsigned long long l) override
    {
        return DullKLVFilter::startLocalItem(tag, l) && flip();
    }
    bool startFixedLengthPack(const KLVKey& k, unsigned long long l) override
    {
        return DullKLVFilter::startFixedLengthPack(k, l) && flip();
    }
    bool startVariableLengthPack(const KLVKey& k, unsigned long long l, LengthType lt) override
    {
        return DullKLVFilter::startVariableLengthPack(k, l, lt) && flip();
    }
    bool startVariableLengthItem(unsigned long long l) override
    {
        return DullKLVFilter::startVariableLengthItem(l) && flip();
    }
    bool startWrapper(const KLVKey& k, unsigned long long l, bool e) override
    {
        return DullKLVFilter::startWrapper(k, l, e) && flip();
    }

private:
    // One toggle serves all kinds of event. Starting from false, the first accepted start is let
    // through, the second declined, the third let through, and so on.
    bool flip() { return m_accept = !m_accept; }
    bool m_accept = false;
};

// Parses elements until the input ends or an error; true when everything was read.
bool readAll(std::istream& in, KLVMonitor& monitor, bool seekable)
{
    unsigned char form = 0x80;
    try {
        // peek() detects the end without consuming a byte. An empty input skips the loop and
        // counts as fully read.
        while (in.peek() != std::char_traits<char>::eof()) {
            const KLVKey key = KLVElement::parseKLVKey(in);
            KLVElement::createKLVElement(key, in, monitor, form, monitor.getLocator(), seekable)->parse();
        }
        return true;
    } catch (const KLVElement::parse_error&) {
        // Only parse_error is an expected outcome for bad input. Any other exception leaves this
        // function and ends the fuzzer run as a finding.
        return false;
    }
}

void check(bool condition)
{
    // abort() also works in builds that define NDEBUG, where assert() would vanish.
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        InputBuffer buffer(data, size, true);
        std::istream in(&buffer);
        std::ostringstream out;
        GenericKLVWriter writer(out);
        KLVMonitor monitor(writer);
        monitor.startStream(true);
        // The round trip is checked only for input accepted to the end, because after an error the
        // output may stop in the middle of an element.
        if (readAll(in, monitor, true)) {
            const std::string written = out.str();
            // The sizes are compared first, so std::equal never runs past the end of data.
            check(written.size() == size && std::equal(written.begin(), written.end(), reinterpret_cast<const char*>(data)));
            check(static_cast<std::streamoff>(monitor.getLocator().streampos()) == static_cast<std::streamoff>(size));
        }
    }
    {
        // Both flags, here and in readAll(), are false together: the parser must be told that
        // skipping has to be done by reading.
        InputBuffer buffer(data, size, false);
        std::istream in(&buffer);
        std::ostringstream out;
        GenericKLVWriter writer(out);
        Decliner decliner(writer);
        KLVMonitor monitor(decliner);
        monitor.startStream(true);
        // No output is compared, since declined values are missing from it. The count is held
        // against the buffer's real position, because peek() also returns end-of-file once the
        // stream has failed, and then bytes may be left over.
        if (readAll(in, monitor, false))
            check(static_cast<std::streamoff>(monitor.getLocator().streampos()) == buffer.consumed());
    }
    return 0;
}
