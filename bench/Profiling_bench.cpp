// The cost of recording a profiling event, enabled and disabled, against one reading of the
// microsecond clock that every recorded event takes.
#include "ZodavaRidi.Profiling.h"
#include "ZodavaRidi.Time.h"

#include "BenchRatio.h"

using namespace ZodavaRidi;

namespace
{
// An enabled buffer grown to a size a busy program would reach.
void GrowBuffer(CStatEvents& events, int iAtLeast)
{
    events.SetEnabled(true);
    while (events.GetBufferSize() < iAtLeast)
    {
        while (events.GetBufferPos() < events.GetBufferLimit())
            events.AddEvent(STAT_EVENT_CLOCK, "Bench", "Grow");
        events.ClearBuffer(true);
    }
}

void BM_AddEvent_Enabled(benchmark::State& state)
{
    CStatEvents events;
    GrowBuffer(events, 1 << 16);
    for (auto _ : state)
    {
        events.AddEvent(STAT_EVENT_CLOCK, "Bench", "Section");
        // Emptying without resizing every 64k events: amortised to almost nothing.
        if (events.GetBufferPos() == events.GetBufferLimit())
            events.ClearBuffer(false);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_AddEvent_Enabled);

void BM_AddEvent_Disabled(benchmark::State& state)
{
    CStatEvents events;
    for (auto _ : state)
    {
        events.AddEvent(STAT_EVENT_CLOCK, "Bench", "Section");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_AddEvent_Disabled);

// The reference: the clock reading alone.
void BM_ReadMicrosecondClock(benchmark::State& state)
{
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(GetElapsedMicroseconds());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ReadMicrosecondClock);
} // namespace

int main(int argc, char** argv)
{
    return KvrBench::RunWithRatios(argc, argv,
                                   {{"BM_AddEvent_Enabled", "BM_ReadMicrosecondClock"},
                                    {"BM_AddEvent_Disabled", "BM_ReadMicrosecondClock"},
                                    {"BM_AddEvent_Disabled", "BM_AddEvent_Enabled"}});
}
