/*
 * Tests PropertyList on text in memory and on files in a temporary folder. The cases go from
 * reading typed values, through input that yields no dictionary, to round trips in both formats,
 * failed writes and the independence of copies. Type mismatches and missing keys are expected to
 * read as absent and not to raise errors.
 */
#include "qxcf.h"

#include "qxtest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using qx::cf::PlistFormat;
using qx::cf::PropertyList;

namespace {

// Hands out paths inside a folder that belongs to one test.
class TempDir {
public:
    std::string file(const std::string& name) const { return m_dir.path + "/" + name; }
    const std::string& path() const { return m_dir.path; }

private:
    qxtest::TempDir m_dir{"qxcf"};
};

// Holds one key for each of six value types or signs, so a getter can also be tried on a key of
// the wrong type.
const char* kSettingsXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>LogLevel</key>
	<integer>2</integer>
	<key>Negative</key>
	<integer>-5</integer>
	<key>LogFolder</key>
	<string>/Library/Logs/Ünïcode/</string>
	<key>Ratio</key>
	<real>2.5</real>
	<key>Flag</key>
	<true/>
	<key>List</key>
	<array><string>a</string></array>
</dict>
</plist>
)";

TEST(PropertyList, ReadsTypedValuesFromXml)
{
    PropertyList p = PropertyList::parse(kSettingsXml);
    ASSERT_TRUE(p.isDictionary());
    EXPECT_EQ(p.getInteger("LogLevel"), 2);
    EXPECT_EQ(p.getInteger("Negative"), -5);
    // The literal is split because a hex escape takes in every hex digit that follows: without the
    // gap, the "c" of "code" would become part of \xAF.
    EXPECT_EQ(p.getString("LogFolder"), "/Library/Logs/\xC3\x9Cn\xC3\xAF" "code/");
    // 2.5 has an exact binary form, so comparing for equality is sound.
    EXPECT_EQ(p.getReal("Ratio"), 2.5);
    EXPECT_EQ(p.getBool("Flag"), true);
    EXPECT_EQ(p.typeOf("List"), PropertyList::Type::Array);
    // A key of another type, or a missing key, reads as absent.
    EXPECT_FALSE(p.getString("LogLevel"));
    EXPECT_FALSE(p.getInteger("LogFolder"));
    // A boolean is not read as 0 or 1.
    EXPECT_FALSE(p.getInteger("Flag"));
    EXPECT_FALSE(p.getInteger("Missing"));
    EXPECT_FALSE(p.has("Missing"));
    EXPECT_EQ(p.keys().size(), 6u);
}

TEST(PropertyList, MalformedOrMissingInputGivesAnEmptyList)
{
    TempDir dir;
    // The truncated text stops just after the LogLevel key, before its value. The last two cases
    // start like a binary list but have no valid content after the first eight bytes.
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"garbage", "not a property list at all"},
        {"truncated xml", std::string(kSettingsXml).substr(0, 200)},
        {"binary magic only", "bplist00"},
        {"binary magic and junk", std::string("bplist00") + std::string(40, '\xff')},
    };
    for (const auto& [name, bytes] : cases) {
        PropertyList p = PropertyList::parse(bytes);
        EXPECT_FALSE(p.isDictionary()) << name;
        EXPECT_FALSE(p.getInteger("LogLevel")) << name;
        // A setter does not turn an empty list into a dictionary; that takes
        // PropertyList::dictionary().
        EXPECT_FALSE(p.setInteger("LogLevel", 1)) << name;
    }
    EXPECT_TRUE(PropertyList::readFile(dir.file("missing.plist")).empty());
    // Opening a folder for reading succeeds, so this one is refused by the check for a regular
    // file.
    EXPECT_TRUE(PropertyList::readFile(dir.path()).empty());  // a folder
}

TEST(PropertyList, NonDictionaryRootHasNoKeys)
{
    PropertyList p = PropertyList::parse(
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>");
    EXPECT_EQ(p.type(), PropertyList::Type::Array);
    EXPECT_FALSE(p.isDictionary());
    // "x" is an element of the array, not a key.
    EXPECT_FALSE(p.has("x"));
    EXPECT_FALSE(p.setString("x", "y"));
    EXPECT_TRUE(p.keys().empty());
}

TEST(PropertyList, WritesAndReadsBackInBothFormats)
{
    TempDir dir;
    for (PlistFormat format : {PlistFormat::Xml, PlistFormat::Binary}) {
        PropertyList p = PropertyList::dictionary();
        p.setString("TcMode", "drop \xE2\x80\x94 frame");
        p.setInteger("MaxLogFileSize", 300);
        // 2^40 = 1099511627776 does not fit in 32 bits, so a narrowing on the way would show.
        p.setInteger("Big", int64_t(1) << 40);
        // Stored as 18446744073709551615, so this checks the way back to a signed value through
        // both formats.
        p.setInteger("Negative", -1);
        p.setBool("SetLock", false);
        p.setReal("R", 0.25);
        PropertyList inner = PropertyList::dictionary();
        inner.setString("k", "v");
        EXPECT_TRUE(p.set("Inner", inner));

        std::string path = dir.file(format == PlistFormat::Xml ? "x.plist" : "b.plist");
        ASSERT_TRUE(p.writeFile(path, format));
        PropertyList q = PropertyList::readFile(path);
        ASSERT_TRUE(q.isDictionary());
        EXPECT_EQ(q.getString("TcMode"), "drop \xE2\x80\x94 frame");
        EXPECT_EQ(q.getInteger("MaxLogFileSize"), 300);
        EXPECT_EQ(q.getInteger("Big"), int64_t(1) << 40);
        EXPECT_EQ(q.getInteger("Negative"), -1);
        EXPECT_EQ(q.getBool("SetLock"), false);
        EXPECT_EQ(q.getReal("R"), 0.25);
        // get returns a temporary copy of the inner dictionary, and getString returns its text by
        // value, so nothing refers to the freed copy.
        EXPECT_EQ(q.get("Inner").getString("k"), "v");

        // Rewriting keeps the other keys and leaves no temporary file behind.
        q.setInteger("TcMode", 1);
        // The first call finds the key and the second finds it gone, which is reported as false.
        EXPECT_TRUE(q.remove("SetLock"));
        EXPECT_FALSE(q.remove("SetLock"));
        ASSERT_TRUE(q.writeFile(path, format));
        PropertyList r = PropertyList::readFile(path);
        // The key held a string before; setting an integer replaced both value and type.
        EXPECT_EQ(r.getInteger("TcMode"), 1);
        EXPECT_FALSE(r.has("SetLock"));
        EXPECT_EQ(r.getInteger("MaxLogFileSize"), 300);
    }
    size_t entries = 0;
    for (auto& e : fs::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    // Just x.plist and b.plist, although each was written twice; a temporary file left behind
    // would raise the count.
    EXPECT_EQ(entries, 2u);
}

TEST(PropertyList, WriteFailsCleanly)
{
    TempDir dir;
    PropertyList p = PropertyList::dictionary();
    // The temporary file would go into the same missing folder, so its creation already fails.
    EXPECT_FALSE(p.writeFile(dir.file("no/such/folder/x.plist")));
    EXPECT_FALSE(PropertyList().writeFile(dir.file("empty.plist")));
    // An empty list is refused before a file is created, so no empty file appears.
    EXPECT_FALSE(fs::exists(dir.file("empty.plist")));
}

TEST(PropertyList, CopiesAreIndependent)
{
    PropertyList a = PropertyList::dictionary();
    a.setInteger("n", 1);
    // Goes through the copy constructor, then the move constructor, then copy assignment over a
    // list that already holds a tree. The values 1 and 2 show which tree each variable ends up
    // with.
    PropertyList b = a;
    b.setInteger("n", 2);
    PropertyList c = std::move(b);
    EXPECT_EQ(a.getInteger("n"), 1);
    EXPECT_EQ(c.getInteger("n"), 2);
    a = c;
    EXPECT_EQ(a.getInteger("n"), 2);
}

} // namespace
