// Frame pacing of the main loop.
#include "FramePacing.h"

#include "ZodavaRidi.Time.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <ctime>

namespace
{
// Single-precision factors widened to double, so the arithmetic matches builds that wrote them
// as float literals: 0.30000001192092896, -0.8999999761581421, 0.10000000149011612.
const double kSleepShortFactor = double(0.3f);
const double kMinCarryFactor = double(-0.9f);
const double kMaxCarryFactor = double(0.1f);

constexpr int kMaxFirstSleepMs = 50;
constexpr int kMaxPolls = 50;

std::atomic<bool (*)()> s_pfnStopRequested{nullptr};
} // namespace

uint64_t CFramePacingClock::GetTickCount()
{
    return ZodavaRidi::GetMonotonicTickCount();
}

void CFramePacingClock::SleepMilliseconds(unsigned int uiMilliseconds)
{
    // An absolute deadline: resuming after each interruption never adds up the time already
    // slept again, however many signals arrive.
    struct timespec deadline = {};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += time_t(uiMilliseconds / 1000);
    // The remainder is at most 999 ms, so the sum stays below two seconds' worth of nanoseconds
    // and a single carry normalizes it.
    deadline.tv_nsec += long(uiMilliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    // clock_nanosleep returns its error number directly instead of setting errno; any result other
    // than EINTR ends the loop.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR)
    {
        // Loaded once, so the null test and the call see the same pointer even if it is replaced
        // in between.
        bool (*pfnStop)() = s_pfnStopRequested.load();
        if (pfnStop && pfnStop())
            return;
    }
}

void SetPacingSleepStopCheck(bool (*pfnStopRequested)())
{
    s_pfnStopRequested.store(pfnStopRequested);
}

CFramePacingClock& GetSystemPacingClock()
{
    // The base's protected destructor rules out a static object of the base itself; this empty
    // subclass can be one.
    static struct CSystemPacingClock final : CFramePacingClock
    {
    } s_Clock;
    return s_Clock;
}

void CFramePacer::PaceFrame(int iSleep, int iMaxSleep, int iFrameRateLimit,
                            const std::function<bool()>& fnHasPendingWork,
                            const std::function<bool()>& fnStopRequested)
{
    if (iFrameRateLimit > 0)
        PaceToFrameRate(iFrameRateLimit, fnStopRequested && fnStopRequested());
    else
        SleepThenPoll(iSleep, iMaxSleep, fnHasPendingWork, fnStopRequested);
}

void CFramePacer::PaceToFrameRate(int iFrameRateLimit, bool bStopRequested)
{
    const double dFrame = 1000.0 / iFrameRateLimit;
    double dNow = double(m_Clock.GetTickCount());
    // At a limit of 50 the period is 20 ms. With 5 ms of work and no carry, the wait is 15 - 6 = 9
    // ms, ending at 14 with carry -6. The next frame starts from 5 - 6 = -1, waits 21 - 6 = 15 ms
    // and so lasts the full 20.
    double dElapsed = dNow - m_dLastFrameTime + m_dFrameCarry;
    if (dElapsed < dFrame && !bStopRequested)
    {
        double dWait = (dFrame - dElapsed) - kSleepShortFactor * dFrame;
        // Also keeps a negative wait from reaching the unsigned conversion.
        if (dWait >= 1)
            m_Clock.SleepMilliseconds(static_cast<unsigned int>(std::floor(dWait)));
        dNow = double(m_Clock.GetTickCount());
        dElapsed = dNow - m_dLastFrameTime + m_dFrameCarry;
    }
    // For a 20 ms period the carry stays within -18 to 2 ms, so a 500 ms frame passes on only 2.
    double dCarry = std::clamp(dElapsed - dFrame, kMinCarryFactor * dFrame, kMaxCarryFactor * dFrame);
    m_dLastFrameTime = dNow;
    m_dFrameCarry = dCarry;
}

void CFramePacer::SleepThenPoll(int iSleep, int iMaxSleep, const std::function<bool()>& fnHasPendingWork,
                                const std::function<bool()>& fnStopRequested)
{
    auto StopRequested = [&] { return fnStopRequested && fnStopRequested(); };
    if (StopRequested())
        return;

    // Signed 64-bit arithmetic: a mod may hand back any int, negative or huge.
    const int64_t llStart = int64_t(m_Clock.GetTickCount());
    const int iFirst = std::min(iSleep, iMaxSleep);
    const int64_t llDeadline = llStart + iMaxSleep;

    m_Clock.SleepMilliseconds(static_cast<unsigned int>(std::clamp(iFirst, 1, kMaxFirstSleepMs)));

    // Counts from the unclamped first sleep: 20 and 40 give 20 polls, while 100 and 200 sleep 50
    // ms, then poll at most 50 times, ending well before the deadline.
    int64_t llPolls = std::min<int64_t>(int64_t(iMaxSleep) - iFirst, kMaxPolls);
    if (llPolls <= 0)
        llPolls = 1;
    for (int64_t i = 0; i < llPolls; ++i)
    {
        if ((fnHasPendingWork && fnHasPendingWork()) || StopRequested())
            break;
        m_Clock.SleepMilliseconds(1);
        // Polls can oversleep, so the count alone would not hold the pause to iMaxSleep.
        if (int64_t(m_Clock.GetTickCount()) >= llDeadline)
            break;
    }
}
