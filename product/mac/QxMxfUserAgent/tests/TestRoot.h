// A QX_ROOT of the test program's own, made at the first call and removed at exit, so that no
// log file, lock or settings list of a test reaches the machine's real fixed paths.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

inline const std::string& EnsureTestRoot()
{
    static std::string root;
    static const bool done = [] {
        char tmpl[] = "/tmp/qxagent-root-XXXXXX";
        if (!mkdtemp(tmpl))
            std::abort();
        root = tmpl;
        setenv("QX_ROOT", root.c_str(), 1);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(root, ec);
        });
        return true;
    }();
    (void)done;
    return root;
}
