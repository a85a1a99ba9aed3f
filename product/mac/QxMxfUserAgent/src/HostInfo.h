// The host information's time-zone code: the table by standard offset and daylight saving time,
// and the local time zone as the platform gives it.
#pragma once

#include <cstdint>

struct LocalZone {
    int standardMinutes = 0;     // the zone's offset from UTC without daylight saving time, east positive
    int daylightMinutes = 0;     // the daylight-saving shift in force (0 when none)
    bool daylightSaving = false; // daylight saving time in force
};

// The code of a (standard offset, daylight saving) pair; 0 when the table has no such row.
uint8_t TimeZoneCode(int standardMinutes, bool daylightSaving);

// The local time zone now; false when the platform cannot tell (then the zone is UTC).
bool LocalZoneNow(LocalZone* zone);

// A named zone ("Australia/Lord_Howe") at a moment (milliseconds since 1970, UTC); false for an
// unknown zone name.
bool ZoneAt(const char* zoneId, double millisSinceEpoch, LocalZone* zone);
