// Tests of the time strings, the tick counter (through its clock seam), the cached tick count,
// the stopwatch and the CPU usage arithmetic.
#include "ZodavaRidi.Time.h"

#include "KvrTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <thread>
#include <vector>

namespace
{
using namespace ZodavaRidi;

// A raw clock that returns scripted readings, then keeps returning the last one.
std::deque<uint64_t> g_Readings;
uint64_t g_ullLastReading = 0;
// Each call takes the next queued reading; once the queue is empty, it repeats the last one, so
// extra reads show no time passing. The last reading outlives a test, so a test must queue its own
// readings before anything reads this clock.
uint64_t ScriptedClock()
{
    if (!g_Readings.empty())
    {
        g_ullLastReading = g_Readings.front();
        g_Readings.pop_front();
    }
    return g_ullLastReading;
}

// One call of Next(): the adjustment to queue beforehand, the clock reading the call sees and the
// count it must return.
struct STickStep
{
    int64_t llAdjustment; // set before the call when not 0
    uint64_t ullRaw;      // the raw reading that call sees
    uint64_t ullExpected;
};

// Each case starts a new counter from two readings: kStart picks the first count and ullLastRaw is
// the point from which elapsed time is measured. With 50000 there and 50040 at the first call, the
// count is kFirst + 40. The steps of a case share one counter, so their order matters.
TEST(MonotonicTickCounter, StepsOfTheRawClock)
{
    // The remainder is 34567, which gives the first count 234567.
    constexpr uint64_t kStart = 1234567; // first count: 1234567 % 300000 + 200000
    constexpr uint64_t kFirst = 234567;
    constexpr uint64_t kWrap = 0x100000000ull;
    struct
    {
        const char* szName;
        uint64_t ullLastRaw; // the start's second reading
        std::vector<STickStep> steps;
    } cases[] = {
        {"first call starts between 200000 and 499999", 50000, {{0, 50000, kFirst}}},
        {"time passing since the start counts", 50000, {{0, 50040, kFirst + 40}}},
        {"ordinary steps add up",
         1000,
         {{0, 1000, kFirst}, {0, 1016, kFirst + 16}, {0, 1016, kFirst + 16}, {0, 2016, kFirst + 1016}}},
        {"a 20-minute jump advances exactly ten minutes",
         1000,
         {{0, 1000, kFirst}, {0, 1000 + 1200000, kFirst + 600000}}},
        {"exactly ten minutes passes whole", 1000, {{0, 1000, kFirst}, {0, 601000, kFirst + 600000}}},
        {"a step back of 5 ms changes nothing",
         9000,
         {{0, 9000, kFirst}, {0, 8995, kFirst}, {0, 8998, kFirst + 3}}},
        {"counting runs on across the 32-bit wrap",
         kWrap - 10,
         {{0, kWrap - 10, kFirst}, {0, kWrap + 20, kFirst + 30}}},
        {"a step of exactly 2^31 is a jump, one more is backwards",
         0,
         {{0, 0, kFirst},
          {0, 0x80000000ull, kFirst + 600000},
          {0, 0x80000000ull + 0x80000001ull, kFirst + 600000}}},
        {"an adjustment applies once",
         1000,
         {{0, 1000, kFirst}, {1000, 1010, kFirst + 1010}, {0, 1020, kFirst + 1020}}},
        {"a negative adjustment lowers the count", 1000, {{0, 1000, kFirst}, {-500, 1000, kFirst - 500}}},
        {"the count never goes below zero",
         1000,
         {{0, 1000, kFirst}, {-int64_t(kFirst) - 7, 1000, 0}, {0, 1005, 5}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        // Assigning the queue also drops any readings that an earlier case left behind.
        g_Readings = {kStart, c.ullLastRaw};
        CMonotonicTickCounter counter(&ScriptedClock);
        for (const STickStep& step : c.steps)
        {
            if (step.llAdjustment)
                counter.SetPendingAdjustment(step.llAdjustment);
            // The reading is queued just before the call, so each step sees its own raw value.
            g_Readings.push_back(step.ullRaw);
            EXPECT_EQ(counter.Next(), step.ullExpected);
        }
    }
}

// A second pending adjustment replaces the first instead of adding to it: the count rises by 250,
// not by 1250. The clock stays at 0 throughout, so the adjustment is the whole difference.
TEST(MonotonicTickCounter, LastAdjustmentWins)
{
    g_Readings = {0, 0};
    CMonotonicTickCounter counter(&ScriptedClock);
    const uint64_t ullFirst = counter.Next();
    counter.SetPendingAdjustment(1000);
    counter.SetPendingAdjustment(250);
    EXPECT_EQ(counter.Next(), ullFirst + 250);
}

// The first count is the reading modulo 300000 plus 200000. 299999 gives the top value 499999 and
// 300000 falls back to 200000. The largest 64-bit reading leaves the remainder 51615 and so gives
// 251615, which shows that the modulo is taken on the full 64 bits.
TEST(MonotonicTickCounter, StartCoversTheWholeRange)
{
    struct
    {
        uint64_t ullReading;
        uint64_t ullExpected;
    } cases[] = {{0, 200000},
                 {299999, 499999},
                 {300000, 200000},
                 {0xFFFFFFFFFFFFFFFFull, 200000 + 0xFFFFFFFFFFFFFFFFull % 300000}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.ullReading);
        // The readings after the first are equal, so no elapsed time is added to the starting
        // count.
        g_Readings = {c.ullReading, 7, 7};
        CMonotonicTickCounter counter(&ScriptedClock);
        EXPECT_EQ(counter.Next(), c.ullExpected);
    }
}

// The process-wide counter reads the replaceable clock and honours the pending adjustment.
TEST(GetMonotonicTickCount, FollowsTheReplacedClock)
{
    // The process-wide counter has already been running on the real clock, so the script starts
    // from a real reading to keep the switch of clocks small.
    const uint64_t ullReal = ReadMonotonicMilliseconds();
    g_Readings = {ullReal};
    const FnReadMilliseconds pfnPrevious = SetMonotonicClockReader(&ScriptedClock);
    const uint64_t ullBase = GetMonotonicTickCount(); // absorbs the switch of clocks

    g_Readings = {ullReal + 1200000};
    EXPECT_EQ(GetMonotonicTickCount(), ullBase + 600000) << "a 20-minute step";
    g_Readings = {ullReal + 1200000 - 5};
    EXPECT_EQ(GetMonotonicTickCount(), ullBase + 600000) << "5 ms backwards";
    SetPendingTickAdjustment(1000);
    // The raw clock moves 10 ms on from the reading that had stepped back, because a backward step
    // still becomes the new reference point. With the adjustment that makes 600000 + 10 + 1000 =
    // 601010.
    g_Readings = {ullReal + 1200000 - 5 + 10};
    EXPECT_EQ(GetMonotonicTickCount(), ullBase + 601010) << "adjusted once";
    // The queue is empty here, so the clock repeats its last reading and no time passes. A second
    // use of the adjustment would show up as one extra second.
    EXPECT_DOUBLE_EQ(GetTickSeconds(), double(ullBase + 601010) * 0.001) << "not adjusted again";

    // The real clock must be put back, or later tests would read the script. It is then about 20
    // minutes behind the last scripted reading, which the counter takes as a step back, so the
    // count does not fall.
    EXPECT_EQ(SetMonotonicClockReader(pfnPrevious), &ScriptedClock);
}

// Equal neighbours are allowed, since many calls fall within the same millisecond.
TEST(GetMonotonicTickCount, RealClockNeverDecreases)
{
    uint64_t ullPrevious = GetMonotonicTickCount();
    for (int i = 0; i < 100000; ++i)
    {
        const uint64_t ullNow = GetMonotonicTickCount();
        ASSERT_GE(ullNow, ullPrevious);
        ullPrevious = ullNow;
    }
}

TEST(LibraryLoadDeathTest, SeedsTheCachedCountWithTheFirstTick)
{
    KVR_SKIP_IF_EMULATED("death tests fork");
    // The threadsafe style runs the test program again for the child instead of continuing from a
    // forked copy of this process, so the load-time initialisation happens afresh there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process: nothing has run but the library's load-time initialisation, so the
    // cached count still holds the counter's first value and the counter has started from it.
    auto check = []
    {
        // The cached value is read before the counter is used, so it is still the seed when the
        // two are compared.
        const uint64_t ullSeed = GetCachedTickCount();
        const uint64_t ullNext = GetMonotonicTickCount();
        // The seed must lie in the range of first counts, and the next tick must follow it by less
        // than a minute. The exit code carries the verdict back to the parent process.
        std::exit(ullSeed >= 200000 && ullSeed <= 499999 && ullNext >= ullSeed && ullNext < ullSeed + 60000
                      ? 0
                      : 1);
    };
    EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

TEST(CachedTickCount, PublishesNewValuesOnly)
{
    CCachedTickCount cached;
    cached.Reset(500);
    EXPECT_EQ(cached.Read(), 500u);
    // 501 comes twice to check that publishing the current value again leaves it readable.
    for (uint64_t v : {501u, 501u, 502u, 600u, 601u, 602u, 603u, 604u})
    {
        cached.Publish(v);
        EXPECT_EQ(cached.Read(), v);
    }
    UpdateCachedTickCount();
    // The cached value is taken before the live count, so time passing between the two calls can
    // only widen the gap in the expected direction.
    const uint64_t ullCached = GetCachedTickCount();
    EXPECT_LE(ullCached, GetMonotonicTickCount());
    EXPECT_GE(ullCached, 200000u);
}

// Readers may skip values, because the writer does not wait for them. They stop once they see
// kLast, which stays readable after the last Publish, so a slow reader still finishes. A failure
// in one reader ends the others too.
TEST(CachedTickCount, OneWriterSeveralReaders)
{
    KVR_SKIP_IF_EMULATED("needs several threads");
    // The writer publishes 1, 2, 3, ... ; each reader must only ever see a value that was
    // published, never a torn or recycled one, and never a smaller one than before.
    CCachedTickCount cached;
    cached.Reset(0);
    constexpr uint64_t kLast = 2000000;
    std::atomic<bool> bFailed{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
    {
        readers.emplace_back(
            [&]
            {
                uint64_t ullPrevious = 0;
                while (ullPrevious < kLast && !bFailed)
                {
                    const uint64_t ullValue = cached.Read();
                    // A value below the previous one means the reader went back in time; one above
                    // kLast was never published.
                    if (ullValue < ullPrevious || ullValue > kLast)
                        bFailed = true;
                    ullPrevious = ullValue;
                }
            });
    }
    for (uint64_t v = 1; v <= kLast; ++v)
        cached.Publish(v);
    // The readers hold references to locals of this test, so they must have ended before the
    // result is checked and the locals go away.
    for (std::thread& t : readers)
        t.join();
    EXPECT_FALSE(bFailed);
}

// The same ordering check on the process-wide cached count, with this thread as the writer and one
// reader that runs until it is told to stop.
TEST(CachedTickCount, GlobalWriterAndReaders)
{
    KVR_SKIP_IF_EMULATED("needs several threads");
    std::atomic<bool> bStop{false};
    std::atomic<bool> bFailed{false};
    std::thread reader(
        [&]
        {
            uint64_t ullPrevious = 0;
            while (!bStop)
            {
                const uint64_t ullValue = GetCachedTickCount();
                if (ullValue < ullPrevious)
                    bFailed = true;
                ullPrevious = ullValue;
            }
        });
    for (int i = 0; i < 20000; ++i)
        UpdateCachedTickCount();
    bStop = true;
    reader.join();
    EXPECT_FALSE(bFailed);
}

// Microseconds are cut down to milliseconds, not rounded: 999999 gives .999 and 7 gives .000. The
// fraction is padded to three digits, so 42000 gives .042, and it is dropped when milliseconds are
// not asked for. The year has two digits.
TEST(GetTimeString, Formats)
{
    // 2026-03-03 14:05:09 UTC
    constexpr time_t kSeconds = 1772546709;
    struct
    {
        long lMicroseconds;
        bool bDate;
        bool bMilliseconds;
        const char* szExpected;
    } cases[] = {
        {0, false, false, "14:05:09"},
        {7, false, true, "14:05:09.000"},
        {999999, false, true, "14:05:09.999"},
        {42000, true, true, "26-03-03 14:05:09.042"},
        {42999, true, false, "26-03-03 14:05:09"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szExpected);
        timeval time{kSeconds, c.lMicroseconds};
        // The last argument selects UTC, so the expected strings do not depend on the time zone of
        // the machine.
        EXPECT_EQ(FormatTimeString(time, c.bDate, c.bMilliseconds, false), c.szExpected);
    }
}

TEST(GetTimeString, LocalTimeFollowsTheZone)
{
    const char* szSaved = std::getenv("TZ");
    // The value is copied because setenv may invalidate the text that getenv returned. Afterwards
    // the pointer serves just to tell an unset variable from a set one.
    const std::string strSaved = szSaved ? szSaved : "";
    // In POSIX zone strings the sign counts westwards, so -3 lies east of UTC and 14:05:09 becomes
    // 17:05:09. tzset makes the C library take up the change.
    setenv("TZ", "XYZ-3", 1); // three hours east of UTC, no daylight saving
    tzset();
    const timeval time{1772546709, 0};
    EXPECT_EQ(FormatTimeString(time, true, false, true), "26-03-03 17:05:09");
    EXPECT_EQ(FormatTimeString(time, true, false, false), "26-03-03 14:05:09");
    // The zone is restored before the ASSERT below, which would leave the test early on failure.
    if (szSaved)
        setenv("TZ", strSaved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    const SString strNow = GetTimeString(false, true, false);
    // Eight characters of time, a dot and three digits make 12. The size is asserted first because
    // the next checks index into the string.
    ASSERT_EQ(strNow.size(), 12u) << strNow;
    EXPECT_EQ(strNow[2], ':');
    EXPECT_EQ(strNow[8], '.');
}

TEST(GetTimeStringDeathTest, UnrepresentableTimeEndsTheProcess)
{
    KVR_SKIP_IF_EMULATED("death tests fork");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The year of this time does not fit in the int field of struct tm, so the conversion to a
    // calendar date fails.
    const timeval time{std::numeric_limits<time_t>::max(), 0};
    // The pattern pins the whole assertion text, including file, line number and function
    // signature. It names GetTimeString although FormatTimeString is called, so the text has to
    // stay as it is when the code around the check moves.
    EXPECT_DEATH(
        FormatTimeString(time, true, true, false),
        "\\.\\./Shared/sdk/ZodavaRidi\\.Time\\.hpp:114: SString ZodavaRidi::GetTimeString\\(bool, bool, "
        "bool\\): Assertion `tmp' failed");
}

timeval g_WallNow;
timeval FakeWallClock()
{
    return g_WallNow;
}

// The first call sets the start and returns 0. From 1000 s + 999999 us to 1001 s + 1 us is 2 us,
// so the borrow between seconds and microseconds is covered.
TEST(MicrosecondStopwatch, CountsFromTheFirstCallAndWraps)
{
    g_WallNow = {1000, 999999};
    CMicrosecondStopwatch stopwatch(&FakeWallClock);
    EXPECT_EQ(stopwatch.Elapsed(), 0u);
    g_WallNow = {1001, 1};
    EXPECT_EQ(stopwatch.Elapsed(), 2u) << "across a second boundary";
    // 4294 s and 967296 us make 4294967296 us. The microsecond field goes above one million here,
    // so the subtraction must also work on such a value.
    g_WallNow = {1000 + 4294, 999999 + 967296}; // 2^32 us after the start
    EXPECT_EQ(stopwatch.Elapsed(), 0u) << "wraps at 32 bits";
    // This is earlier than the previous reading but 60 s after the start, so a stopwatch that
    // measured from its last call would fail.
    g_WallNow = {1000 + 60, 999999};
    EXPECT_EQ(stopwatch.Elapsed(), 60000000u) << "the start is never reset";

    // Unsigned subtraction gives the right distance even if the 32-bit value wraps between the two
    // calls.
    const uint32_t uiFirst = GetElapsedMicroseconds();
    EXPECT_LE(GetElapsedMicroseconds() - uiFirst, 10000000u);
}

// Sample times are in milliseconds and CPU times in microseconds. Over 2000 ms, 500000 us of user
// time is 25% and 100000 us of kernel time is 5%. An average moves by the difference divided by
// the divisor: 10 + (25 - 10) / 4 = 13.75 for user and 11 + (30 - 11) / 4 = 15.75 for the total.
TEST(ThreadCpuUsage, Arithmetic)
{
    struct
    {
        const char* szName;
        uint64_t ullNow;
        uint64_t ullUser;
        uint64_t ullKernel;
        bool bSampled;
        float fUser, fKernel, fTotal;
        float fAverageUser, fAverageTotal;
    } cases[] = {
        // From a record last sampled at 10000 ms with 1,000,000 us user and 200,000 us system.
        {"1000 ms later is too soon", 11000, 1500000, 300000, false, 7, 8, 9, 10, 11},
        {"1001 ms later samples", 11001, 1000000 + 1001000, 200000, true, 100, 0, 100, 10 + 90 / 4.0f,
         11 + 89 / 4.0f},
        {"2000 ms, 25% user, 5% kernel", 12000, 1500000, 300000, true, 25, 5, 30, 10 + 15 / 4.0f,
         11 + 19 / 4.0f},
        {"an idle period", 14000, 1000000, 200000, true, 0, 0, 0, 10 - 10 / 4.0f, 11 - 11 / 4.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        SThreadCpuUsage usage;
        usage.m_ullLastSampleTime = 10000;
        usage.m_ullLastUserTime = 1000000;
        usage.m_ullLastKernelTime = 200000;
        // The starting values all differ, so a call that comes too soon and still writes a field,
        // or mixes two up, is noticed.
        usage.m_fUserPercent = 7;
        usage.m_fKernelPercent = 8;
        usage.m_fTotalPercent = 9;
        usage.m_fAverageUserPercent = 10;
        usage.m_fAverageTotalPercent = 11;
        usage.m_fSmoothingDivisor = 4;
        EXPECT_EQ(ApplyThreadCpuSample(usage, c.ullNow, c.ullUser, c.ullKernel, 3), c.bSampled);
        EXPECT_NEAR(usage.m_fUserPercent, c.fUser, 0.01);
        EXPECT_NEAR(usage.m_fKernelPercent, c.fKernel, 0.01);
        EXPECT_NEAR(usage.m_fTotalPercent, c.fTotal, 0.01);
        EXPECT_NEAR(usage.m_fAverageUserPercent, c.fAverageUser, 0.01);
        EXPECT_NEAR(usage.m_fAverageTotalPercent, c.fAverageTotal, 0.01);
        // A new record holds -1 until its first sample, and a call that is too soon leaves it and
        // the sample time alone.
        EXPECT_EQ(usage.m_iProcessorNumber, c.bSampled ? 3 : -1);
        EXPECT_EQ(usage.m_ullLastSampleTime, c.bSampled ? c.ullNow : 10000u);
    }
}

// Divisors below one act as one, so the average lands on the new value. A new record measures from
// zero: 500000 us in 2000 ms is 25%. Used as given, 0.5 would overshoot to 50 and -2 would move
// the average to -12.5.
TEST(ThreadCpuUsage, DivisorBelowOneDoesNotOvershoot)
{
    for (float fDivisor : {0.0f, 0.5f, -2.0f})
    {
        SCOPED_TRACE(fDivisor);
        SThreadCpuUsage usage;
        usage.m_fSmoothingDivisor = fDivisor;
        ASSERT_TRUE(ApplyThreadCpuSample(usage, 2000, 500000, 0, 0));
        EXPECT_FLOAT_EQ(usage.m_fAverageUserPercent, 25.0f);
    }
}

// The time is passed in by pointer while the CPU times are the real ones of this thread, so the
// test can cross the 1000 ms limit without waiting.
TEST(ThreadCpuUsage, SamplesTheCallingThread)
{
    SThreadCpuUsage usage;
    const uint64_t ullFirst = 5000;
    UpdateThreadCpuUsage(usage, &ullFirst);
    EXPECT_EQ(usage.m_ullLastSampleTime, 5000u);
    EXPECT_GE(usage.m_iProcessorNumber, 0);
    const SThreadCpuUsage before = usage;

    // Burn some CPU; a second sample within 1000 ms must change nothing.
    volatile uint64_t ullSink = 0;
    for (uint64_t i = 0; i < 20000000; ++i)
        ullSink = ullSink + i;
    const uint64_t ullSoon = 5999;
    UpdateThreadCpuUsage(usage, &ullSoon);
    EXPECT_EQ(usage.m_ullLastSampleTime, before.m_ullLastSampleTime);
    EXPECT_EQ(usage.m_ullLastUserTime, before.m_ullLastUserTime);

    const uint64_t ullLater = 7000;
    UpdateThreadCpuUsage(usage, &ullLater);
    EXPECT_EQ(usage.m_ullLastSampleTime, 7000u);
    // The sum is compared because the split of the work between user and kernel time is up to the
    // system.
    EXPECT_GT(usage.m_ullLastUserTime + usage.m_ullLastKernelTime,
              before.m_ullLastUserTime + before.m_ullLastKernelTime);
    EXPECT_GT(usage.m_fTotalPercent, 0.0f);
}

// Both runs start from seed 1 and discard one number, so without the reseeding in between they
// would yield the same three numbers.
TEST(ReseedRandomGenerator, ChangesTheSequence)
{
    std::srand(1);
    std::rand();
    ReseedRandomGenerator();
    std::vector<int> after = {std::rand(), std::rand(), std::rand()};
    std::srand(1);
    std::rand();
    std::vector<int> plain = {std::rand(), std::rand(), std::rand()};
    EXPECT_NE(after, plain);
}
// The microsecond clock is the system's monotonic clock: the standard library's steady clock,
// which reads the same clock, brackets it, and the millisecond clock is derived from it.
TEST(ReadMonotonicMicroseconds, IsTheSteadyClockInMicroseconds)
{
    auto Steady = []
    {
        return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
    };
    for (int i = 0; i < 1000; ++i)
    {
        // Both clocks are cut to whole microseconds, which keeps their order, so equal readings
        // are fine.
        uint64_t ullBefore = Steady();
        uint64_t ullReading = ReadMonotonicMicroseconds();
        uint64_t ullAfter = Steady();
        ASSERT_LE(ullBefore, ullReading);
        ASSERT_LE(ullReading, ullAfter);
    }
    // Milliseconds are read first, so the later microsecond reading cannot be behind them. The two
    // may lie up to 1000 ms apart, which leaves room for a pause of the thread between the calls.
    uint64_t ullMilliseconds = ReadMonotonicMilliseconds();
    uint64_t ullMicroseconds = ReadMonotonicMicroseconds();
    EXPECT_LE(ullMilliseconds, ullMicroseconds / 1000);
    EXPECT_LE(ullMicroseconds / 1000 - ullMilliseconds, 1000u);
}
} // namespace
