// Listings the walk must not trust: names that would break the tree, names in another
// normalisation form, paths beyond the limit.
#include "FamfsTestVolume.h"

#include <set>

using namespace famfs_test;
namespace fs = std::filesystem;
using qx::drive::Fault;

namespace {

using BadInput = FamfsTest;

const std::string kNfc = "Caf\xC3\xA9";    // "Café", precomposed
const std::string kNfd = "Cafe\xCC\x81";   // the same, decomposed

TEST_F(BadInput, NamesAreFoundInEitherNormalisationForm)
{
    const std::string dir = makeImage("card", "QXT7NFC");
    const fs::path f = dir + "/files";
    writeFile(f / (kNfc + " one.txt"), patternBytes(10, 1));
    writeFile(f / (kNfd + " two.txt"), patternBytes(20, 2));
    writeFile(f / "both" / (kNfc + ".txt"), {1});
    writeFile(f / "both" / (kNfd + ".txt"), {2});
    writeFile(f / "both" / "other.txt", {3});
    startHost({dir});
    zkudfr_mount* zmp = mountCard("QXT7NFC");
    ASSERT_TRUE(zmp && zmp->root_node);
    // Listings keep the drive's bytes.
    EXPECT_EQ(listedNames(list(zmp->root_node)),
              (std::set<std::string>{kNfc + " one.txt", kNfd + " two.txt", "both"}));
    struct Case {
        std::string asked, stored;  // stored "": not found
        std::vector<uint8_t> bytes;
    } cases[] = {
        {kNfd + " one.txt", kNfc + " one.txt", patternBytes(10, 1)},
        {kNfc + " one.txt", kNfc + " one.txt", patternBytes(10, 1)},
        {kNfc + " two.txt", kNfd + " two.txt", patternBytes(20, 2)},
        {"cAF\xC3\xA9 TWO.TXT", kNfd + " two.txt", patternBytes(20, 2)},  // ASCII case folded
        {"CAF\xC3\x89 two.txt", "", {}},                                 // "\xC3\x89" is not
    };
    for (const Case& c : cases) {
        vnode_t vp = lookup(zmp, zmp->root_node, c.asked);
        if (c.stored.empty()) {
            EXPECT_EQ(vp, nullptr) << c.asked;
            continue;
        }
        ASSERT_NE(vp, nullptr) << c.asked;
        EXPECT_EQ(std::string(static_cast<qxmem_vnode_info*>(vnode_fsnode(vp))->cache->vfs_name), c.stored);
        // The drive path keeps the drive's bytes: the file reads.
        EXPECT_EQ(read(vp, 0, 100), c.bytes);
        vnode_put(vp);
    }
    // Two spellings of one name in one folder are a duplicate: both go.
    zkudfr_cache_node* both = child(zmp, zmp->root_node, "both");
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(listedNames(list(both)), std::set<std::string>{"other.txt"});
}

// Crafted entries of the drive's listing are skipped with a line; the rest of the card is built,
// and no folder is listed twice.
TEST_F(BadInput, CraftedListingNamesAreSkipped)
{
    const std::string dir = makeImage("card", "QXT7CRAF");
    const fs::path f = dir + "/files";
    writeFile(f / "Clip" / "A001.s8r", {1, 2, 3, 4});
    writeFile(f / "keep.txt", {1});
    startHost({dir});
    struct Crafted {
        std::string name;
        uint8_t type;
        const char* line;
    } crafted[] = {
        {"", 8, "Listing entry skipped: empty name. ()"},
        {".", 4, "Listing entry skipped: dot name. (.)"},
        {"..", 4, "Listing entry skipped: dot name. (..)"},
        {"/", 4, "Listing entry skipped: empty name. ()"},   // empty once the leading "/" goes
        {"a/b", 8, "Listing entry skipped: name holds \"/\". (a/b)"},
        {std::string("ab\0cd", 5), 8, "Listing entry skipped: bytes after a NUL. (ab\\x00cd)"},
        {"\xff\xfe.txt", 8, "Listing entry skipped: not UTF-8. (\\xff\\xfe.txt)"},
        {"Clip", 4, "File name is duplicated in a direcotry. (Clip)"},  // a second "Clip"
    };
    uint32_t nth = 1;
    for (const Crafted& c : crafted) {
        Fault fault;
        fault.opcode = QXMEM_OPC_LIST_READ;
        fault.nth = nth++;
        fault.kind = Fault::Kind::ListEntry;
        fault.entryName = c.name;
        fault.entryType = c.type;
        drive(0)->addFault(fault);
    }
    Fault lists;
    lists.opcode = QXMEM_OPC_LIST_OPEN;
    lists.nth = 1u << 30;
    drive(0)->addFault(lists);
    zkudfr_mount* zmp = mountCard("QXT7CRAF");
    ASSERT_TRUE(zmp && zmp->root_node);
    const std::string log = systemLog();
    for (const Crafted& c : crafted)
        EXPECT_NE(log.find(c.line), std::string::npos) << c.line << "\n" << log;
    // The duplicated "Clip" went with its twin; the rest stands.
    EXPECT_EQ(listedNames(list(zmp->root_node)), std::set<std::string>{"keep.txt"});
    uint32_t listOpens = 0;
    for (const Fault& x : drive(0)->faults())
        if (x.opcode == QXMEM_OPC_LIST_OPEN)
            listOpens = x.seen;
    EXPECT_EQ(listOpens, 1u);  // the root only: "Clip" went before it was listed
    EXPECT_EQ(zmp->file_count, 1);
    EXPECT_EQ(zmp->dir_count, 1);
}

TEST_F(BadInput, NamesThatAreNotUtf8AreSkipped)
{
    const std::string dir = makeImage("card", "QXT7UTF");
    const fs::path f = dir + "/files";
    writeFile(f / "bad\xFF.txt", {1});
    writeFile(f / "half\xC3.s8r", {1});
    writeFile(f / "good.txt", {2});
    startHost({dir});
    zkudfr_mount* zmp = mountCard("QXT7UTF");
    ASSERT_TRUE(zmp && zmp->root_node);
    EXPECT_EQ(listedNames(list(zmp->root_node)), std::set<std::string>{"good.txt"});
    EXPECT_EQ(zmp->file_count, 1);
    EXPECT_EQ(zmp->virtual_count, 0);
    const std::string log = systemLog();
    EXPECT_NE(log.find("Listing entry skipped: not UTF-8. (bad\\xff.txt)"), std::string::npos) << log;
    EXPECT_NE(log.find("Listing entry skipped: not UTF-8. (half\\xc3.s8r)"), std::string::npos) << log;
}

// A folder whose card path would pass 1024 bytes ends the walk before it is listed: the volume
// mounts without a tree.
TEST_F(BadInput, PathsOverTheLimitEndTheWalkBeforeSending)
{
    const std::string dir = makeImage("card", "QXT7DEEP");
    fs::path deep = dir + "/files";
    const std::string part(60, 'd');
    for (int i = 0; i < 17; ++i)  // 17 × 61 = 1037 bytes
        deep /= part;
    fs::create_directories(deep);
    startHost({dir});
    Fault count;
    count.opcode = QXMEM_OPC_LIST_OPEN;
    count.nth = 1u << 30;
    drive(0)->addFault(count);
    zkudfr_mount* zmp = mountCard("QXT7DEEP");
    ASSERT_NE(zmp, nullptr);
    EXPECT_EQ(zmp->root_node, nullptr);
    EXPECT_NE(systemLog().find("failed to build node cache. (err=36)"), std::string::npos);
    EXPECT_EQ(drive(0)->faults().at(0).seen, 17u);  // the root and 16 folders within the limit
    EXPECT_EQ(zmp->object_count, 0);  // everything was freed
}

}  // namespace
