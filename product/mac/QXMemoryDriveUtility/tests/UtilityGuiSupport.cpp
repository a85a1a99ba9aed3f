#include "UtilityGuiSupport.h"

#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace utilitytest {

// Only standard output comes back; the exit status is dropped, and a pipe that cannot be opened
// gives the same empty string as a silent command. Bytes are appended by count, so binary output
// with NULs survives.
std::string capture(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

void userClick(int x, int y)
{
    gktest::mouseMove(x, y);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    gktest::mouseDown();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gktest::mouseUp();
}

std::string ocr(const gktest::Box& b, bool lightText)
{
    char dir[] = "/tmp/qxocr-XXXXXX";
    if (!mkdtemp(dir))
        return "";
    const std::string d = dir;
    // ImageMagick geometry, size before offset: a box at 20,68 sized 250 by 90 gives 250x90+20+68.
    const std::string crop = std::to_string(b.w) + "x" + std::to_string(b.h) + "+" + std::to_string(b.x) + "+" +
                             std::to_string(b.y);
    capture("import -window root -crop " + crop + " +repage " + d + "/crop.png 2>/dev/null");
    capture("convert " + d + "/crop.png -colorspace Gray -filter Lanczos -resize 400% " +
            (lightText ? "-negate " : "") + "-level 20%,80% " + d + "/big.png 2>/dev/null");
    // One thread: several tesseracts at once with a thread pool each crawl.
    std::string text = capture("OMP_THREAD_LIMIT=1 tesseract " + d + "/big.png stdout --psm 6 2>/dev/null");
    // Has to come before the folder is removed; both pictures of one call share the number n.
    if (const char* keep = std::getenv("QX_SHOT_DIR")) {
        static int n = 0;
        capture("import -window root " + std::string(keep) + "/ocr-" + std::to_string(++n) + ".png");
        capture("cp " + d + "/crop.png " + std::string(keep) + "/ocr-" + std::to_string(n) + "-crop.png");
    }
    capture("rm -rf " + d);
    return text;
}

std::string squeeze(std::string s)
{
    s.erase(std::remove_if(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); }), s.end());
    return s;
}

std::string spaced(const std::string& s)
{
    std::string out;
    bool blank = false;
    for (unsigned char c : s) {
        if (std::isspace(c)) {
            // The blank is only noted here and written before the next visible character, so runs
            // at either end vanish: " a  b " becomes "a b".
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += char(c);
    }
    return out;
}

std::vector<std::string> visibleWindowNames()
{
    std::vector<std::string> names;
    std::istringstream ids(capture("xdotool search --onlyvisible --name '.*' 2>/dev/null"));
    for (std::string id; std::getline(ids, id);) {
        std::string name = capture("xdotool getwindowname " + id + " 2>/dev/null");
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        names.push_back(name);
    }
    return names;
}

gktest::Box windowNamed(const std::string& name)
{
    // The anchors demand the whole name, which xdotool takes as a regular expression.
    std::istringstream ids(capture("xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null"));
    std::string id;
    if (!std::getline(ids, id))
        return {};
    std::istringstream geometry(capture("xdotool getwindowgeometry --shell " + id));
    gktest::Box box;
    for (std::string line; std::getline(geometry, line);) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") box.x = value;
        if (key == "Y") box.y = value;
        if (key == "WIDTH") box.w = value;
        if (key == "HEIGHT") box.h = value;
    }
    return box;
}

// Shifts until only device and mount point remain; a failed mount exits before the file could land
// in the bare directory.
const char* const kMountHelper = R"SH(#!/bin/sh
while [ $# -gt 2 ]; do shift; done
mount -t tmpfs -o size=1m,mode=0755 "$1" "$2" || exit 71
printf 'x' >"$2/VADEZUDA.xml"
)SH";

void writeMountHelper(const std::string& path)
{
    std::ofstream(path) << kMountHelper;
    ::chmod(path.c_str(), 0755);
}

void unmountBelow(const std::string& root)
{
    std::ifstream mounts("/proc/self/mounts");
    std::vector<std::string> below;
    // The added slash keeps a root of /tmp/a from matching /tmp/ab.
    for (std::string dev, on, rest; mounts >> dev >> on && std::getline(mounts, rest);)
        if (on.rfind(root + "/", 0) == 0)
            below.push_back(on);
    // Latest mount first, so one nested in another goes before it.
    for (auto it = below.rbegin(); it != below.rend(); ++it)
        ::umount2(it->c_str(), MNT_DETACH);
}

} // namespace utilitytest
