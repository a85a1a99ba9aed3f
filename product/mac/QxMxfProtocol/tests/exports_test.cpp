// The shared library exports the protocol class and the conversions, and nothing else: its copy
// of the logger and the platform code inside stay private.
#include "qxtest.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Lists the names the library defines in its dynamic symbol table, demangled by nm.
std::vector<std::string> DefinedDynamicSymbols(const std::string& library)
{
    std::vector<std::string> names;
    std::istringstream lines(qxtest::RunCommand("nm -D --defined-only -C " + qxtest::Quote(library), false).output);
    for (std::string s; std::getline(lines, s);) {
        // "address type name"
        const size_t first = s.find(' ');
        // The name starts after the second space and runs to the end of the line, because
        // demangled names contain spaces themselves, as in a parameter list. Lines with fewer than
        // two spaces are skipped.
        const size_t second = first == std::string::npos ? first : s.find(' ', first + 1);
        if (second != std::string::npos)
            names.push_back(s.substr(second + 1));
    }
    return names;
}

TEST(Exports, OnlyTheProtocolClassAndTheConversions)
{
    const std::vector<std::string> names = DefinedDynamicSymbols(QXMXFPROTOCOL_SO);
    ASSERT_FALSE(names.empty());
    bool start = false, toUtf32 = false;
    for (const std::string& n : names) {
        // rfind with position 0 tests for a prefix. Template instances are demangled with their
        // return type in front, so the string-returning conversions need the two long prefixes.
        const bool allowed = n.rfind("CVFAMObject::", 0) == 0 || n.rfind("dodi_conv::", 0) == 0
            || n.rfind("std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > dodi_conv::", 0) == 0
            || n.rfind("std::__cxx11::basic_string<wchar_t, std::char_traits<wchar_t>, std::allocator<wchar_t> > dodi_conv::", 0) == 0
            || n == "vtable for CVFAMObject" || n == "typeinfo for CVFAMObject"
            || n == "typeinfo name for CVFAMObject" || n.find("QXMXFPROTOCOL") != std::string::npos;
        EXPECT_TRUE(allowed) << n;
        EXPECT_EQ(n.find("DODILogger"), std::string::npos) << n;
        start = start || n.rfind("CVFAMObject::Start(", 0) == 0;
        toUtf32 = toUtf32 || n.find("dodi_conv::to_utf32") != std::string::npos;
    }
    EXPECT_TRUE(start);
    EXPECT_TRUE(toUtf32);

    // Asks the loader as well, by mangled name: Start must be found and the logger's function must
    // not. RTLD_LOCAL keeps the library's symbols out of the test's global scope.
    void* lib = dlopen(QXMXFPROTOCOL_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_NE(dlsym(lib, "_ZN11CVFAMObject5StartEiPPc"), nullptr);
    EXPECT_EQ(dlsym(lib, "_ZN10DODILogger11setCategoryENS_13TARGET_MODULEE"), nullptr);
    dlclose(lib);
}

} // namespace
