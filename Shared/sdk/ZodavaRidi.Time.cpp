// Time strings, the tick counter with its cached copy, the stopwatch and CPU usage sampling.
//
// Design note. The tick counter state is one CMonotonicTickCounter guarded by one process-wide
// CMutex; both it and the cached copy are constant-initialised, so a call made from another
// file's static initialiser finds them ready. The mutex is a function-level static for the same
// reason. At library load a small initialiser takes the first tick count (which also fixes the
// counter's start) and seeds the cached copy with it.
#include "ZodavaRidi.Time.h"

#include "CMutex.h"
#include "ZodavaRidi.Assert.h"

#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <cstdlib>
#include <cstring>

namespace ZodavaRidi
{
namespace
{
constexpr uint64_t kStartRange = 300000; // the first count is start base + (clock mod this)
constexpr uint64_t kStartBase = 200000;
constexpr uint32_t kBackwardsThreshold = 0x80000000u;
constexpr uint32_t kMaxStep = 600000; // ten minutes

CMonotonicTickCounter g_TickCounter;
CCachedTickCount g_CachedTickCount;

CMutex& GetTickMutex()
{
    static CMutex s_TickMutex;
    return s_TickMutex;
}

struct SLibraryLoadInit
{
    SLibraryLoadInit()
    {
        GetTickMutex();
        g_CachedTickCount.Reset(GetMonotonicTickCount());
    }
};
const SLibraryLoadInit g_LibraryLoadInit;
} // namespace

SString FormatTimeString(const timeval& time, bool bIncludeDate, bool bIncludeMilliseconds, bool bLocalTime)
{
    const time_t seconds = time.tv_sec;
    struct tm brokenDown;
    // The _r forms: the plain ones share one static buffer between all threads.
    const struct tm* tmp = bLocalTime ? localtime_r(&seconds, &brokenDown) : gmtime_r(&seconds, &brokenDown);
    if (!tmp)
    {
        // Reported with the fixed source, line and signature under which this assertion has
        // always appeared, so crash reports from different builds stay comparable.
        AssertionFailed("tmp", "../Shared/sdk/ZodavaRidi.Time.hpp", 114,
                        "SString ZodavaRidi::GetTimeString(bool, bool, bool)");
    }
    char szBuffer[200] = {};
    std::strftime(szBuffer, sizeof(szBuffer), bIncludeDate ? "%y-%m-%d %H:%M:%S" : "%H:%M:%S", tmp);
    if (bIncludeMilliseconds)
        return SString("%s.%03d", szBuffer, static_cast<int>(time.tv_usec / 1000));
    return szBuffer;
}

SString GetTimeString(bool bIncludeDate, bool bIncludeMilliseconds, bool bLocalTime)
{
    timeval now;
    gettimeofday(&now, nullptr);
    return FormatTimeString(now, bIncludeDate, bIncludeMilliseconds, bLocalTime);
}

uint64_t ReadMonotonicMicroseconds()
{
    // clock_gettime, not gettimeofday, for the fallback too: it is async-signal-safe.
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

uint64_t ReadMonotonicMilliseconds()
{
    return ReadMonotonicMicroseconds() / 1000;
}

uint64_t CMonotonicTickCounter::Next()
{
    if (!m_bStarted)
    {
        m_ullTickValue = m_pfnReadClock() % kStartRange + kStartBase;
        m_uiLastRawReading = static_cast<uint32_t>(m_pfnReadClock());
        m_bStarted = true;
    }
    const uint32_t uiRawReading = static_cast<uint32_t>(m_pfnReadClock());
    uint32_t uiStep = uiRawReading - m_uiLastRawReading; // 32-bit arithmetic survives the wrap
    m_uiLastRawReading = uiRawReading;
    if (uiStep > kBackwardsThreshold)
        uiStep = 0;
    else if (uiStep > kMaxStep)
        uiStep = kMaxStep;

    m_ullTickValue += uiStep;
    // A negative adjustment larger than the count would wrap it to an enormous value and stall
    // every timer built on it, so it stops at 0.
    if (m_llPendingAdjustment < 0 && static_cast<uint64_t>(-(m_llPendingAdjustment + 1)) >= m_ullTickValue)
        m_ullTickValue = 0;
    else
        m_ullTickValue += static_cast<uint64_t>(m_llPendingAdjustment);
    m_llPendingAdjustment = 0;
    return m_ullTickValue;
}

FnReadMilliseconds CMonotonicTickCounter::SetClock(FnReadMilliseconds pfnReadClock)
{
    const FnReadMilliseconds pfnPrevious = m_pfnReadClock;
    m_pfnReadClock = pfnReadClock ? pfnReadClock : &ReadMonotonicMilliseconds;
    return pfnPrevious;
}

uint64_t GetMonotonicTickCount()
{
    CMutexLock lock(GetTickMutex());
    return g_TickCounter.Next();
}

void SetPendingTickAdjustment(int64_t llMilliseconds)
{
    CMutexLock lock(GetTickMutex());
    g_TickCounter.SetPendingAdjustment(llMilliseconds);
}

FnReadMilliseconds SetMonotonicClockReader(FnReadMilliseconds pfnReadClock)
{
    CMutexLock lock(GetTickMutex());
    return g_TickCounter.SetClock(pfnReadClock);
}

double GetTickSeconds()
{
    return static_cast<double>(GetMonotonicTickCount()) * 0.001;
}

void CCachedTickCount::Reset(uint64_t ullValue)
{
    for (int i = 0; i < 4; ++i)
    {
        m_SlotsA[i].store(ullValue, std::memory_order_relaxed);
        m_SlotsB[i].store(ullValue, std::memory_order_relaxed);
    }
    m_ucIndex.store(0, std::memory_order_release);
}

void CCachedTickCount::Publish(uint64_t ullValue)
{
    const uint8_t ucIndex = m_ucIndex.load(std::memory_order_relaxed);
    if (m_SlotsA[ucIndex].load(std::memory_order_relaxed) == ullValue)
        return;
    const uint8_t ucNext = static_cast<uint8_t>((ucIndex + 1) % 4);
    // Release on the copies too: a reader that sees a new copy must also see the index that
    // was current while it was written, or its re-check below could pass on a stale index.
    m_SlotsA[ucNext].store(ullValue, std::memory_order_release);
    m_SlotsB[ucNext].store(ullValue, std::memory_order_release);
    m_ucIndex.store(ucNext, std::memory_order_release); // the slot is complete before it is seen
}

uint64_t CCachedTickCount::Read() const
{
    for (;;)
    {
        const uint8_t ucIndex = m_ucIndex.load(std::memory_order_acquire);
        const uint64_t ullA = m_SlotsA[ucIndex].load(std::memory_order_acquire);
        const uint64_t ullB = m_SlotsB[ucIndex].load(std::memory_order_acquire);
        // Unequal copies mean the writer has come round to this slot again and is rewriting it.
        // Equal copies of a slot that is no longer the published one may be the writer's next,
        // not yet published value: taking it and then the still-published older one would run
        // the count backwards, so the slot must still be the current one after the copies.
        if (ullA == ullB && m_ucIndex.load(std::memory_order_relaxed) == ucIndex)
            return ullA;
    }
}

void UpdateCachedTickCount()
{
    g_CachedTickCount.Publish(GetMonotonicTickCount());
}

uint64_t GetCachedTickCount()
{
    return g_CachedTickCount.Read();
}

void ReseedRandomGenerator()
{
    std::srand(static_cast<unsigned int>(std::rand() + GetMonotonicTickCount()));
}

timeval CMicrosecondStopwatch::ReadWallClock()
{
    timeval now;
    gettimeofday(&now, nullptr);
    return now;
}

uint32_t CMicrosecondStopwatch::Elapsed()
{
    auto toMicroseconds = [](const timeval& time)
    { return static_cast<int64_t>(time.tv_sec) * 1000000 + static_cast<int64_t>(time.tv_usec); };
    std::call_once(m_StartOnce,
                   [this, &toMicroseconds] { m_llStartMicroseconds = toMicroseconds(m_pfnReadClock()); });
    // Read "now" after the start is settled, so no caller sees a time before the start.
    const int64_t llElapsed = toMicroseconds(m_pfnReadClock()) - m_llStartMicroseconds;
    return static_cast<uint32_t>(static_cast<uint64_t>(llElapsed));
}

uint32_t GetElapsedMicroseconds()
{
    static CMicrosecondStopwatch s_Stopwatch;
    return s_Stopwatch.Elapsed();
}

bool ApplyThreadCpuSample(SThreadCpuUsage& usage, uint64_t ullNow, uint64_t ullUserTime,
                          uint64_t ullKernelTime, int iProcessorNumber)
{
    const uint64_t ullElapsed = ullNow - usage.m_ullLastSampleTime;
    if (ullElapsed < 1001)
        return false;

    usage.m_iProcessorNumber = iProcessorNumber;
    const float fElapsed = static_cast<float>(ullElapsed);
    // Signed differences: a record moved to a thread with less CPU time gives a negative
    // figure for one period rather than an absurd one.
    const float fUser = static_cast<float>(static_cast<int64_t>(ullUserTime - usage.m_ullLastUserTime));
    const float fKernel = static_cast<float>(static_cast<int64_t>(ullKernelTime - usage.m_ullLastKernelTime));
    if (fElapsed > 0)
    {
        // Microseconds per millisecond x 0.1 is percent of one processor.
        usage.m_fUserPercent = fUser * 0.1f / fElapsed;
        usage.m_fKernelPercent = fKernel * 0.1f / fElapsed;
        usage.m_fTotalPercent = (fUser + fKernel) * 0.1f / fElapsed;
    }
    else
    {
        usage.m_fUserPercent = usage.m_fKernelPercent = usage.m_fTotalPercent = 0;
    }
    usage.m_ullLastSampleTime = ullNow;
    usage.m_ullLastUserTime = ullUserTime;
    usage.m_ullLastKernelTime = ullKernelTime;

    const float fDivisor = usage.m_fSmoothingDivisor >= 1 ? usage.m_fSmoothingDivisor : 1;
    usage.m_fAverageUserPercent += (usage.m_fUserPercent - usage.m_fAverageUserPercent) / fDivisor;
    usage.m_fAverageKernelPercent += (usage.m_fKernelPercent - usage.m_fAverageKernelPercent) / fDivisor;
    usage.m_fAverageTotalPercent += (usage.m_fTotalPercent - usage.m_fAverageTotalPercent) / fDivisor;
    return true;
}

void UpdateThreadCpuUsage(SThreadCpuUsage& usage, const uint64_t* pullCurrentTick)
{
    const uint64_t ullNow = pullCurrentTick ? *pullCurrentTick : GetMonotonicTickCount();
    if (ullNow - usage.m_ullLastSampleTime < 1001)
        return; // checked before the system calls: most calls end here
    uint64_t ullUser = 0;
    uint64_t ullKernel = 0;
    rusage usageNow;
    if (getrusage(RUSAGE_THREAD, &usageNow) == 0)
    {
        ullUser = static_cast<uint64_t>(usageNow.ru_utime.tv_sec) * 1000000 +
                  static_cast<uint64_t>(usageNow.ru_utime.tv_usec);
        ullKernel = static_cast<uint64_t>(usageNow.ru_stime.tv_sec) * 1000000 +
                    static_cast<uint64_t>(usageNow.ru_stime.tv_usec);
    }
    ApplyThreadCpuSample(usage, ullNow, ullUser, ullKernel, sched_getcpu());
}
} // namespace ZodavaRidi
