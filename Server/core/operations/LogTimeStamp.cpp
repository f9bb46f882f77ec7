// Time stamps of the server log: local time with milliseconds and the offset from UTC.
#include "operations/LogTimeStamp.h"

#include <atomic>
#include <climits>
#include <ctime>

namespace
{
// The second ReadLogTime last consulted the time zone for, and the offset it found. Also read
// by the crash path, hence atomic.
std::atomic<int64_t> s_llOffsetSecond{INT64_MIN};
std::atomic<int> s_iUtcOffsetSeconds{0};

char* PutDigits(char* p, int64_t llValue, int iDigits)
{
    for (int i = iDigits - 1; i >= 0; --i)
    {
        p[i] = char('0' + llValue % 10);
        llValue /= 10;
    }
    return p + iDigits;
}

// Year, month and day of a day number counted from 1970-01-01, in the proleptic Gregorian
// calendar. Works in 400-year eras (146097 days each) that start on 1 March, so the leap day
// is the last day of its year and needs no special case.
void CivilFromDays(int64_t llDays, int64_t& llYear, int& iMonth, int& iDay)
{
    llDays += 719468; // from 1970-01-01 to 0000-03-01
    const int64_t llEra = (llDays >= 0 ? llDays : llDays - 146096) / 146097;
    const int64_t llDayOfEra = llDays - llEra * 146097;
    const int64_t llYearOfEra =
        (llDayOfEra - llDayOfEra / 1460 + llDayOfEra / 36524 - llDayOfEra / 146096) / 365;
    const int64_t llDayOfYear = llDayOfEra - (365 * llYearOfEra + llYearOfEra / 4 - llYearOfEra / 100);
    const int64_t llMonthFromMarch = (5 * llDayOfYear + 2) / 153;
    iDay = int(llDayOfYear - (153 * llMonthFromMarch + 2) / 5 + 1);
    iMonth = int(llMonthFromMarch < 10 ? llMonthFromMarch + 3 : llMonthFromMarch - 9);
    llYear = llYearOfEra + llEra * 400 + (iMonth <= 2 ? 1 : 0);
}

SLogTime ReadClock()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    SLogTime time;
    time.llSeconds = now.tv_sec;
    time.iMilliseconds = int(now.tv_nsec / 1000000);
    return time;
}
} // namespace

size_t FormatLogTimeStamp(const SLogTime& time, char* szOut)
{
    const int64_t llLocal = time.llSeconds + time.iUtcOffsetSeconds;
    int64_t llDays = llLocal / 86400;
    int64_t llSecondOfDay = llLocal % 86400;
    if (llSecondOfDay < 0)
    {
        llSecondOfDay += 86400;
        --llDays;
    }
    int64_t llYear = 0;
    int iMonth = 0, iDay = 0;
    CivilFromDays(llDays, llYear, iMonth, iDay);
    if (llYear < 0)
        llYear = 0;
    if (llYear > 9999)
        llYear = 9999;

    char* p = szOut;
    p = PutDigits(p, llYear, 4);
    *p++ = '-';
    p = PutDigits(p, iMonth, 2);
    *p++ = '-';
    p = PutDigits(p, iDay, 2);
    *p++ = 'T';
    p = PutDigits(p, llSecondOfDay / 3600, 2);
    *p++ = ':';
    p = PutDigits(p, llSecondOfDay / 60 % 60, 2);
    *p++ = ':';
    p = PutDigits(p, llSecondOfDay % 60, 2);
    *p++ = '.';
    int iMilliseconds = time.iMilliseconds < 0 ? 0 : time.iMilliseconds > 999 ? 999 : time.iMilliseconds;
    p = PutDigits(p, iMilliseconds, 3);
    int iOffsetMinutes = time.iUtcOffsetSeconds / 60;
    *p++ = iOffsetMinutes < 0 ? '-' : '+';
    if (iOffsetMinutes < 0)
        iOffsetMinutes = -iOffsetMinutes;
    p = PutDigits(p, iOffsetMinutes / 60 % 100, 2);
    *p++ = ':';
    p = PutDigits(p, iOffsetMinutes % 60, 2);
    *p++ = ' ';
    *p = '\0';
    return size_t(p - szOut);
}

SLogTime ReadLogTime()
{
    SLogTime time = ReadClock();
    if (s_llOffsetSecond.load(std::memory_order_relaxed) != time.llSeconds)
    {
        // The offset changes only with the rules of the zone (summer time), so once a second
        // is often enough, and saves a zone look-up for every line of a busy second.
        std::time_t tNow = std::time_t(time.llSeconds);
        std::tm local{};
        if (localtime_r(&tNow, &local))
            s_iUtcOffsetSeconds.store(int(local.tm_gmtoff), std::memory_order_relaxed);
        s_llOffsetSecond.store(time.llSeconds, std::memory_order_relaxed);
    }
    time.iUtcOffsetSeconds = s_iUtcOffsetSeconds.load(std::memory_order_relaxed);
    return time;
}

void ForgetLogTimeZoneOffset()
{
    s_llOffsetSecond.store(INT64_MIN, std::memory_order_relaxed);
}

SLogTime ReadLogTimeSignalSafe()
{
    SLogTime time = ReadClock();
    time.iUtcOffsetSeconds = s_iUtcOffsetSeconds.load(std::memory_order_relaxed);
    return time;
}
