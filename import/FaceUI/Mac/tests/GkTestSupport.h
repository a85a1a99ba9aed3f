// Helpers of the kit's gui tests: the artwork manifest, screenshots of the test display, the
// pointer through xdotool, and gkgallery driven over its stdin and stdout.
#pragma once

#include <chrono>
#include <thread>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace gktest {

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};
std::string toString(const Rgb& c);
// Within tol in every component.
bool near(const Rgb& a, const Rgb& b, int tol = 2);

// WCAG contrast ratio of two colours (1 to 21), from their relative luminance.
double contrastRatio(const Rgb& a, const Rgb& b);
// The highest contrast any pixel of the rectangle has against `background`: what its text
// reaches at its strongest strokes.
double textContrast(const class Shot& shot, int x, int y, int w, int h, const Rgb& background);

// One generated image, as Images.manifest lists it: its size, slice geometry, whether the kit
// shows it upside down, and probes of what was drawn (as shown, on the middle row: body at the
// centre, cap at column 0, slice at the slice's first column).
struct ArtEntry {
    std::string path;   // relative to the framework's Resources
    int w = 0, h = 0;
    Rgb body, cap, slice;
    int capL = 0, capR = 0, sliceX = 0, sliceW = 0;
    bool flipped = false;       // the file's rows are shown bottom to top
    std::vector<Rgb> pixels;    // the file's pixels, its rows top to bottom as stored
    // The colour the kit shows at column x, row y (from the top as shown).
    Rgb at(int x, int y) const;
    // The colour of column x on the middle row, as shown.
    Rgb colourAt(int x) const { return at(x, h / 2); }
    // The file's pixel (rows as stored, top first), as an image reader answers it.
    Rgb fileAt(int x, int y) const;
};
// The manifest with every file's pixels read (the 24-bit BMP and stored-deflate PNG that
// gkartwork writes).
std::map<std::string, ArtEntry> readManifest(const std::string& resourcesDir);

// The build's framework folder, its resources and the gallery program (compile definitions).
std::string frameworkDir();
std::string resourcesDir();
std::string galleryPath();

// A screenshot of the whole test display.
class Shot {
public:
    static Shot take();
    Rgb at(int x, int y) const;
    int width() const { return w_; }
    int height() const { return h_; }
    // Whether any pixel of the rectangle has the colour.
    bool contains(int x, int y, int w, int h, const Rgb& c, int tol = 2) const;
private:
    int w_ = 0, h_ = 0;
    std::vector<unsigned char> rgb_;
};

// The pointer, through xdotool: moves, and clicks as press, 150 ms, release.
void mouseMove(int x, int y);
void click(int x, int y);
// Each call runs an xdotool of its own: a press and a release sent back to back have reached a
// loaded X server in the wrong order, so a click goes through click().
void mouseDown();
void mouseUp();
// A press and its release back to back, from one xdotool (one connection keeps their order).
void quickClick(int x, int y);
// A rectangle in X11 screen coordinates, as state lines give them ("x y w h").
struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    int cx() const { return x + w / 2; }
    int cy() const { return y + h / 2; }
};
// The four numbers from words[i] on (all zero when missing).
Box boxAt(const std::vector<std::string>& words, size_t i);
// The rectangle after " key=" in a state line.
Box boxField(const std::string& line, const std::string& key);
void waitSeconds(double seconds);

// The keyboard, through xdotool: one key by its keysym name ("Return", "Down", "Tab"), or text.
void pressKey(const std::string& keysym);
void typeText(const std::string& text);
// Whether c lies on the way from a to b (a blend with b's share above 10%, as antialiased thin
// lines give).
bool blendOf(const Rgb& c, const Rgb& a, const Rgb& b, int tol = 4);

// One gkgallery process on the test display.
class Gallery {
public:
    // Starts the scene and waits for READY (false on time-out or early exit).
    Gallery(const std::string& scene, const std::vector<std::string>& extraEnv = {},
            const std::vector<std::string>& extraArgs = {});
    ~Gallery();
    bool ready() const { return ready_; }
    // Sends a command; answers its lines without the final "OK" (nullopt on "ERR", time-out or exit).
    std::optional<std::vector<std::string>> command(const std::string& line, double timeoutSeconds = 10);
    // Lines that start with prefix from a "state" command.
    std::vector<std::string> state(const std::string& prefix);
    // Waits for the process to end; answers its wait status (-1 on time-out).
    int waitExit(double timeoutSeconds);
    const std::string& stderrText();
private:
    std::optional<std::string> readLine(double timeoutSeconds);
    int pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    bool ready_ = false;
    bool exited_ = false;
    std::string buf_, err_text_;
};

// The words of a line.
std::vector<std::string> words(const std::string& line);
// The value of "key=value" in a state line (up to the next space, or to the end for "frame=").
std::string field(const std::string& line, const std::string& key);

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point t);

// Polls `done` every 50 ms until it holds or `seconds` pass: what a gallery shows after an event
// comes once its run loop has had its turn, later on a loaded machine.
template <class Pred>
bool waitUntil(Pred done, double seconds = 5.0) {
    auto start = Clock::now();
    for (;;) {
        if (done()) return true;
        if (secondsSince(start) >= seconds) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The screen's colour at (x, y) once it is `want`, or the last one seen after `seconds`.
inline Rgb waitForColour(int x, int y, const Rgb& want, double seconds = 5.0) {
    Rgb seen{};
    waitUntil([&] { return (seen = Shot::take().at(x, y)) == want; }, seconds);
    return seen;
}

}  // namespace gktest
