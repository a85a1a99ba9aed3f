// Card-file reads through the per-vnode window cache: bytes equal the image's, the drive
// commands each window costs, type-1 header reads, short answers.
#include "FamfsTestVolume.h"

#include "qxmem_read.h"

#include <atomic>
#include <random>
#include <thread>

using namespace famfs_test;
namespace fs = std::filesystem;
using qx::drive::Fault;

namespace {

class CardRead : public FamfsTest {
protected:
    void mountImage(const std::string& dir, const std::string& serial)
    {
        startHost({dir});
        zmp = mountCard(serial);
        ASSERT_TRUE(zmp && zmp->root_node);
    }
    vnode_t open(const std::string& path)
    {
        zkudfr_cache_node* d = zmp->root_node;
        fs::path p(path);
        vnode_t vp = nullptr;
        for (auto it = p.begin(); it != p.end(); ++it) {
            if (std::next(it) == p.end()) {
                vp = lookup(zmp, d, it->string());
            } else {
                d = child(zmp, d, it->string());
                if (!d)
                    return nullptr;
            }
        }
        return vp;
    }
    // Counts the commands of these opcodes from now on (faults that never fire).
    void countCommands(std::initializer_list<uint8_t> opcodes)
    {
        drive(0)->clearFaults();
        for (uint8_t op : opcodes) {
            Fault f;
            f.opcode = op;
            f.nth = 1u << 30;
            drive(0)->addFault(f);
        }
    }
    uint32_t sent(uint8_t opcode)
    {
        for (const Fault& f : drive(0)->faults())
            if (f.opcode == opcode)
                return f.seen;
        return 0;
    }
    std::vector<uint8_t> slice(const std::vector<uint8_t>& b, uint64_t off, uint64_t len)
    {
        off = std::min<uint64_t>(off, b.size());
        len = std::min<uint64_t>(len, b.size() - off);
        return std::vector<uint8_t>(b.begin() + long(off), b.begin() + long(off + len));
    }

    zkudfr_mount* zmp = nullptr;
};

TEST_F(CardRead, EveryFileOfTheSampleCardReadsLikeTheImage)
{
    const std::string dir = makeSampleCard("card", "QXT7READ");
    zkudfr_tunable.ReadCacheSize = 4097;  // a window of 4100 bytes: many windows per file
    mountImage(dir, "QXT7READ");
    EXPECT_EQ(qxmem_read_window_size(), 4100u);
    const fs::path files = dir + "/files";
    std::mt19937 rng(7);
    struct Open {
        vnode_t vp;
        std::vector<uint8_t> bytes;
        std::string path;
    };
    std::vector<Open> opened;
    for (const auto& e : fs::recursive_directory_iterator(files)) {
        if (!e.is_regular_file())
            continue;
        const std::string rel = fs::relative(e.path(), files).string();
        vnode_t vp = open(rel);
        ASSERT_NE(vp, nullptr) << rel;
        opened.push_back({vp, readFile(e.path()), rel});
    }
    ASSERT_GE(opened.size(), 8u);
    // Whole files, then random ranges of every file in turn (each vnode keeps its own handle
    // and position on the drive).
    for (Open& o : opened) {
        int err = -1;
        EXPECT_EQ(read(o.vp, 0, o.bytes.size(), &err), o.bytes) << o.path;
        EXPECT_EQ(err, 0);
    }
    for (int round = 0; round < 40; ++round) {
        for (Open& o : opened) {
            const uint64_t size = o.bytes.size();
            const uint64_t off = size ? rng() % size : 0;
            const uint64_t len = rng() % 3 == 0 ? rng() % 20000 : rng() % 300;
            int err = -1;
            ASSERT_EQ(read(o.vp, off, len, &err), slice(o.bytes, off, len)) << o.path << " @" << off << "+" << len;
            ASSERT_EQ(err, 0);
        }
    }
    for (Open& o : opened)
        vnode_put(o.vp);
}

// The drive commands each read costs.
TEST_F(CardRead, WindowCasesAsOneTable)
{
    const std::string dir = makeImage("card", "QXT7WIN");
    qx::CardImage card = qx::CardImage::load(dir);
    card.drive["typeOneExtensions"] = {"dat"};
    card.save(dir);
    const auto small = patternBytes(5000, 1), big = patternBytes(5 << 20, 2), one = patternBytes(0x180000, 3);
    writeFile(dir + "/files/small.bin", small);
    writeFile(dir + "/files/big.bin", big);
    writeFile(dir + "/files/one.dat", one);
    mountImage(dir, "QXT7WIN");
    struct Read {
        uint64_t offset, length;
    };
    struct Case {
        const char* name;
        const char* file;
        std::vector<Read> reads;
        uint32_t opens, seeks, fileReads;
    } cases[] = {
        {"first read opens and reads the whole small file", "small.bin", {{0, 100}}, 1, 0, 1},
        {"a read inside the window sends nothing", "small.bin", {{0, 100}, {100, 100}, {4900, 100}}, 1, 0, 1},
        {"a jump seeks to its window", "big.bin", {{0, 10}, {3 << 20, 10}}, 1, 1, 2},
        {"sequential windows need no seek", "big.bin", {{0, 2 << 20}}, 1, 0, 2},
        {"a read across two windows", "big.bin", {{(1 << 20) - 10, 20}}, 1, 0, 2},
        {"back to an earlier window", "big.bin", {{2 << 20, 10}, {10, 10}}, 1, 2, 2},
        {"type-1 header: 1024, 1024, then the rest of the window", "one.dat", {{0, 10}}, 1, 0, 3},
        {"type-1 beyond the header: one read", "one.dat", {{0x100000 + 5, 10}}, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vnode_t vp = open(c.file);
        ASSERT_NE(vp, nullptr);
        const auto& bytes = std::string(c.file) == "small.bin" ? small : std::string(c.file) == "big.bin" ? big : one;
        countCommands({QXMEM_OPC_FILE_OPEN, QXMEM_OPC_LOGICAL_SEEK, QXMEM_OPC_FILE_READ});
        for (const Read& r : c.reads)
            EXPECT_EQ(read(vp, r.offset, r.length), slice(bytes, r.offset, r.length));
        EXPECT_EQ(sent(QXMEM_OPC_FILE_OPEN), c.opens);
        EXPECT_EQ(sent(QXMEM_OPC_LOGICAL_SEEK), c.seeks);
        EXPECT_EQ(sent(QXMEM_OPC_FILE_READ), c.fileReads);
        vnode_put(vp);  // its reclaim closes the drive file
    }
    // The header read split at 1024, from 512.
    uint8_t h = 0;
    ASSERT_EQ(qxmem_device_fileopen(zmp, "/one.dat", QXMEM_FILE_OPEN_MODE_TYPE1, &h), 0);
    ASSERT_EQ(qxmem_device_logicalseek(zmp, h, 512, 0), 0);
    countCommands({QXMEM_OPC_FILE_READ});
    std::vector<uint8_t> buf(2000);
    uint32_t count = 0;
    ASSERT_EQ(qxmem_device_header_fileread(zmp, h, 512, buf.data(), 2000, &count), 0);
    EXPECT_EQ(count, 1536u);
    EXPECT_EQ(sent(QXMEM_OPC_FILE_READ), 2u);
    buf.resize(count);
    EXPECT_EQ(buf, slice(one, 512, 1536));
    qxmem_device_fileclose(zmp, h);

    zkudfr_tunable.ReadCacheSize = 0;
    EXPECT_EQ(qxmem_read_window_size(), 0x100000u);
    zkudfr_tunable.ReadCacheSize = 4 * 1000 + 1;
    EXPECT_EQ(qxmem_read_window_size(), 4004u);
}

// A type-1 file whose size is not a multiple of 4 ends inside the header reads.
TEST_F(CardRead, ShortTypeOneFilesReadWhole)
{
    const std::string dir = makeImage("card", "QXT7ONE");
    qx::CardImage card = qx::CardImage::load(dir);
    card.drive["typeOneExtensions"] = {"dat"};
    card.save(dir);
    const size_t sizes[] = {3, 1023, 1025, 1502, 2046, 2049, 5001};
    for (size_t s : sizes)
        writeFile(dir + "/files/f" + std::to_string(s) + ".dat", patternBytes(s, uint32_t(s)));
    mountImage(dir, "QXT7ONE");
    for (size_t s : sizes) {
        SCOPED_TRACE(s);
        vnode_t vp = open("f" + std::to_string(s) + ".dat");
        ASSERT_NE(vp, nullptr);
        EXPECT_EQ(child(zmp, zmp->root_node, "f" + std::to_string(s) + ".dat")->file_type, QXMEM_LIST_TYPE_ONE);
        int err = -1;
        EXPECT_EQ(read(vp, 0, s, &err), patternBytes(s, uint32_t(s)));
        EXPECT_EQ(err, 0);
        EXPECT_EQ(read(vp, s - 1, 1), slice(patternBytes(s, uint32_t(s)), s - 1, 1));
        vnode_put(vp);
    }
}

// A FILE_READ answered GOOD with fewer bytes than the window asked: the window keeps only what
// came, so nothing of the window read before it is served.
TEST_F(CardRead, ShortGoodAnswersNeverServeStaleBytes)
{
    const std::string dir = makeImage("card", "QXT7STAL");
    const auto bytes = patternBytes(5 * 4096, 11);
    writeFile(dir + "/files/f.bin", bytes);
    zkudfr_tunable.ReadCacheSize = 4096;
    mountImage(dir, "QXT7STAL");
    struct Case {
        uint32_t deliver;
        int err;
    } cases[] = {{1000, 0}, {1001, 0}, {4092, 0}, {3, 0}, {0, EIO}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deliver);
        vnode_t vp = open("f.bin");
        ASSERT_NE(vp, nullptr);
        ASSERT_EQ(read(vp, 0, 4096), slice(bytes, 0, 4096));  // the buffer holds window 0
        Fault f;
        f.opcode = QXMEM_OPC_FILE_READ;
        f.kind = Fault::Kind::ShortRead;
        f.deliver = c.deliver;
        drive(0)->addFault(f);
        int err = -1;
        const auto got = read(vp, 4096, 4096, &err);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(got, slice(bytes, 4096, c.err ? 0 : 4096));
        if (c.err) {  // a later read goes on correctly
            EXPECT_EQ(read(vp, 4096, 8192, &err), slice(bytes, 4096, 8192));
            EXPECT_EQ(err, 0);
        }
        vnode_put(vp);
    }
}

// A file that is shorter on the drive than its listing said: no bytes where some were expected.
TEST_F(CardRead, NoBytesInsideTheFileIsAnIoError)
{
    const std::string dir = makeImage("card", "QXT7SHRT");
    writeFile(dir + "/files/shrinks.bin", patternBytes(10000, 5));
    mountImage(dir, "QXT7SHRT");
    vnode_t vp = open("shrinks.bin");
    ASSERT_NE(vp, nullptr);
    fs::resize_file(dir + "/files/shrinks.bin", 6000);
    int err = -1;
    const auto got = read(vp, 0, 10000, &err);
    EXPECT_EQ(err, EIO);
    EXPECT_EQ(got, slice(patternBytes(10000, 5), 0, 6000));
    EXPECT_EQ(read(vp, 8000, 100, &err), std::vector<uint8_t>{});
    EXPECT_EQ(err, EIO);
    vnode_put(vp);
}

// Reads of different vnodes interleave command by command, each with its own handle and
// position; reads of one vnode run one after the other.
TEST_F(CardRead, ConcurrentReadersGetTheirOwnBytes)
{
    const std::string dir = makeImage("card", "QXT7CONC");
    const auto big = patternBytes(3 << 20, 9);
    writeFile(dir + "/files/big.bin", big);
    zkudfr_tunable.ReadCacheSize = 65536;
    mountImage(dir, "QXT7CONC");
    vnode_t shared = open("big.bin");
    ASSERT_NE(shared, nullptr);
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            vnode_t own = t % 2 ? open("big.bin") : nullptr;
            vnode_t vp = own ? own : shared;
            std::mt19937 rng{uint32_t(t)};
            for (int i = 0; i < 60; ++i) {
                const uint64_t off = rng() % big.size(), len = rng() % 100000;
                int err = -1;
                if (read(vp, off, len, &err) != slice(big, off, len) || err != 0)
                    ++bad;
            }
            if (own)
                vnode_put(own);
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(bad, 0);
    vnode_put(shared);
}

// Each vnode's reclaim closes its drive file: far more vnodes than the drive has handles.
TEST_F(CardRead, ReclaimClosesTheDriveFile)
{
    const std::string dir = makeImage("card", "QXT7CLOS");
    writeFile(dir + "/files/a.bin", patternBytes(100, 1));
    mountImage(dir, "QXT7CLOS");
    for (int i = 0; i < 40; ++i) {
        vnode_t vp = open("a.bin");
        ASSERT_NE(vp, nullptr);
        int err = -1;
        ASSERT_EQ(read(vp, 0, 100, &err), patternBytes(100, 1)) << i;
        ASSERT_EQ(err, 0);
        vnode_put(vp);
    }
    // A vnode still in use at unmount (a use reference, as an open file holds) is reclaimed by
    // force, and its file closed.
    vnode_t held = open("a.bin");
    ASSERT_NE(held, nullptr);
    read(held, 0, 10);
    vnode_ref(held);
    vnode_put(held);
    countCommands({QXMEM_OPC_FILE_CLOSE});
    unmountAll();
    EXPECT_EQ(sent(QXMEM_OPC_FILE_CLOSE), 1u);
    vnode_rele(held);
}

}  // namespace
