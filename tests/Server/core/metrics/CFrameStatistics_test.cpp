// Tests of the frame-time statistics: the histogram's buckets and percentiles against exact
// figures, the windows as time passes, late frames, the pacing's target period and the table.
#include "metrics/CFrameStatistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr uint64_t kSecond = 1000000;

// Frames every ullPeriodUs from ullFromUs until ullToUs, each working ullWorkUs.
uint64_t RunFrames(CFrameStatistics& statistics, uint64_t ullFromUs, uint64_t ullToUs, uint64_t ullPeriodUs,
                   uint64_t ullWorkUs)
{
    uint64_t ullStart = ullFromUs;
    for (; ullStart < ullToUs; ullStart += ullPeriodUs)
        statistics.AddFrame(ullStart, ullStart + ullWorkUs, ullPeriodUs);
    return ullStart;
}

// The nearest-rank percentile of the values.
double ExactQuantile(std::vector<uint64_t> values, double dQuantile)
{
    std::sort(values.begin(), values.end());
    size_t uiRank = std::max<size_t>(1, size_t(std::ceil(dQuantile * double(values.size()))));
    return double(values[uiRank - 1]);
}
} // namespace

TEST(FrameHistogram, BucketsAreContiguousAndNarrow)
{
    for (size_t i = 0; i + 1 < CFrameHistogram::kBuckets; ++i)
    {
        SCOPED_TRACE(i);
        ASSERT_EQ(CFrameHistogram::BucketLow(i + 1),
                  CFrameHistogram::BucketLow(i) + CFrameHistogram::BucketWidth(i));
        ASSERT_LE(double(CFrameHistogram::BucketWidth(i)),
                  std::max(1.0, double(CFrameHistogram::BucketLow(i)) / 64));
    }
    const uint64_t values[] = {0,     1,     63,    64,     65,
                               127,   128,   129,   1000,   15000,
                               16383, 16384, 40000, 999999, CFrameHistogram::kLargest - 1};
    for (uint64_t ullValue : values)
    {
        SCOPED_TRACE(ullValue);
        size_t uiBucket = CFrameHistogram::BucketOf(ullValue);
        EXPECT_LE(CFrameHistogram::BucketLow(uiBucket), ullValue);
        EXPECT_LT(ullValue, CFrameHistogram::BucketLow(uiBucket) + CFrameHistogram::BucketWidth(uiBucket));
    }
    EXPECT_EQ(CFrameHistogram::BucketOf(CFrameHistogram::kLargest), CFrameHistogram::kBuckets - 1);
    EXPECT_EQ(CFrameHistogram::BucketOf(UINT64_MAX), CFrameHistogram::kBuckets - 1);
}

TEST(FrameHistogram, QuantilesMatchTheExactFigures)
{
    CFrameHistogram empty;
    EXPECT_EQ(empty.GetQuantile(0.5), 0);

    CFrameHistogram small;
    for (uint64_t ullValue : {30, 10, 20})
        small.Add(ullValue);
    EXPECT_EQ(small.GetQuantile(0.5), 20);
    EXPECT_EQ(small.GetQuantile(1.0), 30);
    EXPECT_EQ(small.GetQuantile(0.0), 10);

    // Frame-like values from 0.5 ms to 120 ms, with a tail; every percentile within the
    // histogram's precision of the exact one, and well within a millisecond.
    std::mt19937_64 random(28);
    std::lognormal_distribution<double> distribution(std::log(16000.0), 0.6);
    std::vector<uint64_t> values;
    CFrameHistogram histogram;
    for (int i = 0; i < 20000; ++i)
    {
        uint64_t ullValue = std::clamp<uint64_t>(uint64_t(distribution(random)), 500, 120000);
        values.push_back(ullValue);
        histogram.Add(ullValue);
    }
    EXPECT_EQ(histogram.GetCount(), values.size());
    EXPECT_EQ(histogram.GetMax(), *std::max_element(values.begin(), values.end()));
    for (double dQuantile : {0.01, 0.5, 0.95, 0.99, 0.999, 1.0})
    {
        SCOPED_TRACE(dQuantile);
        double dExact = ExactQuantile(values, dQuantile);
        EXPECT_NEAR(histogram.GetQuantile(dQuantile), dExact, dExact / 128 + 1);
    }

    CFrameHistogram merged;
    merged.Merge(small);
    merged.Merge(histogram);
    EXPECT_EQ(merged.GetCount(), values.size() + 3);
    EXPECT_EQ(merged.GetQuantile(0.0), 10);
    merged.Clear();
    EXPECT_EQ(merged.GetCount(), 0u);
    EXPECT_EQ(merged.GetMax(), 0u);
}

TEST(FrameStatistics, WindowsFollowTheClock)
{
    CFrameStatistics statistics;
    // Twenty minutes of 15 ms of work every 40 ms, then ten seconds of 30 ms.
    uint64_t ullNow = RunFrames(statistics, 1000 * kSecond, 2200 * kSecond, 40000, 15000);
    ullNow = RunFrames(statistics, ullNow, ullNow + 10 * kSecond, 40000, 30000);

    SFrameFigures tenSeconds = statistics.GetWorkFigures(CFrameStatistics::EWindow::TenSeconds, ullNow);
    EXPECT_NEAR(tenSeconds.dP50Ms, 30, 0.25);
    EXPECT_NEAR(tenSeconds.dMaxMs, 30, 0.001);
    // Nine whole seconds and the current one (which has only its first frame).
    EXPECT_GE(tenSeconds.ullFrames, 225u);
    EXPECT_LE(tenSeconds.ullFrames, 251u);

    SFrameFigures minute = statistics.GetWorkFigures(CFrameStatistics::EWindow::OneMinute, ullNow);
    EXPECT_NEAR(minute.dP50Ms, 15, 0.25);
    EXPECT_NEAR(minute.dP95Ms, 30, 0.25);
    EXPECT_NEAR(minute.dMaxMs, 30, 0.001);

    SFrameFigures quarter = statistics.GetWorkFigures(CFrameStatistics::EWindow::FifteenMinutes, ullNow);
    EXPECT_GE(quarter.ullFrames, 14u * 1500);
    EXPECT_LE(quarter.ullFrames, 15u * 1500 + 1);
    EXPECT_NEAR(quarter.dP50Ms, 15, 0.25);
    SFrameFigures five = statistics.GetWorkFigures(CFrameStatistics::EWindow::FiveMinutes, ullNow);
    EXPECT_GE(five.ullFrames, 4u * 1500);
    EXPECT_LE(five.ullFrames, 5u * 1500 + 1);

    SFrameFigures intervals = statistics.GetIntervalFigures(CFrameStatistics::EWindow::OneMinute, ullNow);
    EXPECT_NEAR(intervals.dP50Ms, 40, 0.25);
    EXPECT_NEAR(intervals.dP99Ms, 40, 0.25);

    // Nothing runs for a while: the shorter windows empty, the longer ones still remember.
    uint64_t ullLater = ullNow + 2 * 60 * kSecond;
    EXPECT_EQ(statistics.GetWorkFigures(CFrameStatistics::EWindow::OneMinute, ullLater).ullFrames, 0u);
    EXPECT_EQ(statistics.GetWorkFigures(CFrameStatistics::EWindow::OneMinute, ullLater).dMaxMs, 0);
    EXPECT_GT(statistics.GetWorkFigures(CFrameStatistics::EWindow::FiveMinutes, ullLater).ullFrames, 0u);
    EXPECT_EQ(statistics.GetWorkFigures(CFrameStatistics::EWindow::FifteenMinutes, ullNow + 16 * 60 * kSecond)
                  .ullFrames,
              0u);

    // A slot is reused for its new second: frames an hour on count alone.
    uint64_t ullHour = ullNow + 3600 * kSecond;
    statistics.AddFrame(ullHour, ullHour + 5000, 40000);
    SFrameFigures fresh = statistics.GetWorkFigures(CFrameStatistics::EWindow::FifteenMinutes, ullHour);
    EXPECT_EQ(fresh.ullFrames, 1u);
    EXPECT_NEAR(fresh.dMaxMs, 5, 0.001);
}

TEST(FrameStatistics, LateFramesAgainstThePreviousTarget)
{
    struct SCase
    {
        uint64_t ullIntervalUs;
        uint64_t ullTargetUs; // the frame before aimed at this period
        bool bLate;
    } cases[] = {
        {40000, 40000, false}, {60000, 40000, false}, {60001, 40000, true}, {200000, 40000, true},
        {25000, 16667, false}, {25001, 16667, true},  {500000, 0, false}, // no target: never late
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.ullIntervalUs);
        CFrameStatistics statistics;
        statistics.AddFrame(kSecond, kSecond + 100, c.ullTargetUs);
        // The frame's own target differs: it is the previous one that counts.
        SFrameSample sample =
            statistics.AddFrame(kSecond + c.ullIntervalUs, kSecond + c.ullIntervalUs + 100, 1000);
        EXPECT_EQ(sample.bLate, c.bLate);
        EXPECT_EQ(sample.ullIntervalMicroseconds, c.ullIntervalUs);
        EXPECT_EQ(statistics.GetLateFrames(), c.bLate ? 1u : 0u);
    }

    // A restart's gap is no interval: the next run's first frame is neither late nor counted.
    CFrameStatistics statistics;
    statistics.AddFrame(kSecond, kSecond + 100, 40000);
    statistics.BeginRun();
    SFrameSample first = statistics.AddFrame(10 * kSecond, 10 * kSecond + 100, 40000);
    EXPECT_FALSE(first.bLate);
    EXPECT_EQ(first.ullIntervalMicroseconds, 0u);
    EXPECT_EQ(
        statistics.GetIntervalFigures(CFrameStatistics::EWindow::FifteenMinutes, 10 * kSecond).ullFrames, 0u);
    EXPECT_EQ(statistics.GetWorkFigures(CFrameStatistics::EWindow::FifteenMinutes, 10 * kSecond).ullFrames,
              2u);
    EXPECT_DOUBLE_EQ(statistics.GetTargetFramesPerSecond(), 25);
}

TEST(FrameStatistics, TargetPeriodOfTheSleepTimes)
{
    struct SCase
    {
        int iSleep, iMaxSleep, iLimit;
        uint64_t ullPeriodUs;
    } cases[] = {
        {20, 40, 0, 40000},    // the defaults: 20 ms, then polls until 40 ms
        {20, 40, 60, 16667},   // a frame-rate limit wins
        {20, 40, 1000, 1000},  //
        {5, 5, 0, 6000},       // no room for polls: one all the same
        {0, 0, 0, 2000},       // the first sleep is at least 1 ms
        {-5, -5, 0, 2000},     //
        {200, 400, 0, 100000}, // 50 ms at most, then 50 polls
        {10, 30, -1, 30000},   // a negative limit is none
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.iSleep << " " << c.iMaxSleep << " " << c.iLimit);
        EXPECT_EQ(TargetFramePeriodMicroseconds(c.iSleep, c.iMaxSleep, c.iLimit), c.ullPeriodUs);
    }
}

TEST(FrameStatistics, TableAndBarChart)
{
    CFrameStatistics statistics;
    uint64_t ullStart = 5000 * kSecond;
    // 40 seconds of 4 ms, then one second of 16 ms, then idle for 10 s: the idle seconds are
    // blank, the slow one full, the ones before it a quarter.
    uint64_t ullNow = RunFrames(statistics, ullStart, ullStart + 40 * kSecond, 20000, 4000);
    ullNow = RunFrames(statistics, ullNow, ullNow + kSecond, 20000, 16000);
    ullNow += 10 * kSecond;
    std::string strTable = FormatFrameTable(statistics, ullNow);

    EXPECT_NE(strTable.find(
                  "\n10 s          0 |               -       -       -       - |                   -       "
                  "-       -       -\n"),
              std::string::npos)
        << strTable;
    EXPECT_NE(strTable.find("\n1 min      2050 |           4.016   4.016    16.0    16.0 |"),
              std::string::npos)
        << strTable;
    EXPECT_NE(strTable.find("late frames since start: 0; target: 50.0 frames/s\n"), std::string::npos)
        << strTable;

    size_t uiChart = strTable.find("ms): ");
    ASSERT_NE(uiChart, std::string::npos) << strTable;
    EXPECT_NE(strTable.find("(full block 16.0 ms)"), std::string::npos) << strTable;
    std::string strBars = strTable.substr(uiChart + 5);
    ASSERT_FALSE(strBars.empty());
    EXPECT_EQ(strBars.back(), '\n');
    strBars.pop_back();
    std::string strQuarter = "\u2582", strFull = "\u2588";
    // The chart ends with the current second: 8 blank seconds before the frames began, 40 of
    // 4 ms, 1 of 16 ms, 11 idle.
    std::string strExpected = std::string(8, ' ');
    for (int i = 0; i < 40; ++i)
        strExpected += strQuarter;
    strExpected += strFull + std::string(11, ' ');
    EXPECT_EQ(strBars, strExpected);
}
