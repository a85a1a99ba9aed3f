// Every test program of the engine runs below a fresh QX_ROOT of its own, so that the engine's
// log files (and anything else it finds by a fixed path) never touch the machine's folders.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct TestRoot {
    std::string dir;
    TestRoot()
    {
        char tmpl[] = "/tmp/qxmxf-root.XXXXXX";
        if (::mkdtemp(tmpl)) {
            dir = tmpl;
            ::setenv("QX_ROOT", tmpl, 1);
        }
    }
    ~TestRoot()
    {
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }
} g_testRoot;

} // namespace
