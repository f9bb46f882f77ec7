// CAsyncTaskScheduler: worker threads polling a task queue, and delivery on the owner's thread.
#include "CAsyncTaskScheduler.h"

#include "CThreadSignalStack.h"
#include "ZodavaRidi.File.h"

#include <cerrno>
#include <ctime>

namespace ZodavaRidi
{
namespace
{
// The idle worker's pause between looks at the queue. A signal may cut nanosleep short; the
// remainder is slept so that a busy signal source cannot turn the poll into a spin.
void SleepBetweenPolls()
{
    timespec left{0, 4000000};
    // nanosleep leaves the time not slept in its second argument: the next call sleeps that.
    ZodavaRidi::File::RetryOnEintr(-1, [&left] { return nanosleep(&left, &left); });
}
} // namespace

std::thread CAsyncTaskScheduler::StartStdThread(std::function<void()> fnWorkerBody)
{
    return std::thread(std::move(fnWorkerBody));
}

CAsyncTaskScheduler::CAsyncTaskScheduler(size_t uiNumWorkers, const FnStartWorker& fnStartWorker)
    : m_bRunning(true)
{
    // Reserved first so that only starting a thread can fail inside the loop.
    m_WorkerThreads.reserve(uiNumWorkers);
    try
    {
        for (size_t i = 0; i < uiNumWorkers; ++i)
            m_WorkerThreads.push_back(fnStartWorker([this] { WorkerLoop(); }));
    }
    catch (...)
    {
        // The destructor will not run for a half-built object, and a joinable std::thread that
        // is destroyed ends the process: the workers already polling must be stopped here.
        StopWorkers();
        throw;
    }
}

CAsyncTaskScheduler::~CAsyncTaskScheduler()
{
    StopWorkers();
    // Every worker has put its last task into the finished list by now; nobody else touches
    // the containers any more.
    m_FinishedTasks.clear();
    m_PendingTasks.clear();
    m_WorkerThreads.clear();
}

void CAsyncTaskScheduler::StopWorkers()
{
    m_bRunning.store(false);
    for (std::thread& worker : m_WorkerThreads)
    {
        if (worker.joinable())
            worker.join();
    }
}

bool CAsyncTaskScheduler::QueueTask(std::unique_ptr<CAsyncTask> pTask)
{
    if (!pTask)
        return false;
    std::lock_guard<std::mutex> lock(m_PendingLock);
    m_PendingTasks.push_back(std::move(pTask));
    return true;
}

void CAsyncTaskScheduler::WorkerLoop()
{
    // A task that recurses too deeply must still end in a crash dump, not a silent exit.
    CThreadSignalStack signalStack;
    while (m_bRunning.load())
    {
        std::unique_ptr<CAsyncTask> pTask;
        {
            std::lock_guard<std::mutex> lock(m_PendingLock);
            if (!m_PendingTasks.empty())
            {
                pTask = std::move(m_PendingTasks.front());
                m_PendingTasks.pop_front();
            }
        }
        if (!pTask)
        {
            SleepBetweenPolls();
            continue;
        }

        pTask->PerformWork();

        std::lock_guard<std::mutex> lock(m_FinishedLock);
        m_FinishedTasks.push_back(std::move(pTask));
    }
}

void CAsyncTaskScheduler::HandleFinishedTasks()
{
    std::lock_guard<std::mutex> lock(m_FinishedLock);
    size_t uiDelivered = 0;
    try
    {
        for (; uiDelivered < m_FinishedTasks.size(); ++uiDelivered)
            m_FinishedTasks[uiDelivered]->DeliverResult();
    }
    catch (...)
    {
        // The task that threw has had its delivery too: keeping it, or the ones before it,
        // would deliver them a second time on the next call.
        m_FinishedTasks.erase(m_FinishedTasks.begin(),
                              m_FinishedTasks.begin() + std::ptrdiff_t(uiDelivered + 1));
        throw;
    }
    m_FinishedTasks.clear();
}
} // namespace ZodavaRidi
