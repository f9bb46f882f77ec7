// CServerMetrics: the server's figures for Prometheus, updated by the frame loop and read by
// whoever scrapes them.
#include "metrics/CServerMetrics.h"

#include "metrics/ProcessFigures.h"
#include "ZodavaRidi.Time.h"

#include <prometheus/text_serializer.h>

#include <algorithm>
#include <cmath>
#include <dirent.h>
#include <limits>
#include <locale>
#include <sstream>

namespace
{
constexpr double kSecondsPerMicrosecond = 1e-6;

prometheus::MetricFamily Family(const char* szName, const char* szHelp, prometheus::MetricType eType)
{
    prometheus::MetricFamily family;
    family.name = szName;
    family.help = szHelp;
    family.type = eType;
    return family;
}

prometheus::ClientMetric Value(prometheus::MetricType eType, double dValue,
                               std::vector<prometheus::ClientMetric::Label> labels = {})
{
    prometheus::ClientMetric metric;
    metric.label = std::move(labels);
    if (eType == prometheus::MetricType::Counter)
        metric.counter.value = dValue;
    else
        metric.gauge.value = dValue;
    return metric;
}

// One family with a single series.
prometheus::MetricFamily Single(const char* szName, const char* szHelp, prometheus::MetricType eType,
                                double dValue)
{
    prometheus::MetricFamily family = Family(szName, szHelp, eType);
    family.metric.push_back(Value(eType, dValue));
    return family;
}

uint64_t CountDumps(const std::string& strDirectory)
{
    if (strDirectory.empty())
        return 0;
    DIR* pDir = opendir(strDirectory.c_str());
    if (!pDir)
        return 0;
    uint64_t ullDumps = 0;
    while (dirent* pEntry = readdir(pDir))
    {
        std::string_view svName = pEntry->d_name;
        if (svName.size() > 4 && svName.substr(svName.size() - 4) == ".dmp")
            ++ullDumps;
    }
    closedir(pDir);
    return ullDumps;
}
} // namespace

void CAtomicHistogram::SetBounds(const std::vector<uint64_t>& bounds)
{
    if (HasBounds())
        return;
    m_uiBounds = std::min(bounds.size(), kMaxBounds);
    std::copy_n(bounds.begin(), m_uiBounds, m_Bounds.begin());
    m_bBoundsSet.store(true, std::memory_order_release);
}

void CAtomicHistogram::Observe(uint64_t ullMicroseconds)
{
    size_t uiBucket = kMaxBounds;
    if (HasBounds())
        for (size_t i = 0; i < m_uiBounds; ++i)
            if (ullMicroseconds <= m_Bounds[i])
            {
                uiBucket = i;
                break;
            }
    m_Buckets[uiBucket].fetch_add(1, std::memory_order_relaxed);
    m_ullSumMicroseconds.fetch_add(ullMicroseconds, std::memory_order_relaxed);
}

prometheus::ClientMetric::Histogram CAtomicHistogram::Read() const
{
    prometheus::ClientMetric::Histogram histogram;
    size_t uiBounds = HasBounds() ? m_uiBounds : 0;
    uint64_t ullCumulative = 0;
    for (size_t i = 0; i < uiBounds; ++i)
    {
        ullCumulative += m_Buckets[i].load(std::memory_order_relaxed);
        // Divided, not multiplied by 1e-6: the quotient is the double nearest the decimal bound.
        histogram.bucket.push_back({ullCumulative, double(m_Bounds[i]) / 1e6});
    }
    ullCumulative += m_Buckets[kMaxBounds].load(std::memory_order_relaxed);
    histogram.bucket.push_back({ullCumulative, std::numeric_limits<double>::infinity()});
    histogram.sample_count = ullCumulative;
    histogram.sample_sum =
        double(m_ullSumMicroseconds.load(std::memory_order_relaxed)) * kSecondsPerMicrosecond;
    return histogram;
}

CServerMetrics::CServerMetrics(std::string strVersion, uint64_t ullStartMicroseconds)
    : m_strVersion(std::move(strVersion)), m_ullStartMicroseconds(ullStartMicroseconds)
{
}

void CServerMetrics::ObserveFrame(const SFrameSample& sample, uint64_t ullTargetPeriodUs)
{
    if (ullTargetPeriodUs != 0 && !m_WorkTime.HasBounds())
    {
        std::vector<uint64_t> bounds;
        bounds.reserve(kBucketFactors.size());
        for (double dFactor : kBucketFactors)
            // To 10 us, which keeps the "le" labels short: 0.00833 rather than 0.0083335.
            bounds.push_back(std::max<uint64_t>(
                10, uint64_t(std::llround(dFactor * double(ullTargetPeriodUs) / 10)) * 10));
        m_WorkTime.SetBounds(bounds);
        m_Interval.SetBounds(bounds);
    }
    m_ullTargetPeriodUs.store(ullTargetPeriodUs, std::memory_order_relaxed);
    m_ullFrames.fetch_add(1, std::memory_order_relaxed);
    m_WorkTime.Observe(sample.ullWorkMicroseconds);
    if (sample.ullIntervalMicroseconds != 0)
        m_Interval.Observe(sample.ullIntervalMicroseconds);
    if (sample.bLate)
        m_ullLateFrames.fetch_add(1, std::memory_order_relaxed);
}

void CServerMetrics::CountCommand(ECommandSource eSource)
{
    m_CommandCounts[eSource == ECommandSource::Console ? 0 : 1].fetch_add(1, std::memory_order_relaxed);
}

void CServerMetrics::SetDumpDirectory(const std::string& strDirectory)
{
    std::lock_guard<std::mutex> lock(m_DumpDirectoryMutex);
    m_strDumpDirectory = strDirectory;
}

void CServerMetrics::OnModStarted()
{
    m_iState.store(1, std::memory_order_relaxed);
}

void CServerMetrics::OnRestarting()
{
    m_ullRestarts.fetch_add(1, std::memory_order_relaxed);
    m_iState.store(2, std::memory_order_relaxed);
}

void CServerMetrics::OnStopping()
{
    m_iState.store(3, std::memory_order_relaxed);
}

std::vector<prometheus::MetricFamily> CServerMetrics::Collect() const
{
    using prometheus::MetricType;
    auto Load = [](const std::atomic<uint64_t>& value)
    { return double(value.load(std::memory_order_relaxed)); };
    std::vector<prometheus::MetricFamily> families;

    prometheus::MetricFamily build =
        Family("kvrdx_build_info", "The server's version; always 1.", MetricType::Gauge);
    build.metric.push_back(Value(MetricType::Gauge, 1, {{"version", m_strVersion}}));
    families.push_back(std::move(build));

    prometheus::MetricFamily state = Family(
        "kvrdx_state", "The server's state: 1 for the current one, 0 for the others.", MetricType::Gauge);
    int iState = m_iState.load(std::memory_order_relaxed);
    for (size_t i = 0; i < kStateNames.size(); ++i)
        state.metric.push_back(
            Value(MetricType::Gauge, int(i) == iState ? 1 : 0, {{"state", kStateNames[i]}}));
    families.push_back(std::move(state));

    uint64_t ullNow = ZodavaRidi::ReadMonotonicMicroseconds();
    families.push_back(
        Single("kvrdx_uptime_seconds", "Seconds since the server process started.", MetricType::Gauge,
               double(ullNow - std::min(ullNow, m_ullStartMicroseconds)) * kSecondsPerMicrosecond));
    families.push_back(
        Single("kvrdx_frames_total", "Frames run, over every run.", MetricType::Counter, Load(m_ullFrames)));

    prometheus::MetricFamily work = Family(
        "kvrdx_frame_work_seconds",
        "Time from a frame's start to its pause: input, commands and the mod's Tick.", MetricType::Histogram);
    prometheus::ClientMetric workMetric;
    workMetric.histogram = m_WorkTime.Read();
    work.metric.push_back(std::move(workMetric));
    families.push_back(std::move(work));

    prometheus::MetricFamily interval = Family(
        "kvrdx_frame_interval_seconds", "Time between the starts of two frames.", MetricType::Histogram);
    prometheus::ClientMetric intervalMetric;
    intervalMetric.histogram = m_Interval.Read();
    interval.metric.push_back(std::move(intervalMetric));
    families.push_back(std::move(interval));

    families.push_back(Single("kvrdx_late_frames_total",
                              "Frames that started more than 50 % of the target period late.",
                              MetricType::Counter, Load(m_ullLateFrames)));
    uint64_t ullPeriod = m_ullTargetPeriodUs.load(std::memory_order_relaxed);
    families.push_back(Single("kvrdx_target_frames_per_second",
                              "The frame rate the pacing aims at; 0 before a frame.", MetricType::Gauge,
                              ullPeriod ? 1e6 / double(ullPeriod) : 0));
    families.push_back(
        Single("kvrdx_restarts_total", "Runs ended by a reset.", MetricType::Counter, Load(m_ullRestarts)));

    prometheus::MetricFamily commands =
        Family("kvrdx_commands_total", "Command lines run, by where they came from.", MetricType::Counter);
    commands.metric.push_back(Value(MetricType::Counter, Load(m_CommandCounts[0]), {{"source", "console"}}));
    commands.metric.push_back(Value(MetricType::Counter, Load(m_CommandCounts[1]), {{"source", "admin"}}));
    families.push_back(std::move(commands));

    families.push_back(Single("kvrdx_log_lines_lost_total", "Console lines the server log could not write.",
                              MetricType::Counter, Load(m_ullLogLinesLost)));
    families.push_back(Single("kvrdx_admin_clients", "Clients connected to the admin socket.",
                              MetricType::Gauge, Load(m_ullAdminClients)));
    std::string strDumps;
    {
        std::lock_guard<std::mutex> lock(m_DumpDirectoryMutex);
        strDumps = m_strDumpDirectory;
    }
    families.push_back(Single("kvrdx_crash_dumps", "Crash dumps in the dump folder.", MetricType::Gauge,
                              double(CountDumps(strDumps))));

    SProcessFigures process;
    if (ReadProcessFigures(process))
    {
        families.push_back(Single("process_cpu_seconds_total", "User and system CPU time spent in seconds.",
                                  MetricType::Counter, process.dCpuSeconds));
        families.push_back(Single("process_resident_memory_bytes", "Resident memory size in bytes.",
                                  MetricType::Gauge, double(process.ullResidentBytes)));
        families.push_back(Single("process_virtual_memory_bytes", "Virtual memory size in bytes.",
                                  MetricType::Gauge, double(process.ullVirtualBytes)));
        families.push_back(Single("process_start_time_seconds",
                                  "Start time of the process since the Unix epoch in seconds.",
                                  MetricType::Gauge, process.dStartTimeSeconds));
        families.push_back(Single("process_open_fds", "Number of open file descriptors.", MetricType::Gauge,
                                  double(process.ullOpenFds)));
        if (process.ullMaxFds)
            families.push_back(Single("process_max_fds", "Maximum number of open file descriptors.",
                                      MetricType::Gauge, double(process.ullMaxFds)));
    }
    return families;
}

std::string CServerMetrics::GetText() const
{
    std::ostringstream text;
    // Figures in the text format always have a decimal point, whatever the locale says.
    text.imbue(std::locale::classic());
    prometheus::TextSerializer().Serialize(text, Collect());
    return text.str();
}
