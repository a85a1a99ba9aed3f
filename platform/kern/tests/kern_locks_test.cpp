/*
 * Tests kernel-style locks and the sleep and wake-up calls built on them, using real threads
 * against one fixture that holds a lock group, a mutex and a wait channel. In the sleep tests a
 * second thread takes the mutex and sleeps on a channel, while the main thread polls the sleeper
 * count before it wakes or interrupts it. Results are read after the join, so no assertion races
 * with the sleeper. The remaining tests cover a producer and consumer hand-over, the lock count of
 * a group, and misuse that must end the process.
 */
#include "kern_locks.h"
#include "kern_thread.h"
#include "kern_time.h"
#include "kern_test_util.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

class Locks : public KernTest {
protected:
    void SetUp() override
    {
        KernTest::SetUp();
        grp = lck_grp_alloc_init("com.vonq.test.lock_grp", nullptr);
        mtx = lck_mtx_alloc_init(grp, nullptr);
    }
    void TearDown() override
    {
        // The mutex goes first because freeing it takes the group, and a group freed while it
        // still has locks stays alive.
        lck_mtx_free(mtx, grp);
        lck_grp_free(grp);
        KernTest::TearDown();
    }
    lck_grp_t* grp = nullptr;
    lck_mtx_t* mtx = nullptr;
    // Only the address matters, as the channel that sleepers and wakers agree on; the value is
    // never read.
    int chan = 0;
};

// How the sleeper is ended while asleep.
enum class End { Nothing, Wakeup, Interrupt, InterruptRestart, InterruptBefore };

struct SleepCase {
    const char* name;
    int pri;
    End end;
    int expected;
};

TEST_F(Locks, MsleepEndsByTimeOutWakeupOrSignal)
{
    const SleepCase cases[] = {
        {"time-out", PZERO, End::Nothing, EWOULDBLOCK},
        {"wakeup", PZERO, End::Wakeup, 0},
        {"wakeup, catching signals", PZERO | PCATCH, End::Wakeup, 0},
        {"signal", PZERO | PCATCH, End::Interrupt, EINTR},
        {"restartable signal", PZERO | PCATCH, End::InterruptRestart, ERESTART},
        {"signal pending before the sleep", PZERO | PCATCH, End::InterruptBefore, EINTR},
        {"signal while not catching: sleeps to the time-out", PZERO, End::Interrupt, EWOULDBLOCK},
    };
    for (const SleepCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Zero means the sleeper has not published its id yet. Likewise -100 in result matches no
        // expected value, so a result that was never stored fails the check.
        std::atomic<uint64_t> tid{0};
        std::atomic<int> result{-100};
        std::atomic<bool> heldAfter{false};
        std::atomic<bool> go{false};
        std::thread sleeper([&] {
            kern_request_scope scope(kern_identity{1234, 501, 20});
            tid = thread_tid(current_thread());
            // Holds the sleeper back until the main thread lets it go, so that in the
            // InterruptBefore case the interrupt is already posted when msleep is called.
            while (!go)
                std::this_thread::yield();
            // Long enough that only the time-out cases reach it.
            bool shortWait = c.end == End::Nothing ||
                             (c.end == End::Interrupt && !(c.pri & PCATCH));
            // The wait is 50 ms where the time-out is the expected end, otherwise 30 s. For
            // example, End::Interrupt with plain PZERO gives {0, 50000000}, while the same end
            // with PCATCH gives {30, 0}.
            struct timespec ts = {shortWait ? 0 : 30, shortWait ? 50 * 1000 * 1000 : 0};
            lck_mtx_lock(mtx);
            result = msleep(&chan, mtx, c.pri, "test", &ts);
            heldAfter = lck_mtx_try_lock(mtx) == false;  // still ours: try_lock refuses
            lck_mtx_unlock(mtx);
        });
        waitUntil([&] { return tid != 0; });
        if (c.end == End::InterruptBefore) {
            EXPECT_EQ(kern_thread_interrupt(tid, false), 0);
        }
        go = true;
        if (c.end != End::InterruptBefore && c.end != End::Nothing) {
            // A wakeup sent before the thread is on the channel would find nobody to wake, and the
            // sleeper would run into its 30 s time-out.
            waitUntil([&] { return kern_sleepers(&chan) == 1; });
            if (c.end == End::Wakeup) {
                wakeup(&chan);
            } else {
                // The second argument selects the restartable form, which the table expects as
                // ERESTART instead of EINTR.
                EXPECT_EQ(kern_thread_interrupt(tid, c.end == End::InterruptRestart), 0);
            }
        }
        sleeper.join();
        EXPECT_EQ(result, c.expected);
        EXPECT_TRUE(heldAfter) << "msleep must return with the mutex taken again";
        // The cases share one channel, so a sleeper left behind would upset the count that the
        // next case waits for.
        EXPECT_EQ(kern_sleepers(&chan), 0);
    }
}

TEST_F(Locks, SleepDeadlineResults)
{
    // Time-out: the deadline has an absolute value.
    uint64_t deadline;
    clock_interval_to_deadline(20, NSEC_PER_MSEC, &deadline);
    lck_mtx_lock(mtx);
    EXPECT_EQ(lck_mtx_sleep_deadline(mtx, LCK_SLEEP_DEFAULT, &chan, THREAD_INTERRUPTIBLE, deadline),
              THREAD_TIMED_OUT);
    EXPECT_GE(mach_absolute_time(), deadline);
    lck_mtx_unlock(mtx);

    // Wake-up and interruption of a sleeper with a far deadline.
    for (bool interrupt : {false, true}) {
        std::atomic<uint64_t> tid{0};
        std::atomic<int> result{-100};
        std::thread sleeper([&] {
            tid = thread_tid(current_thread());
            uint64_t far;
            clock_interval_to_deadline(60, NSEC_PER_SEC, &far);
            lck_mtx_lock(mtx);
            result = lck_mtx_sleep_deadline(mtx, LCK_SLEEP_DEFAULT, &chan, THREAD_INTERRUPTIBLE, far);
            lck_mtx_unlock(mtx);
            kern_thread_clear_interrupt();
        });
        // The sleeper stores its id before it sleeps, so a count of 1 also means that tid is valid
        // for the interrupt below.
        waitUntil([&] { return kern_sleepers(&chan) == 1; });
        if (interrupt)
            kern_thread_interrupt(tid, false);
        else
            thread_wakeup(&chan);
        sleeper.join();
        EXPECT_EQ(result, interrupt ? THREAD_INTERRUPTED : THREAD_AWAKENED);
    }
}

TEST_F(Locks, WakeupOneWakesTheLongestSleeperAndDropLeavesMutexFree)
{
    std::atomic<int> order{0};
    std::atomic<int> firstDone{0}, secondDone{0};
    // With PDROP the thread wakes without the mutex, so it must not unlock, and the shared counter
    // has to be atomic. Each thread records its finishing place, 1 or 2.
    auto sleeper = [&](std::atomic<int>& done) {
        lck_mtx_lock(mtx);
        msleep(&chan, mtx, PZERO | PDROP, "one", nullptr);
        done = ++order;
    };
    std::thread a(sleeper, std::ref(firstDone));
    // Starting the second thread only once the first is asleep fixes which of them has slept
    // longest.
    waitUntil([&] { return kern_sleepers(&chan) == 1; });
    std::thread b(sleeper, std::ref(secondDone));
    waitUntil([&] { return kern_sleepers(&chan) == 2; });
    wakeup_one(&chan);
    a.join();
    EXPECT_EQ(firstDone, 1);
    EXPECT_EQ(secondDone, 0);
    EXPECT_EQ(kern_sleepers(&chan), 1);
    wakeup_one(&chan);
    b.join();
    EXPECT_EQ(secondDone, 2);
    // PDROP: both returned without the mutex, so it is free now.
    EXPECT_TRUE(lck_mtx_try_lock(mtx));
    lck_mtx_unlock(mtx);
}

TEST_F(Locks, NoWakeupIsLostBetweenCheckAndSleep)
{
    // A queue of N items handed over under the mutex; the consumer sleeps without a time-out.
    const int N = 2000;
    // Both counters are plain ints guarded by the mutex; their addresses also serve as the two
    // channels.
    int produced = 0, consumed = 0;
    std::thread consumer([&] {
        lck_mtx_lock(mtx);
        while (consumed < N) {
            // The condition is tested under the mutex, which msleep gives up only in going to
            // sleep, so the producer cannot slip in an item and its wakeup unnoticed. A lost
            // wakeup would hang the test, as neither side has a time-out.
            while (consumed == produced)
                msleep(&produced, mtx, PZERO, "q", nullptr);
            ++consumed;
            wakeup(&consumed);
        }
        lck_mtx_unlock(mtx);
    });
    lck_mtx_lock(mtx);
    for (int i = 0; i < N; ++i) {
        // Keeps at most three items outstanding, so both sides have to sleep: with produced 3 and
        // consumed 0 the producer waits until consumed reaches 1.
        while (produced - consumed >= 3)
            msleep(&consumed, mtx, PZERO, "p", nullptr);
        ++produced;
        wakeup(&produced);
    }
    lck_mtx_unlock(mtx);
    consumer.join();
    EXPECT_EQ(consumed, N);
}

TEST_F(Locks, GroupCountsLocksAndOutlivesItsFree)
{
    lck_grp_t* g = lck_grp_alloc_init("com.vonq.test2", nullptr);
    EXPECT_STREQ(lck_grp_name(g), "com.vonq.test2");
    lck_mtx_t* m = lck_mtx_alloc_init(g, nullptr);
    lck_rw_t* rw = lck_rw_alloc_init(g, nullptr);
    lck_spin_t* sp = lck_spin_alloc_init(g, nullptr);
    EXPECT_EQ(lck_grp_lock_count(g), 3);
    lck_rw_lock_shared(rw);
    lck_rw_lock_shared(rw);
    lck_rw_unlock_shared(rw);
    // Two shared holds less one unlock leave one, which lck_rw_done releases while reporting its
    // kind. The exclusive lock below can only be taken once no shared hold remains.
    EXPECT_EQ(lck_rw_done(rw), (lck_rw_type_t)LCK_RW_TYPE_SHARED);
    lck_rw_lock_exclusive(rw);
    EXPECT_EQ(lck_rw_done(rw), (lck_rw_type_t)LCK_RW_TYPE_EXCLUSIVE);
    lck_spin_lock(sp);
    lck_spin_unlock(sp);
    lck_rw_free(rw, g);
    lck_spin_free(sp, g);
    lck_grp_free(g);  // one mutex still lives: the group stays, and says so
    EXPECT_NE(systemLog().find("still has 1 locks"), std::string::npos);
    lck_mtx_free(m, g);  // the last lock frees the group (ASan checks it is not leaked)
}

// Each death statement runs in a child process, so the locks taken there leave the parent's mutex
// unheld for the next check and for TearDown.
TEST_F(Locks, MisuseIsFatal)
{
    EXPECT_DEATH(lck_mtx_unlock(mtx), "not held by this thread");
    EXPECT_DEATH(
        {
            lck_mtx_lock(mtx);
            lck_mtx_lock(mtx);
        },
        "already held");
    EXPECT_DEATH(
        {
            lck_mtx_lock(mtx);
            lck_mtx_free(mtx, grp);
        },
        "is held");
}

} // namespace
