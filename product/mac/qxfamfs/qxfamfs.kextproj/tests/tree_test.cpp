// The node tree built from the drive's listing: the sample card's tree, virtual twins, hidden
// files found by name, duplicate and twin clashes, counts, listings and lookups.
#include "FamfsTestVolume.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <map>
#include <set>

using namespace famfs_test;
namespace fs = std::filesystem;

namespace {

// Matches the text after the last dot without regard to case, so "D.S8R" is raw as well. A name
// with no dot, or with nothing after the dot, is not raw. The sample card test relies on this to
// decide which files must be hidden behind a twin.
bool isRaw(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    const std::string ext = name.substr(dot + 1);
    return strcasecmp(ext.c_str(), "s8r") == 0 || strcasecmp(ext.c_str(), "stp") == 0;
}

// Keeps everything up to and including the last dot and puts "mxf" after it: "A.s8r" becomes "A."
// + "mxf". Raws that share a stem therefore share a twin name, as A.s8r and A.stp do. The name
// needs a dot: without one, npos + 1 wraps to 0 and the result is plain "mxf".
std::string twinOf(const std::string& name)
{
    return name.substr(0, name.rfind('.') + 1) + "mxf";
}

// Nodes of the tree by kind, as the counters should see them.
struct Counts {
    // dirs starts at 1 for the root, because countTree counts what lies below the node it is given
    // and not that node itself. Counts{} is thus the expected value for a volume with nothing but
    // its root.
    uint64_t files = 0, dirs = 1, virtuals = 0;
    bool operator==(const Counts& o) const
    {
        return files == o.files && dirs == o.dirs && virtuals == o.virtuals;
    }
};
// Lets GoogleTest print the three numbers when a comparison of Counts fails.
std::ostream& operator<<(std::ostream& os, const Counts& c)
{
    return os << "{files " << c.files << ", dirs " << c.dirs << ", virtual " << c.virtuals << "}";
}

// Adds to c without resetting it, so the recursion can share one total. It follows every bucket's
// hash chain and goes down into each active directory.
void countTree(const zkudfr_cache_node* dir, Counts& c)
{
    for (int i = 0; i < ZKUDFR_HASH_BUCKETS; ++i)
        for (const zkudfr_cache_node* n = dir->children[i].first; n; n = n->hash_next) {
            // An inactive node is passed over together with whatever hangs below it.
            if (n->status != ZKUDFR_NODE_STATUS_ACTIVE)
                continue;
            // Tested before the directory check so that a twin adds to virtuals alone and is not
            // counted again as a file.
            if (n->attributes & ZKUDFR_NODE_ATTR_VIRTUAL_ENTRY)
                ++c.virtuals;
            else if (zkudfr_node_is_dir(n)) {
                ++c.dirs;
                countTree(n, c);
            } else
                ++c.files;
        }
}

// Reads the totals the mount keeps for itself. Comparing them with treeCounts, which walks the
// nodes, shows whether adding and removing nodes kept the totals in step.
Counts counters(zkudfr_mount* zmp)
{
    return {uint64_t(zmp->file_count), uint64_t(zmp->dir_count), uint64_t(zmp->virtual_count)};
}

Counts treeCounts(zkudfr_mount* zmp)
{
    Counts c;
    countTree(zmp->root_node, c);
    return c;
}

class CardTree : public FamfsTest {
protected:
    // Goes down one path component at a time, so "Clip/SUB" takes two child lookups. An empty path
    // gives the root. The null check comes before each lookup, so a missing component ends the
    // walk instead of being used as a parent.
    zkudfr_cache_node* nodeAt(zkudfr_mount* zmp, const fs::path& rel)
    {
        zkudfr_cache_node* n = zmp->root_node;
        for (const auto& part : rel) {
            if (!n)
                return nullptr;
            n = child(zmp, n, part.string());
        }
        return n;
    }
};

// The image's own folder on disk is the reference: the test walks it, works out the expected names
// and counts, and holds the tree against them. Changing the sample card therefore needs no new
// numbers here, apart from the minimum of raws.
TEST_F(CardTree, SampleCardTreeMatchesTheImage)
{
    const std::string dir = makeSampleCard("card", "QXT7TREE");
    startHost({dir});
    zkudfr_mount* zmp = mountCard("QXT7TREE");
    ASSERT_TRUE(zmp && zmp->root_node);
    const fs::path files = dir + "/files";
    Counts want;
    size_t raws = 0;
    // The empty relative path stands for the root, which recursive_directory_iterator does not
    // yield.
    std::vector<fs::path> folders{fs::path()};
    for (const auto& e : fs::recursive_directory_iterator(files))
        if (e.is_directory())
            folders.push_back(fs::relative(e.path(), files));
    for (const fs::path& rel : folders) {
        SCOPED_TRACE(rel.string());
        zkudfr_cache_node* d = rel.empty() ? zmp->root_node : nodeAt(zmp, rel);
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(zkudfr_node_is_dir(d));
        // The root is left out here because want.dirs already starts at 1.
        if (!rel.empty())
            ++want.dirs;
        // Names this folder's listing should show. A raw file is represented by its twin, and the
        // root's catalogue is left out.
        std::set<std::string> visible;
        for (const auto& e : fs::directory_iterator(files / rel)) {
            const std::string name = e.path().filename().string();
            zkudfr_cache_node* n = child(zmp, d, name);
            ASSERT_NE(n, nullptr) << name;
            EXPECT_STREQ(n->vfs_name, name.c_str());
            vnode_t vp = lookup(zmp, d, name);
            EXPECT_NE(vp, nullptr) << name;
            if (vp)
                vnode_put(vp);
            if (e.is_directory()) {
                visible.insert(name);
                continue;
            }
            // Hidden files count too: a raw adds one file and one virtual, although its listing
            // shows a single name.
            ++want.files;
            EXPECT_EQ(n->file_size, e.file_size()) << name;
            // The name is special in the root alone; the same name in a subfolder is listed like
            // any other file.
            const bool catalogue = rel.empty() && name == "FileEntries.bin";
            if (isRaw(name)) {
                ++raws;
                ++want.virtuals;
                EXPECT_TRUE(n->attributes & ZKUDFR_NODE_ATTR_HIDDEN) << name;
                EXPECT_TRUE(n->attributes & ZKUDFR_NODE_ATTR_HAS_TWIN) << name;
                zkudfr_cache_node* twin = child(zmp, d, twinOf(name));
                ASSERT_NE(twin, nullptr) << twinOf(name);
                EXPECT_TRUE(twin->attributes & ZKUDFR_NODE_ATTR_VIRTUAL_ENTRY);
                // Compares the whole value, so any additional cache flag would fail as well.
                EXPECT_EQ(twin->cache_flags, uint32_t(ZKUDFR_NODE_CACHE_INVALID));
                EXPECT_EQ(twin->objid, n->objid + 1);
                visible.insert(twinOf(name));
            } else if (catalogue) {
                EXPECT_TRUE(n->attributes & ZKUDFR_NODE_ATTR_HIDDEN);
            } else {
                visible.insert(name);
            }
        }
        const std::vector<Entry> listed = list(d);
        EXPECT_EQ(listedNames(listed), visible);
        // A buffer that holds one long entry lists the same, over more calls.
        EXPECT_EQ(list(d, 76).size(), listed.size());
    }
    // Keeps the twin checks above from passing merely because the card held no raw files.
    EXPECT_GE(raws, 7u);
    EXPECT_EQ(counters(zmp), want);
    EXPECT_EQ(treeCounts(zmp), want);
    EXPECT_EQ(zkudfr_cache_nchildren(zmp->root_node), int(listedNames(list(zmp->root_node)).size()) + 1);
    uint64_t f = 0, d = 0;
    zkudfr_cache_get_object_count(zmp, ZKUDFR_COUNT_CARD | ZKUDFR_COUNT_VIRTUAL, &f, &d);
    // With both flags given, the file total covers card files and twins together, while
    // directories are counted apart.
    EXPECT_EQ(f, want.files + want.virtuals);
    EXPECT_EQ(d, want.dirs);

    // Paths on the card, and ".." and "." of lookups.
    char path[MAXPATHLEN + 1];
    zkudfr_cache_node* sub = nodeAt(zmp, "Clip/SUB");
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(zkudfr_cache_get_path(sub, path, sizeof path), 0);
    EXPECT_STREQ(path, "/Clip/SUB");
    ASSERT_EQ(zkudfr_cache_get_path(zmp->root_node, path, sizeof path), 0);
    EXPECT_STREQ(path, "/");
    // "/Clip/SUB" needs 10 bytes with its terminator, so 5 must be refused rather than filled with
    // a cut path.
    EXPECT_EQ(zkudfr_cache_get_path(sub, path, 5), ENAMETOOLONG);
    for (const char* name : {"..", "."}) {
        vnode_t vp = lookup(zmp, zmp->root_node, name);
        ASSERT_NE(vp, nullptr) << name;
        EXPECT_TRUE(vnode_isvroot(vp));
        vnode_put(vp);
    }
    vnode_t up = lookup(zmp, sub, "..");
    ASSERT_NE(up, nullptr);
    // Compares node pointers, so ".." must lead to the very node the path walk finds, not just one
    // of the same name.
    EXPECT_EQ(static_cast<qxmem_vnode_info*>(vnode_fsnode(up))->cache, nodeAt(zmp, "Clip"));
    vnode_put(up);
    EXPECT_EQ(lookup(zmp, zmp->root_node, "missing.mxf"), nullptr);
}

// The uio offset counts entries here, not bytes: "." is 0, ".." is 1 and the children follow from
// 2.
TEST_F(CardTree, ListingIsPagedByEntryIndex)
{
    const std::string dir = makeImage("card", "QXT7PAGE");
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.XML", "e.xml", "raw.s8r"})
        writeFile(dir + "/files/" + name, {1, 2, 3});
    startHost({dir});
    zkudfr_mount* zmp = mountCard("QXT7PAGE");
    ASSERT_TRUE(zmp && zmp->root_node);
    const std::vector<Entry> all = list(zmp->root_node);
    ASSERT_EQ(all.size(), 8u);  // ".", "..", five names and the twin
    EXPECT_EQ(all[0].name, ".");
    EXPECT_EQ(all[0].number, uint32_t(ZKUDFR_ROOT_OBJID));
    EXPECT_EQ(all[1].name, "..");
    // ".XML" names come last.
    EXPECT_EQ(std::set<std::string>({all[6].name, all[7].name}), std::set<std::string>({"d.XML", "e.xml"}));
    // A buffer that holds only "." returns it, then ".." from offset 1; offset 2 + n skips n.
    std::vector<uint8_t> buf(12);
    uio_t uio = uio_create(1, 0, UIO_SYSSPACE, UIO_READ);
    uio_addiov(uio, CAST_USER_ADDR_T(buf.data()), buf.size());
    int count = 0;
    EXPECT_EQ(zkudfr_cache_enumerate_children(zmp->root_node, uio, &count, nullptr), ZKUDFR_ENUM_MORE);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(uio_offset(uio), 1);
    std::vector<uint8_t> big(4096);
    // Offset 4 skips ".", ".." and two children, which leaves 4 of the 8 entries and ends at
    // offset 8. The reset drops the old buffer, so one has to be added again.
    uio_reset(uio, 4, UIO_SYSSPACE, UIO_READ);
    uio_addiov(uio, CAST_USER_ADDR_T(big.data()), big.size());
    EXPECT_EQ(zkudfr_cache_enumerate_children(zmp->root_node, uio, &count, nullptr), 0);
    // count still held 1 from the call before; 4 shows that each call sets it afresh instead of
    // adding to it.
    EXPECT_EQ(count, 4);
    EXPECT_EQ(uio_offset(uio), 8);
    uio_reset(uio, -1, UIO_SYSSPACE, UIO_READ);
    uio_addiov(uio, CAST_USER_ADDR_T(big.data()), big.size());
    EXPECT_EQ(zkudfr_cache_enumerate_children(zmp->root_node, uio, &count, nullptr), EINVAL);
    uio_free(uio);
}

// Names met twice in one directory, twins that meet another name, and the counts after the
// removed nodes are freed.
TEST_F(CardTree, DuplicatesAndTwinClashesAreRemoved)
{
    const std::string dir = makeImage("card", "QXT7DUPS");
    const fs::path f = dir + "/files";
    // Each row is one folder. Two raws with one stem both claim A.mxf, so no twin survives, yet
    // the raws stay hidden and can be found by name. A card's own B.mxf goes together with the
    // twin it meets. Names differing just in case remove each other, and a removed raw takes its
    // twin along. Those rows need a case-sensitive host file system, or the second write would
    // land on the first file.
    struct Fixture {
        const char* folder;
        std::vector<std::string> files;
        std::set<std::string> listed;     // what the folder's listing shows
        std::set<std::string> foundHidden;  // found by name, not listed
        // Names a lookup in the folder itself must not find. "x.txt" is here to show that a
        // removed directory's child does not turn up in its parent.
        std::set<std::string> gone;
    } fixtures[] = {
        {"twoRaws", {"A.s8r", "A.stp"}, {}, {"A.s8r", "A.stp"}, {"A.mxf"}},
        {"rawAndCardMxf", {"B.mxf", "B.s8r"}, {}, {"B.s8r"}, {"B.mxf"}},
        {"caseTwins", {"C.s8r", "c.S8R"}, {}, {}, {"C.s8r", "c.S8R", "C.mxf"}},
        {"upperRaw", {"D.S8R", "keep.txt"}, {"D.mxf", "keep.txt"}, {"D.S8R"}, {}},
        {"xmlCase", {"a.xml", "A.XML", "b.xml"}, {"b.xml"}, {}, {"a.xml"}},
        {"dirs", {"Sub/x.txt", "SUB/y.txt", "other.txt"}, {"other.txt"}, {}, {"Sub", "SUB", "x.txt"}},
        {"catalogueElsewhere", {"FileEntries.bin"}, {"FileEntries.bin"}, {}, {}},
    };
    for (const Fixture& fx : fixtures)
        for (const std::string& name : fx.files)
            writeFile(f / fx.folder / name, {1, 2, 3, 4, 5});
    writeFile(f / "FileEntries.bin", {9});
    // Begins like the catalogue's name but is longer, so it must stay listed: hiding goes by the
    // whole name.
    writeFile(f / "fileentries.BIN.txt", {9});
    startHost({dir});
    zkudfr_mount* zmp = mountCard("QXT7DUPS");
    ASSERT_TRUE(zmp && zmp->root_node);
    for (const Fixture& fx : fixtures) {
        SCOPED_TRACE(fx.folder);
        zkudfr_cache_node* d = child(zmp, zmp->root_node, fx.folder);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(listedNames(list(d)), fx.listed);
        for (const std::string& name : fx.foundHidden) {
            zkudfr_cache_node* n = child(zmp, d, name);
            ASSERT_NE(n, nullptr) << name;
            EXPECT_TRUE(n->attributes & ZKUDFR_NODE_ATTR_HIDDEN) << name;
        }
        for (const std::string& name : fx.gone)
            EXPECT_EQ(child(zmp, d, name), nullptr) << name;
    }
    EXPECT_EQ(listedNames(list(zmp->root_node)).count("FileEntries.bin"), 0u);
    EXPECT_NE(child(zmp, zmp->root_node, "FileEntries.bin"), nullptr);
    EXPECT_EQ(listedNames(list(zmp->root_node)).count("fileentries.BIN.txt"), 1u);
    const std::string log = systemLog();
    // The message is matched byte for byte, so its wording here and in the driver must change
    // together.
    EXPECT_NE(log.find("File name is duplicated in a direcotry. (C.mxf)"), std::string::npos) << log;
    EXPECT_NE(log.find("File name is duplicated in a direcotry. (SUB)"), std::string::npos) << log;
    // Removed nodes left the counts: they equal the tree.
    EXPECT_EQ(counters(zmp), treeCounts(zmp));
    // Inactivating every node leaves the root alone, with counts 0.
    qxmem_cache_inactive_all_nodes(zmp->root_node);
    EXPECT_EQ(counters(zmp), Counts{});
    EXPECT_EQ(listedNames(list(zmp->root_node)), std::set<std::string>{});
    EXPECT_EQ(lookup(zmp, zmp->root_node, "other.txt"), nullptr);
}

TEST_F(CardTree, EntriesBecomeNodeAttributes)
{
    // Years count from 1900 and months from 0, so month 12 of year 99 carries over into January
    // 2000.
    EXPECT_EQ(zkudfr_entry_seconds(99, 12, 5, 1, 2, 3), 947034123);  // 2000-01-05 01:02:03
    EXPECT_EQ(zkudfr_entry_seconds(70, 0, 1, 0, 0, 0), 0);
    // A leap day: year 100, month 1, day 29 is 2000-02-29.
    EXPECT_EQ(zkudfr_entry_seconds(100, 1, 29, 0, 0, 0), 951782400);
    const std::string dir = makeImage("card", "QXT7ATTR");
    writeFile(dir + "/files/plain.txt", {1});
    fs::permissions(dir + "/files/plain.txt", fs::perms(0640));
    fs::create_directories(dir + "/files/folder");
    fs::permissions(dir + "/files/folder", fs::perms(0700));
    startHost({dir});
    MountOptions o;
    o.setModifiedPermission = 1;
    o.setLock = 1;
    zkudfr_mount* zmp = mountCard("QXT7ATTR", o);
    ASSERT_TRUE(zmp && zmp->root_node);
    zkudfr_cache_node* plain = child(zmp, zmp->root_node, "plain.txt");
    zkudfr_cache_node* folder = child(zmp, zmp->root_node, "folder");
    ASSERT_TRUE(plain && folder);
    // The option adds permission bits and takes none away: 0640 | 0755 is 0755. The folder below
    // keeps its 0700, so the option does not reach directories.
    EXPECT_EQ(plain->perm, 0640u | 0755u);
    EXPECT_EQ(folder->perm, 0700u);
    EXPECT_EQ(plain->file_flags, 0x2u);
    struct stat st;
    ASSERT_EQ(stat((dir + "/files/plain.txt").c_str(), &st), 0);
    EXPECT_EQ(plain->mtime.tv_sec, st.st_mtime);
    EXPECT_EQ(zmp->root_node->perm, 0777u);
    // The rows sit on the edges of two ranges, 1 to 5 and 6 to 10, each running from 3200 to
    // 51200. The values just outside, 0 and 11, give 0.
    const std::pair<uint32_t, uint32_t> limits[] = {{0, 0}, {1, 3200}, {5, 51200}, {6, 3200}, {10, 51200}, {11, 0}};
    for (const auto& l : limits)
        EXPECT_EQ(qxmem_objects_limit(l.first), l.second) << l.first;
}

TEST_F(CardTree, HashBucketsFollowTheNameCrc)
{
    EXPECT_EQ(zkudfr_calc_str_crc("123456789", 9), 0x31C3);  // CRC-16/XMODEM check value
    // Case is folded before the CRC, so names that differ just in case meet in one bucket, where a
    // clash can be noticed.
    EXPECT_EQ(zkudfr_calc_str_crc("ABC", 3), zkudfr_calc_str_crc("abc", 3));
    EXPECT_EQ(zkudfr_cache_get_hash_key("x.XmL", 5), 255);
    // The suffix needs a stem before it: a file called ".xml" is hashed like an ordinary name.
    EXPECT_NE(zkudfr_cache_get_hash_key(".xml", 4), 255);
    // No other name lands in 255.
    for (int i = 0; i < 5000; ++i) {
        const std::string n = "n" + std::to_string(i);
        const int b = zkudfr_cache_get_hash_key(n.c_str(), n.size());
        ASSERT_LT(b, 255) << n;
        // Such a name would land in 255 by its CRC, so it is moved to 254 and 255 stays with the
        // ".xml" names. About one name in 256 takes this path, hence the long loop.
        if ((zkudfr_calc_str_crc(n.c_str(), n.size()) & 0xFF) == 0xFF) {
            EXPECT_EQ(b, 254);
        }
    }
}

TEST_F(CardTree, LockIsRecursiveForItsOwnerAndWaitsForOthers)
{
    const std::string dir = makeImage("card", "QXT7LOCK");
    writeFile(dir + "/files/a.txt", {1});
    startHost({dir});
    zkudfr_mount* zmp = mountCard("QXT7LOCK");
    ASSERT_TRUE(zmp && zmp->root_node);
    zkudfr_cache_node* n = child(zmp, zmp->root_node, "a.txt");
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(zkudfr_cache_lock_node(n, ZKUDFR_LOCK_FOREVER), 0);
    ASSERT_EQ(zkudfr_cache_lock_node(n, ZKUDFR_LOCK_FOREVER), 0);
    // Starts at a value the lock is not expected to return, so a thread that stored nothing would
    // fail the check.
    int other = -1;
    std::thread t([&] { other = zkudfr_cache_lock_node(n, 50); });
    t.join();
    EXPECT_EQ(other, EWOULDBLOCK);
    // Undoes one of the two locks. The node is still held, so the next thread must time out as
    // well.
    zkudfr_cache_unlock_node(n);
    std::thread t2([&] { other = zkudfr_cache_lock_node(n, 50); });
    t2.join();
    EXPECT_EQ(other, EWOULDBLOCK);
    zkudfr_cache_unlock_node(n);
    // Atomic because this thread reads it while t3 may be writing it.
    std::atomic<bool> got{false};
    ASSERT_EQ(zkudfr_cache_lock_node(n, ZKUDFR_LOCK_FOREVER), 0);
    std::thread t3([&] {
        zkudfr_cache_lock_node(n, ZKUDFR_LOCK_FOREVER);
        got = true;
        zkudfr_cache_unlock_node(n);
    });
    // Gives t3 time to reach the lock. If it were let through wrongly, got would most likely be
    // set by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // An expectation, not an assertion: returning here with t3 still joinable would end the whole
    // process.
    EXPECT_FALSE(got);
    // Has to come before the join, since t3 waits without a limit for this lock.
    zkudfr_cache_unlock_node(n);
    t3.join();
    EXPECT_TRUE(got);
}

}  // namespace
