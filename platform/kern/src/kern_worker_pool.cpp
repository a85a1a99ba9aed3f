#include "kern_worker_pool.h"

#include "kern_log.h"

#include <algorithm>
#include <exception>

bool kern_worker_pool::start(const options& o)
{
    std::unique_lock<std::mutex> lk(m_mutex);
    m_options = o;
    m_options.minThreads = std::max(1u, o.minThreads);
    m_options.maxThreads = std::max(m_options.minThreads, o.maxThreads);
    if (!m_options.spawn)
        m_options.spawn = [](std::function<void()> body) { return std::thread(std::move(body)); };
    m_started = true;
    m_stopping = false;
    while (m_threads.size() < m_options.minThreads && spawnLocked()) {
    }
    return !m_threads.empty();
}

void kern_worker_pool::post(std::function<void()> job, bool urgent)
{
    {
        std::unique_lock<std::mutex> lk(m_mutex);
        if (m_started && !m_stopping) {
            if (urgent)
                m_jobs.push_front({std::move(job), true});
            else
                m_jobs.push_back({std::move(job), false});
            const size_t limit = m_options.maxThreads + (urgent ? m_options.urgentThreads : 0);
            if (m_idle < m_jobs.size() && m_threads.size() < limit)
                spawnLocked();
            m_wake.notify_one();
            return;
        }
    }
    job();
}

void kern_worker_pool::stop()
{
    thread_list threads;
    {
        std::unique_lock<std::mutex> lk(m_mutex);
        if (!m_started || m_stopping)
            return;
        m_stopping = true;
        m_wake.notify_all();
        threads.swap(m_threads);
    }
    for (auto& t : threads)
        t.join();
    // Left when no thread could ever be started.
    std::deque<queued_job> left;
    {
        std::unique_lock<std::mutex> lk(m_mutex);
        left.swap(m_jobs);
    }
    for (auto& job : left)
        job.run();
}

kern_worker_pool::figures kern_worker_pool::counts()
{
    std::unique_lock<std::mutex> lk(m_mutex);
    figures f;
    f.threads = m_threads.size();
    f.idle = m_idle;
    f.queued = m_jobs.size();
    f.mostThreads = m_most;
    f.spawnFailures = m_failures;
    return f;
}

bool kern_worker_pool::spawnLocked()
{
    auto self = m_threads.emplace(m_threads.end());
    try {
        // The thread waits for m_mutex (held here) before it looks at its own entry.
        *self = m_options.spawn([this, self] { run(self); });
    } catch (const std::exception& e) {
        m_threads.erase(self);
        ++m_failures;
        if (!m_failing)
            IOLog("kern_worker_pool: cannot start a thread (%s); %zu serve on\n", e.what(), m_threads.size());
        m_failing = true;
        return false;
    }
    m_failing = false;
    ++m_idle;  // counted idle from the start, so that one job does not start two threads
    m_most = std::max(m_most, m_threads.size());
    return true;
}

void kern_worker_pool::run(thread_list::iterator self)
{
    std::unique_lock<std::mutex> lk(m_mutex);
    for (;;) {
        const bool woken = m_wake.wait_for(lk, std::chrono::milliseconds(m_options.idleMs),
                                           [this] { return m_stopping || !m_jobs.empty(); });
        // Idle too long, or a thread beyond the bound with no urgent job left: the thread ends on
        // its own (its stack goes back at its exit).
        const bool beyond = m_threads.size() > m_options.maxThreads && !m_stopping &&
                            (m_jobs.empty() || !m_jobs.front().urgent);
        if ((!woken && m_threads.size() > m_options.minThreads) || beyond) {
            --m_idle;
            self->detach();
            m_threads.erase(self);
            return;
        }
        if (!woken)
            continue;
        if (m_jobs.empty())
            break;  // stopping, and nothing left to run
        std::function<void()> job = std::move(m_jobs.front().run);
        m_jobs.pop_front();
        --m_idle;
        lk.unlock();
        job();
        job = nullptr;  // what the job holds goes before the lock is taken again
        lk.lock();
        ++m_idle;
    }
    --m_idle;
}
