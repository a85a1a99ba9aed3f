// The settings list into _Volume_Param, the agent's own debug keys, the error map and the
// time-zone code.
#include "HostInfo.h"
#include "TestRoot.h"
#include "UAConfig.h"
#include "VFAMAPIError.h"
#include "qxcf.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace {

using Words = std::array<uint32_t, 15>;

// Comparing the whole structure as words also catches a change to a parameter that a settings key
// should not have touched. The assertion stops the build if the structure grows or shrinks, and
// memcpy avoids reading it through a pointer of another type.
Words WordsOf(const _Volume_Param& p)
{
    static_assert(sizeof(_Volume_Param) == sizeof(Words), "fifteen words");
    Words w;
    std::memcpy(w.data(), &p, sizeof p);
    return w;
}

// Word 0 has no key in these tests and stays 0. Word 1 is TcMode, word 2 MaxReadUnitSize, and
// words 3 to 14 are the twelve cache counts in the order in which the full list below names them.
const Words kDefaults = {0, 0, 2097152, 1, 1, 1, 100, 100, 100, 50, 50, 50, 2, 2, 2};

// Wraps a body in the XML envelope. The malformed row does without it because it needs a document
// that breaks off.
std::string Plist(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// The expected words are checked even when read is false, since a failed read still has to leave a
// complete set of parameters.
struct SettingsRow {
    const char* name;
    bool exists;
    std::string content;
    bool read;
    Words expected;
};

// Each pair is a word index and its new value; words not named keep their default. The index is
// not checked and must be 0 to 14. With({{1, 1}}) is the default set with TcMode switched on.
Words With(std::initializer_list<std::pair<int, uint32_t>> changes)
{
    Words w = kDefaults;
    for (const auto& c : changes)
        w[c.first] = c.second;
    return w;
}

TEST(SettingsList, EachListGivesItsVolumeParameters)
{
    // Each cache count equals the index of its word, 3 to 14, so two keys mixed up in the reader
    // would show at once. LogLevel and RecInhibit are in the list to show that they reach none of
    // the fifteen words.
    const std::string all =
        "<dict><key>TcMode</key><integer>1</integer><key>MaxReadUnitSize</key><integer>1048576</integer>"
        "<key>MaxHQVideoCacheFrameNum</key><integer>3</integer><key>MaxSQVideoCacheFrameNum</key><integer>4</integer>"
        "<key>MaxLiteVideoCacheFrameNum</key><integer>5</integer><key>MaxSstpHQBodyCacheNum</key><integer>6</integer>"
        "<key>MaxSstpSQBodyCacheNum</key><integer>7</integer><key>MaxSstpLiteBodyCacheNum</key><integer>8</integer>"
        "<key>MidSstpHQBodyCacheNum</key><integer>9</integer><key>MidSstpSQBodyCacheNum</key><integer>10</integer>"
        "<key>MidSstpLiteBodyCacheNum</key><integer>11</integer><key>MaxRAWHQBodyCacheNum</key><integer>12</integer>"
        "<key>MaxRAWSQBodyCacheNum</key><integer>13</integer><key>MaxRAWLiteBodyCacheNum</key><integer>14</integer>"
        "<key>LogLevel</key><integer>2</integer><key>RecInhibit</key><true/></dict>";
    const std::string allXml = Plist(all);
    // Strings, arrays, dictionaries, data and dates leave the default. Booleans become 1 or 0 and
    // reals lose their fraction: 4096.9 gives 4096, and -2.5 gives -2, stored as 0xFFFFFFFE.
    // Integers keep their low 32 bits, so 4294967298, which is 2^32 + 2, gives 2 and -1 gives
    // 0xFFFFFFFF. The real 1e30 is too large and stops at 0x7FFFFFFF.
    const std::string typesXml = Plist(
        "<dict><key>TcMode</key><string>1</string><key>MaxReadUnitSize</key><real>4096.9</real>"
        "<key>MaxHQVideoCacheFrameNum</key><true/><key>MaxSQVideoCacheFrameNum</key><false/>"
        "<key>MaxLiteVideoCacheFrameNum</key><array><integer>7</integer></array>"
        "<key>MaxSstpHQBodyCacheNum</key><dict/><key>MaxSstpSQBodyCacheNum</key><data>AAAA</data>"
        "<key>MaxSstpLiteBodyCacheNum</key><integer>-1</integer>"
        "<key>MidSstpHQBodyCacheNum</key><integer>4294967298</integer>"
        "<key>MidSstpSQBodyCacheNum</key><real>-2.5</real><key>MidSstpLiteBodyCacheNum</key><real>1e30</real>"
        "<key>MaxRAWHQBodyCacheNum</key><date>2026-01-01T00:00:00Z</date></dict>");
    const std::string arrayXml = Plist("<array><integer>1</integer></array>");

    // The malformed row contains a complete TcMode entry before it breaks off, yet word 1 must
    // stay 0: a list that does not parse contributes nothing. An empty dictionary gives the same
    // words but counts as read.
    const SettingsRow rows[] = {
        {"missing file", false, "", false, kDefaults},
        {"empty file", true, "", false, kDefaults},
        {"malformed", true, "<?xml version=\"1.0\"?><plist><dict><key>TcMode</key><integer>1</integer>", false, kDefaults},
        {"not a dictionary", true, arrayXml, false, kDefaults},
        {"empty dictionary", true, Plist("<dict/>"), true, kDefaults},
        {"only TcMode", true, Plist("<dict><key>TcMode</key><integer>1</integer></dict>"), true, With({{1, 1}})},
        {"every key", true, allXml, true, {0, 1, 1048576, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        {"wrong and odd types", true, typesXml, true,
         With({{2, 4096}, {3, 1}, {4, 0}, {8, 0xFFFFFFFFu}, {9, 2}, {10, 0xFFFFFFFEu}, {11, 0x7FFFFFFFu}})},
    };
    const std::string path = EnsureTestRoot() + "/settings.plist";
    for (const SettingsRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one path, so the file of the previous run or row has to go first, or the
        // row for a missing file would find one.
        std::remove(path.c_str());
        if (row.exists)
            std::ofstream(path) << row.content;
        _Volume_Param p;
        // Filling the structure with a non-zero pattern proves that the reader writes all fifteen
        // words, defaults included, instead of relying on a cleared structure.
        std::memset(&p, 0xEE, sizeof p);
        EXPECT_EQ(GetPListParam(path.c_str(), &p), row.read);
        EXPECT_EQ(WordsOf(p), row.expected);
    }
}

TEST(SettingsList, ABinaryListReadsLikeAnXmlOne)
{
    // The dictionary is built and written through the qxcf wrapper, so the expected words depend
    // on the reader recognising the binary format from the file itself; GetPListParam gets the
    // path and no hint.
    qx::cf::PropertyList dict = qx::cf::PropertyList::dictionary();
    dict.setInteger("TcMode", 1);
    dict.setInteger("MaxRAWLiteBodyCacheNum", 9);
    const std::string path = EnsureTestRoot() + "/binary.plist";
    ASSERT_TRUE(dict.writeFile(path, qx::cf::PlistFormat::Binary));
    _Volume_Param p;
    EXPECT_TRUE(GetPListParam(path.c_str(), &p));
    EXPECT_EQ(WordsOf(p), With({{1, 1}, {14, 9}}));
}

TEST(SettingsList, TheSettingsListLivesBelowTheRoot)
{
    // The root first: the path is read from QX_ROOT, which the first EnsureTestRoot() sets.
    const std::string root = EnsureTestRoot();
    EXPECT_EQ(SettingsListPath(), root +
                                      "/Library/Application Support/QXMemoryDrive/UserSetting/"
                                      "com.vonq.filesystems.qxvfam.plist");
}

TEST(AgentInformationList, OpenClipLimitAndDebugKeys)
{
    struct Row {
        const char* name;
        std::string xml;
        int limit;
        bool ignoreInvalid;
        std::string redirect;
    };
    // A value of the wrong kind is not converted: the string "5" leaves the limit at 128, the
    // string "YES" leaves the flag off, and an integer as the path gives an empty path.
    const Row rows[] = {
        {"no list", "", 128, false, ""},
        {"no UADebugInfo", Plist("<dict><key>CFBundleVersion</key><string>1</string></dict>"), 128, false, ""},
        {"UADebugInfo not a dictionary", Plist("<dict><key>UADebugInfo</key><string>x</string></dict>"), 128, false,
         ""},
        {"keys of the wrong kind",
         Plist("<dict><key>UADebugInfo</key><dict><key>UAMaxReadOpenClipNo</key><string>5</string>"
               "<key>IgnoreInvalidHandle</key><string>YES</string>"
               "<key>UARedirectDirectoryPath</key><integer>1</integer></dict></dict>"),
         128, false, ""},
        {"values",
         Plist("<dict><key>UADebugInfo</key><dict><key>UAMaxReadOpenClipNo</key><integer>4</integer>"
               "<key>IgnoreInvalidHandle</key><true/>"
               "<key>UARedirectDirectoryPath</key><string>/tmp/r</string></dict></dict>"),
         4, true, "/tmp/r"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The functions tested here take a parsed list, so the rows need no file on disk. An empty
        // text stands for having no list.
        const qx::cf::PropertyList info = qx::cf::PropertyList::parse(row.xml);
        EXPECT_EQ(UAConfig::MaxReadOpenClipNoOf(info), row.limit);
        EXPECT_EQ(UAConfig::DebugFlagOf(info, "IgnoreInvalidHandle"), row.ignoreInvalid);
        EXPECT_EQ(UAConfig::RedirectDirectoryPathOf(info), row.redirect);
    }
}

TEST(ErrorMap, EveryRowAndEIOOtherwise)
{
    struct Row {
        int base;
        DODI_ERROR error;
        int expected;
    };
    // The base selects the set of rows and the error is looked up within it. The same error can
    // therefore differ: -4 is EBADF under 300000 but EIO under 100000, and -8 is ENOTSUP under
    // 300000 but EIO under 1500000.
    const Row rows[] = {
        {100000, -3001, EPERM},  {100000, -3101, EPERM},  {200000, -4, EBADF},     {300000, -4, EBADF},
        {300000, -5, EINVAL},    {300000, -3005, EPERM},  {300000, -1, EINVAL},    {300000, -3002, EIO},
        {300000, -3010, EPERM},  {300000, -3008, EEXIST}, {300000, -8, ENOTSUP},   {300000, 1000, EIO},
        {300000, -3003, ENOSPC}, {400000, -4, EBADF},     {1300000, -4, EBADF},    {1500000, -4, EBADF},
        {1500000, -3005, EPERM},
        // No row: EIO.
        {1500000, -8, EIO},      {100000, -4, EIO},       {200000, -3001, EIO},    {300000, -6, EIO},
        {400000, -3, EIO},       {1300000, -5, EIO},      {1500000, -6, EIO},      {300000, -9, EIO},
        {300000, 999, EIO},      {1300000, 1000, EIO},
    };
    // errno is cleared so that a value left by an earlier test cannot influence the results.
    errno = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.base) + " " + std::to_string(row.error));
        EXPECT_EQ(GetErrorDodiToPosix(row.base, row.error), row.expected);
        // For a non-zero engine error both functions agree; they part only when the error is 0,
        // which the next test covers.
        EXPECT_EQ(FailedCallErrno(row.base, row.error), row.expected);
    }
}

TEST(ErrorMap, NoEngineErrorGivesErrnoAndAFailedCallNeverZero)
{
    // Engine error 0 hands the decision to errno. The plain map passes an errno of 0 on as 0,
    // which a caller would read as success, so FailedCallErrno turns it into EIO. A non-zero errno
    // such as ENOENT comes through both unchanged.
    errno = 0;
    EXPECT_EQ(GetErrorDodiToPosix(400000, 0), 0);
    EXPECT_EQ(FailedCallErrno(400000, 0), EIO);
    errno = ENOENT;
    EXPECT_EQ(GetErrorDodiToPosix(400000, 0), ENOENT);
    // Set again so that this check does not depend on what the call above did to errno.
    errno = ENOENT;
    EXPECT_EQ(FailedCallErrno(400000, 0), ENOENT);
}

TEST(TimeZoneCode, TableRows)
{
    struct Row {
        int minutes;
        bool dst;
        int code;
    };
    // The key is the pair of standard offset and daylight-saving flag: 540 gives 23 without it and
    // 22 with it. Code 0 has two meanings, the row for offset 0 without daylight saving and any
    // pair that the table does not have, so a caller cannot tell them apart.
    const Row rows[] = {
        {540, false, 23}, {540, true, 22}, {60, true, 36},   {60, false, 37},  {0, false, 0},   {0, true, 37},
        {840, true, 130}, {765, false, 50}, {525, true, 129}, {345, false, 128}, {-720, true, 17}, {-30, false, 10},
        {-300, true, 4},  {330, false, 58},
        // Not in the table.
        {-780, false, 0}, {45, false, 0}, {1000, true, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.minutes) + (r.dst ? " dst" : ""));
        EXPECT_EQ(TimeZoneCode(r.minutes, r.dst), r.code);
    }
}

// The zone's own standard offset is the key, whatever its daylight-saving shift; taking the
// clock's offset minus 60 minutes would key Lord Howe's summer as (600, DST) and Troll's as (60, DST).
TEST(TimeZoneCode, ZonesWithTheirOwnDaylightSavingShift)
{
    struct Row {
        const char* zone;
        double when; // ms since 1970
        int standard;
        int shift;
        int code;
    };
    // Fixed instants keep the expected offsets independent of the day the test runs. January and
    // July lie on opposite sides of the daylight-saving change, and the seasons are reversed for
    // Lord Howe.
    const double january = 1767268800000.0; // 2026-01-01 12:00 UTC
    const double july = 1783080000000.0;    // 2026-07-03 12:00 UTC
    const Row rows[] = {
        {"Asia/Tokyo", july, 540, 0, 23},
        {"Europe/Paris", july, 60, 60, 36},
        {"Europe/Paris", january, 60, 0, 37},
        {"America/New_York", july, -300, 60, 4},
        {"Australia/Lord_Howe", january, 630, 30, 42}, // a 30-minute shift
        {"Australia/Lord_Howe", july, 630, 0, 43},
        {"Antarctica/Troll", july, 0, 120, 37},        // a 2-hour shift
        {"Asia/Kathmandu", july, 345, 0, 128},
        {"Asia/Kolkata", july, 330, 0, 58},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.zone);
        LocalZone z;
        // The zone is asked for its standard offset and its shift separately. New York in July has
        // a clock offset of -240, which must come back as -300 and 60, and then (-300, DST) gives
        // code 4.
        ASSERT_TRUE(ZoneAt(r.zone, r.when, &z));
        EXPECT_EQ(z.standardMinutes, r.standard);
        EXPECT_EQ(z.daylightMinutes, r.shift);
        EXPECT_EQ(z.daylightSaving, r.shift != 0);
        EXPECT_EQ(TimeZoneCode(z.standardMinutes, z.daylightSaving), r.code);
    }
    // An unknown zone name has to be reported as false, not answered with the values of some other
    // zone.
    LocalZone z;
    EXPECT_FALSE(ZoneAt("Nowhere/Atlantis", july, &z));
}

TEST(TimeZoneCode, TheLocalZoneComesFromTZ)
{
    const char* saved = std::getenv("TZ");
    // The old value is copied before setenv runs, because the pointer from getenv may no longer be
    // valid once the environment changes.
    const std::string old = saved ? saved : "";
    setenv("TZ", "Asia/Tokyo", 1);
    LocalZone z;
    ASSERT_TRUE(LocalZoneNow(&z));
    EXPECT_EQ(z.standardMinutes, 540);
    // Tokyo has no daylight saving, so the expectation holds on any day of the year.
    EXPECT_FALSE(UAConfig::DaylightSavingTime());
    // The environment belongs to the whole process, so later tests need the old state back. A TZ
    // that was not set is removed and not set to an empty text, since an empty TZ is not the same
    // as none.
    if (saved)
        setenv("TZ", old.c_str(), 1);
    else
        unsetenv("TZ");
}

} // namespace
