/*
 * Turns the calendar clock into local date records, sends the drive its time and keeps the running
 * kernel's version string. The clock is read afresh on each call, while the version is parsed once
 * into a global that lasts until zkudfr_kill_sysdetect frees it.
 */
#include "zkudfr_time.h"

#include "qxmem_device.h"
#include "zkudfr_logger.h"
#include "zkudfr_malloc.h"

#include "kern_sysctl.h"
#include "kern_time.h"

#include <cstring>

std::atomic<int32_t> zkudfr_time_offset{0};

namespace {

char* g_version = nullptr;
// Length of g_version plus its final NUL, because zkudfr_free must be given the size.
uint32_t g_version_size = 0;

bool isLeap(int64_t y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

}  // namespace

void zkudfr_break_time(int64_t seconds, zkudfr_time_record* r)
{
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Division truncates toward zero, so times before 1970 need a floor: -1 gives days 0 and rest
    // -1, corrected to day -1 and 86399, which is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    r->hour = int32_t(rest / 3600);
    r->minute = int32_t(rest / 60 % 60);
    r->second = int32_t(rest % 60);
    int64_t year = 1970;
    while (days < 0) {
        --year;
        days += isLeap(year) ? 366 : 365;
    }
    while (days >= (isLeap(year) ? 366 : 365)) {
        days -= isLeap(year) ? 366 : 365;
        ++year;
    }
    static const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int month = 0;
    for (; month < 11; ++month) {
        int len = kMonthDays[month] + (month == 1 && isLeap(year) ? 1 : 0);
        if (days < len)
            break;
        days -= len;
    }
    r->year = int32_t(year);
    r->month = month + 1;
    r->day = int32_t(days) + 1;
}

void zkudfr_get_current_time(zkudfr_time_record* record)
{
    if (!record)
        return;
    clock_sec_t secs = 0;
    clock_usec_t usecs = 0;
    clock_get_calendar_microtime(&secs, &usecs);
    zkudfr_break_time(int64_t(secs) + int64_t(zkudfr_time_offset.load()) * 60, record);
    record->microsecond = int32_t(usecs);
}

int qxmem_send_time(zkudfr_mount* mount)
{
    if (!mount)
        return EINVAL;
    clock_sec_t secs = 0;
    clock_usec_t usecs = 0;
    clock_get_calendar_microtime(&secs, &usecs);
    // An earlier clock would give a negative difference, which the cast below would wrap to a huge
    // unsigned value. A clock of 1041379260 sends 60.
    if (int64_t(secs) < QXMEM_DRIVE_EPOCH) {
        DODI_INFO(ZKUDFR_MOD_TIME, 0, "TIME command is not send. now=%ld(sec) < origin=%ld(sec)\n",
                  long(secs), long(QXMEM_DRIVE_EPOCH));
        return 0;
    }
    return qxmem_device_time(mount, uint32_t(int64_t(secs) - QXMEM_DRIVE_EPOCH));
}

void zkudfr_sysdetect()
{
    if (g_version)
        return;
    // The first call asks just for the length; the extra byte allocated below keeps the text
    // terminated.
    size_t size = 0;
    if (kern_sysctlbyname("kern.version", nullptr, &size, nullptr, 0) != 0 || size == 0)
        return;
    char* text = static_cast<char*>(ZKUDFR_CALLOC(size + 1));
    if (!text)
        return;
    size_t got = size;
    if (kern_sysctlbyname("kern.version", text, &got, nullptr, 0) == 0) {
        const char* words[] = {"Darwin", "Kernel", "Version"};
        const char* p = text;
        bool ok = true;
        for (const char* w : words) {
            const size_t n = std::strlen(w);
            // Each word must be followed by one space, so p ends at the first character of the
            // version number.
            if (std::strncmp(p, w, n) != 0 || p[n] != ' ') {
                ok = false;
                break;
            }
            p += n + 1;
        }
        const char* colon = ok ? std::strchr(p, ':') : nullptr;
        if (colon) {
            g_version_size = uint32_t(colon - p) + 1;
            g_version = ZKUDFR_STRNDUP(p, uint32_t(colon - p));
        }
    }
    zkudfr_free(text, uint32_t(size + 1));
}

void zkudfr_kill_sysdetect()
{
    zkudfr_free(g_version, g_version_size);
    g_version = nullptr;
    g_version_size = 0;
}

const char* zkudfr_kernel_version()
{
    return g_version;
}

bool zkudfr_old_kernel()
{
    // The dot is part of the match, so "9.8.0" counts as old and "10.8.0" does not.
    return !g_version || std::strncmp(g_version, "9.", 2) == 0;
}
