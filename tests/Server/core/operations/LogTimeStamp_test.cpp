// Tests of the log's time stamps: the format, the calendar arithmetic against the C library,
// and the time zone offset of the current reading.
#include "operations/LogTimeStamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

namespace
{
std::string Stamp(const SLogTime& time)
{
    char szStamp[kLogTimeStampCapacity];
    size_t uiLength = FormatLogTimeStamp(time, szStamp);
    EXPECT_EQ(uiLength, std::string(szStamp).size());
    return szStamp;
}

TEST(LogTimeStamp, FormatsLocalTimeWithMillisecondsAndOffset)
{
    struct
    {
        SLogTime time;
        const char* szExpected;
    } cases[] = {
        {{1797351603, 123, 3600}, "2026-12-15T17:20:03.123+01:00 "},
        {{1797351603, 5, -16200}, "2026-12-15T11:50:03.005-04:30 "},
        {{1797351603, 999, 0}, "2026-12-15T16:20:03.999+00:00 "},
        {{1797351603, 0, 19800}, "2026-12-15T21:50:03.000+05:30 "},
        // The offset moves the date across midnight and the year's end.
        {{1798761599, 0, 3600}, "2027-01-01T00:59:59.000+01:00 "},
        {{1798761600, 0, -3600}, "2026-12-31T23:00:00.000-01:00 "},
        // Leap days, also of a century year divisible by 400.
        {{1709208000, 42, 0}, "2024-02-29T12:00:00.042+00:00 "},
        {{951825600, 0, 0}, "2000-02-29T12:00:00.000+00:00 "},
        // A century year not divisible by 400 has none.
        {{4107499200, 0, 0}, "2100-02-28T12:00:00.000+00:00 "},
        {{4107585600, 0, 0}, "2100-03-01T12:00:00.000+00:00 "},
        // Before 1970 the division rounds the other way.
        {{-1, 500, 0}, "1969-12-31T23:59:59.500+00:00 "},
        {{0, 0, 0}, "1970-01-01T00:00:00.000+00:00 "},
        // Out-of-range milliseconds are clamped rather than widening the stamp.
        {{0, 1500, 0}, "1970-01-01T00:00:00.999+00:00 "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szExpected);
        EXPECT_EQ(Stamp(c.time), c.szExpected);
    }
}

// The calendar arithmetic against the C library's own broken-down time, over two thousand
// years in both directions of offset.
TEST(LogTimeStamp, AgreesWithTheCLibraryCalendar)
{
    std::mt19937_64 random(20261215);
    std::uniform_int_distribution<int64_t> seconds(-30000000000LL, 200000000000LL);
    std::uniform_int_distribution<int> offsets(-14 * 60, 14 * 60);
    for (int i = 0; i < 20000; ++i)
    {
        SLogTime time{seconds(random), int(i % 1000), offsets(random) * 60};
        std::time_t tLocal = std::time_t(time.llSeconds + time.iUtcOffsetSeconds);
        std::tm broken{};
        ASSERT_NE(gmtime_r(&tLocal, &broken), nullptr);
        char szExpected[64];
        size_t uiLength = std::strftime(szExpected, sizeof szExpected, "%Y-%m-%dT%H:%M:%S", &broken);
        std::string strStamp = Stamp(time);
        ASSERT_EQ(strStamp.substr(0, uiLength), std::string(szExpected, uiLength)) << time.llSeconds;
    }
}

// The reading carries the zone's offset for its moment, and the crash path's reading reuses it.
TEST(LogTimeStamp, ReadingCarriesTheLocalOffset)
{
    // A zone given by rule needs no zone database: UTC+05:30 all year.
    setenv("TZ", "IST-5:30", 1);
    tzset();
    ForgetLogTimeZoneOffset();
    SLogTime now = ReadLogTime();
    EXPECT_EQ(now.iUtcOffsetSeconds, 5 * 3600 + 30 * 60);
    EXPECT_GE(now.iMilliseconds, 0);
    EXPECT_LE(now.iMilliseconds, 999);
    EXPECT_NEAR(double(now.llSeconds), double(std::time(nullptr)), 2.0);
    EXPECT_EQ(ReadLogTimeSignalSafe().iUtcOffsetSeconds, 5 * 3600 + 30 * 60);
}
} // namespace
