// Gives a test program a QX_ROOT of its own when none is set, so that nothing it does (the
// logger's files and lock included) reaches the machine's real fixed paths. Removed at exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

inline void EnsureTestRoot()
{
    static const bool done = [] {
        const char* current = std::getenv("QX_ROOT");
        if (current && *current)
            return true;
        char tmpl[] = "/tmp/qxproto-root-XXXXXX";
        if (!mkdtemp(tmpl))
            std::abort();
        static std::string root;
        root = tmpl;
        setenv("QX_ROOT", root.c_str(), 1);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(root, ec);
        });
        return true;
    }();
    (void)done;
}
