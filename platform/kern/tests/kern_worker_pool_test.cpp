// The worker pool: bounded, queues beyond the bound, urgent jobs first, idle threads retire, a
// thread that cannot be started leaves the pool serving.
#include "kern_worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Jobs that block until let go, counting how many run at once.
class Gate {
public:
    std::function<void()> job()
    {
        return [this] {
            std::unique_lock<std::mutex> lk(m_mutex);
            ++m_running;
            m_most = std::max(m_most, m_running);
            m_changed.notify_all();
            m_changed.wait(lk, [this] { return m_open; });
            --m_running;
            ++m_done;
            m_changed.notify_all();
        };
    }
    void open()
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // Waits (30 s at most) until `pred` holds over (running, done).
    template <class Pred>
    bool until(Pred pred)
    {
        std::unique_lock<std::mutex> lk(m_mutex);
        return m_changed.wait_for(lk, 30s, [&] { return pred(m_running, m_done); });
    }
    int most()
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        return m_most;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_running = 0, m_most = 0, m_done = 0;
};

template <class Pred>
bool within(Pred pred)
{
    for (int i = 0; i < 3000 && !pred(); ++i)
        std::this_thread::sleep_for(10ms);
    return pred();
}

TEST(WorkerPool, StaysWithinItsBoundQueuesTheRestAndRetiresIdleThreads)
{
    kern_worker_pool pool;
    kern_worker_pool::options o;
    o.minThreads = 2;
    o.maxThreads = 8;
    o.urgentThreads = 2;
    o.idleMs = 100;
    ASSERT_TRUE(pool.start(o));
    EXPECT_EQ(pool.counts().threads, 2u);
    Gate gate;
    for (int i = 0; i < 100; ++i)
        pool.post(gate.job());
    ASSERT_TRUE(gate.until([](int running, int) { return running == 8; }));
    EXPECT_EQ(pool.counts().threads, 8u);
    EXPECT_EQ(pool.counts().queued, 92u);
    // An urgent job goes first, on a thread beyond the bound.
    pool.post(gate.job(), true);
    ASSERT_TRUE(gate.until([](int running, int) { return running == 9; }));
    EXPECT_EQ(pool.counts().threads, 9u);
    gate.open();
    ASSERT_TRUE(gate.until([](int, int done) { return done == 101; }));
    EXPECT_EQ(gate.most(), 9);
    EXPECT_EQ(pool.counts().mostThreads, 9u);
    // Idle, the pool goes back to its minimum.
    EXPECT_TRUE(within([&] { return pool.counts().threads == 2; }));
    pool.stop();
    EXPECT_EQ(pool.counts().threads, 0u);
}

// Spawns fail as a system out of threads makes them fail: the jobs wait for the threads that
// run, and the pool starts threads again once it can.
TEST(WorkerPool, AThreadThatCannotBeStartedLeavesThePoolServing)
{
    std::atomic<bool> failing{false};
    std::atomic<int> refused{0};
    kern_worker_pool pool;
    kern_worker_pool::options o;
    o.minThreads = 1;
    o.maxThreads = 16;
    o.spawn = [&](std::function<void()> body) {
        if (failing) {
            ++refused;
            throw std::system_error(EAGAIN, std::generic_category(), "thread");
        }
        return std::thread(std::move(body));
    };
    ASSERT_TRUE(pool.start(o));
    failing = true;
    Gate gate;
    for (int i = 0; i < 20; ++i)
        pool.post(gate.job());
    ASSERT_TRUE(gate.until([](int running, int) { return running == 1; }));
    EXPECT_GT(refused.load(), 0);
    EXPECT_EQ(pool.counts().threads, 1u);
    EXPECT_GT(pool.counts().spawnFailures, 0u);
    gate.open();
    ASSERT_TRUE(gate.until([](int, int done) { return done == 20; }));

    // Threads can be had again: the pool grows as before.
    failing = false;
    Gate second;
    for (int i = 0; i < 6; ++i)
        pool.post(second.job());
    ASSERT_TRUE(second.until([](int running, int) { return running == 6; }));
    second.open();
    ASSERT_TRUE(second.until([](int, int done) { return done == 6; }));
    pool.stop();
}

TEST(WorkerPool, StartFailsWithoutAnyThreadAndJobsStillRun)
{
    kern_worker_pool pool;
    kern_worker_pool::options o;
    o.spawn = [](std::function<void()>) -> std::thread {
        throw std::system_error(EAGAIN, std::generic_category(), "thread");
    };
    EXPECT_FALSE(pool.start(o));
    int ran = 0;
    pool.post([&] { ++ran; });
    pool.stop();  // runs what no thread could take
    EXPECT_EQ(ran, 1);
    pool.post([&] { ++ran; });  // after the stop: on the caller's thread
    EXPECT_EQ(ran, 2);
}

}  // namespace
