// CFrameStatistics: how long the frame loop's frames take, kept in fixed histograms for the
// last quarter of an hour.
//
// Design note. Every frame adds two values (its work time, and the interval since the frame
// before it started) to the histograms of the current second and of the current minute: a few
// array increments, no allocation. The histograms are log-linear over microseconds, so a
// percentile is exact below 64 us and otherwise within 1/128 of its value (0.25 ms at 32 ms).
// The windows of 10 s and 1 min merge second histograms, those of 5 and 15 min minute
// histograms, when somebody asks; a slot whose second or minute has passed is reused. The 150
// histograms take some 770 KB, allocated once with the server object.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// A histogram of microsecond values with fixed buckets.
class CFrameHistogram
{
public:
    // Values below kExactBelow have a bucket each; above, every power of two is split into
    // kSubBuckets. Values of kLargest and more share the last bucket (the maximum stays exact).
    static constexpr uint64_t kExactBelow = 64;
    static constexpr unsigned kSubBuckets = 64;
    static constexpr unsigned kOctaves = 19;
    static constexpr size_t kBuckets = kExactBelow + size_t(kOctaves) * kSubBuckets;
    static constexpr uint64_t kLargest = kExactBelow << kOctaves; // about 33.5 s

    void Add(uint64_t ullMicroseconds);
    void Merge(const CFrameHistogram& other);
    void Clear();
    uint64_t GetCount() const { return m_ullCount; }
    uint64_t GetMax() const { return m_ullMax; }
    // The value below which the fraction dQuantile (0..1) of the values lie: the middle of the
    // bucket that holds it, never above the largest value added. 0 when empty.
    //   values 10, 20, 30: 0.5 -> 20;  1.0 -> 30;  0 -> 10
    double GetQuantile(double dQuantile) const;

    // The bucket of a value, and the lowest value and the width of a bucket.
    static size_t BucketOf(uint64_t ullMicroseconds);
    static uint64_t BucketLow(size_t uiBucket);
    static uint64_t BucketWidth(size_t uiBucket);

private:
    std::array<uint32_t, kBuckets> m_Counts{};
    uint64_t m_ullCount = 0;
    uint64_t m_ullMax = 0;
};

// Percentiles of one kind of value over one window, in milliseconds.
struct SFrameFigures
{
    uint64_t ullFrames = 0;
    double dP50Ms = 0, dP95Ms = 0, dP99Ms = 0, dMaxMs = 0;
};

// What one frame measured, as it was added.
struct SFrameSample
{
    uint64_t ullWorkMicroseconds = 0;
    // From the start of the frame before; 0 for a run's first frame, which has none.
    uint64_t ullIntervalMicroseconds = 0;
    bool bLate = false;
};

// The frame period a mod's sleep times aim at, in microseconds: 1/limit with a frame-rate
// limit, otherwise the default pause's sleep and polls (40 ms for the defaults).
//   (20, 40, 0) -> 40000;  (20, 40, 60) -> 16667;  (5, 5, 0) -> 6000 (the one poll counts)
uint64_t TargetFramePeriodMicroseconds(int iSleep, int iMaxSleep, int iFrameRateLimit);

class CFrameStatistics
{
public:
    enum class EWindow
    {
        TenSeconds,
        OneMinute,
        FiveMinutes,
        FifteenMinutes
    };
    static constexpr size_t kSecondSlots = 60;
    static constexpr size_t kMinuteSlots = 15;
    // An interval more than this much over the target period makes a frame late.
    static constexpr double kLateFactor = 1.5;

    // A run's frame loop begins: its first frame has no interval, since the time between two
    // runs (a restart) is not one.
    void BeginRun() { m_ullPreviousStart = 0; }

    // One frame that started at ullStartUs and whose work ended at ullWorkEndUs (monotonic
    // microseconds), with ullTargetPeriodUs the period the frame's pause aimed at (0: none).
    // The interval since the frame before is late when it is more than kLateFactor times the
    // period that frame aimed at.
    SFrameSample AddFrame(uint64_t ullStartUs, uint64_t ullWorkEndUs, uint64_t ullTargetPeriodUs);

    // The work times and intervals of the frames that started in the window ending at ullNowUs,
    // to the whole second (10 s, 1 min) or the whole minute (5, 15 min): the current, partly
    // run slot counts as one.
    SFrameFigures GetWorkFigures(EWindow eWindow, uint64_t ullNowUs) const;
    SFrameFigures GetIntervalFigures(EWindow eWindow, uint64_t ullNowUs) const;
    uint64_t GetLateFrames() const { return m_ullLateFrames; }
    // 1 / the last frame's target period; 0 before a frame with one.
    double GetTargetFramesPerSecond() const;

    // The 99th percentile of the work time of each of the last 60 seconds, oldest first, in
    // milliseconds; negative for a second without frames.
    std::array<double, kSecondSlots> GetRecentWorkP99(uint64_t ullNowUs) const;

private:
    struct SSlot
    {
        int64_t llIndex = -1; // the second or minute whose frames the slot holds; -1: none
        CFrameHistogram work;
        CFrameHistogram interval;
    };
    template <size_t N> static SSlot& SlotFor(std::array<SSlot, N>& slots, int64_t llIndex);
    SFrameFigures Figures(EWindow eWindow, uint64_t ullNowUs, bool bWork) const;

    std::array<SSlot, kSecondSlots> m_Seconds;
    std::array<SSlot, kMinuteSlots> m_Minutes;
    uint64_t m_ullPreviousStart = 0;
    uint64_t m_ullPreviousTarget = 0;
    uint64_t m_ullLateFrames = 0;
};

// The answer to ".frames": a table of the work time and interval percentiles over the four
// windows, the late frames and the target, then a line with a bar per second of the last
// 60 s p99 work time (eight heights of Unicode block, the tallest the largest p99 shown; a
// blank for a second without frames).
std::string FormatFrameTable(const CFrameStatistics& statistics, uint64_t ullNowUs);
