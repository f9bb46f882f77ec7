// Time stamps of the server log: local time with milliseconds and the offset from UTC.
#pragma once

#include <cstddef>
#include <cstdint>

// One reading of the wall clock for a log line.
struct SLogTime
{
    int64_t llSeconds = 0;     // seconds since 1970-01-01 00:00 UTC
    int iMilliseconds = 0;     // 0 to 999
    int iUtcOffsetSeconds = 0; // local time minus UTC: +3600 for UTC+01:00
};

// Room for a stamp and its terminating zero.
constexpr size_t kLogTimeStampCapacity = 40;

// The stamp that starts every log line, its trailing space included, in local time:
//   {1797351603, 123, 3600}   ->  "2026-12-15T17:20:03.123+01:00 "
//   {1797351603, 5, -16200}   ->  "2026-12-15T11:50:03.005-04:30 "
// Writes a zero-terminated text into szOut (kLogTimeStampCapacity bytes) and returns its
// length, 30 for the years 0 to 9999. Pure arithmetic, no time zone look-up, no allocation:
// safe inside crash handling.
size_t FormatLogTimeStamp(const SLogTime& time, char* szOut);

// The wall clock now, with the local time zone's offset for that moment. The zone is
// consulted once per second at most; the offset found is also kept for
// ReadLogTimeSignalSafe.
SLogTime ReadLogTime();

// Makes the next ReadLogTime consult the time zone again, also within the same second (after
// TZ was changed and tzset called).
void ForgetLogTimeZoneOffset();

// The wall clock now, with the offset the last ReadLogTime found (0, UTC, before the first):
// the time zone cannot be consulted inside crash handling, since its look-up takes a lock.
SLogTime ReadLogTimeSignalSafe();
