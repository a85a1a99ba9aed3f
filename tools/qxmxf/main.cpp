// qxmxf: drives the engine's exported volume access functions over a card image.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "AgentDefaults.h"
#include "QxMxfApi.h"
#include "cardimage.h"
#include "dodi_conv.h"

namespace fs = std::filesystem;

namespace {

// Creates an engine volume over the files folder of a card image, runs one command against it in
// this process and closes it again. main turns the command line into a Volume_Param and a few
// bench settings, then hands over to the code for ls, size, cat or bench. The engine calls address
// the volume as 0, so they belong between QXMEMAPI_CreateVolume and QXMEMAPI_CloseVolume. Paths
// are narrow strings here, widened for each engine call, while engine messages are narrowed for
// printing. Helpers that fail print their own message and return false or a status, which their
// callers only pass on.
const char kUsage[] =
    "usage: qxmxf [options] ls CARD\n"
    "       qxmxf [options] size CARD PATH\n"
    "       qxmxf [options] cat CARD PATH [OFFSET LENGTH]\n"
    "       qxmxf [options] bench [--cold] [--request N] [--rounds N] CARD PATH...\n"
    "\n"
    "Creates an engine volume over the card image CARD (its files/ folder is the volume root;\n"
    "device information and label come from CARD/card.json) through the exported volume access\n"
    "functions, with the user agent's default settings, then:\n"
    "  ls     lists the virtual MXF file beside every raw recording (.stp, .s8r) with its size,\n"
    "         or with the engine's error when it has none\n"
    "  size   prints the size of one virtual file, e.g. /Clip/C0001.MXF\n"
    "  cat    writes the virtual file, or LENGTH bytes of it from OFFSET, to standard output\n"
    "  bench  for each PATH in turn: reads the whole virtual file, then its raw recording, in\n"
    "         reads of the same size into a page-aligned buffer, for a number of rounds, then\n"
    "         times `cat RECORDING >/dev/null` as many times; prints each round (throughputs,\n"
    "         ratios, time to the first byte), the median of all but the first, a summary line\n"
    "         per PATH, then the peak memory\n"
    "\n"
    "options:\n"
    "  --tc-mode N     timecode mode (0: first timecode of the record, else the second; default 0)\n"
    "  --max-open N    open-clip limit (default 64)\n"
    "  --cold          bench: drop the recording and the catalogue from the page cache before\n"
    "                  each read of the virtual file, of the recording and each cat\n"
    "  --request N     bench: bytes per read (default 1048576, what the user agent is asked for)\n"
    "  --rounds N      bench: rounds per PATH, at least 2 (default 5)\n"
    "  -h, --help      this text\n"
    "\n"
    "Exit status: 0 success, 1 an engine failure (message on standard error), 2 bad usage.\n";

std::wstring widen(const std::string& s)
{
    return dodi_conv::to_utf32(s.c_str());
}

std::string narrow(const std::wstring& w)
{
    return dodi_conv::to_utf8(w.c_str());
}

// Asks the engine for its last error, so it has to be called straight after the call that failed.
// The tests search the tool's output for the "error CODE:" form, for example "error -1100:", so a
// change of this format breaks them.
std::string lastError()
{
    wchar_t message[256];
    uint32_t needed = 0;
    DODI_ERROR code = QXMEMAPI_GetLastErrorWithMessage(message, 256, &needed);
    return "error " + std::to_string(code) + ": " + narrow(message);
}

std::string lower(std::string s)
{
    // std::tolower is undefined for negative values other than EOF. Taking each byte as unsigned
    // char keeps the bytes of non-ASCII names in range.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The virtual files the volume shows: one ".mxf" twin per raw recording, sorted by path.
std::vector<std::string> virtualPaths(const fs::path& filesDir)
{
    std::vector<std::string> paths;
    std::error_code ec;
    fs::recursive_directory_iterator it(filesDir, ec), end;
    // The body's file queries write to the same ec, but increment(ec) sets it anew before the
    // condition is tested, so a failure on one entry does not end the walk. A failure of the walk
    // itself ends it without an exception, and the paths found so far are returned.
    for (; !ec && it != end; it.increment(ec)) {
        // This follows symbolic links, so a recording that is a link to a regular file is listed
        // too, and ls then shows whatever the engine says about it.
        if (!it->is_regular_file(ec))
            continue;
        std::string ext = lower(it->path().extension().string());
        if (ext != ".stp" && ext != ".s8r")
            continue;
        fs::path rel = fs::relative(it->path(), filesDir, ec);
        // Clip/C0001.stp becomes /Clip/C0001.mxf. C1.stp and C1.s8r in one folder give the same
        // path twice, as duplicates are kept.
        rel.replace_extension(".mxf");
        paths.push_back("/" + rel.generic_string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Parses a whole decimal string of at most 4294967295 and leaves out untouched when it refuses.
// "64k" fails because end stops at the k. An empty string needs the test of *text, since strtoul
// returns 0 for it with end already at the terminator.
bool number(const char* text, uint32_t& out)
{
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 10);
    if (!*text || *end || v > 0xFFFFFFFFul)
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// The 64-bit counterpart of number(). No wider type is left for a range comparison, so overflow is
// recognised by ERANGE, and errno is cleared first because strtoull does not reset it on success.
// A leading '-' is refused by hand: strtoull would turn "-1" into 18446744073709551615 without
// reporting an error.
bool number64(const char* text, uint64_t& out)
{
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (!*text || *text == '-' || *end || errno == ERANGE)
        return false;
    out = v;
    return true;
}

// The size of cat's reads and the default for bench --request. The usage text spells the same
// number out as 1048576, so the two must change together.
const uint32_t kChunk = 1u << 20;

// write() may take only part of the data, for instance into a pipe, so this goes on from where it
// stopped. On false, errno is still that of the failed write, and catFile prints it.
bool writeAll(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Writes [offset, offset + length) of the virtual file (clipped at its end) to standard output.
int catFile(const std::string& path, uint64_t offset, uint64_t length, bool toEnd)
{
    std::wstring wpath = widen(path);
    uint64_t size = 0;
    if (!QXMEMAPI_GetFileSize(0, wpath.c_str(), &size)) {
        std::fprintf(stderr, "qxmxf: %s: %s\n", path.c_str(), lastError().c_str());
        return 1;
    }
    // Clips without ever adding offset and length, a sum that could wrap. The test of offset >
    // size comes first so that size - offset cannot wrap either. With size 1000, offset 900 and
    // length 500 leave 100; offsets 1000 and 2000 leave 0, and then the file is still opened, so
    // an open error is reported even though nothing would be written.
    if (toEnd || offset > size || length > size - offset)
        length = offset > size ? 0 : size - offset;
    DODI_HANDLE h = QXMEMAPI_CreateFile(0, wpath.c_str(), QXMEM_GENERIC_READ, QXMEM_FILE_SHARE_READ, nullptr,
                                        QXMEM_OPEN_EXISTING);
    if (h == -1) {
        std::fprintf(stderr, "qxmxf: %s: %s\n", path.c_str(), lastError().c_str());
        return 1;
    }
    std::vector<uint8_t> buffer(kChunk);
    int status = 0;
    while (length > 0) {
        // The minimum is taken in 64 bits and narrowed afterwards. Narrowing length first would
        // turn exactly 4 GiB into 0.
        uint32_t want = uint32_t(std::min<uint64_t>(length, kChunk));
        uint32_t got = 0;
        if (!QXMEMAPI_ReadFile(h, buffer.data(), want, int64_t(offset), &got)) {
            std::fprintf(stderr, "qxmxf: %s: read at %llu: %s\n", path.c_str(), (unsigned long long)offset,
                         lastError().c_str());
            status = 1;
            break;
        }
        // A read of no bytes has to end the loop, because offset and length would otherwise stand
        // still and the same read would repeat forever.
        if (got == 0)
            break;
        if (!writeAll(STDOUT_FILENO, buffer.data(), got)) {
            std::fprintf(stderr, "qxmxf: writing standard output: %s\n", std::strerror(errno));
            status = 1;
            break;
        }
        offset += got;
        length -= got;
    }
    // The failures inside the loop break rather than return, so that the handle is closed here on
    // every way out of it.
    QXMEMAPI_CloseHandle(h);
    return status;
}

// The raw recording beside a virtual file: the same name with a .stp or .s8r extension, any case.
fs::path rawRecording(const fs::path& filesDir, const std::string& virtualPath)
{
    // relative_path() strips the leading slash. Joining an absolute path with "/" would discard
    // filesDir, whereas /Clip/C0001.MXF now becomes Clip/C0001.MXF below it.
    fs::path v = filesDir / fs::path(virtualPath).relative_path();
    std::error_code ec;
    // The folder is searched rather than a name built, since C0001.MXF may stand beside C0001.stp,
    // C0001.STP or c0001.s8r. The first match in directory order wins, and that order is
    // unspecified.
    for (fs::directory_iterator it(v.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        std::string ext = lower(it->path().extension().string());
        if ((ext == ".stp" || ext == ".s8r") && lower(it->path().stem().string()) == lower(v.stem().string()))
            return it->path();
    }
    // An empty path means no match or a folder that could not be read; benchFile tests for it.
    return fs::path();
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// A page-aligned buffer, as cat and dd read into: the kernel copies into it at full speed.
struct AlignedBuffer {
    // aligned_alloc is given a size rounded up to whole pages, as its size should be a multiple of
    // the alignment. The size member keeps the requested n, so reads ask for exactly that many
    // bytes.
    explicit AlignedBuffer(size_t n) : size(n), data(static_cast<uint8_t*>(std::aligned_alloc(kPage, round(n))))
    {
        if (!data)
            throw std::bad_alloc();
        // Writing to the whole buffer makes its pages resident now, so that their first-touch page
        // faults do not fall into a timed read.
        std::memset(data, 0, round(n));
    }
    ~AlignedBuffer() { std::free(data); }
    // The destructor frees data, so a copy would free the same memory twice.
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    static constexpr size_t kPage = 4096;
    // Rounds up to a multiple of kPage: 1 and 4096 give 4096, 4097 gives 8192.
    static size_t round(size_t n) { return (n + kPage - 1) / kPage * kPage; }
    size_t size;
    uint8_t* data;
};

// The measurements of one timed pass over one file. The function that fills it resets it first.
// firstByte stays 0 for a cat pass, which cannot see when cat gets its first data.
struct Pass {
    uint64_t bytes = 0;
    double seconds = 0;
    double firstByte = 0; // open and first read
};

// MiB per second, or 0 when no time was measured: 104857600 bytes in 0.5 s give 200.
double rate(const Pass& p)
{
    return p.seconds > 0 ? p.bytes / (1024.0 * 1024.0) / p.seconds : 0;
}

// Throughput of a over that of b, so above 1 means a was faster; 200 against 250 MiB/s gives 0.8.
// It is 0 when b has no throughput, which avoids a division by zero.
double ratio(const Pass& a, const Pass& b)
{
    return rate(b) > 0 ? rate(a) / rate(b) : 0.0;
}

// Opens the virtual file, reads it to the end in reads of the buffer's size and closes it.
bool readVirtual(const std::string& path, AlignedBuffer& buffer, Pass& pass)
{
    using clock = std::chrono::steady_clock;
    // Widened before the clock starts, so the conversion is not part of the measured time.
    std::wstring wpath = widen(path);
    pass = Pass();
    auto t0 = clock::now();
    DODI_HANDLE h = QXMEMAPI_CreateFile(0, wpath.c_str(), QXMEM_GENERIC_READ, QXMEM_FILE_SHARE_READ, nullptr,
                                        QXMEM_OPEN_EXISTING);
    if (h == -1) {
        std::fprintf(stderr, "qxmxf: %s: %s\n", path.c_str(), lastError().c_str());
        return false;
    }
    bool first = true;
    for (;;) {
        uint32_t got = 0;
        // pass.bytes serves both as the running total and as the offset of the next read. The
        // buffer's size fits in 32 bits because it comes from the uint32_t request.
        if (!QXMEMAPI_ReadFile(h, buffer.data, uint32_t(buffer.size), int64_t(pass.bytes), &got)) {
            std::fprintf(stderr, "qxmxf: %s: read at %llu: %s\n", path.c_str(), (unsigned long long)pass.bytes,
                         lastError().c_str());
            QXMEMAPI_CloseHandle(h);
            return false;
        }
        if (first)
            pass.firstByte = seconds(t0, clock::now());
        first = false;
        // The end shows only as a read of no bytes, so each pass makes one read more than the data
        // needs. readRaw ends the same way, which keeps the two comparable.
        if (got == 0)
            break;
        pass.bytes += got;
    }
    QXMEMAPI_CloseHandle(h);
    // The clock is read after the close, so seconds covers open, reads and close, as in readRaw.
    pass.seconds = seconds(t0, clock::now());
    return true;
}

// Opens the raw recording, reads it to the end as cat does (read() into the buffer) and closes it.
bool readRaw(const fs::path& raw, AlignedBuffer& buffer, Pass& pass)
{
    using clock = std::chrono::steady_clock;
    pass = Pass();
    auto t0 = clock::now();
    int fd = ::open(raw.c_str(), O_RDONLY);
    if (fd < 0) {
        std::fprintf(stderr, "qxmxf: %s: %s\n", raw.c_str(), std::strerror(errno));
        return false;
    }
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    bool first = true;
    for (;;) {
        ssize_t got = ::read(fd, buffer.data, buffer.size);
        // An interrupted read is simply repeated. This must come before the general error test,
        // which would end the pass.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            std::fprintf(stderr, "qxmxf: %s: %s\n", raw.c_str(), std::strerror(errno));
            ::close(fd);
            return false;
        }
        if (first)
            pass.firstByte = seconds(t0, clock::now());
        first = false;
        if (got == 0)
            break;
        pass.bytes += uint64_t(got);
    }
    ::close(fd);
    pass.seconds = seconds(t0, clock::now());
    return true;
}

// `cat FILE >/dev/null`, timed from its start to its exit. Spawned without a fork, so that this
// process's pages do not become copy-on-write and fault again at its next read.
bool runCat(const fs::path& file, uint64_t size, Pass& pass)
{
    using clock = std::chrono::steady_clock;
    pass = Pass();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the child's standard output goes to /dev/null; this process keeps its own for the
    // report.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char* const argv[] = {const_cast<char*>("cat"), const_cast<char*>(file.c_str()), nullptr};
    // Writes out buffered report text, such as that of the previous PATH, before the clock starts.
    std::fflush(nullptr);
    auto t0 = clock::now();
    pid_t pid = 0;
    // posix_spawnp returns the error number instead of setting errno, hence strerror(err) below.
    // It finds cat through PATH.
    const int err = ::posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        std::fprintf(stderr, "qxmxf: cannot run cat: %s\n", std::strerror(err));
        return false;
    }
    int status = 0;
    // Waits again when a signal interrupts it, as status is not filled in until the child has been
    // collected.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pass.seconds = seconds(t0, clock::now());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "qxmxf: cat %s failed\n", file.c_str());
        return false;
    }
    // cat reports no byte count, so the throughput rests on the size the caller passes, which is
    // what readRaw counted in the same round.
    pass.bytes = size;
    return true;
}

// Drops the recording's (and the catalogue's) pages from the page cache, so that the next read
// comes from the disk. Only clean pages go; a file being written keeps its dirty ones.
void dropCached(const std::vector<fs::path>& files)
{
    for (const fs::path& f : files) {
        // Dropping is best effort: a file that cannot be opened, such as a missing catalogue, is
        // skipped silently. The offset and length of 0 in the advice below mean the whole file.
        int fd = ::open(f.c_str(), O_RDONLY);
        if (fd < 0)
            continue;
        (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// Takes a copy because it sorts. {3, 1, 2} gives 2, and {4, 1, 3, 2} gives the mean of the middle
// two, 2.5. An empty list gives 0.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Rounds of (virtual file, raw recording), then as many rounds of cat of the recording. The first
// round is the first read of the clip in this process (for the first clip, in a fresh process:
// every page it touches is new); the later ones the steady state of a long-running reader such as
// the user agent, of which the median is taken: a single read of a small clip lasts a millisecond
// or two, and a cold one swings with the disk. The cats come after all of them: this process
// waits for each in another, and the pass that came next found its caches cold and ran up to half
// as fast.
int benchFile(const fs::path& filesDir, const std::string& path, bool cold, AlignedBuffer& buffer, int rounds)
{
    fs::path raw = rawRecording(filesDir, path);
    if (raw.empty()) {
        std::fprintf(stderr, "qxmxf: %s: no raw recording beside it\n", path.c_str());
        return 1;
    }
    // The three vectors share the round as index, so that each ratio below compares passes of the
    // same round.
    std::vector<Pass> virtualPass(rounds), rawPass(rounds), catPass(rounds);
    const std::vector<fs::path> drop = {raw, filesDir / "FileEntries.bin"};
    for (int round = 0; round < rounds; ++round) {
        if (cold)
            dropCached(drop);
        if (!readVirtual(path, buffer, virtualPass[round]))
            return 1;
        // Dropped again because the pass just made may have brought the recording back into the
        // page cache, and the raw read would then not come from the disk.
        if (cold)
            dropCached(drop);
        if (!readRaw(raw, buffer, rawPass[round]))
            return 1;
    }
    for (int round = 0; round < rounds; ++round) {
        if (cold)
            dropCached(drop);
        if (!runCat(raw, rawPass[round].bytes, catPass[round]))
            return 1;
    }

    // Medians of the rounds after the first; the ratios are those of each round's own passes.
    std::vector<double> v, r, c, vr, vc, first, rawFirst;
    // Starting at 1 leaves out the first round. main insists on at least 2 rounds, so the lists
    // are not empty; the default of 5 leaves four values, and the median is then the mean of the
    // middle two.
    for (int round = 1; round < rounds; ++round) {
        v.push_back(rate(virtualPass[round]));
        r.push_back(rate(rawPass[round]));
        c.push_back(rate(catPass[round]));
        // The median of these per-round ratios can differ from the ratio of the two median
        // throughputs printed beside it.
        vr.push_back(ratio(virtualPass[round], rawPass[round]));
        vc.push_back(ratio(virtualPass[round], catPass[round]));
        first.push_back(virtualPass[round].firstByte * 1000);
        rawFirst.push_back(rawPass[round].firstByte * 1000);
    }
    std::printf("%s (recording %s), reads of %zu bytes into a page-aligned buffer\n", path.c_str(),
                raw.filename().c_str(), buffer.size);
    for (int round = 0; round < rounds; ++round) {
        const Pass &v0 = virtualPass[round], &r0 = rawPass[round], &c0 = catPass[round];
        std::printf("round %d%s\n", round + 1, round == 0 ? " (first)" : "");
        std::printf("  virtual file   %s: %llu bytes in %.3f s, %.1f MiB/s\n", path.c_str(),
                    (unsigned long long)v0.bytes, v0.seconds, rate(v0));
        std::printf("  raw recording  %s: %llu bytes in %.3f s, %.1f MiB/s\n", raw.filename().c_str(),
                    (unsigned long long)r0.bytes, r0.seconds, rate(r0));
        std::printf("  cat            %s: %.3f s, %.1f MiB/s\n", raw.filename().c_str(), c0.seconds, rate(c0));
        std::printf("  ratio          %.2f (virtual / raw throughput), %.2f (virtual / cat)\n", ratio(v0, r0),
                    ratio(v0, c0));
        std::printf("  first byte     %.3f ms (open and first read of the virtual file), raw %.3f ms\n",
                    v0.firstByte * 1000, r0.firstByte * 1000);
    }
    std::printf("median of rounds 2 to %d\n", rounds);
    std::printf("  virtual file   %.1f MiB/s\n", median(v));
    std::printf("  raw recording  %.1f MiB/s\n", median(r));
    std::printf("  cat            %.1f MiB/s\n", median(c));
    std::printf("  ratio          %.2f (virtual / raw throughput), %.2f (virtual / cat)\n", median(vr), median(vc));
    std::printf("  first byte     %.3f ms (open and first read of the virtual file), raw %.3f ms\n", median(first),
                median(rawFirst));
    // One line for scripts: the later rounds' medians, the first round's first bytes.
    std::printf("summary %s virtual=%.1f raw=%.1f cat=%.1f ratio=%.3f ratio_cat=%.3f first_byte_ms=%.3f "
                "raw_first_ms=%.3f\n",
                path.c_str(), median(v), median(r), median(c), median(vr), median(vc), virtualPass[0].firstByte * 1000,
                rawPass[0].firstByte * 1000);
    return 0;
}

int benchFiles(const fs::path& filesDir, const std::vector<std::string>& paths, bool cold, uint32_t request,
               int rounds)
{
    // One buffer serves every PATH, so its allocation and first touch happen once, outside the
    // timed passes.
    AlignedBuffer buffer(request);
    std::printf("page cache       %s\n", cold ? "cold (recording and catalogue dropped before each read)" : "as found");
    // The first PATH that fails ends the whole run with its status, and the peak memory line is
    // then not printed.
    for (const std::string& path : paths)
        if (int status = benchFile(filesDir, path, cold, buffer, rounds))
            return status;
    struct rusage usage = {};
    // ru_maxrss is in KiB on Linux. It is the highest value over the life of the process, so it
    // covers all PATHs together, and RUSAGE_SELF leaves out the cat children.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory      %ld KiB\n", (long)usage.ru_maxrss);
    return 0;
}

// After a failed volume: what is wrong with the image's card.json, when it has one.
void explainCardImage(const std::string& dir)
{
    std::error_code ec;
    if (!fs::exists(fs::path(dir) / "card.json", ec))
        return;
    try {
        // The loaded image is discarded; the call is made only for the exception, whose text says
        // what is wrong.
        qx::CardImage::load(dir);
    } catch (const qx::CardImageError& e) {
        std::fprintf(stderr, "qxmxf: %s\n", e.what());
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The user agent's defaults, so that the engine works as it does behind a mounted volume.
    Volume_Param param = {};
    // Has to come before the option loop, since --tc-mode and --max-open overwrite fields that
    // this fills in.
    SetAgentDefaults(&param);
    param.maxReadOpenClipNo = 64;

    std::vector<std::string> args;
    bool cold = false;
    uint32_t request = kChunk;
    uint32_t rounds = 5;
    // Options may stand anywhere, even after the command. Whatever is not recognised as one lands
    // in args, so a mistyped option is counted as an argument and, under bench, taken for a PATH.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--cold") {
            cold = true;
            continue;
        }
        if (a == "--tc-mode" || a == "--max-open" || a == "--request" || a == "--rounds") {
            // The conditional expression below can be assigned to only because its four targets
            // are all uint32_t variables; with mixed types it would not compile.
            uint32_t v;
            // The order of the tests matters: argv[i + 1] may be read only once it is known to
            // exist, and v holds a value only after number() succeeds. A request of 0 is refused
            // because reads of no bytes would look like the end of the file.
            if (i + 1 >= argc || !number(argv[i + 1], v) || (a == "--request" && v == 0) ||
                (a == "--rounds" && (v < 2 || v > 1000))) {
                std::fprintf(stderr, "qxmxf: %s needs a number%s\n%s", a.c_str(),
                             a == "--rounds" ? " from 2 to 1000" : "", kUsage);
                return 2;
            }
            (a == "--tc-mode" ? param.tcMode
             : a == "--max-open" ? param.maxReadOpenClipNo
             : a == "--request"  ? request
                                 : rounds) = v;
            // Steps over the option's value so that it does not land in args.
            ++i;
            continue;
        }
        args.push_back(a);
    }
    // The size of args is tested before args[0] is read, which keeps an empty command line from
    // reading past the end. cat takes 3 or 5 entries, so an OFFSET without a LENGTH ends in the
    // usage text.
    bool isLs = args.size() == 2 && args[0] == "ls";
    bool isSize = args.size() == 3 && args[0] == "size";
    bool isCat = (args.size() == 3 || args.size() == 5) && args[0] == "cat";
    bool isBench = args.size() >= 3 && args[0] == "bench";
    uint64_t catOffset = 0, catLength = 0;
    if (isCat && args.size() == 5 &&
        (!number64(args[3].c_str(), catOffset) || !number64(args[4].c_str(), catLength))) {
        std::fprintf(stderr, "qxmxf: OFFSET and LENGTH are numbers\n%s", kUsage);
        return 2;
    }
    if (!isLs && !isSize && !isCat && !isBench) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    fs::path filesDir = fs::path(args[1]) / "files";
    std::wstring root = widen(filesDir.string());
    // Success is 0 here, whereas the file size and read calls return 0 on failure.
    if (QXMEMAPI_CreateVolume(root.c_str(), &param) != 0) {
        // The engine's message is printed before explainCardImage adds what it finds in card.json.
        std::fprintf(stderr, "qxmxf: cannot create a volume over %s: %s\n", args[1].c_str(), lastError().c_str());
        explainCardImage(args[1]);
        return 1;
    }
    int status = 0;
    if (isLs) {
        for (const std::string& path : virtualPaths(filesDir)) {
            uint64_t size = 0;
            // A file without a size gets a line with its error, and the listing goes on. The
            // status stays 0, so a caller has to look for the "-" to notice.
            if (QXMEMAPI_GetFileSize(0, widen(path).c_str(), &size))
                std::printf("%12llu  %s\n", (unsigned long long)size, path.c_str());
            else
                std::printf("%12s  %s  (%s)\n", "-", path.c_str(), lastError().c_str());
        }
    } else if (isCat) {
        // With three arguments toEnd is true and catLength, still 0, is ignored. That keeps a
        // LENGTH given as 0 distinct from none given.
        status = catFile(args[2], catOffset, catLength, args.size() == 3);
    } else if (isBench) {
        status = benchFiles(filesDir, std::vector<std::string>(args.begin() + 2, args.end()), cold, request,
                            int(rounds));
    } else {
        uint64_t size = 0;
        if (QXMEMAPI_GetFileSize(0, widen(args[2]).c_str(), &size)) {
            std::printf("%llu\n", (unsigned long long)size);
        } else {
            std::fprintf(stderr, "qxmxf: %s: %s\n", args[2].c_str(), lastError().c_str());
            status = 1;
        }
    }
    // Reached after failed commands too, because they set status instead of returning, so the
    // volume is closed before the process ends.
    QXMEMAPI_CloseVolume(0);
    return status;
}
