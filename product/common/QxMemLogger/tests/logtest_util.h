// Test helpers: a fresh QX_ROOT with a settings list and a file system bundle, log file listing.
#pragma once

#include "DODIMacros.h"
#include "longtext.h"
#include "qxcf.h"
#include "qxtest.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace logtest {

namespace fs = std::filesystem;

class TempRoot {
public:
    TempRoot() { fs::create_directories(m_root + "/tmp"); }
    const std::string& path() const { return m_root; }
    std::string logFolder() const { return m_root + QX_DEFAULT_LOG_FOLDER; }
    std::string lockPath() const { return m_root + QX_LOGGER_LOCK_PATH; }

    // Writes the shared settings list; `fill` sets its keys.
    void writeSettings(const std::function<void(qx::cf::PropertyList&)>& fill) const
    {
        qx::cf::PropertyList p = qx::cf::PropertyList::dictionary();
        fill(p);
        writeSettingsList(p);
    }
    void writeSettingsList(const qx::cf::PropertyList& p) const
    {
        std::string path = m_root + QX_SETTINGS_LIST_PATH;
        fs::create_directories(fs::path(path).parent_path());
        p.writeFile(path);
    }
    // Writes the file system bundle's Info.plist with "CFBundleVersion".
    void writeBundleVersion(const std::string& version, bool oldLocation = false) const
    {
        std::string contents = m_root + (oldLocation ? QX_FS_BUNDLE_PATH_OLD : QX_FS_BUNDLE_PATH) + "/Contents";
        fs::create_directories(contents);
        qx::cf::PropertyList p = qx::cf::PropertyList::dictionary();
        p.setString("CFBundleVersion", version);
        p.writeFile(contents + "/Info.plist");
    }

private:
    qxtest::ScopedRoot m_scoped{"qxlog-test"};
    std::string m_root{m_scoped.path()};
};

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The lines of a file; `endsWithNewline` tells whether the last line was ended.
inline std::vector<std::string> readLines(const std::string& path, bool* endsWithNewline = nullptr)
{
    std::string text = readFile(path);
    if (endsWithNewline)
        *endsWithNewline = text.empty() || text.back() == '\n';
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

inline void touch(const std::string& path, size_t size = 0)
{
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

// File names in `folder` that start with `prefix`, sorted by (date, index) as the logger orders them.
inline std::vector<std::string> familyFiles(const std::string& folder, const std::string& prefix)
{
    std::vector<std::pair<std::pair<std::string, unsigned long long>, std::string>> found;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(folder, ec)) {
        std::string name = e.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::string date = name.substr(prefix.size(), 8);
        unsigned long long index = 0;
        size_t us = name.find('_', prefix.size() + 8);
        if (us != std::string::npos)
            index = std::strtoull(name.c_str() + us + 1, nullptr, 10);
        found.push_back({{date, index}, name});
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (auto& f : found)
        names.push_back(f.second);
    return names;
}

// Runs `body` in a child process (a logger copy starts fresh there); returns its exit status,
// or -1 when it did not exit normally.
inline int runInChild(const std::function<int()>& body)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        int rc = 99;
        try {
            rc = body();
        } catch (...) {
        }
        std::exit(rc);  // runs the exit hooks, as a real program ends
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts a program with extra environment variables; returns its pid.
inline pid_t spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {})
{
    pid_t pid = ::fork();
    if (pid == 0) {
        for (auto& [k, v] : env)
            ::setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

inline int waitFor(pid_t pid)
{
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {})
{
    return waitFor(spawn(args, env));
}

// Matches `pattern` at the start of `line`: '#' is one ASCII digit, '+' one or more, any other
// character itself. Returns the length matched, or npos.
inline size_t matchHead(const std::string& line, const std::string& pattern)
{
    size_t i = 0;
    for (char p : pattern) {
        auto digit = [&](size_t at) { return at < line.size() && line[at] >= '0' && line[at] <= '9'; };
        if (p == '#' || p == '+') {
            if (!digit(i))
                return std::string::npos;
            ++i;
            while (p == '+' && digit(i))
                ++i;
        } else {
            if (i >= line.size() || line[i] != p)
                return std::string::npos;
            ++i;
        }
    }
    return i;
}

// Splits a log line into a head matching one of `heads` and the message after it.
inline bool splitLine(const std::string& line, const std::vector<std::string>& heads, std::string& message)
{
    for (const std::string& head : heads) {
        size_t n = matchHead(line, head);
        if (n != std::string::npos) {
            message = line.substr(n);
            return true;
        }
    }
    return false;
}

// Checks every file of the family: one "#Date=" first line, then lines that begin with one of `heads` and
// whose message is "TAG seq=NNNNNN" (plus " " and longText(seq) on every K-th line of that
// tag, K from `longEvery`); each tag's numbers 0..count-1 appear exactly once.
inline void checkNumberedLines(const std::string& folder, const std::string& prefix, const std::vector<std::string>& heads,
                               const std::map<std::string, int>& longEvery, int count)
{
    std::map<std::string, std::set<int>> seen;
    for (const std::string& f : familyFiles(folder, prefix)) {
        bool ended = false;
        auto lines = readLines(folder + f, &ended);
        EXPECT_TRUE(ended) << f;
        ASSERT_FALSE(lines.empty()) << f;
        EXPECT_EQ(lines[0].rfind("#Date=", 0), 0u) << f;
        for (size_t k = 1; k < lines.size(); ++k) {
            std::string msg;
            ASSERT_TRUE(splitLine(lines[k], heads, msg)) << f << ": " << lines[k].substr(0, 120);
            const size_t eq = msg.find(" seq=");
            ASSERT_NE(eq, std::string::npos) << msg.substr(0, 80);
            const std::string tag = msg.substr(0, eq);
            auto cadence = longEvery.find(tag);
            ASSERT_NE(cadence, longEvery.end()) << tag;
            const int seq = std::stoi(msg.substr(eq + 5, 6));
            const bool isLong = cadence->second > 0 && seq % cadence->second == cadence->second - 1;
            EXPECT_EQ(msg.substr(eq + 11), isLong ? " " + longText(seq) : std::string()) << tag << " " << seq;
            EXPECT_TRUE(seen[tag].insert(seq).second) << "duplicate " << tag << " " << seq;
        }
    }
    for (auto& [tag, cadence] : longEvery) {
        (void)cadence;
        EXPECT_EQ(seen[tag].size(), size_t(count)) << tag;
        if (!seen[tag].empty()) {
            EXPECT_EQ(*seen[tag].rbegin(), count - 1) << tag;
        }
    }
}

} // namespace logtest
