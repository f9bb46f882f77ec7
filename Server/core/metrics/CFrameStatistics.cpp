// CFrameStatistics: how long the frame loop's frames take, kept in fixed histograms for the
// last quarter of an hour.
#include "metrics/CFrameStatistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
constexpr uint64_t kMicrosecondsPerSecond = 1000000;
constexpr uint64_t kMicrosecondsPerMinute = 60 * kMicrosecondsPerSecond;
// As the pacing clamps them.
constexpr int kMaxFirstSleepMs = 50;
constexpr int kMaxPolls = 50;
// kExactBelow as a power of two.
constexpr unsigned kExactBelowBits = 6;
static_assert(CFrameHistogram::kExactBelow == 1u << kExactBelowBits &&
                  CFrameHistogram::kSubBuckets == CFrameHistogram::kExactBelow,
              "an octave holds as many buckets as there are exact values below the first");

// Which slots a window covers, counted back from the current one.
struct SWindowSpan
{
    // Chooses the ring to read, m_Minutes or m_Seconds, and so the unit llSlots counts in.
    bool bMinutes;
    int64_t llSlots;
};

// The longest spans set the least ring sizes: m_Seconds needs at least 60 slots and m_Minutes at
// least 15, or slots would be reused while a window still asks for them.
SWindowSpan SpanOf(CFrameStatistics::EWindow eWindow)
{
    switch (eWindow)
    {
    case CFrameStatistics::EWindow::TenSeconds:
        return {false, 10};
    case CFrameStatistics::EWindow::OneMinute:
        return {false, 60};
    case CFrameStatistics::EWindow::FiveMinutes:
        return {true, 5};
    case CFrameStatistics::EWindow::FifteenMinutes:
        break;
    }
    return {true, 15};
}

// Milliseconds as ".frames" prints them: locale-independent, three digits after the point
// below 10 ms, fewer above.
std::string FormatMs(double dMs)
{
    char szNumber[32];
    // Rounding comes before the choice of format, so 9.9996 becomes 10000 thousandths and prints
    // as "10.0", while 9.9994 prints as "9.999". Printing whole numbers keeps the locale's decimal
    // point out. The value must not be negative, since the remainder would carry its own minus
    // sign.
    long long llThousandths = std::llround(dMs * 1000);
    if (llThousandths < 10000)
        std::snprintf(szNumber, sizeof szNumber, "%lld.%03lld", llThousandths / 1000, llThousandths % 1000);
    else
    {
        long long llTenths = std::llround(dMs * 10);
        std::snprintf(szNumber, sizeof szNumber, "%lld.%lld", llTenths / 10, llTenths % 10);
    }
    return szNumber;
}

// Text already wider than the column is returned whole, so a large number shifts its row instead
// of losing digits.
std::string PadLeft(const std::string& str, size_t uiWidth)
{
    return str.size() >= uiWidth ? str : std::string(uiWidth - str.size(), ' ') + str;
}
} // namespace

// Values below 64 get a bucket each; above that, every doubling is split into 64 equal buckets, so
// a bucket is never wider than 1/64 of its lowest value. For 1000 the top bit is 9 and the shift
// 3; 1000 >> 3 is 125, which is position 61, giving bucket 64 + 3 * 64 + 61 = 317.
size_t CFrameHistogram::BucketOf(uint64_t ullMicroseconds)
{
    // This return also keeps 0 away from __builtin_clzll, which is undefined for it, and keeps the
    // shift below from going negative.
    if (ullMicroseconds < kExactBelow)
        return size_t(ullMicroseconds);
    if (ullMicroseconds >= kLargest)
        return kBuckets - 1;
    // The octave above kExactBelow and the value's position in it.
    unsigned uiTopBit = 63u - unsigned(__builtin_clzll(ullMicroseconds));
    unsigned uiShift = uiTopBit - kExactBelowBits;
    // The shift leaves the top seven bits, a number from 64 to 127, so subtracting 64 gives a
    // position from 0 to 63.
    uint64_t ullSub = (ullMicroseconds >> uiShift) - kSubBuckets;
    return size_t(kExactBelow + uint64_t(uiShift) * kSubBuckets + ullSub);
}

// Undoes BucketOf: bucket 317 has shift 3 and position 61, so it starts at (64 + 61) << 3 = 1000.
// The two must change together.
uint64_t CFrameHistogram::BucketLow(size_t uiBucket)
{
    if (uiBucket < kExactBelow)
        return uiBucket;
    size_t uiShift = (uiBucket - kExactBelow) / kSubBuckets;
    size_t uiSub = (uiBucket - kExactBelow) % kSubBuckets;
    return uint64_t(kSubBuckets + uiSub) << uiShift;
}

uint64_t CFrameHistogram::BucketWidth(size_t uiBucket)
{
    if (uiBucket < kExactBelow)
        return 1;
    return uint64_t(1) << ((uiBucket - kExactBelow) / kSubBuckets);
}

void CFrameHistogram::Add(uint64_t ullMicroseconds)
{
    ++m_Counts[BucketOf(ullMicroseconds)];
    ++m_ullCount;
    // The maximum is kept exactly, even for values that BucketOf puts into the last bucket because
    // they reach kLargest.
    m_ullMax = std::max(m_ullMax, ullMicroseconds);
}

void CFrameHistogram::Merge(const CFrameHistogram& other)
{
    if (other.m_ullCount == 0)
        return;
    for (size_t i = 0; i < kBuckets; ++i)
        m_Counts[i] += other.m_Counts[i];
    m_ullCount += other.m_ullCount;
    m_ullMax = std::max(m_ullMax, other.m_ullMax);
}

void CFrameHistogram::Clear()
{
    // Add raises the count with every value, so a count of 0 means the buckets are already zero
    // and need no filling.
    if (m_ullCount == 0)
        return;
    m_Counts.fill(0);
    m_ullCount = 0;
    m_ullMax = 0;
}

// Walks the buckets from the smallest until the running count reaches the wanted rank, then
// answers with the middle of that bucket. With 60 values, 0.99 asks for rank ceil(59.4) = 60, the
// largest.
double CFrameHistogram::GetQuantile(double dQuantile) const
{
    if (m_ullCount == 0)
        return 0;
    // The rank of the value asked for, 1-based: the smallest value at 0, the largest at 1.
    double dRank = std::ceil(std::clamp(dQuantile, 0.0, 1.0) * double(m_ullCount));
    uint64_t ullRank = std::max<uint64_t>(1, uint64_t(dRank));
    uint64_t ullSeen = 0;
    for (size_t i = 0; i < kBuckets; ++i)
    {
        ullSeen += m_Counts[i];
        if (ullSeen >= ullRank)
        {
            double dMiddle = double(BucketLow(i)) + double(BucketWidth(i) - 1) / 2;
            // The middle can lie above everything recorded: a lone 1000 sits in bucket 1000 to
            // 1007 with middle 1003.5, and the cap brings the answer back to 1000.
            return std::min(dMiddle, double(m_ullMax));
        }
    }
    return double(m_ullMax);
}

uint64_t TargetFramePeriodMicroseconds(int iSleep, int iMaxSleep, int iFrameRateLimit)
{
    // Adding half the divisor rounds to the nearest microsecond: 60 frames per second gives 16667.
    if (iFrameRateLimit > 0)
        return (kMicrosecondsPerSecond + uint64_t(iFrameRateLimit) / 2) / uint64_t(iFrameRateLimit);
    // The default pause: a first sleep, then 1 ms polls until iMaxSleep has passed, at least one.
    int64_t llFirstAsked = std::min(iSleep, iMaxSleep);
    int64_t llFirst = std::clamp<int64_t>(llFirstAsked, 1, kMaxFirstSleepMs);
    int64_t llPolls = std::clamp<int64_t>(int64_t(iMaxSleep) - llFirstAsked, 1, kMaxPolls);
    // Sleep 20 and maximum 40 give a first sleep of 20 and 20 polls, so 40 ms. With 0 and 0 the
    // first sleep is raised to 1 and one poll follows, so 2 ms.
    int64_t llPeriodMs = std::max(llFirst + 1, std::min(llFirst + llPolls, int64_t(iMaxSleep)));
    return uint64_t(llPeriodMs) * 1000;
}

// Each ring is indexed by time modulo its size, so a slot is emptied only when a different second
// or minute claims its place. Nothing has to expire old slots, but readers must check llIndex,
// because stale ones stay until then.
template <size_t N>
CFrameStatistics::SSlot& CFrameStatistics::SlotFor(std::array<SSlot, N>& slots, int64_t llIndex)
{
    SSlot& slot = slots[size_t(llIndex) % N];
    if (slot.llIndex != llIndex)
    {
        slot.llIndex = llIndex;
        slot.work.Clear();
        slot.interval.Clear();
    }
    return slot;
}

SFrameSample CFrameStatistics::AddFrame(uint64_t ullStartUs, uint64_t ullWorkEndUs,
                                        uint64_t ullTargetPeriodUs)
{
    SFrameSample sample;
    sample.ullWorkMicroseconds = ullWorkEndUs > ullStartUs ? ullWorkEndUs - ullStartUs : 0;
    // A previous start of 0 stands for no previous frame. If the clock steps back, the interval is
    // dropped rather than wrapping to a huge unsigned number.
    bool bHasInterval = m_ullPreviousStart != 0 && ullStartUs >= m_ullPreviousStart;
    if (bHasInterval)
    {
        sample.ullIntervalMicroseconds = ullStartUs - m_ullPreviousStart;
        // The interval contains the previous frame's pause, so it is judged by the target given
        // with that frame. The new target must therefore be stored only after this test.
        sample.bLate = m_ullPreviousTarget != 0 &&
                       double(sample.ullIntervalMicroseconds) > kLateFactor * double(m_ullPreviousTarget);
        if (sample.bLate)
            ++m_ullLateFrames;
    }
    m_ullPreviousStart = ullStartUs;
    m_ullPreviousTarget = ullTargetPeriodUs;

    SSlot& second = SlotFor(m_Seconds, int64_t(ullStartUs / kMicrosecondsPerSecond));
    SSlot& minute = SlotFor(m_Minutes, int64_t(ullStartUs / kMicrosecondsPerMinute));
    second.work.Add(sample.ullWorkMicroseconds);
    minute.work.Add(sample.ullWorkMicroseconds);
    if (bHasInterval)
    {
        second.interval.Add(sample.ullIntervalMicroseconds);
        minute.interval.Add(sample.ullIntervalMicroseconds);
    }
    return sample;
}

// Merges the histograms first and takes quantiles afterwards, since percentiles of single slots
// cannot be combined into one for the window.
SFrameFigures CFrameStatistics::Figures(EWindow eWindow, uint64_t ullNowUs, bool bWork) const
{
    SWindowSpan span = SpanOf(eWindow);
    int64_t llNow = int64_t(ullNowUs / (span.bMinutes ? kMicrosecondsPerMinute : kMicrosecondsPerSecond));
    CFrameHistogram merged;
    auto MergeSlots = [&](const auto& slots)
    {
        // The current slot counts although it is still filling: at second 100 the ten-second
        // window takes slots 91 to 100, which is between nine and ten seconds of frames.
        for (const SSlot& slot : slots)
            if (slot.llIndex > llNow - span.llSlots && slot.llIndex <= llNow)
                merged.Merge(bWork ? slot.work : slot.interval);
    };
    if (span.bMinutes)
        MergeSlots(m_Minutes);
    else
        MergeSlots(m_Seconds);
    SFrameFigures figures;
    figures.ullFrames = merged.GetCount();
    figures.dP50Ms = merged.GetQuantile(0.50) / 1000;
    figures.dP95Ms = merged.GetQuantile(0.95) / 1000;
    figures.dP99Ms = merged.GetQuantile(0.99) / 1000;
    figures.dMaxMs = double(merged.GetMax()) / 1000;
    return figures;
}

SFrameFigures CFrameStatistics::GetWorkFigures(EWindow eWindow, uint64_t ullNowUs) const
{
    return Figures(eWindow, ullNowUs, true);
}

SFrameFigures CFrameStatistics::GetIntervalFigures(EWindow eWindow, uint64_t ullNowUs) const
{
    return Figures(eWindow, ullNowUs, false);
}

double CFrameStatistics::GetTargetFramesPerSecond() const
{
    return m_ullPreviousTarget ? double(kMicrosecondsPerSecond) / double(m_ullPreviousTarget) : 0;
}

std::array<double, CFrameStatistics::kSecondSlots> CFrameStatistics::GetRecentWorkP99(uint64_t ullNowUs) const
{
    std::array<double, kSecondSlots> p99;
    // Marks seconds without frames as -1, to tell them from seconds whose work rounded to 0.
    p99.fill(-1);
    int64_t llNow = int64_t(ullNowUs / kMicrosecondsPerSecond);
    for (const SSlot& slot : m_Seconds)
    {
        int64_t llAge = llNow - slot.llIndex;
        if (slot.llIndex < 0 || llAge < 0 || llAge >= int64_t(kSecondSlots) || slot.work.GetCount() == 0)
            continue;
        // The oldest second comes first and the current one last.
        p99[kSecondSlots - 1 - size_t(llAge)] = slot.work.GetQuantile(0.99) / 1000;
    }
    return p99;
}

std::string FormatFrameTable(const CFrameStatistics& statistics, uint64_t ullNowUs)
{
    static const char* const kWindowNames[] = {"10 s", "1 min", "5 min", "15 min"};
    static const CFrameStatistics::EWindow kWindows[] = {
        CFrameStatistics::EWindow::TenSeconds, CFrameStatistics::EWindow::OneMinute,
        CFrameStatistics::EWindow::FiveMinutes, CFrameStatistics::EWindow::FifteenMinutes};
    std::string strTable =
        "window   frames |   work ms: p50     p95     p99     max | interval ms: p50     p95 "
        "    p99     max\n";
    for (size_t i = 0; i < std::size(kWindows); ++i)
    {
        SFrameFigures work = statistics.GetWorkFigures(kWindows[i], ullNowUs);
        SFrameFigures interval = statistics.GetIntervalFigures(kWindows[i], ullNowUs);
        std::string strRow = kWindowNames[i];
        // Window names may be at most 6 bytes long; a longer one would make the unsigned
        // subtraction wrap.
        strRow += std::string(6 - strRow.size(), ' ');
        strRow += PadLeft(std::to_string(work.ullFrames), 9) + " |        ";
        // A window without frames has no figures rather than zeros.
        for (double dMs : {work.dP50Ms, work.dP95Ms, work.dP99Ms, work.dMaxMs})
            strRow += PadLeft(work.ullFrames ? FormatMs(dMs) : "-", 8);
        strRow += " |            ";
        for (double dMs : {interval.dP50Ms, interval.dP95Ms, interval.dP99Ms, interval.dMaxMs})
            strRow += PadLeft(interval.ullFrames ? FormatMs(dMs) : "-", 8);
        strTable += strRow + "\n";
    }
    double dTarget = statistics.GetTargetFramesPerSecond();
    strTable += "late frames since start: " + std::to_string(statistics.GetLateFrames()) +
                "; target: " + (dTarget > 0 ? FormatMs(dTarget) + " frames/s" : std::string("none")) + "\n";

    std::array<double, CFrameStatistics::kSecondSlots> p99 = statistics.GetRecentWorkP99(ullNowUs);
    // Stays at -1 when no second had frames, which the tests for above 0 below treat like a
    // tallest of 0.
    double dTallest = *std::max_element(p99.begin(), p99.end());
    static const char* const kBlocks[] = {"\u2581", "\u2582", "\u2583", "\u2584",
                                          "\u2585", "\u2586", "\u2587", "\u2588"};
    std::string strBars;
    for (double dMs : p99)
    {
        if (dMs < 0)
            strBars += ' ';
        else
        {
            // Eighths: a bar of a quarter of the tallest is two eighths high.
            double dEighths = dTallest > 0 ? std::ceil(dMs / dTallest * 8) : 1;
            // Clamping to at least 1 gives a second with zero work the lowest block, as a blank
            // means no frames. With a tallest of 10 ms, 3 ms gives ceil(2.4) = 3, the third block.
            strBars += kBlocks[size_t(std::clamp(dEighths, 1.0, 8.0)) - 1];
        }
    }
    strTable += "p99 work, last 60 s (full block " +
                (dTallest > 0 ? FormatMs(dTallest) : std::string("0.000")) + " ms): " + strBars + "\n";
    return strTable;
}
