// The process-wide pool behind large byte buffers: freed blocks are reused, kept only up to the
// limit, huge-page aligned when large, and safe to share between threads.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "ByteBuffer.h"

using namespace VFAMCORE;

namespace {

struct PoolLimit {
    size_t saved = BlockPool::limit();
    explicit PoolLimit(size_t bytes)
    {
        BlockPool::trim();
        BlockPool::setLimit(bytes);
    }
    ~PoolLimit()
    {
        BlockPool::setLimit(saved);
        BlockPool::trim();
    }
};

} // namespace

TEST(BlockPool, FreedBlocksAreReusedByLaterBuffersOfTheirSize)
{
    PoolLimit limit(size_t(64) << 20);
    struct Case {
        size_t first, second;
        bool reused;
    } cases[] = {
        {1000, 1000, false},                 // small: the ordinary heap
        {983040, 983040, true},              // a frame-sized run
        {983040, 950000, true},              // the same whole 64 KiB units
        {983040, 1000000, false},            // one unit more
        {size_t(9) << 20, size_t(9) << 20, true},
        {size_t(9) << 20, size_t(5) << 20, true},   // at most twice as large
        {size_t(9) << 20, size_t(3) << 20, false},  // a huge block is not given to a small buffer
        {size_t(3) << 20, size_t(9) << 20, false},
    };
    for (const Case& c : cases) {
        BlockPool::trim();
        const uint8_t* firstData;
        {
            ByteBuffer a;
            a.resize(c.first);
            std::memset(a.data(), 0x5A, a.size());
            firstData = a.data();
            if (c.first >= (size_t(2) << 20)) {
                EXPECT_EQ(reinterpret_cast<uintptr_t>(firstData) % (size_t(2) << 20), 0u) << c.first;
            }
        }
        ByteBuffer b;
        b.resize(c.second);
        if (c.first >= BlockPool::kMinBlock) {
            EXPECT_EQ(b.data() == firstData, c.reused) << c.first << " then " << c.second;
        }
        std::memset(b.data(), 0xA5, b.size()); // the whole buffer is writable
        EXPECT_EQ(b[b.size() - 1], 0xA5);
    }
}

TEST(BlockPool, KeepsNoMoreThanItsLimit)
{
    PoolLimit limit(size_t(4) << 20);
    {
        std::vector<ByteBuffer> buffers(3);
        for (ByteBuffer& b : buffers)
            b.resize(size_t(2) << 20);
        EXPECT_EQ(BlockPool::idleBytes(), 0u);
    }
    EXPECT_EQ(BlockPool::idleBytes(), size_t(4) << 20);
    BlockPool::setLimit(size_t(2) << 20);
    EXPECT_EQ(BlockPool::idleBytes(), size_t(2) << 20);
    BlockPool::setLimit(0);
    EXPECT_EQ(BlockPool::idleBytes(), 0u);
    {
        ByteBuffer b;
        b.resize(size_t(1) << 20);
    }
    EXPECT_EQ(BlockPool::idleBytes(), 0u);
}

// Threads taking and giving blocks at once never share one: each finds its own bytes intact.
TEST(BlockPool, ThreadsNeverShareABlock)
{
    PoolLimit limit(size_t(16) << 20);
    std::vector<std::thread> threads;
    std::vector<int> bad(6, 0);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t, &bad] {
            for (int round = 0; round < 200; ++round) {
                ByteBuffer b;
                b.resize((size_t(1) << 20) + size_t(t) * 70000);
                std::memset(b.data(), t, b.size());
                std::this_thread::yield();
                for (size_t i = 0; i < b.size(); i += 4093)
                    bad[t] += b[i] != t;
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < 6; ++t)
        EXPECT_EQ(bad[t], 0) << t;
}
