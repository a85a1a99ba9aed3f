/*
 * Turns a time zone into its standard offset, the daylight shift in force and a one-byte code.
 * LocalZoneNow and ZoneAt find an ICU zone and share Offsets for the arithmetic; TimeZoneCode
 * separately maps the standard minutes and the flag, not the size of the shift. Both zone readers
 * reset the result first, so a failure leaves UTC without daylight saving.
 */
#include "HostInfo.h"

#include <memory>
#include <unicode/calendar.h>
#include <unicode/timezone.h>

namespace {

struct ZoneRow {
    uint8_t code;
    int32_t standardMinutes;
    // 0 or 1, to match the flag as TimeZoneCode converts it.
    int32_t daylightSaving;
};

// Searched from the top; the first row whose offset and flag both match gives the code.
const ZoneRow kZones[] = {
    {130, 840, 0}, {130, 840, 1}, {19, 780, 0},  {50, 780, 1},  {50, 765, 0},  {50, 765, 1},
    {20, 720, 0},  {19, 720, 1},  {42, 690, 0},  {42, 690, 1},  {21, 660, 0},  {20, 660, 1},
    {43, 630, 0},  {42, 630, 1},  {22, 600, 0},  {21, 600, 1},  {44, 570, 0},  {43, 570, 1},
    {23, 540, 0},  {22, 540, 1},  {129, 525, 0}, {129, 525, 1}, {45, 510, 0},  {44, 510, 1},
    {24, 480, 0},  {23, 480, 1},  {46, 450, 0},  {45, 450, 1},  {25, 420, 0},  {24, 420, 1},
    {47, 390, 0},  {46, 390, 1},  {32, 360, 0},  {25, 360, 1},  {128, 345, 0}, {128, 345, 1},
    {58, 330, 0},  {47, 330, 1},  {33, 300, 0},  {32, 300, 1},  {59, 270, 0},  {58, 270, 1},
    {34, 240, 0},  {33, 240, 1},  {60, 210, 0},  {59, 210, 1},  {35, 180, 0},  {34, 180, 1},
    {61, 150, 0},  {60, 150, 1},  {36, 120, 0},  {35, 120, 1},  {62, 90, 0},   {61, 90, 1},
    {37, 60, 0},   {36, 60, 1},   {63, 30, 0},   {62, 30, 1},   {0, 0, 0},     {37, 0, 1},
    {10, -30, 0},  {63, -30, 1},  {1, -60, 0},   {0, -60, 1},   {11, -90, 0},  {10, -90, 1},
    {2, -120, 0},  {1, -120, 1},  {12, -150, 0}, {11, -150, 1}, {3, -180, 0},  {2, -180, 1},
    {13, -210, 0}, {12, -210, 1}, {4, -240, 0},  {3, -240, 1},  {14, -270, 0}, {13, -270, 1},
    {5, -300, 0},  {4, -300, 1},  {15, -330, 0}, {14, -330, 1}, {6, -360, 0},  {5, -360, 1},
    {26, -390, 0}, {15, -390, 1}, {7, -420, 0},  {6, -420, 1},  {27, -450, 0}, {26, -450, 1},
    {8, -480, 0},  {7, -480, 1},  {28, -510, 0}, {27, -510, 1}, {9, -540, 0},  {8, -540, 1},
    {29, -570, 0}, {28, -570, 1}, {16, -600, 0}, {9, -600, 1},  {30, -630, 0}, {29, -630, 1},
    {17, -660, 0}, {16, -660, 1}, {31, -690, 0}, {30, -690, 1}, {18, -720, 0}, {17, -720, 1},
};
static_assert(sizeof(kZones) / sizeof(kZones[0]) == 108, "108 rows");

bool Offsets(const icu::TimeZone& tz, double millis, LocalZone* zone)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t raw = 0, dst = 0;
    // The false says that the moment is UTC, not local time, so the repeated hour at a changeover
    // is not ambiguous.
    tz.getOffset(millis, false, raw, dst, status);
    if (U_FAILURE(status))
        return false;
    // The zone's own standard offset and shift: a shift of 30 or 120 minutes is taken as it is.
    zone->standardMinutes = raw / 60000;
    // Milliseconds to minutes: Lord Howe in summer has raw 37800000 and dst 1800000, which gives
    // 630 and 30.
    zone->daylightMinutes = dst / 60000;
    zone->daylightSaving = dst != 0;
    return true;
}

} // namespace

// 540 minutes without daylight saving gives 23; with it, 22, which is also the code of 600 without
// it. A result of 0 does not prove a missing row, since (0, false) and (-60, true) have that code
// too.
uint8_t TimeZoneCode(int standardMinutes, bool daylightSaving)
{
    for (const ZoneRow& row : kZones)
        if (row.standardMinutes == standardMinutes && row.daylightSaving == (daylightSaving ? 1 : 0))
            return row.code;
    return 0;
}

bool LocalZoneNow(LocalZone* zone)
{
    *zone = LocalZone{};
    std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::detectHostTimeZone());
    // ICU answers with its unknown zone, not null, when it cannot identify one, so both tests are
    // needed.
    if (!tz || *tz == icu::TimeZone::getUnknown())
        return false;
    return Offsets(*tz, icu::Calendar::getNow(), zone);
}

bool ZoneAt(const char* zoneId, double millisSinceEpoch, LocalZone* zone)
{
    *zone = LocalZone{};
    std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneId)));
    if (!tz || *tz == icu::TimeZone::getUnknown())
        return false;
    return Offsets(*tz, millisSinceEpoch, zone);
}
