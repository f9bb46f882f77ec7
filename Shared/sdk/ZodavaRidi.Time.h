// Time strings, the monotonic millisecond tick counter and the clocks derived from it, and the
// per-thread CPU usage sampler.
#pragma once

#include "SString.h"

#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace ZodavaRidi
{
// The wall-clock time as "YY-MM-DD HH:MM:SS" (with the date) or "HH:MM:SS", followed by
// ".mmm" (milliseconds, truncated) when wanted; local time or UTC.
//   GetTimeString(true, true, true)    e.g. "26-03-03 14:05:09.042"
//   GetTimeString(false, false, false) e.g. "14:05:09" (UTC)
SString GetTimeString(bool bIncludeDate = false, bool bIncludeMilliseconds = false, bool bLocalTime = true);

// GetTimeString for a given wall-clock reading. A time that cannot be broken down into a
// calendar date (seconds far outside any year an int holds) is a caller error and ends the
// process.
SString FormatTimeString(const timeval& time, bool bIncludeDate, bool bIncludeMilliseconds, bool bLocalTime);

// The system's monotonic clock in microseconds; the wall clock if the monotonic one fails. The
// one reading of the monotonic clock: every other clock of the process is derived from it and
// takes it through a seam that tests replace (SetMonotonicClockReader for the tick counter, the
// core's stop-signal clock). Async-signal-safe.
uint64_t ReadMonotonicMicroseconds();

// ReadMonotonicMicroseconds() / 1000.
uint64_t ReadMonotonicMilliseconds();

// A raw millisecond clock, as the tick counter reads it.
using FnReadMilliseconds = uint64_t (*)();

// The tick counter's arithmetic over a raw millisecond clock, without a lock. The first call
// to Next starts the count somewhere between 200,000 and 499,999. After that each call adds
// the raw clock's step since the previous call, taken in 32-bit arithmetic so the count runs
// on across the raw clock's 32-bit wrap: a step back (more than 2^31 in 32 bits) adds nothing,
// and a jump adds at most 600,000 (ten minutes). A pending adjustment is added by the next call
// only; the count never goes below 0.
class CMonotonicTickCounter
{
public:
    // Reads pfnReadClock (tests pass their own).
    constexpr explicit CMonotonicTickCounter(FnReadMilliseconds pfnReadClock = &ReadMonotonicMilliseconds)
        : m_pfnReadClock(pfnReadClock)
    {
    }

    // The tick count now, as described above.
    uint64_t Next();
    // Replaces (does not add to) the adjustment the next call applies.
    void SetPendingAdjustment(int64_t llMilliseconds) { m_llPendingAdjustment = llMilliseconds; }
    // The clock read from the next call on; null means ReadMonotonicMilliseconds. Returns the
    // previous one.
    FnReadMilliseconds SetClock(FnReadMilliseconds pfnReadClock);

private:
    FnReadMilliseconds m_pfnReadClock;
    bool m_bStarted = false;
    uint64_t m_ullTickValue = 0;
    uint32_t m_uiLastRawReading = 0;
    int64_t m_llPendingAdjustment = 0;
};

// The process's millisecond tick counter (see CMonotonicTickCounter), safe from any thread.
// It never runs backwards apart from a negative adjustment and advances by at most ten minutes
// per call, so frame pacing survives clock steps and suspends. It starts when the library is
// loaded.
uint64_t GetMonotonicTickCount();

// Sets the adjustment the next GetMonotonicTickCount adds once; the last call before it wins.
void SetPendingTickAdjustment(int64_t llMilliseconds);

// Replaces the raw clock behind GetMonotonicTickCount (null restores the real monotonic
// clock) and returns the previous one. A seam for tests that need to step time; the switch
// itself is absorbed like any clock step (at most ten minutes forward, nothing backward).
FnReadMilliseconds SetMonotonicClockReader(FnReadMilliseconds pfnReadClock);

// GetMonotonicTickCount() * 0.001.
double GetTickSeconds();

// A single-writer, many-reader copy of a 64-bit value that readers take without a lock. The
// writer fills both copies of the next of four slots before publishing the slot's index; a
// reader accepts a slot only when its two copies agree and the slot is still the published one
// afterwards, and otherwise reads again. Each reader so sees published values only, never
// going backwards while the writer publishes increasing values.
class CCachedTickCount
{
public:
    constexpr CCachedTickCount() = default;
    // Sets every slot to the value and the index to the first slot; not concurrent with readers.
    void Reset(uint64_t ullValue);
    // Only ever from one thread at a time.
    void Publish(uint64_t ullValue);
    // From any thread.
    uint64_t Read() const;

private:
    std::atomic<uint8_t> m_ucIndex{0};
    std::atomic<uint64_t> m_SlotsA[4]{};
    std::atomic<uint64_t> m_SlotsB[4]{};
};

// Publishes the current tick count for GetCachedTickCount; call from one thread only.
void UpdateCachedTickCount();
// The last published tick count, without a lock; seeded with the first tick count at load.
uint64_t GetCachedTickCount();

// Reseeds srand from rand() and the tick count.
void ReseedRandomGenerator();

// A microsecond stopwatch over a wall clock, started by the first Elapsed call; concurrent first
// calls agree on one start. The result is truncated to 32 bits and wraps after about 71.6
// minutes. The first call reads the clock twice: once for the start, once for "now".
class CMicrosecondStopwatch
{
public:
    // The clock it reads; tests pass their own.
    using FnReadWallClock = timeval (*)();
    // Reads pfnReadClock.
    explicit CMicrosecondStopwatch(FnReadWallClock pfnReadClock = &ReadWallClock)
        : m_pfnReadClock(pfnReadClock)
    {
    }
    // Microseconds since the first call, wrapping at 32 bits.
    uint32_t Elapsed();
    // gettimeofday.
    static timeval ReadWallClock();

private:
    FnReadWallClock m_pfnReadClock;
    std::once_flag m_StartOnce;
    int64_t m_llStartMicroseconds = 0;
};

// Microseconds since the first call in the process (which returns about 0), 32-bit wrapping.
uint32_t GetElapsedMicroseconds();

// CPU usage of one thread, sampled by that thread at most once a second. Owned by the caller.
struct SThreadCpuUsage
{
    int m_iProcessorNumber = -1;       // the processor the thread last ran on
    float m_fUserPercent = 0;          // of one processor during the last period
    float m_fKernelPercent = 0;        // the same for system time
    float m_fTotalPercent = 0;         // user and system time together
    float m_fAverageUserPercent = 0;   // smoothed
    float m_fAverageKernelPercent = 0; // smoothed
    float m_fAverageTotalPercent = 0;  // smoothed
    uint64_t m_ullLastSampleTime = 0;  // tick count (ms) of the last sample
    uint64_t m_ullLastUserTime = 0;    // thread user CPU time at the last sample (us)
    uint64_t m_ullLastKernelTime = 0;  // thread system CPU time at the last sample (us)
    // The averages move by 1/divisor of the distance to each new value. Values below 1 act as 1
    // (no smoothing) rather than overshooting or dividing by zero.
    float m_fSmoothingDivisor = 4;
};

// Samples the calling thread into the record, unless fewer than 1001 ms (of the given tick
// count, or GetMonotonicTickCount when null) have passed since the record's last sample.
void UpdateThreadCpuUsage(SThreadCpuUsage& usage, const uint64_t* pullCurrentTick = nullptr);

// The arithmetic of UpdateThreadCpuUsage over given readings: the time now (ms), the thread's
// user and system CPU times (us) and its processor. Returns false (and changes nothing) when
// the record was sampled less than 1001 ms ago.
bool ApplyThreadCpuSample(SThreadCpuUsage& usage, uint64_t ullNow, uint64_t ullUserTime,
                          uint64_t ullKernelTime, int iProcessorNumber);
} // namespace ZodavaRidi
