// Local time for the user lines, the drive's clock, and the running kernel's version.
#pragma once

#include <atomic>
#include <cstdint>

struct zkudfr_mount;

// Minutes east of UTC; set by every mount, the last one applies to every volume.
extern std::atomic<int32_t> zkudfr_time_offset;

struct zkudfr_time_record {
    int32_t year, month, day, hour, minute, second, microsecond;  // month 1..12, day 1..31
};

// 2003-01-01T00:00:00Z, the drive's epoch.
constexpr int64_t QXMEM_DRIVE_EPOCH = 1041379200;

// The calendar clock plus the time offset, as a proleptic Gregorian date (nothing for null).
void zkudfr_get_current_time(zkudfr_time_record* record);
// Breaks seconds since 1970 (UTC) into a date and time of day.
void zkudfr_break_time(int64_t seconds, zkudfr_time_record* record);
// Sends TIME with the seconds since the drive's epoch: 0 (also when the clock is before it, no
// command), EINVAL, or the command's result.
int qxmem_send_time(zkudfr_mount* mount);

// Reads "kern.version" once (module start) / frees it (module stop).
void zkudfr_sysdetect();
void zkudfr_kill_sysdetect();
// The version number kept from "kern.version" ("Darwin Kernel Version 9.8.0: ..." -> "9.8.0"),
// or null.
const char* zkudfr_kernel_version();
// True when no version was found or it starts with "9.".
bool zkudfr_old_kernel();
