// The scheduler's cost per task: 100,000 empty tasks through 2 workers, against running the
// same tasks inline on one thread.
#include "CAsyncTaskScheduler.h"

#include "BenchRatio.h"

#include <memory>
#include <thread>

namespace
{
constexpr int kTasks = 100000;

class CEmptyTask : public ZodavaRidi::CAsyncTask
{
public:
    explicit CEmptyTask(int& iDelivered) : m_iDelivered(iDelivered) {}
    void PerformWork() override { benchmark::ClobberMemory(); }
    void DeliverResult() override { ++m_iDelivered; }

private:
    int& m_iDelivered;
};

// Queue everything, then hand back finished tasks until all are delivered. The workers start
// taking tasks while the owner is still queuing, as they would in use.
void BM_Scheduler_100kTasks_2Workers(benchmark::State& state)
{
    ZodavaRidi::CAsyncTaskScheduler scheduler(2);
    for (auto _ : state)
    {
        int iDelivered = 0;
        for (int i = 0; i < kTasks; ++i)
            scheduler.QueueTask(std::make_unique<CEmptyTask>(iDelivered));
        while (iDelivered < kTasks)
        {
            scheduler.HandleFinishedTasks();
            std::this_thread::yield();
        }
    }
    state.SetItemsProcessed(state.iterations() * kTasks);
    state.counters["ns_per_task"] = benchmark::Counter(
        double(state.iterations()) * kTasks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Scheduler_100kTasks_2Workers)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The reference: the same allocation, work, delivery and destruction without any thread.
void BM_Inline_100kTasks(benchmark::State& state)
{
    for (auto _ : state)
    {
        int iDelivered = 0;
        for (int i = 0; i < kTasks; ++i)
        {
            std::unique_ptr<ZodavaRidi::CAsyncTask> pTask = std::make_unique<CEmptyTask>(iDelivered);
            pTask->PerformWork();
            pTask->DeliverResult();
        }
        benchmark::DoNotOptimize(iDelivered);
    }
    state.SetItemsProcessed(state.iterations() * kTasks);
}
BENCHMARK(BM_Inline_100kTasks)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    return KvrBench::RunWithRatios(argc, argv, {{"BM_Scheduler_100kTasks_2Workers", "BM_Inline_100kTasks"}});
}
