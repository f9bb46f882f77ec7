// Tests of the server's metrics: the exposition's histograms (cumulative buckets around the
// target, +Inf equal to the count, no series twice), promtool's verdict, the figures the
// lifecycle and the loop give, and scrapes from another thread while frames are observed.
#include "metrics/CServerMetrics.h"

#include "KvrTestSupport.h"
#include "ZodavaRidi.Time.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace
{
// One sample line of the text format: name, labels as written, value.
struct SSample
{
    std::string strName;
    // Kept with its braces exactly as written, and empty when the sample has none. Lookups
    // therefore compare whole text such as {source="admin"}; the same labels in another order
    // would not match.
    std::string strLabels;
    double dValue = 0;
};

// Turns the text into samples in written order. Comment lines are dropped here, so
// ExpectWellFormed reads the TYPE lines from the raw text itself.
std::vector<SSample> ParseSamples(const std::string& strText)
{
    std::vector<SSample> samples;
    std::istringstream lines(strText);
    std::string strLine;
    while (std::getline(lines, strLine))
    {
        if (strLine.empty() || strLine[0] == '#')
            continue;
        SSample sample;
        // The name ends at the brace or, without labels, at the space before the value. For
        // kvrdx_commands_total{source="admin"} 3 that is position 20, and the label text runs from
        // there through the closing brace.
        size_t uiNameEnd = strLine.find_first_of("{ ");
        sample.strName = strLine.substr(0, uiNameEnd);
        // The last space is taken, not the first, so a space inside a label value cannot be
        // mistaken for the start of the number.
        size_t uiValue = strLine.rfind(' ');
        if (strLine[uiNameEnd] == '{')
            sample.strLabels = strLine.substr(uiNameEnd, strLine.find('}') + 1 - uiNameEnd);
        std::string strValue = strLine.substr(uiValue + 1);
        // std::stod throws on text that is not a number, so a malformed value ends the test
        // instead of being read as 0.
        sample.dValue = strValue == "+Inf" ? INFINITY : std::stod(strValue);
        samples.push_back(sample);
    }
    return samples;
}

// The buckets of one histogram, in the order written: (le, count).
std::vector<std::pair<std::string, double>> Buckets(const std::vector<SSample>& samples,
                                                    const std::string& strName)
{
    std::vector<std::pair<std::string, double>> buckets;
    for (const SSample& sample : samples)
        if (sample.strName == strName + "_bucket")
        {
            // The 4 skips le=" itself. In {le="0.004"} uiLe is 1, the bound starts at 5 and its
            // closing quote is at 10, which gives 10 - 1 - 4 = 5 characters. The bound stays text
            // so that callers can compare it with "+Inf".
            size_t uiLe = sample.strLabels.find("le=\"");
            buckets.emplace_back(
                sample.strLabels.substr(uiLe + 4, sample.strLabels.find('"', uiLe + 4) - uiLe - 4),
                sample.dValue);
        }
    return buckets;
}

// Returns the first sample whose name and label text both match. A missing sample is recorded as a
// failure and comes back as NAN, which compares false with everything, so a caller's equality or
// range check fails as well and does not pass by accident.
double ValueOf(const std::vector<SSample>& samples, const std::string& strName,
               const std::string& strLabels = "")
{
    for (const SSample& sample : samples)
        if (sample.strName == strName && sample.strLabels == strLabels)
            return sample.dValue;
    ADD_FAILURE() << "no sample " << strName << strLabels;
    return NAN;
}

// Checks what promtool cannot: every histogram's buckets ascend in le and count, end with
// +Inf, and the +Inf count is the _count; and no series (name and labels) appears twice.
void ExpectWellFormed(const std::string& strText)
{
    std::vector<SSample> samples = ParseSamples(strText);
    // Name and label text together identify a series. insert() reports false in .second when the
    // same text is already in the set, which is how a repeat shows up.
    std::set<std::string> series;
    for (const SSample& sample : samples)
        EXPECT_TRUE(series.insert(sample.strName + sample.strLabels).second)
            << "twice: " << sample.strName << sample.strLabels;
    std::istringstream lines(strText);
    std::string strLine;
    while (std::getline(lines, strLine))
    {
        if (strLine.rfind("# TYPE ", 0) != 0 || strLine.substr(strLine.rfind(' ') + 1) != "histogram")
            continue;
        // The 7 is the length of "# TYPE ". For "# TYPE a_seconds histogram" the last space is at
        // 16, so 16 - 7 = 9 characters are taken: a_seconds.
        std::string strName = strLine.substr(7, strLine.rfind(' ') - 7);
        SCOPED_TRACE(strName);
        auto buckets = Buckets(samples, strName);
        // A fatal assertion, because back() on an empty vector is undefined. It returns from this
        // function, not from the test that called it.
        ASSERT_FALSE(buckets.empty());
        EXPECT_EQ(buckets.back().first, "+Inf");
        // Compares neighbours, so a histogram that has just its +Inf bucket passes without
        // entering the loop. Bounds must strictly rise, while counts may stay equal, since a
        // bucket can add no observation of its own.
        for (size_t i = 1; i < buckets.size(); ++i)
        {
            double dPrevious = std::stod(buckets[i - 1].first);
            double dBound = buckets[i].first == "+Inf" ? INFINITY : std::stod(buckets[i].first);
            EXPECT_LT(dPrevious, dBound);
            EXPECT_LE(buckets[i - 1].second, buckets[i].second)
                << "not cumulative at le=" << buckets[i].first;
        }
        // The +Inf bucket covers every observation, so it must agree with the separately written
        // count.
        EXPECT_EQ(buckets.back().second, ValueOf(samples, strName + "_count"));
    }
}
} // namespace

TEST(ServerMetrics, HistogramsAroundTheTarget)
{
    // The second argument is the moment from which uptime is counted, on the monotonic clock in
    // microseconds.
    CServerMetrics metrics("9.8.7-test", ZodavaRidi::ReadMonotonicMicroseconds());
    // Before any frame: a histogram of one +Inf bucket, empty.
    ExpectWellFormed(metrics.GetText());
    // The finite bounds are multiples of the frame target, and no target is known until the first
    // ObserveFrame.
    EXPECT_EQ(Buckets(ParseSamples(metrics.GetText()), "kvrdx_frame_work_seconds").size(), 1u);

    // Frames aimed at 40 ms: work 3, 15 (twice) and 500 ms; intervals 40, 40 and 70 ms (late).
    const struct
    {
        // Both in microseconds. An interval of 0 means that there was no earlier frame to measure
        // from, and such a frame is left out of the interval histogram.
        uint64_t ullWork, ullInterval;
        bool bLate;
    } frames[] = {{3000, 0, false}, {15000, 40000, false}, {15000, 40000, false}, {500000, 70000, true}};
    for (const auto& frame : frames)
        metrics.ObserveFrame({frame.ullWork, frame.ullInterval, frame.bLate}, 40000);
    // A later target changes the gauge, not the buckets.
    metrics.ObserveFrame({1000, 40000, false}, 16667);

    std::string strText = metrics.GetText();
    ExpectWellFormed(strText);
    std::vector<SSample> samples = ParseSamples(strText);
    auto work = Buckets(samples, "kvrdx_frame_work_seconds");
    // One more than the factors, for +Inf. Fatal, because the lines below index into the vector.
    ASSERT_EQ(work.size(), CServerMetrics::kBucketFactors.size() + 1);
    // The bounds must still be the factors times 0.04 s, although the last frame came with a
    // target of 16667 microseconds: the first frame's target fixes them.
    for (size_t i = 0; i < CServerMetrics::kBucketFactors.size(); ++i)
        EXPECT_NEAR(std::stod(work[i].first), CServerMetrics::kBucketFactors[i] * 0.04, 1e-9);
    // le 0.004 holds 1 and 3 ms; 0.02 both 15 ms frames; only +Inf the 500 ms one.
    EXPECT_EQ(work[0].second, 2);
    EXPECT_EQ(work[2].second, 4);
    // The largest finite bucket, next to last, still holds 4, so the 500 ms frame lies beyond
    // every finite bound and is counted in +Inf alone.
    EXPECT_EQ(work[work.size() - 2].second, 4);
    EXPECT_EQ(work.back().second, 5);
    // In milliseconds 3 + 15 + 15 + 500 + 1 = 534; the exposition gives seconds.
    EXPECT_NEAR(ValueOf(samples, "kvrdx_frame_work_seconds_sum"), 0.534, 1e-9);
    auto interval = Buckets(samples, "kvrdx_frame_interval_seconds");
    // The first frame had no interval.
    EXPECT_EQ(interval.back().second, 4);
    // In milliseconds 40 + 40 + 70 + 40 = 190, the last 40 being from the frame with the later
    // target.
    EXPECT_NEAR(ValueOf(samples, "kvrdx_frame_interval_seconds_sum"), 0.19, 1e-9);
    EXPECT_EQ(ValueOf(samples, "kvrdx_frames_total"), 5);
    EXPECT_EQ(ValueOf(samples, "kvrdx_late_frames_total"), 1);
    // The gauge follows the latest target: 1000000 / 16667 is about 59.9988, hence the tolerance.
    EXPECT_NEAR(ValueOf(samples, "kvrdx_target_frames_per_second"), 60, 0.01);
}

TEST(ServerMetrics, FiguresOfTheLifecycleAndTheLoop)
{
    KvrTest::CTempDir dumps;
    // A start time five seconds in the past lets the uptime check below expect at least 5 without
    // waiting.
    CServerMetrics metrics("9.8.7-test", ZodavaRidi::ReadMonotonicMicroseconds() - 5000000);
    metrics.SetDumpDirectory(dumps.Path());
    // Two dumps and one log file: the expected kvrdx_crash_dumps of 2 shows that the log is left
    // out.
    KvrTest::WriteTextFile(dumps / "server_1_20260101_0000.dmp", "x");
    KvrTest::WriteTextFile(dumps / "server_1_20260101_0001.dmp", "x");
    KvrTest::WriteTextFile(dumps / "server_custom_20260101_0000.log", "x");

    // Scrapes afresh on each call and joins the names of all states whose sample is 1. Two states
    // at once would give a run-together name and no state an empty string, so comparing with one
    // name also proves that exactly one is set.
    auto State = [&]
    {
        std::vector<SSample> samples = ParseSamples(metrics.GetText());
        std::string strState;
        for (const char* szName : CServerMetrics::kStateNames)
            if (ValueOf(samples, "kvrdx_state", std::string("{state=\"") + szName + "\"}") == 1)
                strState += szName;
        return strState;
    };
    EXPECT_EQ(State(), "starting");
    metrics.OnModStarted();
    EXPECT_EQ(State(), "running");
    metrics.OnRestarting();
    EXPECT_EQ(State(), "restarting");
    // A second start and restart, so that the restart counter must reach 2 and stopping is entered
    // from restarting.
    metrics.OnModStarted();
    metrics.OnRestarting();
    metrics.OnStopping();
    EXPECT_EQ(State(), "stopping");

    metrics.CountCommand(CServerMetrics::ECommandSource::Console);
    for (int i = 0; i < 3; ++i)
        metrics.CountCommand(CServerMetrics::ECommandSource::Admin);
    metrics.SetAdminClients(2);
    metrics.SetLogLinesLost(17);

    std::string strText = metrics.GetText();
    ExpectWellFormed(strText);
    std::vector<SSample> samples = ParseSamples(strText);
    EXPECT_EQ(ValueOf(samples, "kvrdx_build_info", "{version=\"9.8.7-test\"}"), 1);
    EXPECT_EQ(ValueOf(samples, "kvrdx_restarts_total"), 2);
    EXPECT_EQ(ValueOf(samples, "kvrdx_commands_total", "{source=\"console\"}"), 1);
    EXPECT_EQ(ValueOf(samples, "kvrdx_commands_total", "{source=\"admin\"}"), 3);
    EXPECT_EQ(ValueOf(samples, "kvrdx_admin_clients"), 2);
    EXPECT_EQ(ValueOf(samples, "kvrdx_log_lines_lost_total"), 17);
    EXPECT_EQ(ValueOf(samples, "kvrdx_crash_dumps"), 2);
    EXPECT_GE(ValueOf(samples, "kvrdx_uptime_seconds"), 5);
    // The upper bound leaves a slow machine ample time, yet would catch a wrong unit or a wrong
    // clock.
    EXPECT_LT(ValueOf(samples, "kvrdx_uptime_seconds"), 60);
    // A fresh test process may not have used a clock tick of CPU time yet.
    EXPECT_GE(ValueOf(samples, "process_cpu_seconds_total"), 0);
    for (const char* szName : {"process_resident_memory_bytes", "process_open_fds",
                               "process_start_time_seconds", "process_virtual_memory_bytes"})
        EXPECT_GT(ValueOf(samples, szName), 0) << szName;
    // Counters, and only counters, end in _total.
    std::istringstream lines(strText);
    std::string strLine;
    while (std::getline(lines, strLine))
        if (strLine.rfind("# TYPE ", 0) == 0)
        {
            std::string strName = strLine.substr(7, strLine.rfind(' ') - 7);
            bool bCounter = strLine.substr(strLine.rfind(' ') + 1) == "counter";
            // The size test comes first because substr throws when its start, size() - 6 wrapped
            // around, lies past the end. It also refuses a metric named just "_total".
            bool bTotal = strName.size() > 6 && strName.substr(strName.size() - 6) == "_total";
            EXPECT_EQ(bCounter, bTotal) << strLine;
        }
}

TEST(ServerMetrics, PromtoolAcceptsTheText)
{
    KvrTest::CTempDir dir;
    CServerMetrics metrics("9.8.7-test", ZodavaRidi::ReadMonotonicMicroseconds());
    metrics.OnModStarted();
    metrics.ObserveFrame({12000, 0, false}, 16667);
    metrics.ObserveFrame({14000, 16000, false}, 16667);
    // GTEST_SKIP returns from the test, so everything after the lookup runs only where promtool is
    // installed.
    KvrTest::SProcessResult result = KvrTest::RunProcess({"/bin/sh", "-c", "command -v promtool"});
    if (result.iExitCode != 0)
        GTEST_SKIP() << "promtool is not installed";
    // The text goes in on standard input, where promtool check metrics reads it. The output must
    // be empty too, so a lint remark fails the test.
    result = KvrTest::RunProcess({"/bin/sh", "-c", "promtool check metrics"}, metrics.GetText());
    EXPECT_EQ(result.iExitCode, 0) << result.strOut << result.strErr;
    EXPECT_EQ(result.strOut + result.strErr, "");
    // What promtool lets pass, the checks of our own catch: a series twice, a bucket count
    // that goes down.
    EXPECT_NONFATAL_FAILURE(ExpectWellFormed(metrics.GetText() + "kvrdx_frames_total 3\n"), "twice");
    std::string strBroken = metrics.GetText();
    // A quarter of the 16.667 ms target is 0.00416675 s, written as 0.00417. Both frames took
    // longer (12 and 14 ms), so the bucket holds 0. Raising it to 5 exceeds the next bucket, as
    // only two frames exist, and yields the single failure that EXPECT_NONFATAL_FAILURE demands.
    size_t uiBucket = strBroken.find("kvrdx_frame_work_seconds_bucket{le=\"0.00417\"} 0");
    ASSERT_NE(uiBucket, std::string::npos) << strBroken;
    strBroken.replace(strBroken.find("} 0", uiBucket), 3, "} 5");
    EXPECT_NONFATAL_FAILURE(ExpectWellFormed(strBroken), "not cumulative");
}

TEST(ServerMetrics, ScrapesWhileFramesAreObserved)
{
    if (KvrTest::RunningUnderEmulation())
        GTEST_SKIP() << "a second thread does not work under emulation";
    CServerMetrics metrics("9.8.7-test", ZodavaRidi::ReadMonotonicMicroseconds());
    std::atomic<bool> bDone{false};
    std::atomic<int> iScrapes{0};
    // Written by the scraper thread alone and read here after join(), so it needs no lock.
    std::string strProblem;
    std::thread scraper(
        [&]
        {
            double dLastFrames = 0, dLastCount = 0;
            while (!bDone.load())
            {
                std::vector<SSample> samples = ParseSamples(metrics.GetText());
                double dFrames = 0, dCount = 0, dInf = 0;
                for (const SSample& sample : samples)
                {
                    if (sample.strName == "kvrdx_frames_total")
                        dFrames = sample.dValue;
                    if (sample.strName == "kvrdx_frame_work_seconds_count")
                        dCount = sample.dValue;
                    if (sample.strName == "kvrdx_frame_work_seconds_bucket" &&
                        sample.strLabels == "{le=\"+Inf\"}")
                        dInf = sample.dValue;
                }
                // Counters may not fall between two scrapes, and within one text +Inf must equal
                // the count, which would break if a frame were added while the text is being
                // written. The first problem is kept and asserted later on the test's own thread.
                if ((dFrames < dLastFrames || dCount < dLastCount || dInf != dCount) && strProblem.empty())
                    strProblem = "went back or +Inf differs from the count";
                dLastFrames = dFrames;
                dLastCount = dCount;
                ++iScrapes;
            }
        });
    constexpr int kFrames = 200000;
    // Runs on past kFrames until three scrapes are done, since the scraper may start late. Work
    // cycles from 1000 to 30999 microseconds, on both sides of the target, and every hundredth
    // frame is late.
    for (int i = 0; i < kFrames || iScrapes.load() < 3; ++i)
        metrics.ObserveFrame({uint64_t(1000 + i % 30000), 16667, i % 100 == 0}, 16667);
    // Must come before join(), because the scraper loops until it sees the flag.
    bDone = true;
    scraper.join();
    EXPECT_EQ(strProblem, "");
    std::vector<SSample> samples = ParseSamples(metrics.GetText());
    EXPECT_GE(ValueOf(samples, "kvrdx_frames_total"), kFrames);
    EXPECT_EQ(ValueOf(samples, "kvrdx_frames_total"), ValueOf(samples, "kvrdx_frame_work_seconds_count"));
}
