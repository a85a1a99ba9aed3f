// The mount helper's decisions before the mount call: the -o table, the command line, the bundle's
// arguments, the settings list and the record's owner, group and mode.
#include "mount_qxfamfs.h"

#include "qxbsd_mount.h"
#include "qxbsd_vfs.h"
#include "qxcf.h"
#include "qxtest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace qx::bsd;

namespace {

// Runs each -o list through ApplyOptionList from known flags. A leading no inverts a row, so noro
// clears read-only and norw sets it. An unknown name ends its list with one warning, which is why
// sync in rdonly,bogus,sync leaves no kMntSynchronous behind.
TEST(MountOptionList, SetsAndClearsRowsAndWarnsWhereAListEndsEarly)
{
    const uint32_t kDefaultExt = QXFAMFS_EXT_REDIRECT;
    // startFlags lets a row show a clear as well as a set: rw must turn kMntRdOnly into 0, which a
    // start of 0 could not prove.
    struct Case {
        const char* list;
        int startFlags;
        int flags;
        uint32_t ext;
        const char* warning; // a text the warning holds, or null for none
    } cases[] = {
        {"noro,nobrowse", kMntRdOnly, kMntDontBrowse, kDefaultExt, nullptr},
        {"rdonly,bogus,sync", 0, kMntRdOnly, kDefaultExt, "\"bogus\" ignored, and with it the rest of its list: sync"},
        {"ro,bogus", 0, kMntRdOnly, kDefaultExt, "\"bogus\" ignored"},
        {"rw", kMntRdOnly, 0, kDefaultExt, nullptr},
        {"norw", 0, kMntRdOnly, kDefaultExt, nullptr},
        {"RW,SYNC", kMntRdOnly, kMntSynchronous, kDefaultExt, nullptr}, // names in any case
        {"NoRo,sync", 0, 0, kDefaultExt, "\"NoRo\" ignored"},            // the prefix only in lower case
        {"no,sync", 0, 0, kDefaultExt, "\"no\" ignored"},
        {",,ro,,", 0, kMntRdOnly, kDefaultExt, nullptr},
        {"nosuid,nodev,noexec,noperm", 0, kMntNoSuid | kMntNoDev | kMntNoExec | kMntIgnoreOwnership, kDefaultExt,
         nullptr},
        {"nododi", 0, 0, kDefaultExt | QXFAMFS_EXT_NOVFAM, nullptr},
        {"nododi,dodi", 0, 0, kDefaultExt, nullptr},
        {"noredirect,recover,ignoreLVID,ignoreIsolation", 0, 0,
         QXFAMFS_EXT_RECOVER | QXFAMFS_EXT_IGNORE_LVID | QXFAMFS_EXT_IGNORE_ISOLATION, nullptr},
        {"force,update,union,auto,userquota", 0, kMntForce | kMntUpdate | kMntUnion, kDefaultExt, nullptr},
    };
    for (const Case& c : cases) {
        int flags = c.startFlags;
        uint32_t ext = kDefaultExt;
        std::vector<std::string> warnings;
        qxmount::ApplyOptionList(c.list, &flags, &ext, &warnings);
        EXPECT_EQ(flags, c.flags) << c.list;
        EXPECT_EQ(ext, c.ext) << c.list;
        if (c.warning) {
            ASSERT_EQ(warnings.size(), 1u) << c.list;
            EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
        } else {
            EXPECT_TRUE(warnings.empty()) << c.list << ": " << (warnings.empty() ? "" : warnings[0]);
        }
    }
}

// Failures are compared by exact status and message. In these rows 64 goes with a malformed
// command line and 67 with a user or group name that cannot be resolved; usage failures that do
// not concern an option's value carry an empty message.
TEST(MountCommandLine, OptionsOperandsAndTheirFailures)
{
    struct Case {
        // The first word is the program's own and does not count as an operand. -m is read as
        // octal, so 8 and 079 are refused for their digits. A numeric -u or -g stands for the id
        // itself, while a name has to be looked up.
        std::vector<std::string> words;
        int status; // 0: parsed
        const char* message;
    } cases[] = {
        {{"m", "/dev/disk2", "/mnt"}, 0, ""},
        {{"m", "-L", "12", "/dev/disk2", "/mnt"}, 0, ""}, // first character 1
        {{"m", "-L", "8", "d", "/mnt"}, 64, "invalid log level: 8"},
        {{"m", "-L", "1x", "d", "/mnt"}, 64, "invalid log level: 1x"},
        {{"m", "-m", "0755", "d", "/mnt"}, 0, ""},
        {{"m", "-m", "8", "d", "/mnt"}, 64, "invalid file mode: 8"},
        {{"m", "-m", "-1", "d", "/mnt"}, 64, "invalid file mode: -1"},
        {{"m", "-m", "079", "d", "/mnt"}, 64, "invalid file mode: 079"},
        {{"m", "-u", "root", "-g", "0", "d", "/mnt"}, 0, ""},
        {{"m", "-u", "4321", "d", "/mnt"}, 0, ""},
        {{"m", "-u", "no-such-user-here", "d", "/mnt"}, 67, "unknown user id: no-such-user-here"},
        {{"m", "-g", "no-such-group-here", "d", "/mnt"}, 67, "unknown group id: no-such-group-here"},
        {{"m", "-s", "d", "/mnt"}, 64, ""},
        {{"m", "-l", "d", "/mnt"}, 64, ""},
        {{"m", "-9", "d", "/mnt"}, 64, ""},
        {{"m", "-R", "x", "d", "/mnt"}, 64, ""},
        {{"m", "-x", "d", "/mnt"}, 64, ""},
        {{"m", "d"}, 64, ""},
        {{"m", "d", "/mnt", "extra"}, 64, ""},
        {{"m", "d", "/mnt", "-o", "ro"}, 64, ""}, // options end at the first operand
    };
    for (const Case& c : cases) {
        qxmount::Command command;
        const auto failure = qxmount::ParseArguments(c.words, &command);
        std::string line;
        for (const std::string& w : c.words)
            line += w + " ";
        if (c.status == 0) {
            EXPECT_FALSE(failure) << line << failure->message;
            continue;
        }
        ASSERT_TRUE(failure) << line;
        EXPECT_EQ(failure->status, c.status) << line;
        EXPECT_EQ(failure->message, c.message) << line;
    }

    qxmount::Command command;
    ASSERT_FALSE(qxmount::ParseArguments({"m", "-u", "4321", "-g", "99", "-m", "0750", "-L", "12", "-o", "nododi",
                                          "-o", "ro", "/dev/disk2", "/mnt"},
                                         &command));
    EXPECT_EQ(command.uid, 4321u);
    EXPECT_EQ(command.gid, 99u);
    // Octal on both sides: 0750 is 488 in decimal, so a decimal reading of the word would give 750
    // and fail here.
    EXPECT_EQ(command.mode, 0750);
    EXPECT_EQ(command.logLevel, 12);
    EXPECT_EQ(command.extFlags, QXFAMFS_EXT_REDIRECT | QXFAMFS_EXT_NOVFAM); // both -o lists apply
    EXPECT_EQ(command.mountFlags, kMntRdOnly);
    EXPECT_EQ(command.device, "/dev/disk2");
    EXPECT_EQ(command.dir, "/mnt");
}

// The limit counts the command line and the bundle's words together, the program's own word
// included: 200 + 55 = 255 passes, and one more word gives 256 and status 71.
TEST(MountCommandLine, HoldsAtMost255Words)
{
    std::vector<std::string> argv(200, "-s");
    std::vector<std::string> bundle(55, "-s");
    std::vector<std::string> words;
    EXPECT_FALSE(qxmount::BuildArgumentVector(argv, bundle, &words));
    EXPECT_EQ(words.size(), 255u);
    bundle.push_back("-s");
    const auto failure = qxmount::BuildArgumentVector(argv, bundle, &words);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->status, 71);
    EXPECT_EQ(failure->message, "too many arguments");

    // The program's word first, then the bundle's, then the command line's.
    EXPECT_FALSE(qxmount::BuildArgumentVector({"prog", "a", "b"}, {"-o", "ro"}, &words));
    // The first call filled the same vector with 255 words, so exact equality also demands that
    // none of them remain.
    EXPECT_EQ(words, (std::vector<std::string>{"prog", "-o", "ro", "a", "b"}));
}

// Writes a bundle that holds nothing but Contents/Info.plist; the test calls it again on one
// folder to swap the list. It returns void because the ASSERT macros return without a value. A
// failed write leaves only this helper, and the calling test goes on.
void writeBundle(const std::string& folder, const qx::cf::PropertyList& personalities)
{
    std::filesystem::create_directories(folder + "/Contents");
    qx::cf::PropertyList info = qx::cf::PropertyList::dictionary();
    info.set("FSPersonalities", personalities);
    ASSERT_TRUE(info.writeFile(folder + "/Contents/Info.plist"));
}

qx::cf::PropertyList personalityWith(const std::string& arguments)
{
    qx::cf::PropertyList fs = qx::cf::PropertyList::dictionary();
    fs.setString("FSMountArguments", arguments);
    qx::cf::PropertyList personalities = qx::cf::PropertyList::dictionary();
    personalities.set("QxFAMFS", fs);
    return personalities;
}

// The steps build on each other: the /System bundle written first stays in place while the name
// below /Library is a plain file and later a folder.
TEST(MountBundle, ArgumentsFromTheBundleThatIsAFolder)
{
    qxtest::ScopedRoot root;
    // Neither bundle: the one below /System is named, and gives nothing.
    EXPECT_EQ(qxmount::BundleFolder(), root.path() + "/System/Library/Filesystems/QxFAMFS.fs");
    EXPECT_TRUE(qxmount::BundleArguments(qxmount::BundleFolder()).empty());

    const std::string system = root.path() + "/System/Library/Filesystems/QxFAMFS.fs";
    // The leading blank, the tab, the double blank and the trailing blank show that runs of white
    // space separate words and yield no empty ones.
    writeBundle(system, personalityWith(" -o\tnobrowse  -L 3 "));
    EXPECT_EQ(qxmount::BundleArguments(qxmount::BundleFolder()),
              (std::vector<std::string>{"-o", "nobrowse", "-L", "3"}));

    // A file of that name is no bundle folder; a folder is taken first.
    const std::string local = root.path() + "/Library/Filesystems/QxFAMFS.fs";
    std::filesystem::create_directories(root.path() + "/Library/Filesystems");
    std::ofstream(local) << "x";
    EXPECT_EQ(qxmount::BundleFolder(), system);
    // The file has to go first, since no Contents folder can be created below a plain file.
    std::filesystem::remove(local);
    writeBundle(local, personalityWith("-o rdonly"));
    EXPECT_EQ(qxmount::BundleFolder(), local);
    EXPECT_EQ(qxmount::BundleArguments(local), (std::vector<std::string>{"-o", "rdonly"}));

    // 1023 bytes fit the buffer; 1024 leave it empty.
    writeBundle(local, personalityWith("-s" + std::string(1021, ' ')));
    // 2 + 1021 = 1023 bytes; the padding is blank, so the one word left is -s.
    EXPECT_EQ(qxmount::BundleArguments(local).size(), 1u);
    // 2 + 1022 = 1024 bytes: the whole text is dropped, not cut, or -s would still come out as a
    // word.
    writeBundle(local, personalityWith("-s" + std::string(1022, ' ')));
    EXPECT_TRUE(qxmount::BundleArguments(local).empty());

    // A missing step gives nothing.
    qx::cf::PropertyList other = qx::cf::PropertyList::dictionary();
    // Reuses a working personality under another name, so the lookup of QxFAMFS is the step that
    // has to fail.
    other.set("OtherFS", personalityWith("-o ro").get("QxFAMFS"));
    writeBundle(local, other);
    EXPECT_TRUE(qxmount::BundleArguments(local).empty());
}

// ApplySettings runs after ParseArguments and works on the same command, so RecInhibit can set
// kMntRdOnly again after -o rw cleared it. The integer 1 counts as true for RecInhibit just as the
// boolean does.
TEST(MountSettings, RecInhibitMountsReadOnlyEvenWithRw)
{
    struct Case {
        const char* plist;
        bool readOnly;
        uint32_t setLock, setModifiedPermission;
    } cases[] = {
        {"", false, 0, 1}, // no list: the defaults
        {"<dict><key>RecInhibit</key><true/></dict>", true, 0, 1},
        {"<dict><key>RecInhibit</key><false/><key>SetLock</key><true/>"
         "<key>SetModifiedPermission</key><false/></dict>",
         false, 1, 0},
        {"<dict><key>RecInhibit</key><integer>1</integer></dict>", true, 0, 1},
    };
    for (const Case& c : cases) {
        qxmount::Command command;
        ASSERT_FALSE(qxmount::ParseArguments({"m", "-o", "rw", "d", "/mnt"}, &command));
        // Starts zeroed, so an expected setModifiedPermission of 1 can only have come from
        // ApplySettings.
        qxfamfs_mount_args record{};
        const std::string text = *c.plist ? std::string("<?xml version=\"1.0\"?><plist version=\"1.0\">") +
                                                 c.plist + "</plist>"
                                           : std::string();
        qxmount::ApplySettings(qx::cf::PropertyList::parse(text), &command, &record);
        EXPECT_EQ((command.mountFlags & kMntRdOnly) != 0, c.readOnly) << c.plist;
        EXPECT_EQ(record.setLock, c.setLock) << c.plist;
        EXPECT_EQ(record.setModifiedPermission, c.setModifiedPermission) << c.plist;
    }
}

// Giving the directory to another owner needs root, so for an ordinary user the test stops at
// chown. 1234, 5678 and 0751 occur in no option below, so a record that holds them got them from
// the directory.
TEST(MountRecord, OwnerGroupAndModeFromOptionsOrTheDirectory)
{
    qxtest::TempDir dir;
    ASSERT_EQ(::chown(dir.path.c_str(), 1234, 5678), 0);
    ASSERT_EQ(::chmod(dir.path.c_str(), 0751), 0);
    // With no option the mode is 0777 and ownership is ignored; with -m or -u given, ownership is
    // honoured. Without -m the directory's mode then applies, so -u 42 alone yields 42, 5678 and
    // 0751.
    struct Case {
        std::vector<std::string> options;
        uint32_t uid, gid;
        uint16_t mode;
        bool ignoreOwnership;
    } cases[] = {
        {{}, 1234, 5678, 0777, true},
        {{"-m", "0700"}, 1234, 5678, 0700, false},
        {{"-u", "42"}, 42, 5678, 0751, false},
        {{"-u", "42", "-g", "43", "-m", "0555"}, 42, 43, 0555, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words{"m"};
        // Options go before the operands, because parsing takes no option after the first operand.
        words.insert(words.end(), c.options.begin(), c.options.end());
        words.push_back("/dev/disk2");
        words.push_back(dir.path);
        qxmount::Command command;
        ASSERT_FALSE(qxmount::ParseArguments(words, &command));
        qxfamfs_mount_args record{};
        // FillRecord may also add kMntIgnoreOwnership to the command's flags, so they are checked
        // after this call.
        ASSERT_FALSE(qxmount::FillRecord(&command, dir.path, &record));
        EXPECT_EQ(record.uid, c.uid);
        EXPECT_EQ(record.gid, c.gid);
        EXPECT_EQ(record.mode, c.mode);
        EXPECT_EQ((command.mountFlags & kMntIgnoreOwnership) != 0, c.ignoreOwnership);
        EXPECT_EQ(record.gmt_offset, qxmount::LocalOffsetMinutes());
        EXPECT_EQ(record.ext_flags, QXFAMFS_EXT_REDIRECT);
    }

    // All three given: the directory is not read, so a missing one is no failure here.
    qxmount::Command all;
    ASSERT_FALSE(qxmount::ParseArguments({"m", "-u", "1", "-g", "2", "-m", "0444", "d", "/nowhere"}, &all));
    qxfamfs_mount_args record{};
    EXPECT_FALSE(qxmount::FillRecord(&all, "/nowhere/at/all", &record));
    qxmount::Command some;
    ASSERT_FALSE(qxmount::ParseArguments({"m", "-u", "1", "d", "/nowhere"}, &some));
    // -u leaves group and mode to be read from the directory, so here the failed stat matters. The
    // path in the message is the one passed to FillRecord, not the command's /nowhere.
    const auto failure = qxmount::FillRecord(&some, "/nowhere/at/all", &record);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->status, 71);
    EXPECT_EQ(failure->message, "stat /nowhere/at/all: No such file or directory");
}

} // namespace
