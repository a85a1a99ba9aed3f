// Kernel clocks: absolute time (monotonic, in nanoseconds, so one absolute-time unit is 1 ns) and
// the calendar clock (wall-clock time since 1970). Tests may fix the calendar clock.
#pragma once

#include "kern_types.h"

#include <sys/time.h>
#include <ctime>

#ifndef NSEC_PER_SEC
#define NSEC_PER_SEC 1000000000ull
#endif
#ifndef NSEC_PER_MSEC
#define NSEC_PER_MSEC 1000000ull
#endif
#ifndef NSEC_PER_USEC
#define NSEC_PER_USEC 1000ull
#endif
#ifndef USEC_PER_SEC
#define USEC_PER_SEC 1000000ull
#endif

typedef unsigned long clock_sec_t;
typedef unsigned int clock_usec_t;

uint64_t mach_absolute_time();
void clock_get_uptime(uint64_t* result);
void nanoseconds_to_absolutetime(uint64_t nanoseconds, uint64_t* result);
void absolutetime_to_nanoseconds(uint64_t abstime, uint64_t* result);
// Deadline `interval` × `scale_factor` nanoseconds from now.
void clock_interval_to_deadline(uint32_t interval, uint32_t scale_factor, uint64_t* result);
void clock_interval_to_absolutetime_interval(uint32_t interval, uint32_t scale_factor,
                                             uint64_t* result);

void clock_get_calendar_microtime(clock_sec_t* secs, clock_usec_t* microsecs);
void microtime(struct timeval* tv);
void nanotime(struct timespec* ts);
void microuptime(struct timeval* tv);

// Test hook: fixes the calendar clock at `secs`.`usecs` (on) or lets it run again (off).
void kern_clock_fix_calendar(bool on, clock_sec_t secs = 0, clock_usec_t usecs = 0);
