// Tests of CMutex and IsMainThread.
#include "CMutex.h"

#include "KvrTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace
{
TEST(CMutex, SecondThreadWaitsUntilUnlock)
{
    KVR_SKIP_IF_EMULATED("needs a second thread");
    CMutex mutex;
    std::atomic<bool> bLocked{false};
    std::atomic<bool> bUnlocked{false};
    bool bSawUnlock = false; // written under the mutex only

    mutex.Lock();
    std::thread waiter(
        [&]
        {
            mutex.Lock();
            bSawUnlock = bUnlocked.load();
            bLocked = true;
            mutex.Unlock();
        });
    // Give the waiter every chance to get through a mutex that does not hold it back.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(bLocked) << "the second thread got in while the first held the lock";
    bUnlocked = true;
    mutex.Unlock();
    waiter.join();
    EXPECT_TRUE(bLocked);
    EXPECT_TRUE(bSawUnlock);
}

TEST(CMutex, ExcludesConcurrentUpdates)
{
    KVR_SKIP_IF_EMULATED("needs several threads");
    CMutex mutex;
    long lCounter = 0; // a plain value: only the mutex keeps it consistent (and tsan quiet)
    std::thread threads[4];
    for (std::thread& t : threads)
    {
        t = std::thread(
            [&]
            {
                for (int i = 0; i < 20000; ++i)
                {
                    CMutexLock lock(mutex);
                    lCounter = lCounter + 1;
                }
            });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(lCounter, 4 * 20000);
}

TEST(IsMainThreadDeathTest, FirstCallerDecides)
{
    KVR_SKIP_IF_EMULATED("needs a fresh process and a second thread");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a fresh process, let a second thread ask first: it becomes the main thread, the
    // thread that started it does not, and the answers stay the same on asking again.
    // The first thread stays alive throughout: the identity of a finished thread may be
    // given to the next one.
    auto check = []
    {
        std::atomic<int> iStage{0};
        bool bOtherFirst = false, bOtherAgain = false, bThirdThread = true;
        std::thread first(
            [&]
            {
                bOtherFirst = ZodavaRidi::IsMainThread();
                iStage = 1;
                while (iStage != 2)
                    std::this_thread::yield();
                bOtherAgain = ZodavaRidi::IsMainThread();
            });
        while (iStage != 1)
            std::this_thread::yield();
        const bool bMain = ZodavaRidi::IsMainThread();
        std::thread third([&] { bThirdThread = ZodavaRidi::IsMainThread(); });
        third.join();
        iStage = 2;
        first.join();
        std::exit(bOtherFirst && bOtherAgain && !bMain && !bThirdThread ? 0 : 1);
    };
    EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

TEST(IsMainThread, OnlyOneThreadIsMain)
{
    KVR_SKIP_IF_EMULATED("needs several threads");
    const bool bHere = ZodavaRidi::IsMainThread();
    std::atomic<int> iMainCount{bHere ? 1 : 0};
    std::thread threads[4];
    for (std::thread& t : threads)
        t = std::thread([&] { iMainCount += ZodavaRidi::IsMainThread() ? 1 : 0; });
    for (std::thread& t : threads)
        t.join();
    EXPECT_LE(iMainCount, 1);
    EXPECT_EQ(ZodavaRidi::IsMainThread(), bHere) << "the answer does not change";
}
} // namespace
