// CServerMetrics: the server's figures for Prometheus, updated by the frame loop and read by
// whoever scrapes them.
//
// Design note. A scrape comes from the metrics endpoint's own threads, while the frame loop
// runs on the server's thread and must never wait for one. So the loop's side only does
// relaxed atomic stores and increments (counters, gauges, histogram buckets), and Collect, on
// the scraping thread, reads them and builds the metric families. A scrape may see a frame
// counted in one figure and not yet in the next; each figure on its own never goes back.
#pragma once

#include "metrics/CFrameStatistics.h"
#include "supervision/ServerLifecycle.h"

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// A histogram of microsecond values whose buckets are fixed once, on the frame thread, and
// which is read in seconds from any thread.
class CAtomicHistogram
{
public:
    static constexpr size_t kMaxBounds = 16;
    // The upper bounds in microseconds, ascending; at most kMaxBounds are used. Only the first
    // call counts; values observed before it count in the +Inf bucket only.
    void SetBounds(const std::vector<uint64_t>& bounds);
    bool HasBounds() const { return m_bBoundsSet.load(std::memory_order_acquire); }
    void Observe(uint64_t ullMicroseconds);
    // Cumulative buckets in seconds, the last one +Inf; its count is the sample count.
    prometheus::ClientMetric::Histogram Read() const;

private:
    std::array<uint64_t, kMaxBounds> m_Bounds{};
    size_t m_uiBounds = 0;
    std::atomic<bool> m_bBoundsSet{false};
    // One count per bound, the last one for values above every bound.
    std::array<std::atomic<uint64_t>, kMaxBounds + 1> m_Buckets{};
    std::atomic<uint64_t> m_ullSumMicroseconds{0};
};

class CServerMetrics final : public prometheus::Collectable, public CServerLifecycleObserver
{
public:
    enum class ECommandSource
    {
        Console,
        Admin
    };
    // The histogram buckets, as multiples of the first frame's target period.
    static constexpr std::array<double, 13> kBucketFactors = {0.1,  0.25, 0.5, 0.75, 0.9, 1.0, 1.1,
                                                              1.25, 1.5,  2.0, 3.0,  5.0, 10.0};

    // strVersion goes into the build info; ullStartMicroseconds (monotonic) is when uptime began.
    CServerMetrics(std::string strVersion, uint64_t ullStartMicroseconds);

    // The frame loop's side; none of these waits.
    // One frame as the statistics measured it, with the period its pause aimed at. The first
    // frame's period sets the buckets of both histograms for good.
    void ObserveFrame(const SFrameSample& sample, uint64_t ullTargetPeriodUs);
    void CountCommand(ECommandSource eSource);
    void SetAdminClients(uint64_t ullClients)
    {
        m_ullAdminClients.store(ullClients, std::memory_order_relaxed);
    }
    void SetLogLinesLost(uint64_t ullLines) { m_ullLogLinesLost.store(ullLines, std::memory_order_relaxed); }

    // Where crash dumps are written; its *.dmp files are counted at each scrape. Set by the run
    // sequence, outside the frame loop.
    void SetDumpDirectory(const std::string& strDirectory);

    // CServerLifecycleObserver: the state ("starting" until the first mod has started) and
    // the restarts.
    void OnModStarted() override;
    void OnRestarting() override;
    void OnStopping() override;
    // The metrics have no use for the mod's status text.
    bool FollowsStatusText() const override { return false; }

    // prometheus::Collectable: every family, read now. Safe from any thread.
    std::vector<prometheus::MetricFamily> Collect() const override;
    // The same in the Prometheus text format 0.0.4.
    std::string GetText() const;

    // The state names, in the order of the state gauge's series.
    static constexpr std::array<const char*, 4> kStateNames = {"starting", "running", "restarting",
                                                               "stopping"};

private:
    const std::string m_strVersion;
    const uint64_t m_ullStartMicroseconds;
    std::atomic<int> m_iState{0};
    std::atomic<uint64_t> m_ullRestarts{0};
    std::atomic<uint64_t> m_ullFrames{0};
    std::atomic<uint64_t> m_ullLateFrames{0};
    std::atomic<uint64_t> m_ullTargetPeriodUs{0};
    std::array<std::atomic<uint64_t>, 2> m_CommandCounts{};
    std::atomic<uint64_t> m_ullAdminClients{0};
    std::atomic<uint64_t> m_ullLogLinesLost{0};
    CAtomicHistogram m_WorkTime;
    CAtomicHistogram m_Interval;
    mutable std::mutex m_DumpDirectoryMutex;
    std::string m_strDumpDirectory;
};
