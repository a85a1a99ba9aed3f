/*
 * Reads clip descriptions such as name=A001,fps=25 into Clip values, checks them and does their
 * timecode arithmetic. parseClip refuses just what it cannot read or fit into a field, so validate
 * has to run before a clip is encoded or recorded; makeCard does that. tcRate reduces a frame rate
 * to addresses per second and frames per address, and validate and timecodeBytes both count with
 * it. timecodeBytes packs an address as BCD with flag bits, which timecodeText prints.
 */
#include "clip.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace qxcard {

namespace {

uint32_t number(const std::string& key, const std::string& v, uint32_t max)
{
    char* end = nullptr;
    errno = 0;
    // Base 0 accepts 0x53 as well as 83, and reads a leading 0 as octal, so 010 is 8. The empty
    // case must be caught first, as end would still be null in the test below.
    unsigned long x = v.empty() ? 0 : std::strtoul(v.c_str(), &end, 0);
    if (v.empty() || *end != '\0' || errno != 0 || x > max)
        throw UsageError("clip option " + key + ": bad value \"" + v + "\"");
    return uint32_t(x);
}

TimeAddress parseTime(const std::string& key, const std::string& v, bool* drop)
{
    TimeAddress t;
    char sep = 0;
    int used = 0;
    // %n does not count towards the five, and comparing it with the length refuses trailing text.
    // %2u takes one digit too, so 1:0:0:5 is accepted.
    if (std::sscanf(v.c_str(), "%2u:%2u:%2u%c%2u%n", &t.h, &t.m, &t.s, &sep, &t.f, &used) != 5 ||
        size_t(used) != v.size() || (sep != ':' && sep != ';' && sep != '.'))
        throw UsageError("clip option " + key + ": expected HH:MM:SS:FF, got \"" + v + "\"");
    // Sets the flag but does not clear it, so a tc with colons leaves an earlier df standing. tc2
    // passes null and has no say in drop-frame.
    if (drop && sep != ':')
        *drop = true;
    return t;
}

uint8_t bcd(uint32_t x) { return uint8_t(((x / 10) << 4) | (x % 10)); }

uint32_t rateFromText(const std::string& v)
{
    static const char* const names[17] = {"23.98", "24",  "25",     "29.97", "30", "47.95",
                                          "48",    "50",  "59.94",  "60",    "89.91", "100",
                                          "119.88", "",   "179.82", "",      "239.76"};
    // The index is the frame-rate type. Types 13 and 15 have no name, and the first test keeps an
    // empty fps from matching them.
    for (uint32_t i = 0; i < 17; ++i)
        if (names[i][0] && v == names[i])
            return i;
    throw UsageError("clip option fps: unknown rate \"" + v + "\"");
}

// Timecode arithmetic of one clip.
struct TcRate {
    // base is timecode addresses a second, mult the number of frames that share one address.
    uint32_t base = 0, mult = 1;
    bool drop = false;
};

TcRate tcRate(const Clip& c)
{
    RateInfo r = rateInfo(c.rateType);
    TcRate t;
    uint32_t fps = r.known ? r.nominal : 30;
    // Keeps base at 30 or below: 25 gives mult 1 and base 25, 50 gives 2 and 25, 60 gives 2 and
    // 30, 100 gives 4 and 25.
    t.mult = (fps - 1) / 30 + 1;
    t.base = fps / t.mult;
    // A drop-frame request that the rate cannot honour is ignored here; validate compares the two
    // and refuses such a clip.
    t.drop = c.dropFrame && r.ntsc && t.base == 30;
    return t;
}

} // namespace

LayoutInput Clip::layoutInput(bool eye) const
{
    LayoutInput in;
    in.codec = codec;
    in.rateType = rateType;
    in.scanning = scanning;
    in.pixel = pixel;
    in.bitrate = bitrate;
    in.eye3d = eye;
    in.channels = carriedChannels();
    in.frameNum = frames;
    in.invalidFrames = invalidFrames;
    return in;
}

std::string Clip::clipPath() const
{
    // umidTail hashes this path, so a change to its form changes the clips' material numbers.
    return "/Clip/" + (folder.empty() ? std::string() : folder + "/") + name;
}

Clip parseClip(const std::string& text)
{
    Clip c;
    bool sawSampling = false, sawDepth = false, sawPixel = false, sawBitrate = false;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        pos = comma == std::string::npos ? text.size() + 1 : comma + 1;
        if (item.empty())
            continue;
        size_t eq = item.find('=');
        std::string k = item.substr(0, eq);
        std::string v = eq == std::string::npos ? std::string() : item.substr(eq + 1);
        bool flag = eq == std::string::npos;
        if (k == "name") c.name = v;
        else if (k == "folder") c.folder = v;
        else if (k == "codec") {
            if (v == "sstp") c.codec = Codec::SStP;
            else if (v == "qxraw" || v == "qxraw2") c.codec = Codec::QxRaw2;
            else if (v == "qxraw3") c.codec = Codec::QxRaw3;
            else throw UsageError("clip option codec: expected sstp, qxraw2 or qxraw3");
        } else if (k == "scan") {
            if (v == "i") c.scanning = 0;
            else if (v == "p") c.scanning = 1;
            else if (v == "psf") c.scanning = 2;
            else c.scanning = number(k, v, 3);
        } else if (k == "pixel") { c.pixel = number(k, v, 63); sawPixel = true; }
        else if (k == "sampling") { c.sampling = number(k, v, 15); sawSampling = true; }
        else if (k == "depth") { c.depth = number(k, v, 15); sawDepth = true; }
        else if (k == "bitrate") {
            sawBitrate = true;
            if (v == "hq") c.bitrate = 0;
            else if (v == "sq") c.bitrate = 1;
            else if (v == "lite") c.bitrate = 2;
            else c.bitrate = number(k, v, 15);
        } else if (k == "3d") c.stereo3d = flag || number(k, v, 1) != 0;
        else if (k == "rate") c.rateType = number(k, v, 63);
        else if (k == "fps") c.rateType = rateFromText(v);
        else if (k == "rateflag") c.rateByFlag = flag || number(k, v, 1) != 0;
        else if (k == "frames") c.frames = number(k, v, 0xFFFFFFFF);
        else if (k == "invalid") c.invalidFrames = number(k, v, 0xFFFFFFFF);
        else if (k == "channels") c.channels = number(k, v, 255);
        else if (k == "excluded") c.excluded = number(k, v, 255);
        else if (k == "seq") c.audioSequence = number(k, v, 255);
        else if (k == "wb") c.wbSequence = int(number(k, v, 255));
        else if (k == "model") c.model = number(k, v, 255);
        else if (k == "filetype") c.fileType = number(k, v, 255);
        else if (k == "filekind") c.fileKind = number(k, v, 255);
        else if (k == "tc") c.tc1 = parseTime(k, v, &c.dropFrame);
        else if (k == "tc2") c.tc2 = parseTime(k, v, nullptr);
        else if (k == "df") c.dropFrame = flag || number(k, v, 1) != 0;
        else if (k == "flags") c.channelFlags = uint16_t(number(k, v, 0xFFFF));
        else if (k == "codes") c.channelCodes = number(k, v, 0xFFFFFFFF);
        else if (k == "poke") {
            size_t colon = v.find(':');
            if (colon == std::string::npos)
                throw UsageError("clip option poke: expected OFFSET:BYTE");
            // 319 is the last byte of a 320-byte record, a bound encodeRecord relies on. Repeated
            // pokes add up in order, so a later one to the same offset wins.
            c.pokes.emplace_back(number(k, v.substr(0, colon), 319), uint8_t(number(k, v.substr(colon + 1), 255)));
        } else if (k == "norec") c.recorded = !(flag || number(k, v, 1) != 0);
        else if (k == "empty") c.emptySlot = flag || number(k, v, 1) != 0;
        else throw UsageError("unknown clip option \"" + k + "\"");
    }
    // Decided after the loop so that the order of the options does not matter and values given by
    // hand are kept.
    if (c.codec != Codec::SStP) {
        if (!sawSampling) c.sampling = 3;
        if (!sawDepth) c.depth = 3;
        if (!sawPixel) c.pixel = 4;
        if (!sawBitrate && c.codec == Codec::QxRaw3) c.bitrate = 1; // its only size
    }
    return c;
}

void validate(const Clip& c)
{
    if (c.emptySlot)
        return;
    // The limits here and below are the lengths encodeRecord copies for name and folder; longer
    // text would be cut.
    if (c.name.empty() || c.name.size() > 60)
        throw UsageError("clip name must have 1 to 60 characters: \"" + c.name + "\"");
    if (c.folder.size() > 30)
        throw UsageError("clip folder must have at most 30 characters: \"" + c.folder + "\"");
    for (const std::string* s : {&c.name, &c.folder})
        for (char ch : *s)
            if (ch == '/' || ch == '\0' || ch == '\\')
                throw UsageError("clip name or folder holds a path separator: \"" + *s + "\"");
    if (c.name == "." || c.name == ".." || c.folder == "." || c.folder == "..")
        throw UsageError("clip name or folder may not be . or ..");
    // From here on the rules concern recordings; a norec clip may carry a record with values no
    // recording could have.
    if (!c.recorded)
        return;

    const std::string who = "clip " + c.name + ": ";
    if (framesPerSegment(c.rateType) == 0)
        throw UsageError(who + "frame-rate type " + std::to_string(c.rateType) + " has no recording layout");
    if (c.scanning > 2)
        throw UsageError(who + "scanning type must be 0, 1 or 2");
    if (c.bitrate > 2)
        throw UsageError(who + "bit-rate type must be 0, 1 or 2");
    if (c.channels > 16 || c.excluded > c.channels)
        throw UsageError(who + "at most 16 channels, and no more excluded than there are");
    if (c.audioSequence > 4)
        throw UsageError(who + "audio start sequence must be 0 to 4");
    if (c.frames == 0)
        throw UsageError(who + "a recording needs at least one frame");
    // Added in 64 bits, as 0xFFFFFFFF frames plus 1 invalid would wrap to 0 in 32.
    if (uint64_t(c.frames) + c.invalidFrames > 100000)
        throw UsageError(who + "at most 100000 recorded frames");
    if (c.codec == Codec::SStP) {
        if (c.pixel > 3 || c.sampling > 2 || c.depth > 2)
            throw UsageError(who + "SStP needs pixel 0..3, sampling 0..2, depth 0..2");
        if (c.scanning != 0 && c.pixel > 2)
            throw UsageError(who + "a progressive SStP clip needs pixel type 0, 1 or 2");
    } else {
        if (c.stereo3d)
            throw UsageError(who + "a QXRAW clip cannot be 3D");
        if ((c.pixel != 4 && c.pixel != 5) || c.sampling != 3 || c.depth != 3)
            throw UsageError(who + "QXRAW needs pixel 4 or 5, sampling 3, depth 3");
        uint64_t v = qxrawPictureKlv(c.codec, c.bitrate);
        if (v == 0)
            throw UsageError(who + "this QXRAW codec has no picture size at this bit rate");
        if (v - 20 > 0xFFFFFF)
            throw UsageError(who + "a picture of " + std::to_string(v - 20) +
                             " bytes does not fit the 4-byte stored length; use another bit rate");
    }
    if (c.dropFrame && !tcRate(c).drop)
        throw UsageError(who + "drop-frame counting needs a 1000/1001 rate of 30 frames a second per address");
    TcRate t = tcRate(c);
    for (const TimeAddress* a : {&c.tc1, &c.tc2}) {
        if (a->h > 23 || a->m > 59 || a->s > 59 || a->f >= t.base)
            throw UsageError(who + "timecode out of range");
        // Drop-frame counting skips addresses 00 and 01 of each minute not divisible by ten:
        // 00:01:00;00 is refused, 00:10:00;00 is accepted.
        if (t.drop && a->s == 0 && a->f < 2 && a->m % 10 != 0)
            throw UsageError(who + "that drop-frame address does not exist");
    }
}

std::array<uint8_t, 4> timecodeBytes(const Clip& c, const TimeAddress& a, int64_t offset, bool withPairFlag)
{
    TcRate t = tcRate(c);
    int64_t count, day;
    if (t.drop) {
        int64_t minutes = a.h * 60 + a.m;
        // Two addresses go for every minute except each tenth: 01:00:00;00 is 108000 - 2 * (60 -
        // 6) = 107892, and 24 such hours make the day.
        count = int64_t(a.h * 3600 + a.m * 60 + a.s) * 30 + a.f - 2 * (minutes - minutes / 10);
        day = 24 * 107892;
    } else {
        count = int64_t(a.h * 3600 + a.m * 60 + a.s) * t.base + a.f;
        day = int64_t(86400) * t.base;
    }
    const int64_t total = day * t.mult;
    // offset is in frames while count is in addresses, hence the mult. The remainder may be
    // negative, so a day is added: midnight less one frame at 25 gives 23:59:59:24.
    int64_t n = (count * t.mult + offset) % total;
    if (n < 0)
        n += total;
    int64_t dc = n / t.mult;
    const bool second = (n % t.mult) != 0;
    if (t.drop) {
        // Puts the skipped addresses back. Ten minutes hold 17982 addresses, 18 fewer than 18000,
        // and a minute with the skip holds 1798. Count 1800 gains 2 and becomes 1802, which reads
        // 00:01:00;02.
        int64_t d = dc / 17982, m = dc % 17982;
        dc += 18 * d + (m >= 2 ? 2 * ((m - 2) / 1798) : 0);
    }
    std::array<uint8_t, 4> b;
    b[0] = bcd(uint32_t(dc / (int64_t(t.base) * 3600)));
    b[1] = bcd(uint32_t(dc / (int64_t(t.base) * 60) % 60));
    b[2] = bcd(uint32_t(dc / t.base % 60));
    b[3] = uint8_t(bcd(uint32_t(dc % t.base)) | (t.drop ? 0x40 : 0));
    // Marks the second frame of a pair in a bit the BCD digits leave free: bit 7 of the seconds at
    // a nominal 60, of the hours at 48 or 50. With a mult above 2 no flag is set.
    if (withPairFlag && t.mult == 2 && second) {
        RateInfo r = rateInfo(c.rateType);
        if (r.nominal % 30 == 0)
            b[2] |= 0x80;
        else
            b[0] |= 0x80;
    }
    return b;
}

std::string timecodeText(const std::array<uint8_t, 4>& b)
{
    char s[32];
    // BCD prints as hex once the flags are masked off: bytes 01 00 00 42 give 01:00:00;02.
    std::snprintf(s, sizeof s, "%02x:%02x:%02x%c%02x%s", b[0] & 0x3F, b[1] & 0x7F, b[2] & 0x7F,
                  (b[3] & 0x40) ? ';' : ':', b[3] & 0x3F, ((b[0] | b[2]) & 0x80) ? ".1" : "");
    return s;
}

std::vector<Clip> sampleClips()
{
    std::vector<Clip> v;
    auto add = [&](const char* text) { v.push_back(parseClip(text)); };
    // The semicolon in tc is enough to make this a drop-frame clip.
    add("name=A001,codec=sstp,scan=p,pixel=1,bitrate=lite,fps=29.97,tc=01:00:00;00,channels=2,frames=12,seq=0");
    add("name=A002,codec=sstp,scan=p,pixel=1,bitrate=sq,3d,fps=25,channels=2,frames=6,tc=02:00:00:00");
    add("name=A003,codec=sstp,scan=i,pixel=1,bitrate=hq,fps=25,channels=4,frames=5,invalid=2,tc=03:00:00:00");
    add("name=A004,folder=SUB,codec=sstp,scan=psf,pixel=0,bitrate=lite,fps=59.94,df,channels=2,frames=7,seq=2,"
        "tc=04:00:00;00");
    add("name=A005,codec=sstp,scan=psf,pixel=2,sampling=1,bitrate=sq,fps=50,channels=0,frames=4,tc=05:00:00:00");
    add("name=B001,codec=qxraw3,pixel=4,bitrate=sq,fps=24,channels=4,excluded=1,frames=3,model=0x53,"
        "tc=06:00:00:00");
    return v;
}

} // namespace qxcard
