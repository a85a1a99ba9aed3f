// A pool of worker threads for requests that may block for long (the FUSE layer's).
//
// Bounded: a job that finds no idle thread starts one, up to maxThreads; beyond that it waits in
// the queue, first in, first out. An urgent job (one that releases what others may wait for, such
// as a file's close) goes to the front of the queue and may start up to urgentThreads threads
// beyond the bound; such a thread ends once no urgent job is left. A thread idle for idleMs ends, down to minThreads. A thread that cannot be
// started (no memory, no more threads) leaves its job queued for the threads that run: the pool
// keeps serving, logs the first failure of a run of them, and tries again at the next job.
//
// Locking: m_mutex guards the queue, the thread list and the counts. Jobs run without it.
#pragma once

#include <cstddef>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

class kern_worker_pool {
public:
    struct options {
        unsigned minThreads = 1;  // kept while the pool runs (at least one)
        unsigned maxThreads = 64;
        unsigned urgentThreads = 8;  // beyond maxThreads, for urgent jobs only
        int idleMs = 30000;
        // Starts a thread that runs `body` (std::thread by default); throws as std::thread does
        // when it cannot. Tests inject failures here.
        std::function<std::thread(std::function<void()>)> spawn;
    };
    struct figures {
        size_t threads = 0;
        size_t idle = 0;
        size_t queued = 0;
        size_t mostThreads = 0;    // since start
        size_t spawnFailures = 0;  // since start
    };

    kern_worker_pool() = default;
    ~kern_worker_pool() { stop(); }
    kern_worker_pool(const kern_worker_pool&) = delete;
    kern_worker_pool& operator=(const kern_worker_pool&) = delete;

    // Starts minThreads threads: false when not even one could be started (nothing runs then).
    bool start(const options& o);
    void post(std::function<void()> job, bool urgent = false);
    // Runs the jobs still queued, then ends every thread. A job posted afterwards runs on the
    // caller's thread.
    void stop();
    figures counts();

private:
    using thread_list = std::list<std::thread>;
    struct queued_job {
        std::function<void()> run;
        bool urgent = false;
    };
    bool spawnLocked();
    void run(thread_list::iterator self);

    options m_options;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<queued_job> m_jobs;             // guarded by m_mutex
    thread_list m_threads;                     // guarded by m_mutex
    size_t m_idle = 0;          // guarded by m_mutex: threads waiting for a job (or starting)
    size_t m_most = 0;          // guarded by m_mutex
    size_t m_failures = 0;      // guarded by m_mutex
    bool m_failing = false;     // guarded by m_mutex: the last spawn failed
    bool m_started = false;     // guarded by m_mutex
    bool m_stopping = false;    // guarded by m_mutex
};
