// The tick counter's cost per call, uncontended, against the bare monotonic clock read it wraps;
// also the lock-free cached copy. The counter is read on every frame and every millisecond
// poll, so it should stay within twice the bare clock.
#include "ZodavaRidi.Time.h"

#include "BenchRatio.h"

#include <time.h>

namespace
{
void BM_GetMonotonicTickCount(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ZodavaRidi::GetMonotonicTickCount());
}
BENCHMARK(BM_GetMonotonicTickCount)->MinTime(1.0);

void BM_ClockGettimeMonotonic(benchmark::State& state)
{
    for (auto _ : state)
    {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        benchmark::DoNotOptimize(now);
    }
}
BENCHMARK(BM_ClockGettimeMonotonic)->MinTime(1.0);

void BM_GetCachedTickCount(benchmark::State& state)
{
    ZodavaRidi::UpdateCachedTickCount();
    for (auto _ : state)
        benchmark::DoNotOptimize(ZodavaRidi::GetCachedTickCount());
}
BENCHMARK(BM_GetCachedTickCount)->MinTime(1.0);
} // namespace

int main(int argc, char** argv)
{
    return KvrBench::RunWithRatios(argc, argv,
                                   {{"BM_GetMonotonicTickCount", "BM_ClockGettimeMonotonic"},
                                    {"BM_GetCachedTickCount", "BM_ClockGettimeMonotonic"}});
}
