// CAsyncTaskScheduler: a small pool of worker threads that run task objects and hand them back
// to the owner's thread for delivery.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ZodavaRidi
{
// One piece of background work. Derive from it, keep inputs and results as members.
// PerformWork runs on a worker thread with no scheduler lock held and must not let an exception
// escape (it would end the process). DeliverResult runs on the owner's thread inside
// HandleFinishedTasks, with the finished list locked: it may queue new tasks, but must not call
// HandleFinishedTasks again.
class CAsyncTask
{
public:
    virtual ~CAsyncTask() = default;
    // The work, on a worker thread; then the result, on the owner's thread (see above).
    virtual void PerformWork() = 0;
    virtual void DeliverResult() = 0;
};

// A fixed set of worker threads that poll a first-in, first-out queue of tasks.
//
// Ownership: a queued task belongs to the scheduler until HandleFinishedTasks has delivered its
// result and destroyed it, or until the scheduler itself is destroyed. The owner's thread
// constructs, queues, handles and destroys; only the workers run PerformWork.
//
// Every worker has an alternate signal stack (CThreadSignalStack), so a task that runs out of
// stack still reaches the crash handler.
//
// Idle workers sleep 4 ms between looks at the queue instead of waiting on a condition, so
// queuing never wakes anyone: a new task starts within one sleep, and a destructor returns within
// one sleep plus whatever the running tasks still need.
class CAsyncTaskScheduler
{
public:
    // Starts one worker thread running fnWorkerBody. Throws std::system_error (or anything else)
    // when the thread cannot be started. The default starts a std::thread.
    using FnStartWorker = std::function<std::thread(std::function<void()> fnWorkerBody)>;
    static std::thread StartStdThread(std::function<void()> fnWorkerBody);

    // Starts uiNumWorkers workers at once, one after the other. With 0 workers, queued tasks
    // never run (the destructor destroys them unrun). When a worker cannot be started, the
    // workers already running are stopped and joined, then the error leaves the constructor.
    explicit CAsyncTaskScheduler(size_t uiNumWorkers, const FnStartWorker& fnStartWorker = StartStdThread);

    // Stops the workers (each finishes the task it is running), joins them, then destroys the
    // finished tasks without delivering them and the pending tasks without running them.
    ~CAsyncTaskScheduler();

    CAsyncTaskScheduler(const CAsyncTaskScheduler&) = delete;
    CAsyncTaskScheduler& operator=(const CAsyncTaskScheduler&) = delete;

    // Takes ownership of pTask and appends it to the pending queue. Returns false, and queues
    // nothing, for a null task.
    bool QueueTask(std::unique_ptr<CAsyncTask> pTask);

    // On the owner's thread: calls DeliverResult on every finished task in completion order,
    // then destroys them all. Tasks that finish meanwhile wait for the next call.
    // If a DeliverResult throws, the tasks delivered so far and the one that threw are
    // destroyed, the rest stay for the next call (none is delivered twice), and the exception
    // propagates.
    void HandleFinishedTasks();

private:
    // The body of every worker thread.
    void WorkerLoop();
    // Stops and joins every worker that is running.
    void StopWorkers();

    std::vector<std::thread> m_WorkerThreads;
    std::atomic<bool> m_bRunning;
    std::deque<std::unique_ptr<CAsyncTask>> m_PendingTasks;
    std::mutex m_PendingLock;
    std::vector<std::unique_ptr<CAsyncTask>> m_FinishedTasks;
    std::mutex m_FinishedLock;
};
} // namespace ZodavaRidi
