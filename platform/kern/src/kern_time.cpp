/*
 * Supplies a monotonic clock for uptime and deadlines, and a calendar clock. Absolute time here is
 * plain nanoseconds, so converting between the two units just copies the value. The calendar can
 * be pinned to a set time under a mutex; microtime and nanotime follow it because both read
 * through clock_get_calendar_microtime, while uptime keeps running.
 */
#include "kern_time.h"

#include <mutex>

namespace {

std::mutex g_calendarMutex;
bool g_calendarFixed = false;
clock_sec_t g_fixedSecs = 0;
clock_usec_t g_fixedUsecs = 0;

uint64_t nowNs(clockid_t clock)
{
    struct timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * NSEC_PER_SEC + static_cast<uint64_t>(ts.tv_nsec);
}

} // namespace

uint64_t mach_absolute_time()
{
    return nowNs(CLOCK_MONOTONIC);
}

void clock_get_uptime(uint64_t* result)
{
    *result = mach_absolute_time();
}

void nanoseconds_to_absolutetime(uint64_t nanoseconds, uint64_t* result)
{
    *result = nanoseconds;
}

void absolutetime_to_nanoseconds(uint64_t abstime, uint64_t* result)
{
    *result = abstime;
}

// Widened to 64 bits before the multiplication: 5000 intervals of 1000000 ns make 5000000000,
// which does not fit in 32 bits.
void clock_interval_to_absolutetime_interval(uint32_t interval, uint32_t scale_factor,
                                             uint64_t* result)
{
    *result = static_cast<uint64_t>(interval) * scale_factor;
}

void clock_interval_to_deadline(uint32_t interval, uint32_t scale_factor, uint64_t* result)
{
    *result = mach_absolute_time() + static_cast<uint64_t>(interval) * scale_factor;
}

void clock_get_calendar_microtime(clock_sec_t* secs, clock_usec_t* microsecs)
{
    {
        // Both parts are read under one lock, so a caller cannot get the seconds of one setting
        // with the microseconds of another.
        std::lock_guard<std::mutex> lock(g_calendarMutex);
        if (g_calendarFixed) {
            *secs = g_fixedSecs;
            *microsecs = g_fixedUsecs;
            return;
        }
    }
    uint64_t ns = nowNs(CLOCK_REALTIME);
    *secs = static_cast<clock_sec_t>(ns / NSEC_PER_SEC);
    *microsecs = static_cast<clock_usec_t>((ns % NSEC_PER_SEC) / NSEC_PER_USEC);
}

void microtime(struct timeval* tv)
{
    clock_sec_t s;
    clock_usec_t us;
    clock_get_calendar_microtime(&s, &us);
    tv->tv_sec = static_cast<time_t>(s);
    tv->tv_usec = static_cast<suseconds_t>(us);
}

void nanotime(struct timespec* ts)
{
    clock_sec_t s;
    clock_usec_t us;
    clock_get_calendar_microtime(&s, &us);
    ts->tv_sec = static_cast<time_t>(s);
    // The value has passed through microseconds, so a clock reading of 123456789 ns comes out as
    // 123456000.
    ts->tv_nsec = static_cast<long>(us) * 1000;
}

void microuptime(struct timeval* tv)
{
    uint64_t ns = mach_absolute_time();
    tv->tv_sec = static_cast<time_t>(ns / NSEC_PER_SEC);
    tv->tv_usec = static_cast<suseconds_t>((ns % NSEC_PER_SEC) / NSEC_PER_USEC);
}

void kern_clock_fix_calendar(bool on, clock_sec_t secs, clock_usec_t usecs)
{
    std::lock_guard<std::mutex> lock(g_calendarMutex);
    g_calendarFixed = on;
    g_fixedSecs = secs;
    g_fixedUsecs = usecs;
}
