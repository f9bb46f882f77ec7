// Profiling statistics: recording, the adaptive buffer, repair of event lists, collection into
// per-frame and per-period figures, and the process figures.
//
// Design note. Recording has to be cheap enough to leave in shipped code, so an event is only
// a bounds test, a few stores and one clock reading; the texts stay pointers. All the work —
// turning texts into keys, grouping, repairing nested or unfinished sections, adding up — is
// done once per frame in GetStats, on the thread that also records.
#include "ZodavaRidi.Profiling.h"

#include "ZodavaRidi.Assert.h"
#include "ZodavaRidi.Time.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace ZodavaRidi
{
namespace
{
uint32_t ReadLibraryMicroseconds()
{
    return GetElapsedMicroseconds();
}

uint64_t ReadLibraryTickCount()
{
    return GetMonotonicTickCount();
}

SStatClocks g_StatClocks = {&ReadLibraryMicroseconds, &ReadLibraryTickCount};

uint64_t ReadMicroseconds()
{
    return g_StatClocks.pfnReadMicroseconds();
}

// Milliseconds from base to uiTimeUs. Event times are 32-bit readings that wrap after about
// 71.6 minutes, and the very first reading in the process is 0, which can lie before a base
// taken from later events. The difference is therefore taken in 32 bits and read as signed:
// exact for any two times less than 35 minutes apart, in either order.
float MillisecondsFromBase(uint64_t uiTimeUs, uint64_t uiBaseUs)
{
    const auto iOffsetUs =
        static_cast<int32_t>(static_cast<uint32_t>(uiTimeUs) - static_cast<uint32_t>(uiBaseUs));
    return static_cast<float>(iOffsetUs) * 0.001f;
}

// CloseOpenClocks, re-opening the closed sections in the given buffer.
int CloseOpenClocksInto(std::vector<SFrameEvent>& list, CStatEvents& reopenIn, const char* szSection,
                        const char* szName)
{
    int iClocks = 0;
    int iUnclocks = 0;
    for (const SFrameEvent& event : list)
    {
        if (event.iType == STAT_EVENT_CLOCK)
            ++iClocks;
        else if (event.iType == STAT_EVENT_UNCLOCK && iClocks > 0)
            ++iUnclocks;
    }
    const int iOpen = std::max(iClocks - iUnclocks, 0);
    for (int i = 0; i < iOpen; ++i)
    {
        list.push_back({STAT_EVENT_UNCLOCK, ReadMicroseconds()});
        reopenIn.AddEvent(STAT_EVENT_CLOCK, szSection, szName);
    }
    return iOpen;
}

// ValidateEventList, also keeping count of how many of the last iTrackedTail elements survive
// (removals only cut out ranges, so the survivors stay the list's tail).
void ValidateEventListTrackingTail(std::vector<SFrameEvent>& list, int& iTrackedTail)
{
    if (list.size() <= 1)
        return;
    for (int iClockIdx = 0; size_t(iClockIdx) + 1 < list.size(); iClockIdx += 2)
    {
        if (list[size_t(iClockIdx)].iType != STAT_EVENT_CLOCK)
            return;
        if (list[size_t(iClockIdx) + 1].iType == STAT_EVENT_UNCLOCK)
            continue;

        // Skip the nested sections until the unclock that closes this clock.
        int iUnclockIdx = iClockIdx + 1;
        for (;;)
        {
            if (list[size_t(iUnclockIdx)].iType != STAT_EVENT_CLOCK)
                return;
            const int iNestedEnd = FindMatchingUnclock(list, iUnclockIdx + 1);
            if (iNestedEnd == -1 || iNestedEnd == INT_MAX)
                return;
            iUnclockIdx = iNestedEnd + 1;
            if (size_t(iUnclockIdx) >= list.size())
                return;
            if (list[size_t(iUnclockIdx)].iType == STAT_EVENT_UNCLOCK)
                break;
        }

        if (iUnclockIdx == iClockIdx + 1)
            AssertionFailed("iUnclockIdx != iClockIdx + 1", "ZodavaRidi.Profiling", __LINE__,
                            "void ZodavaRidi::ValidateEventList(std::vector<ZodavaRidi::SFrameEvent>&)");
        const int iTailStart = int(list.size()) - iTrackedTail;
        iTrackedTail -= std::max(0, iUnclockIdx - std::max(iClockIdx + 1, iTailStart));
        list.erase(list.begin() + iClockIdx + 1, list.begin() + iUnclockIdx);
    }
}

// The events of one section and name, with the texts of the latest of them for re-opening.
struct SNameEvents
{
    const char* szSection = nullptr;
    const char* szName = nullptr;
    std::vector<SFrameEvent> list;
};
} // namespace

CStatEvents g_StatEvents;

SStatClocks SetStatClocks(const SStatClocks& clocks)
{
    const SStatClocks previous = g_StatClocks;
    g_StatClocks.pfnReadMicroseconds =
        clocks.pfnReadMicroseconds ? clocks.pfnReadMicroseconds : &ReadLibraryMicroseconds;
    g_StatClocks.pfnReadTickCount = clocks.pfnReadTickCount ? clocks.pfnReadTickCount : &ReadLibraryTickCount;
    return previous;
}

CStatEvents::CStatEvents()
{
    ClearBuffer(true);
}

void CStatEvents::RecordEvent(int iType, const char* szSection, const char* szName)
{
    SStatEvent& event = m_pItemBuffer[m_BufferPos];
    ++m_BufferPos;
    event.szSection = szSection;
    event.szName = szName;
    event.iType = iType;
    event.uiTimeUs = ReadMicroseconds();
}

void CStatEvents::SetEnabled(bool bEnabled)
{
    if (bEnabled == m_bEnabled)
        return;
    m_bEnabled = bEnabled;
    ZR_ASSERT(m_BufferPos <= (int)m_ItemBufferArray.size(), "ZodavaRidi.Profiling");
    ResetPosition();
}

bool CStatEvents::ClearBuffer(bool bResize)
{
    ZR_ASSERT(m_BufferPos <= (int)m_ItemBufferArray.size(), "ZodavaRidi.Profiling");
    const bool bWasFull = m_BufferPos == m_iBufferLimit;

    if (bResize)
    {
        // 64-bit so that neither the decay nor the growth cap can overflow.
        const int64_t llSize = m_iBufferSize;
        const int64_t llUsedTwice = 2 * int64_t(m_BufferPos);
        int64_t llTarget = llSize * 10000 / 10001;
        if (llTarget < llUsedTwice)
            llTarget = llUsedTwice;
        if (llTarget < 10)
            llTarget = 10;
        else
            llTarget = std::min(llTarget, (llSize + 1000) * 4);
        m_iBufferSize = static_cast<int>(std::min<int64_t>(llTarget, INT_MAX));

        const size_t uiTarget = size_t(m_iBufferSize);
        const size_t uiLength = m_ItemBufferArray.size();
        if (uiLength < uiTarget)
        {
            m_ItemBufferArray.resize(uiTarget);
        }
        else if (uiTarget < uiLength / 4)
        {
            m_ItemBufferArray.resize(uiTarget);
            m_ItemBufferArray.shrink_to_fit();
        }
    }

    ResetPosition();
    return bWasFull;
}

void CStatEvents::ResetPosition()
{
    m_BufferPos = 0;
    m_pItemBuffer = m_ItemBufferArray.empty() ? nullptr : m_ItemBufferArray.data();
    m_iBufferLimit = m_bEnabled ? m_iBufferSize : 0;
}

void CStatEvents::GetStats(CStatCollection& collection)
{
    std::map<SString, std::map<SString, SNameEvents>> groups;
    uint64_t uiBaseUs = 0;
    for (int i = 0; i < m_BufferPos; ++i)
    {
        const SStatEvent& event = m_pItemBuffer[i];
        SNameEvents& group = groups[SString(event.szSection)][SString(event.szName)];
        group.list.push_back({event.iType, event.uiTimeUs});
        group.szSection = event.szSection;
        group.szName = event.szName;
        if (uiBaseUs == 0)
            uiBaseUs = event.uiTimeUs;
    }

    const bool bWasFull = ClearBuffer(true);
    collection.clear();

    for (auto& section : groups)
    {
        for (auto& name : section.second)
        {
            SNameEvents& group = name.second;
            std::vector<SFrameEvent>& list = group.list;
            const int iClosed = CloseOpenClocksInto(list, *this, group.szSection, group.szName);
            // The unclocks just appended are the list's tail. Open sections nest inside each
            // other, so validation merges them into one outer call: subtracting every close
            // would count below zero (two nested open clocks would give -1 calls).
            int iClosedCalls = iClosed;
            if (list.size() % 2 == 0)
                ValidateEventListTrackingTail(list, iClosedCalls);
            // A call closed here is counted in the frame in which it really ends.
            const int iCalls = int(list.size() / 2) - iClosedCalls;

            float fTotalMs = 0;
            for (size_t i = 0; i + 1 < list.size(); i += 2)
            {
                if (list[i].iType == STAT_EVENT_CLOCK && list[i + 1].iType == STAT_EVENT_UNCLOCK)
                    fTotalMs += MillisecondsFromBase(list[i + 1].uiTimeUs, uiBaseUs) -
                                MillisecondsFromBase(list[i].uiTimeUs, uiBaseUs);
                else
                    fTotalMs = 0; // a broken pair: this name's time for the frame cannot be trusted
            }

            SStatFrameItem& item = collection[section.first][name.first];
            item.iCount += iCalls;
            item.fTotalMs += fTotalMs;
        }
    }

    if (bWasFull)
        ClearBuffer(false);
}

int FindMatchingUnclock(const std::vector<SFrameEvent>& list, int iStartIndex)
{
    // Counting depth instead of recursing per nested clock: a long run of clocks in one frame
    // must not exhaust the stack.
    if (iStartIndex < 0)
        return -1;
    int iDepth = 0;
    for (size_t i = size_t(iStartIndex); i < list.size(); ++i)
    {
        if (list[i].iType == STAT_EVENT_UNCLOCK)
        {
            if (iDepth == 0)
                return int(i);
            --iDepth;
        }
        else if (list[i].iType == STAT_EVENT_CLOCK)
        {
            ++iDepth;
        }
        else
        {
            return -1;
        }
    }
    return -1;
}

void ValidateEventList(std::vector<SFrameEvent>& list)
{
    int iTrackedTail = 0;
    ValidateEventListTrackingTail(list, iTrackedTail);
}

int CloseOpenClocks(std::vector<SFrameEvent>& list, const char* szSection, const char* szName)
{
    return CloseOpenClocksInto(list, g_StatEvents, szSection, szName);
}

void CStatResults::CollectFrame()
{
    g_StatEvents.AddEvent(STAT_EVENT_CLOCK, "Profiling", "Compile stats");

    const float fNowSecs = static_cast<float>(double(g_StatClocks.pfnReadTickCount()) * 0.001);
    const float fElapsedSecs = fNowSecs - m_fPeriodStartSecs;
    const bool bNewPeriod = fElapsedSecs >= 2.0f;
    if (bNewPeriod)
        m_fPeriodStartSecs = static_cast<float>(double(g_StatClocks.pfnReadTickCount()) * 0.001);

    for (auto& section : m_Sections)
    {
        for (auto& name : section.second)
        {
            SStatResultItem& item = name.second;
            if (bNewPeriod)
            {
                item.iPrevPeriodCount = item.iPeriodCount;
                item.fPrevPeriodPeakMs = item.fPeriodPeakMs;
                item.fPrevPeriodTotalMs = item.fPeriodTotalMs;
                item.fPrevPeriodPercent = item.fPeriodTotalMs / fElapsedSecs * 0.1f;
                item.iPeriodCount = 0;
                item.fPeriodPeakMs = 0;
                item.fPeriodTotalMs = 0;
            }
            item.iFrameCount = 0;
            item.fFrameMs = 0;
        }
    }

    CStatCollection frame;
    g_StatEvents.GetStats(frame);
    for (const auto& section : frame)
    {
        for (const auto& name : section.second)
        {
            SStatResultItem& item = m_Sections[section.first][name.first];
            item.iFrameCount += name.second.iCount;
            item.fFrameMs += name.second.fTotalMs;
        }
    }

    for (auto& section : m_Sections)
    {
        for (auto& name : section.second)
        {
            SStatResultItem& item = name.second;
            if (item.fPeriodPeakMs < item.fFrameMs)
                item.fPeriodPeakMs = item.fFrameMs;
            item.iPeriodCount += item.iFrameCount;
            item.fPeriodTotalMs += item.fFrameMs;
        }
    }

    g_StatEvents.AddEvent(STAT_EVENT_UNCLOCK, "Profiling", "Compile stats");
}

bool GetProcessMemoryStats(SProcessMemoryStats& out)
{
    return ReadProcessMemoryStats(out, "/proc/self/statm", sysconf(_SC_PAGESIZE));
}

bool ReadProcessMemoryStats(SProcessMemoryStats& out, const char* szStatmPath, long lPageSize)
{
    out = SProcessMemoryStats();
    if (lPageSize <= 0)
        return false;
    FILE* pFile = std::fopen(szStatmPath, "r");
    if (!pFile)
        return false;
    char buffer[256];
    const size_t uiRead = std::fread(buffer, 1, sizeof(buffer) - 1, pFile);
    std::fclose(pFile);
    buffer[uiRead] = '\0';

    // Three unsigned decimal numbers; reading stops at the first that is not one. A number
    // too large for 64 bits saturates rather than wrapping into a small, plausible size.
    uint64_t pages[3] = {0, 0, 0};
    const char* p = buffer;
    for (uint64_t& uiPages : pages)
    {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
            ++p;
        if (*p < '0' || *p > '9')
            break;
        for (; *p >= '0' && *p <= '9'; ++p)
        {
            const uint64_t uiDigit = uint64_t(*p - '0');
            uiPages = uiPages > (UINT64_MAX - uiDigit) / 10 ? UINT64_MAX : uiPages * 10 + uiDigit;
        }
    }

    const uint64_t uiPageSize = uint64_t(lPageSize);
    auto toBytes = [uiPageSize](uint64_t uiPages)
    { return uiPages > UINT64_MAX / uiPageSize ? UINT64_MAX : uiPages * uiPageSize; };
    out.uiVirtualSize = toBytes(pages[0]);
    out.uiResidentSize = toBytes(pages[1]);
    out.uiSharedSize = toBytes(pages[2]);
    if (out.uiResidentSize > out.uiSharedSize)
        out.uiPrivateSize = out.uiResidentSize - out.uiSharedSize;
    return true;
}

int GetCurrentProcessorIndex()
{
    return sched_getcpu();
}

void GetThreadCpuTimes(uint64_t& uiUserUs, uint64_t& uiSystemUs)
{
    uiUserUs = 0;
    uiSystemUs = 0;
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0)
        return;
    uiUserUs = uint64_t(usage.ru_utime.tv_sec) * 1000000 + uint64_t(usage.ru_utime.tv_usec);
    uiSystemUs = uint64_t(usage.ru_stime.tv_sec) * 1000000 + uint64_t(usage.ru_stime.tv_usec);
}
} // namespace ZodavaRidi
