// Tests of frame pacing against a clock that moves only when the pacer sleeps (plus the
// oversleep and work time a case gives it), so no test sleeps and hopes.
#include "FramePacing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <pthread.h>
#include <thread>
#include <vector>

namespace
{
class CFakeClock final : public CFramePacingClock
{
public:
    explicit CFakeClock(double dStartMs, double dOversleepMs = 0)
        : m_dNowMs(dStartMs), m_dOversleepMs(dOversleepMs)
    {
    }
    uint64_t GetTickCount() override { return uint64_t(std::floor(m_dNowMs)); }
    void SleepMilliseconds(unsigned int uiMilliseconds) override
    {
        m_Sleeps.push_back(int(uiMilliseconds));
        if (!m_bFrozen)
            m_dNowMs += uiMilliseconds + m_dOversleepMs;
    }
    double m_dNowMs;
    bool m_bFrozen = false; // sleeps return at once without time passing
    double m_dOversleepMs;
    std::vector<int> m_Sleeps;
};

TEST(FramePacing, SleepThenPoll)
{
    struct SCase
    {
        const char* szName;
        int iSleep, iMaxSleep;
        double dOversleepMs;
        int iPendingAfterPolls; // HasPendingWork turns true at this call (-1: never)
        std::vector<int> sleeps;
        int iPendingCalls;
    };
    std::vector<int> ones20(20, 1), ones39(39, 1), ones50(50, 1), ones13(13, 1);
    auto Then = [](int iFirst, std::vector<int> rest)
    {
        rest.insert(rest.begin(), iFirst);
        return rest;
    };
    const SCase cases[] = {
        {"defaults: 20 ms, then 1 ms polls until 40 ms", 20, 40, 0, -1, Then(20, ones20), 20},
        {"pending work ends the polls", 20, 40, 0, 3, {20, 1, 1, 1}, 4},
        {"pending work at once: no poll sleeps", 20, 40, 0, 0, {20}, 1},
        {"sleep 5, maximum 5: one poll", 5, 5, 0, -1, {5, 1}, 1},
        {"sleep above maximum sleeps the maximum", 60, 30, 0, -1, {30, 1}, 1},
        {"long sleeps are cut to 50 ms and 50 polls", 100, 200, 0, -1, Then(50, ones50), 50},
        {"zero sleep still sleeps 1 ms", 0, 0, 0, -1, {1, 1}, 1},
        {"negative sleep sleeps 1 ms, deadline from the maximum", -5, 40, 0, -1, Then(1, ones39), 39},
        {"negative maximum: one poll", 20, -10, 0, -1, {1, 1}, 1},
        // 20.5 ms, then 1.5 ms per poll: the 13th poll passes 40 ms.
        {"oversleeping reaches the deadline with fewer polls", 20, 40, 0.5, -1, Then(20, ones13), 13},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CFakeClock clock(1000, c.dOversleepMs);
        CFramePacer pacer(clock);
        int iCalls = 0;
        pacer.PaceFrame(c.iSleep, c.iMaxSleep, 0, [&] { return iCalls++ == c.iPendingAfterPolls; });
        EXPECT_EQ(clock.m_Sleeps, c.sleeps);
        EXPECT_EQ(iCalls, c.iPendingCalls);
        // This mode keeps no pacing state.
        EXPECT_EQ(pacer.m_dLastFrameTime, 0);
        EXPECT_EQ(pacer.m_dFrameCarry, 0);
    }
}

TEST(FramePacing, AStopEndsThePauseEarly)
{
    {
        SCOPED_TRACE("stop before the pause: no sleep at all");
        CFakeClock clock(1000);
        CFramePacer pacer(clock);
        pacer.PaceFrame(
            20, 40, 0, [] { return false; }, [] { return true; });
        EXPECT_TRUE(clock.m_Sleeps.empty());
    }
    {
        SCOPED_TRACE("stop during the polls");
        CFakeClock clock(1000);
        CFramePacer pacer(clock);
        pacer.PaceFrame(
            20, 40, 0, [] { return false; }, [&] { return clock.m_Sleeps.size() >= 3; });
        EXPECT_EQ(clock.m_Sleeps, (std::vector<int>{20, 1, 1}));
    }
    {
        SCOPED_TRACE("paced to a frame rate");
        CFakeClock clock(1000);
        CFramePacer pacer(clock);
        pacer.m_dLastFrameTime = 1000;
        pacer.PaceFrame(20, 40, 25, {}, [] { return true; });
        EXPECT_TRUE(clock.m_Sleeps.empty());
    }
}

TEST(FramePacing, OneFramePacedToAFrameRate)
{
    const double k03 = double(0.3f), k09 = double(-0.9f), k01 = double(0.1f);
    ASSERT_EQ(k03, 0.30000001192092896);
    ASSERT_EQ(k09, -0.8999999761581421);
    ASSERT_EQ(k01, 0.10000000149011612);
    struct SCase
    {
        const char* szName;
        int iLimit;
        double dNow, dLastFrameTime, dCarry;
        bool bSleepAdvances;
        std::vector<int> sleeps;
        double dExpectedCarry, dExpectedLast;
    };
    const SCase cases[] = {
        // 40 ms frames, 10 ms since the last one: (40 - 10) - 0.3f * 40 is just under 18 ms
        // (the factor is a little above 0.3), so the whole milliseconds slept are 17.
        {"limit 25, 10 ms in", 25, 1010, 1000, 0, true, {17}, 27 - 40, 1027},
        {"a carry counts as time already spent", 25, 1010, 1000, -5, true, {22}, 27 - 40, 1032},
        // The first paced frame after start finds the last time 0: no sleep, the carry capped.
        {"first frame after start", 25, 5000, 0, 0, true, {}, k01 * 40, 5000},
        {"late frame: carry capped at 0.1 frame", 50, 1100, 1000, 0, true, {}, k01 * 20, 1100},
        {"sleep under 1 ms is skipped", 25, 1027.5, 1000, 0, true, {}, 27 - 40, 1027},
        // A sleep that does not advance the clock leaves the frame early: the carry floors.
        {"early frame: carry floored at -0.9 frame", 25, 1000, 1000, 0, false, {27}, k09 * 40, 1000},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CFakeClock clock(c.dNow);
        clock.m_bFrozen = !c.bSleepAdvances;
        CFramePacer pacer(clock);
        pacer.m_dLastFrameTime = c.dLastFrameTime;
        pacer.m_dFrameCarry = c.dCarry;
        pacer.PaceFrame(20, 40, c.iLimit,
                        []
                        {
                            ADD_FAILURE() << "no polls when paced to a frame rate";
                            return false;
                        });
        EXPECT_EQ(clock.m_Sleeps, c.sleeps);
        EXPECT_DOUBLE_EQ(pacer.m_dFrameCarry, c.dExpectedCarry);
        EXPECT_DOUBLE_EQ(pacer.m_dLastFrameTime, c.dExpectedLast);
    }
}

// Many frames with work and oversleep: the mean rate stays on the limit and the carry within
// its bounds, whatever the limit.
TEST(FramePacing, HoldsTheRateOverManyFrames)
{
    struct SCase
    {
        int iLimit;
        double dWorkMs;
        double dOversleepMs;
    };
    const SCase cases[] = {{30, 2, 0.08},    {60, 3, 0.08}, {120, 1, 0.2},
                           {250, 0.5, 0.08}, {25, 0, 0},    {60, 12, 0.5}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "limit " << c.iLimit << " work " << c.dWorkMs << " oversleep " << c.dOversleepMs);
        CFakeClock clock(100000, c.dOversleepMs);
        CFramePacer pacer(clock);
        const double dFrame = 1000.0 / c.iLimit;
        const int kFrames = 2000;
        double dFirstFrameEnd = 0;
        for (int i = 0; i < kFrames; ++i)
        {
            clock.m_dNowMs += c.dWorkMs;
            pacer.PaceFrame(20, 40, c.iLimit, {});
            if (i == 0)
                dFirstFrameEnd = clock.m_dNowMs;
            ASSERT_GE(pacer.m_dFrameCarry, double(-0.9f) * dFrame) << "frame " << i;
            ASSERT_LE(pacer.m_dFrameCarry, double(0.1f) * dFrame) << "frame " << i;
        }
        double dMeanPeriod = (clock.m_dNowMs - dFirstFrameEnd) / (kFrames - 1);
        EXPECT_NEAR(dMeanPeriod, dFrame, dFrame * 0.01);
    }
}
} // namespace

// The real clock's sleep: signals that interrupt it do not shorten it, a requested stop does.
namespace
{
std::atomic<bool> s_bStopForTest{false};
bool IsStopRequestedForTest()
{
    return s_bStopForTest.load();
}
void IgnoreSignal(int) {}
} // namespace

TEST(FramePacing, SystemSleepResumesAfterSignalsUntilAStop)
{
    // A handler without SA_RESTART: every signal ends the sleeping call with EINTR.
    struct sigaction action = {}, previous = {};
    action.sa_handler = IgnoreSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    SetPacingSleepStopCheck(&IsStopRequestedForTest);
    pthread_t sleeper = pthread_self();
    std::atomic<bool> bSleeping{true};
    std::thread storm(
        [&]
        {
            while (bSleeping.load())
            {
                pthread_kill(sleeper, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
    auto Sleep = [](unsigned int uiMs)
    {
        auto start = std::chrono::steady_clock::now();
        GetSystemPacingClock().SleepMilliseconds(uiMs);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    double dSlept = Sleep(60);
    EXPECT_GE(dSlept, 60.0) << "some 120 signals must not cut the pause short";
    s_bStopForTest.store(true);
    double dStopped = Sleep(5000);
    EXPECT_LT(dStopped, 2500.0) << "a stop ends the sleep at the next signal";
    bSleeping.store(false);
    storm.join();
    SetPacingSleepStopCheck(nullptr);
    sigaction(SIGUSR1, &previous, nullptr);
}
