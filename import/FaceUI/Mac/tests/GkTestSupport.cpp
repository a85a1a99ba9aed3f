/*
 * Gives the tests expected pixels, real pixels and a program to look at. Artwork is read from the
 * manifest and its image files, screenshots come from the X root window, and mouse and key input
 * goes through xdotool. Gallery runs the gallery program as a child on three pipes: the
 * constructor waits for READY, then command writes a line and gathers the reply up to OK or ERR.
 * Replies pass through readLine, which keeps unread bytes in buf_ between calls and drains the
 * child's stderr while it waits.
 */
#include "GkTestSupport.h"

#include <cmath>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace gktest {

std::string toString(const Rgb& c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

// The tolerance is inclusive and holds for each channel alone, so a large error in one is not
// averaged away.
bool near(const Rgb& a, const Rgb& b, int tol) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

// Row 0 is the top of the picture, as readPixels stores it. Throws outside the image and also when
// the pixels were not loaded.
Rgb ArtEntry::fileAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= w || y >= h || pixels.size() != size_t(w) * size_t(h))
        throw std::runtime_error(path + ": no pixel " + std::to_string(x) + "," + std::to_string(y));
    return pixels[size_t(y) * size_t(w) + size_t(x)];
}

// Gives the pixel as shown on screen: a flipped image 24 rows high answers row 0 from file row 23.
// A bad y stays out of range after the flip, so fileAt still throws.
Rgb ArtEntry::at(int x, int y) const { return fileAt(x, flipped ? h - 1 - y : y); }

// Builds the value from the last byte down; n may be at most 4. Reading past the end throws
// through at().
static uint32_t le(const std::string& d, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | uint8_t(d.at(at + size_t(i)));
    return v;
}
static uint32_t be(const std::string& d, size_t at) {
    return uint32_t(uint8_t(d.at(at))) << 24 | uint32_t(uint8_t(d.at(at + 1))) << 16 |
           uint32_t(uint8_t(d.at(at + 2))) << 8 | uint8_t(d.at(at + 3));
}

// Reads the file's pixels: 24-bit bottom-up BMP, or 8-bit RGB PNG of stored deflate blocks with
// no row filters.
static void readPixels(const std::string& dir, ArtEntry& e) {
    std::ifstream in(dir + "/" + e.path, std::ios::binary);
    std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (d.size() < 8) throw std::runtime_error("cannot read " + e.path);
    e.pixels.assign(size_t(e.w) * size_t(e.h), Rgb{});
    if (d[0] == 'B' && d[1] == 'M') {
        // BMP rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes, so the stride is
        // 16.
        const size_t off = le(d, 10, 4), stride = (size_t(e.w) * 3 + 3) & ~size_t(3);
        for (int y = 0; y < e.h; ++y)
            for (int x = 0; x < e.w; ++x) {
                // The file's first stored row is the picture's bottom one, so y counts back from
                // e.h - 1. Each pixel is stored blue, green, red.
                size_t p = off + size_t(e.h - 1 - y) * stride + size_t(x) * 3;
                e.pixels[size_t(y) * size_t(e.w) + size_t(x)] = Rgb{uint8_t(d.at(p + 2)), uint8_t(d.at(p + 1)), uint8_t(d.at(p))};
            }
        return;
    }
    std::string z;
    // Starts after the 8-byte PNG signature. A chunk is a 4-byte length, a 4-byte type, n data
    // bytes and a 4-byte checksum, hence the step of 12 + n. The image stream may be split over
    // several IDAT chunks, so they are joined before it is parsed.
    for (size_t p = 8; p + 8 <= d.size();) {
        const size_t n = be(d, p);
        if (d.compare(p + 4, 4, "IDAT") == 0) z += d.substr(p + 8, n);
        p += 12 + n;
    }
    std::string raw;
    for (size_t p = 2; p < z.size();) {   // after the zlib header: stored blocks
        const bool last = z[p] & 1;
        // Bits 1 and 2 give the block type, and zero means stored. Such a block ends on a byte
        // boundary, so the next header is again a whole byte.
        if ((z[p] & 6) != 0) throw std::runtime_error(e.path + ": compressed PNG");
        // The two length bytes are followed by their two-byte complement, so the data begins 5
        // bytes after the block header.
        const size_t n = le(z, p + 1, 2);
        raw += z.substr(p + 5, n);
        p += 5 + n;
        if (last) break;
    }
    // A filter byte precedes each row's pixels: a row 10 pixels wide takes 31 bytes, and the + 1
    // below steps over that byte.
    const size_t row = 1 + size_t(e.w) * 3;
    if (raw.size() < row * size_t(e.h)) throw std::runtime_error(e.path + ": short PNG");
    for (int y = 0; y < e.h; ++y)
        for (int x = 0; x < e.w; ++x) {
            size_t p = size_t(y) * row + 1 + size_t(x) * 3;
            e.pixels[size_t(y) * size_t(e.w) + size_t(x)] = Rgb{uint8_t(raw[p]), uint8_t(raw[p + 1]), uint8_t(raw[p + 2])};
        }
}

// Takes RRGGBB without a prefix: "006CC8" gives (0, 108, 200). Text that does not start as a hex
// number throws.
static Rgb parseHex(const std::string& s) {
    unsigned v = std::stoul(s, nullptr, 16);
    return Rgb{int(v >> 16), int((v >> 8) & 0xFF), int(v & 0xFF)};
}

// Loads the pixels of every listed image at once, so one unreadable file fails the whole call.
// Entries are keyed by path, and a repeated path replaces the earlier entry.
std::map<std::string, ArtEntry> readManifest(const std::string& dir) {
    std::ifstream in(dir + "/Images.manifest");
    if (!in) throw std::runtime_error("no manifest in " + dir);
    std::map<std::string, ArtEntry> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        ArtEntry e;
        std::string body, cap, slice, shown;
        ls >> e.path >> e.w >> e.h >> body >> e.capL >> e.capR >> cap >> e.sliceX >> e.sliceW >> slice >> shown;
        // A missing column or a non-number in a numeric column leaves the stream failed, so short
        // lines are caught here too.
        if (!ls || (shown != "flipped" && shown != "upright")) throw std::runtime_error("bad manifest line: " + line);
        e.body = parseHex(body); e.cap = parseHex(cap); e.slice = parseHex(slice);
        e.flipped = shown == "flipped";
        readPixels(dir, e);
        out[e.path] = e;
    }
    return out;
}

std::string frameworkDir() { return GK_FRAMEWORK_DIR; }
std::string resourcesDir() { return frameworkDir() + "/Resources"; }
std::string galleryPath() { return GK_GALLERY; }

Shot Shot::take() {
    Shot s;
    // The tool's own messages are dropped; if it writes no picture, the header check below throws.
    FILE* p = popen("import -window root -depth 8 ppm:- 2>/dev/null", "r");
    if (!p) throw std::runtime_error("import failed");
    std::string data;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) data.append(buf, n);
    pclose(p);
    // P6 header: magic, width, height, maxval, one whitespace byte.
    std::istringstream hs(data);
    std::string magic;
    int maxval = 0;
    hs >> magic >> s.w_ >> s.h_ >> maxval;
    if (magic != "P6" || maxval != 255) throw std::runtime_error("not an 8-bit P6 screenshot");
    // tellg stands just after maxval, so one more byte skips the whitespace. With "P6", "1024 768"
    // and "255" on lines of their own, that is 15 + 1 = 16.
    size_t off = size_t(hs.tellg()) + 1;
    if (data.size() < off + size_t(s.w_) * size_t(s.h_) * 3) throw std::runtime_error("short screenshot");
    s.rgb_.assign(data.begin() + long(off), data.begin() + long(off + size_t(s.w_) * size_t(s.h_) * 3));
    return s;
}

static double luminance(const Rgb& c) {
    auto lin = [](int v) {
        double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

// The lighter colour goes on top, so the order of arguments does not matter and the result is at
// least 1; black and white give 1.05 / 0.05 = 21.
double contrastRatio(const Rgb& a, const Rgb& b) {
    double la = luminance(a), lb = luminance(b);
    if (la < lb) std::swap(la, lb);
    return (la + 0.05) / (lb + 0.05);
}

// Takes the strongest pixel, because smoothed glyph edges are mixed with the background and would
// understate the text colour. Pixels outside the shot are skipped; an area of plain background
// gives 1.
double textContrast(const Shot& shot, int x, int y, int w, int h, const Rgb& background) {
    double best = 1;
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i) {
            Rgb c = shot.at(i, j);
            if (c.r >= 0) best = std::max(best, contrastRatio(c, background));
        }
    return best;
}

// Outside the shot the answer is -1 in each channel rather than an exception; textContrast relies
// on this to skip such pixels.
Rgb Shot::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return Rgb{-1, -1, -1};
    size_t i = (size_t(y) * size_t(w_) + size_t(x)) * 3;
    return Rgb{rgb_[i], rgb_[i + 1], rgb_[i + 2]};
}

bool Shot::contains(int x, int y, int w, int h, const Rgb& c, int tol) const {
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i)
            if (near(at(i, j), c, tol)) return true;
    return false;
}

// Waits for the program to end, so input events sent by successive calls keep their order. The
// argument pointers borrow from argv, which must outlive the spawn.
static void run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        throw std::runtime_error("cannot run " + argv[0]);
    int st = 0;
    waitpid(pid, &st, 0);
}

void mouseMove(int x, int y) { run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}); }

void mouseDown() { run({"xdotool", "mousedown", "1"}); }
void mouseUp() { run({"xdotool", "mouseup", "1"}); }
// Moves and clicks in a single xdotool run, without the hold that click puts between press and
// release.
void quickClick(int x, int y) { run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}); }

// With fewer than four words from i on, the answer is a default Box; a word that is not a number
// throws.
Box boxAt(const std::vector<std::string>& w, size_t i) {
    if (w.size() < i + 4) return {};
    return Box{std::stoi(w[i]), std::stoi(w[i + 1]), std::stoi(w[i + 2]), std::stoi(w[i + 3])};
}

Box boxField(const std::string& line, const std::string& key) {
    // The leading space keeps a key from matching the tail of a longer one, so a key at the very
    // start of the line is not found. The + 2 below skips that space and the equals sign.
    auto pos = line.find(" " + key + "=");
    if (pos == std::string::npos) return {};
    return boxAt(words(line.substr(pos + key.size() + 2)), 0);
}

void waitSeconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

void pressKey(const std::string& keysym) { run({"xdotool", "key", keysym}); }
void typeText(const std::string& text) { run({"xdotool", "type", "--delay", "80", text}); }

// Holds the button for 150 ms, so the program has time to show its pressed look and track the
// mouse.
void click(int x, int y) {
    mouseMove(x, y);
    mouseDown();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    mouseUp();
}

// Tells whether c lies on the line from a to b. The share t comes from the channel that differs
// most, where rounding matters least, and the other channels must then agree. From (0, 0, 0) to
// (200, 100, 0), the colour (100, 50, 0) gives t = 0.5 and passes.
bool blendOf(const Rgb& c, const Rgb& a, const Rgb& b, int tol) {
    const int da[3] = {b.r - a.r, b.g - a.g, b.b - a.b};
    const int dc[3] = {c.r - a.r, c.g - a.g, c.b - a.b};
    int big = 0;
    for (int i = 1; i < 3; ++i)
        if (std::abs(da[i]) > std::abs(da[big])) big = i;
    if (da[big] == 0) return false;
    double t = double(dc[big]) / da[big];
    // A share below 0.1 is too close to a to count as a blend; the upper limit leaves a little
    // room for rounding past b.
    if (t < 0.1 || t > 1.05) return false;
    for (int i = 0; i < 3; ++i)
        if (std::abs(dc[i] - t * da[i]) > tol) return false;
    return true;
}

Gallery::Gallery(const std::string& scene, const std::vector<std::string>& extraEnv,
                 const std::vector<std::string>& extraArgs) {
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    // The child must drop the original descriptors after the copies are made. If it kept the write
    // end of its own input, it would not see end of file when the parent closes.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&fa, fd);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    // These pointers refer to the strings in env, so env must not grow or change from here until
    // the spawn.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string prog = galleryPath();
    std::vector<std::string> argv{prog, "-GkGalleryScene", scene};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // With the child's ends closed here, readLine can see end of file once the child is gone.
    close(in[0]); close(out[1]); close(err[1]);
    in_ = in[1]; out_ = out[0]; err_ = err[0];
    // Keeps later children, such as xdotool or another gallery, from inheriting these pipes and
    // holding them open.
    fcntl(in_, F_SETFD, FD_CLOEXEC); fcntl(out_, F_SETFD, FD_CLOEXEC); fcntl(err_, F_SETFD, FD_CLOEXEC);
    fcntl(err_, F_SETFL, O_NONBLOCK);
    // pid_ is set only after a successful spawn, since the destructor takes a positive pid_ for a
    // child it must stop.
    if (rc != 0) return;
    pid_ = pid;
    // A start on a loaded machine can take well over 20 s; each case's CTest time-out still bounds it.
    for (;;) {
        // The 60 seconds apply to each line, not to the whole start. Lines before READY are
        // dropped, and a time-out or closed output returns without setting ready_.
        auto line = readLine(60);
        if (!line) return;
        if (*line == "READY") { ready_ = true; return; }
    }
}

// Asks the child to quit, gives it 5 seconds, then kills and reaps it. A child already reaped by
// waitExit is left alone, as its process number may have been reused.
Gallery::~Gallery() {
    if (pid_ > 0 && !exited_) {
        const char quit[] = "quit\n";
        if (write(in_, quit, sizeof quit - 1) < 0) {}
        if (waitExit(5) == -1) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    for (int fd : {in_, out_, err_}) if (fd >= 0) close(fd);
}

std::optional<std::string> Gallery::readLine(double timeoutSeconds) {
    auto start = Clock::now();
    for (;;) {
        // Looking in the buffer before checking the time means a line already received is returned
        // even with no time left.
        size_t nl = buf_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buf_.substr(0, nl);
            buf_.erase(0, nl + 1);
            return line;
        }
        double left = timeoutSeconds - secondsSince(start);
        if (left <= 0) return std::nullopt;
        pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        // The + 1 rounds up: with 0.4 ms left, poll waits 1 ms instead of spinning with a zero
        // time-out.
        if (poll(p, 2, int(left * 1000) + 1) <= 0) continue;
        // Stderr is emptied during the wait because a child blocked on a full stderr pipe could
        // not send its reply.
        if (p[1].revents) stderrText();
        if (!p[0].revents) continue;
        char b[4096];
        ssize_t n = read(out_, b, sizeof b);
        if (n <= 0) return std::nullopt;
        buf_.append(b, size_t(n));
    }
}

// One time limit covers the whole reply, so each readLine gets what is left of it. ERR, a time-out
// or closed output gives nullopt, and lines gathered so far are discarded.
std::optional<std::vector<std::string>> Gallery::command(const std::string& line, double timeoutSeconds) {
    std::string l = line + "\n";
    if (write(in_, l.data(), l.size()) != ssize_t(l.size())) return std::nullopt;
    std::vector<std::string> lines;
    auto start = Clock::now();
    for (;;) {
        auto got = readLine(timeoutSeconds - secondsSince(start));
        if (!got) return std::nullopt;
        if (*got == "OK") return lines;
        if (got->rfind("ERR", 0) == 0) return std::nullopt;
        lines.push_back(*got);
    }
}

// A failed command and a state without matching lines both give an empty list.
std::vector<std::string> Gallery::state(const std::string& prefix) {
    std::vector<std::string> out;
    auto lines = command("state");
    if (!lines) return out;
    for (const auto& l : *lines)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

// Returns the raw waitpid status, to be read with WIFEXITED and WEXITSTATUS, or -1 if the child is
// still running at the time limit.
int Gallery::waitExit(double timeoutSeconds) {
    auto start = Clock::now();
    while (secondsSince(start) < timeoutSeconds) {
        int st = 0;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        // Stderr is read once more so that text written just before the exit is kept.
        if (r == pid_) { exited_ = true; stderrText(); return st; }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// Adds what has arrived to the text kept since the start. err_ is non-blocking, so the loop ends
// when the pipe is empty as well as when it is closed.
const std::string& Gallery::stderrText() {
    char b[4096];
    ssize_t n;
    while ((n = read(err_, b, sizeof b)) > 0) err_text_.append(b, size_t(n));
    return err_text_;
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream s(line);
    std::vector<std::string> out;
    std::string w;
    while (s >> w) out.push_back(w);
    return out;
}

std::string field(const std::string& line, const std::string& key) {
    size_t p = line.find(" " + key + "=");
    if (p == std::string::npos) return "";
    p += key.size() + 2;
    // A frame value contains spaces, so it runs to the end of the line and must be the last field;
    // other values end at the next space.
    if (key == "frame") return line.substr(p);
    size_t e = line.find(' ', p);
    return line.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

}  // namespace gktest
