// Tests of the task scheduler: order, ownership, destruction and failure paths.
#include "CAsyncTaskScheduler.h"

#include "KvrTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <stdexcept>
#include <system_error>

using ZodavaRidi::CAsyncTask;
using ZodavaRidi::CAsyncTaskScheduler;

namespace
{
using Clock = std::chrono::steady_clock;
// Runs the scheduler with probe tasks that write each stage of their life (started, performed,
// delivered, destroyed) into a shared journal, which the tests then compare with the expected task
// numbers. Work is reported from worker threads and delivery from the thread that calls
// HandleFinishedTasks, so the journal locks itself. Gates hold a task inside its work to fix an
// otherwise random order. Tasks refer to journals and gates, which therefore must be declared
// before the scheduler and outlive it. Waits end after kPatience, so a fault shows as a failed
// test and not as a hang.
constexpr std::chrono::seconds kPatience(20);

// What happened to which task, written from workers and the owner alike.
class CJournal
{
public:
    void Performed(int iId)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Performed.push_back(iId);
        // Thread ids are stored beside the task numbers so that a test can tell workers from the
        // owner.
        m_PerformThreads.push_back(std::this_thread::get_id());
        m_Changed.notify_all();
    }
    // Nobody is notified here: DeliverUntil polls the list, and the waiting methods look only at
    // started and performed tasks.
    void Delivered(int iId)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Delivered.push_back(iId);
        m_DeliverThreads.push_back(std::this_thread::get_id());
    }
    void Destroyed(int iId, bool bWhileWorking)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Destroyed.push_back(iId);
        if (bWhileWorking)
            m_DestroyedWhileWorking.push_back(iId);
    }
    void Started(int iId)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Started.push_back(iId);
        m_Changed.notify_all();
    }
    // Blocks until iId has started its work (or the patience runs out); true when it has.
    bool WaitStarted(int iId)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        // The predicate is checked before sleeping, so a task that started before this call is not
        // missed.
        return m_Changed.wait_for(
            lock, kPatience,
            [&] { return std::find(m_Started.begin(), m_Started.end(), iId) != m_Started.end(); });
    }
    bool WaitPerformedCount(size_t uiCount)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_for(lock, kPatience, [&] { return m_Performed.size() >= uiCount; });
    }
    std::vector<int> Performed() { return Copy(m_Performed); }
    std::vector<int> Delivered() { return Copy(m_Delivered); }
    std::vector<int> Destroyed() { return Copy(m_Destroyed); }
    std::vector<int> DestroyedWhileWorking() { return Copy(m_DestroyedWhileWorking); }
    std::vector<std::thread::id> PerformThreads()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_PerformThreads;
    }
    std::vector<std::thread::id> DeliverThreads()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_DeliverThreads;
    }

private:
    // The list comes in by reference and is read only once the lock is held; the caller gets a
    // snapshot that workers can no longer change.
    std::vector<int> Copy(const std::vector<int>& list)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return list;
    }

    // Guards all the lists below, and serves as the mutex for m_Changed.
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<int> m_Started, m_Performed, m_Delivered, m_Destroyed, m_DestroyedWhileWorking;
    std::vector<std::thread::id> m_PerformThreads, m_DeliverThreads;
};

// A task that reports its life to a journal. fnWork runs inside PerformWork, fnDeliver inside
// DeliverResult; either may block or throw to steer a test.
class CProbeTask : public CAsyncTask
{
public:
    CProbeTask(CJournal& journal, int iId, std::function<void()> fnWork = {},
               std::function<void()> fnDeliver = {})
        : m_Journal(journal), m_iId(iId), m_fnWork(std::move(fnWork)), m_fnDeliver(std::move(fnDeliver))
    {
    }
    // Reads the flag at the moment of destruction, which is how a test learns that a task was
    // destroyed in the middle of its work.
    ~CProbeTask() override { m_Journal.Destroyed(m_iId, m_bWorking.load()); }
    void PerformWork() override
    {
        // Set before the start is journaled, so a test that has seen WaitStarted succeed knows
        // that the flag is already up.
        m_bWorking = true;
        m_Journal.Started(m_iId);
        if (m_fnWork)
            m_fnWork();
        m_Journal.Performed(m_iId);
        // Cleared last: a destruction before this point still counts as one during work.
        m_bWorking = false;
    }
    void DeliverResult() override
    {
        // Journaled before fnDeliver runs, so a delivery that throws still appears in the list.
        m_Journal.Delivered(m_iId);
        if (m_fnDeliver)
            m_fnDeliver();
    }

private:
    // Held by reference and written to even from the destructor, so the journal has to outlive the
    // task and the scheduler that owns it.
    CJournal& m_Journal;
    int m_iId;
    std::function<void()> m_fnWork;
    std::function<void()> m_fnDeliver;
    // Atomic because a worker writes it while the destructor may run on another thread.
    std::atomic<bool> m_bWorking{false};
};

// A one-shot gate that a task's work waits at; gives up after the patience so a broken
// scheduler fails the test instead of hanging it.
class CGate
{
public:
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_bOpen = true;
        m_Opened.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        // The result is ignored on purpose of the pattern: after a timeout the work simply goes
        // on, and the order or count checks of the test fail. Once open, the gate stays open for
        // later waiters.
        m_Opened.wait_for(lock, kPatience, [&] { return m_bOpen; });
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Opened;
    bool m_bOpen = false;
};

// Handles finished tasks until the journal shows uiCount deliveries; false on timeout.
bool DeliverUntil(CAsyncTaskScheduler& scheduler, CJournal& journal, size_t uiCount)
{
    const Clock::time_point deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline)
    {
        // Deliveries happen inside this call, on the calling thread; without it finished tasks
        // would stay in the scheduler undelivered.
        scheduler.HandleFinishedTasks();
        if (journal.Delivered().size() >= uiCount)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Takes a copy, leaving the caller's order intact. Used where several workers may finish in any
// order and only the set of tasks is fixed.
std::vector<int> Sorted(std::vector<int> list)
{
    std::sort(list.begin(), list.end());
    return list;
}

// The task numbers from 0 up to iCount - 1, so Range(3) is 0, 1, 2.
std::vector<int> Range(int iCount)
{
    std::vector<int> list;
    for (int i = 0; i < iCount; ++i)
        list.push_back(i);
    return list;
}

TEST(CAsyncTaskScheduler, EveryTaskRunsOnAWorkerAndIsDeliveredAndDestroyedOnce)
{
    KVR_SKIP_IF_EMULATED("starts worker threads");
    constexpr int kTasks = 300;
    for (size_t uiWorkers : {1u, 2u, 5u})
    {
        SCOPED_TRACE(uiWorkers);
        CJournal journal;
        {
            // The inner scope ends the scheduler before the lists are checked again, which would
            // reveal a second destruction or a late delivery.
            CAsyncTaskScheduler scheduler(uiWorkers);
            for (int i = 0; i < kTasks; ++i)
                ASSERT_TRUE(scheduler.QueueTask(std::make_unique<CProbeTask>(journal, i)));
            ASSERT_TRUE(DeliverUntil(scheduler, journal, kTasks));
            // All delivered tasks were destroyed by the call that delivered them.
            EXPECT_EQ(Sorted(journal.Destroyed()), Range(kTasks));
        }
        EXPECT_EQ(Sorted(journal.Performed()), Range(kTasks));
        EXPECT_EQ(Sorted(journal.Delivered()), Range(kTasks));
        EXPECT_EQ(Sorted(journal.Destroyed()), Range(kTasks)) << "destroyed once, not again at the end";
        if (uiWorkers == 1)
        {
            EXPECT_EQ(journal.Performed(), Range(kTasks)) << "one worker keeps queue order";
            EXPECT_EQ(journal.Delivered(), Range(kTasks));
        }

        // Only the keys matter below: they are the distinct threads that performed work.
        std::map<std::thread::id, int> workers;
        for (std::thread::id id : journal.PerformThreads())
            ++workers[id];
        EXPECT_EQ(workers.count(std::this_thread::get_id()), 0u) << "work ran on the owner's thread";
        // An upper bound and not an equality, since a worker may never get hold of a task when the
        // others are quick.
        EXPECT_LE(workers.size(), uiWorkers);
        for (std::thread::id id : journal.DeliverThreads())
            EXPECT_EQ(id, std::this_thread::get_id()) << "delivery ran on a worker";
    }
}

TEST(CAsyncTaskScheduler, SeveralWorkersDeliverInCompletionOrder)
{
    KVR_SKIP_IF_EMULATED("starts worker threads");
    // Task 0 is queued first but cannot finish before task 1 has been delivered: only a
    // scheduler that runs both at once and keeps completion order delivers 1, then 0.
    CJournal journal;
    CGate secondDelivered;
    CAsyncTaskScheduler scheduler(2);
    scheduler.QueueTask(std::make_unique<CProbeTask>(journal, 0, [&] { secondDelivered.Wait(); }));
    // Delivering task 1 opens the gate that task 0 waits at. Delivery in queue order would keep
    // the gate shut until the patience runs out.
    scheduler.QueueTask(std::make_unique<CProbeTask>(journal, 1, nullptr, [&] { secondDelivered.Open(); }));
    ASSERT_TRUE(DeliverUntil(scheduler, journal, 2));
    EXPECT_EQ(journal.Delivered(), (std::vector<int>{1, 0}));
}

TEST(CAsyncTaskScheduler, WithoutWorkersTasksNeverRunAndAreDestroyedUnrun)
{
    CJournal journal;
    {
        // No threads exist here, so this test needs no skip under emulation and its outcome does
        // not depend on timing.
        CAsyncTaskScheduler scheduler(0);
        EXPECT_FALSE(scheduler.QueueTask(nullptr)) << "a null task is refused";
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(scheduler.QueueTask(std::make_unique<CProbeTask>(journal, i)));
        scheduler.HandleFinishedTasks(); // an empty finished list: nothing happens
        EXPECT_TRUE(journal.Destroyed().empty()) << "the scheduler owns its queued tasks";
    }
    EXPECT_TRUE(journal.Performed().empty());
    EXPECT_TRUE(journal.Delivered().empty());
    EXPECT_EQ(Sorted(journal.Destroyed()), Range(3));
}

TEST(CAsyncTaskScheduler, DestructionWithFinishedRunningAndPendingTasks)
{
    KVR_SKIP_IF_EMULATED("starts worker threads");
    // Tasks 0 and 1 finish and are never handled; 2 and 3 occupy both workers when the
    // destructor starts; 4 to 13 wait in the queue. None may be delivered, none may be
    // destroyed while its work runs, and each is destroyed exactly once.
    CJournal journal;
    CGate release;
    auto scheduler = std::make_unique<CAsyncTaskScheduler>(2);
    for (int i = 0; i < 2; ++i)
        scheduler->QueueTask(std::make_unique<CProbeTask>(journal, i));
    // Waits until both quick tasks have done their work, so that the two workers are free to take
    // the blocking ones next.
    ASSERT_TRUE(journal.WaitPerformedCount(2));
    for (int i = 2; i < 4; ++i)
        scheduler->QueueTask(std::make_unique<CProbeTask>(journal, i, [&] { release.Wait(); }));
    for (int i = 4; i < 14; ++i)
        scheduler->QueueTask(std::make_unique<CProbeTask>(journal, i));
    // With tasks 2 and 3 both inside their work, no worker is left for tasks 4 to 13.
    ASSERT_TRUE(journal.WaitStarted(2));
    ASSERT_TRUE(journal.WaitStarted(3));

    // Opened before the reset because destruction waits for running work: on this same thread, a
    // later Open would come only after the gate had timed out.
    release.Open();
    scheduler.reset();

    EXPECT_TRUE(journal.Delivered().empty());
    EXPECT_TRUE(journal.DestroyedWhileWorking().empty());
    // Two finished, two blocked and ten queued tasks make 14, each listed exactly once.
    EXPECT_EQ(Sorted(journal.Destroyed()), Range(14));
    // How many of tasks 4 to 13 still run between opening the gate and the shutdown is a matter of
    // timing, so only the first four numbers are fixed.
    std::vector<int> performed = Sorted(journal.Performed());
    ASSERT_GE(performed.size(), 4u);
    EXPECT_EQ(std::vector<int>(performed.begin(), performed.begin() + 4), Range(4))
        << "the running tasks finish their work before the scheduler goes";
}

TEST(CAsyncTaskScheduler, DeliveryThatThrowsDeliversNoTaskTwice)
{
    KVR_SKIP_IF_EMULATED("starts worker threads");
    // One worker: once task 3 has started, tasks 0 to 2 are in the finished list together.
    CJournal journal;
    CGate release;
    CAsyncTaskScheduler scheduler(1);
    scheduler.QueueTask(std::make_unique<CProbeTask>(journal, 0));
    scheduler.QueueTask(std::make_unique<CProbeTask>(journal, 1, nullptr,
                                                     [] { throw std::runtime_error("delivery failed"); }));
    scheduler.QueueTask(std::make_unique<CProbeTask>(journal, 2));
    scheduler.QueueTask(std::make_unique<CProbeTask>(journal, 3, [&] { release.Wait(); }));
    // A single worker takes tasks in queue order, so task 3 starting means that the three before
    // it are through.
    ASSERT_TRUE(journal.WaitStarted(3));

    // Task 0 is delivered, task 1 is journaled and then throws, and the exception reaches the
    // caller. Both are destroyed, while task 2 stays behind for the next call.
    EXPECT_THROW(scheduler.HandleFinishedTasks(), std::runtime_error);
    EXPECT_EQ(journal.Delivered(), (std::vector<int>{0, 1}));
    EXPECT_EQ(Sorted(journal.Destroyed()), (std::vector<int>{0, 1}));

    // Resumes at task 2. Seeing 0 or 1 again would mean that the failed call had left them in the
    // list.
    scheduler.HandleFinishedTasks();
    EXPECT_EQ(journal.Delivered(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(Sorted(journal.Destroyed()), (std::vector<int>{0, 1, 2}));

    release.Open();
    ASSERT_TRUE(DeliverUntil(scheduler, journal, 4));
    EXPECT_EQ(journal.Delivered(), (std::vector<int>{0, 1, 2, 3}));
}

TEST(CAsyncTaskScheduler, DeliveryMayQueueFollowUpTasks)
{
    KVR_SKIP_IF_EMULATED("starts worker threads");
    // Each delivery queues the next link of a chain while the finished list is locked.
    CJournal journal;
    CAsyncTaskScheduler scheduler(2);
    // A std::function and not an auto lambda, because the body has to name itself to queue the
    // next link.
    std::function<void(int)> queueLink = [&](int iId)
    {
        scheduler.QueueTask(std::make_unique<CProbeTask>(journal, iId, nullptr,
                                                         [&, iId]
                                                         {
                                                             // iId is captured by value, as the parameter is long
                                                             // gone when the delivery runs. Links 0 to 4 make
                                                             // five tasks.
                                                             if (iId < 4)
                                                                 queueLink(iId + 1);
                                                         }));
    };
    queueLink(0);
    ASSERT_TRUE(DeliverUntil(scheduler, journal, 5));
    // The order is fixed even with two workers, since a link is queued only when the one before it
    // is delivered.
    EXPECT_EQ(journal.Delivered(), Range(5));
}

TEST(CAsyncTaskScheduler, WorkerThatCannotStartStopsTheStartedOnes)
{
    KVR_SKIP_IF_EMULATED("starts worker threads");
    struct SCase
    {
        size_t uiWorkers;
        int iFailingStart; // 0-based index of the start that throws
    };
    // The first start, the last one and one in the middle. For {3, 2}, starts 0 and 1 succeed and
    // start 2 throws, so iStarts ends at 3 and iEverRan at 2.
    const SCase cases[] = {{3, 0}, {3, 2}, {8, 5}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.uiWorkers << " workers, start " << c.iFailingStart << " fails");
        std::atomic<int> iRunning{0};
        std::atomic<int> iEverRan{0};
        int iStarts = 0;
        // Stands in for the scheduler's own way of starting a thread: it receives the worker loop
        // and returns the thread that runs it.
        auto fnStart = [&](std::function<void()> fnBody)
        {
            // Counts the attempt before deciding, so the failing start is included in iStarts.
            if (iStarts++ == c.iFailingStart)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            return std::thread(
                [&iRunning, &iEverRan, fnBody = std::move(fnBody)]
                {
                    ++iRunning;
                    ++iEverRan;
                    fnBody();
                    // Reached only when the worker loop has returned, so a count of zero means
                    // that no loop is still running.
                    --iRunning;
                });
        };
        EXPECT_THROW(CAsyncTaskScheduler scheduler(c.uiWorkers, fnStart), std::system_error);
        EXPECT_EQ(iStarts, c.iFailingStart + 1) << "no start is tried after the failure";
        // The constructor has to stop and join the started workers before it lets the exception
        // out: destroying a joinable std::thread ends the process, and these threads refer to
        // locals of this loop.
        EXPECT_EQ(iRunning.load(), 0) << "a started worker outlived the failed constructor";
        EXPECT_EQ(iEverRan.load(), c.iFailingStart) << "every started worker ran its loop";
    }
}
} // namespace
