// Ratio printing for the benchmarks: every measurement is reported as usual, then each one that
// has a reference in the same run is printed again as a multiple of that reference.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace KvrBench
{
// Keeps the real and the CPU time (of the benchmark's own thread) per iteration of every
// benchmark run, by function name (no arguments). With --benchmark_repetitions the median of
// the repetitions counts; on a machine whose speed drifts, adding
// --benchmark_enable_random_interleaving=true spreads the drift over both sides of a ratio.
class CRecordingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            if (run.error_occurred)
                continue;
            const std::string& strName = run.run_name.function_name;
            const bool bMedian = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (bMedian)
                m_Medians.insert(strName);
            if (bMedian || (run.run_type == Run::RT_Iteration && !m_Medians.count(strName)))
                m_Times[strName] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        }
        ConsoleReporter::ReportRuns(runs);
    }
    const std::map<std::string, std::pair<double, double>>& Times() const { return m_Times; }

private:
    std::map<std::string, std::pair<double, double>> m_Times;
    std::set<std::string> m_Medians;
};

// Runs the benchmarks chosen on the command line, then prints "measured / reference = ratio"
// for each pair whose two names both ran.
inline int RunWithRatios(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CRecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // On a shared machine real time also counts waiting for a processor; the CPU time of a
    // single-threaded benchmark is the steadier figure.
    std::printf("\nRatios per iteration (real time; CPU time of the benchmark thread):\n");
    for (const auto& pair : pairs)
    {
        auto measured = reporter.Times().find(pair.first);
        auto reference = reporter.Times().find(pair.second);
        if (measured == reporter.Times().end() || reference == reporter.Times().end() ||
            reference->second.first <= 0 || reference->second.second <= 0)
            continue;
        std::printf("  %s / %s = %.3f real, %.3f cpu\n", pair.first.c_str(), pair.second.c_str(),
                    measured->second.first / reference->second.first,
                    measured->second.second / reference->second.second);
    }
    return 0;
}
} // namespace KvrBench
