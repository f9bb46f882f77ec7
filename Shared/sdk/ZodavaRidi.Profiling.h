// Profiling statistics: a cheap event buffer for timed sections, its per-frame collection into
// running results, and a few process figures (memory, processor, thread CPU time).
#pragma once

#include "SString.h"

#include <cstdint>
#include <map>
#include <vector>

namespace ZodavaRidi
{
// Event types: a timed section begins (clock) or ends (unclock).
constexpr int STAT_EVENT_CLOCK = 1;
constexpr int STAT_EVENT_UNCLOCK = 2;

// One recorded event. The texts are not copied: pass texts that live as long as the process
// (string literals). Either may be null, which collects like the empty text.
struct SStatEvent
{
    const char* szSection; // the section text
    const char* szName;    // the name text
    int iType;             // STAT_EVENT_CLOCK or STAT_EVENT_UNCLOCK
    uint64_t uiTimeUs;     // a reading of the microsecond clock (a 32-bit value)
};

// One event in the list of a single section and name.
struct SFrameEvent
{
    int iType;         // STAT_EVENT_CLOCK or STAT_EVENT_UNCLOCK
    uint64_t uiTimeUs; // its reading of the microsecond clock
};

// What one frame gave for one section and name: completed calls and milliseconds spent.
struct SStatFrameItem
{
    int iCount = 0;     // completed calls
    float fTotalMs = 0; // milliseconds spent in them
};

// Section text -> name text -> figures, both ordered byte by byte.
using CStatCollection = std::map<SString, std::map<SString, SStatFrameItem>>;

// The clocks the statistics read: the 32-bit microsecond clock that stamps events, and the
// millisecond tick count that measures periods. Replaceable so that tests control time.
struct SStatClocks
{
    uint32_t (*pfnReadMicroseconds)(); // stamps events
    uint64_t (*pfnReadTickCount)();    // measures periods
};
// Installs new clocks and returns the previous ones. A null member restores the library's own
// clock (GetElapsedMicroseconds, GetMonotonicTickCount). Not for use while another thread records.
SStatClocks SetStatClocks(const SStatClocks& clocks);

// A buffer of clock and unclock events, recorded without locking or allocating and collected
// once per frame. Its size adapts at each collection: it grows to twice what a busy frame used
// and shrinks by one ten-thousandth per collection, never below 10. While disabled every event
// is dropped. Record and collect on one thread, or serialise the calls.
class CStatEvents
{
public:
    // Disabled, with room for 10 events.
    CStatEvents();
    // m_pItemBuffer points into the object's own array; a copy would share it.
    CStatEvents(const CStatEvents&) = delete;
    CStatEvents& operator=(const CStatEvents&) = delete;

    // Switching on or off empties the buffer (without resizing); the same state again does nothing.
    void SetEnabled(bool bEnabled);
    bool IsEnabled() const { return m_bEnabled; }

    // Records an event stamped with the microsecond clock, or drops it silently when the buffer
    // is full or disabled (then it costs one comparison).
    void AddEvent(int iType, const char* szSection, const char* szName)
    {
        if (m_BufferPos < m_iBufferLimit)
            RecordEvent(iType, szSection, szName);
    }

    // Empties the buffer and returns whether it was full (a disabled, empty buffer counts as
    // full). With bResize, adapts the target size first: with target 10 and 10 events it
    // becomes 20; with target 20 and 3 events, 19 (20 * 10000 / 10001); with 0 events at
    // target 10 it stays 10.
    bool ClearBuffer(bool bResize);

    // Collects the recorded events into collection (cleared first) and empties the buffer.
    // Nested sections count only their outermost call. A section still open is closed now,
    // counted in the frame where it really ends, and re-opened in this buffer; after an
    // overflow nothing is re-opened, because the open sections cannot be trusted.
    void GetStats(CStatCollection& collection);

    // The buffer's state: events recorded, target size, events it takes before it drops, and
    // events the storage holds.
    int GetBufferPos() const { return m_BufferPos; }
    int GetBufferSize() const { return m_iBufferSize; }
    int GetBufferLimit() const { return m_iBufferLimit; }
    size_t GetBufferArrayLength() const { return m_ItemBufferArray.size(); }

private:
    void RecordEvent(int iType, const char* szSection, const char* szName);
    void ResetPosition();

    bool m_bEnabled = false;
    SStatEvent* m_pItemBuffer = nullptr;
    int m_BufferPos = 0;
    int m_iBufferSize = 0;
    int m_iBufferLimit = 0;
    std::vector<SStatEvent> m_ItemBufferArray;
};

// The process-wide event buffer: disabled, with 10 elements, from library load on.
extern CStatEvents g_StatEvents;

// The index of the unclock that closes a section open before iStartIndex, skipping nested
// sections; -1 when there is none, iStartIndex < 0, or an unknown type comes first.
//   {clock, unclock, unclock}, 0 -> 2        {clock, unclock}, 0 -> -1
int FindMatchingUnclock(const std::vector<SFrameEvent>& list, int iStartIndex);

// Removes nested sections so the list reads clock, unclock, clock, unclock, ...; each pair then
// measures only the outermost call. From the first element that breaks the pattern on, the
// list stays as it is.
//   {clock 100, clock 110, unclock 120, unclock 150} -> {clock 100, unclock 150}
void ValidateEventList(std::vector<SFrameEvent>& list);

// Appends an unclock, stamped now, for every clock the list leaves open (unclocks before the
// first clock do not count), and re-opens each in g_StatEvents when it has room, so the
// timing goes on in the next frame. Returns how many were closed.
int CloseOpenClocks(std::vector<SFrameEvent>& list, const char* szSection, const char* szName);

// Long-lived figures of one section and name. Periods last at least two seconds.
struct SStatResultItem
{
    int iFrameCount = 0;          // calls completed in the last collected frame
    int iPrevPeriodCount = 0;     // calls completed in the previous period
    int iPeriodCount = 0;         // calls completed so far in this period
    float fFrameMs = 0;           // milliseconds in the last collected frame
    float fPrevPeriodPeakMs = 0;  // largest fFrameMs of the previous period
    float fPeriodPeakMs = 0;      // largest fFrameMs so far in this period
    float fPrevPeriodTotalMs = 0; // milliseconds in the previous period
    float fPrevPeriodPercent = 0; // fPrevPeriodTotalMs as a percentage of that period's length
    float fPeriodTotalMs = 0;     // milliseconds so far in this period
};

// Figures kept across frames. Entries appear on first sight of a section and name and stay.
class CStatResults
{
public:
    // Collects g_StatEvents into the figures, once per frame. Starts a new period first when
    // 2.0 s or more have passed since the current one began (at once after construction).
    // The collection times itself: it shows as section "Profiling", name "Compile stats",
    // one call per frame, in the following frame.
    void CollectFrame();

    // Section text -> name text -> figures of the current and the last period.
    std::map<SString, std::map<SString, SStatResultItem>> m_Sections;
    float m_fPeriodStartSecs = 0; // in seconds of the millisecond tick count
};

// The process's memory in bytes, from /proc/self/statm.
struct SProcessMemoryStats
{
    uint64_t uiVirtualSize = 0;  // the whole address space
    uint64_t uiResidentSize = 0; // in memory
    uint64_t uiSharedSize = 0;   // resident and backed by files
    uint64_t uiPrivateSize = 0;  // resident minus shared, or 0 when shared is larger
};

// Fills out from /proc/self/statm; false, with every figure 0, when it cannot be read.
bool GetProcessMemoryStats(SProcessMemoryStats& out);
// The same from a given file in statm form ("size resident shared ..." in pages) and page
// size. False when the page size is not positive or the file cannot be opened; numbers that
// cannot be read count as 0.
bool ReadProcessMemoryStats(SProcessMemoryStats& out, const char* szStatmPath, long lPageSize);

// The processor the calling thread runs on at this moment, or -1 when the system cannot tell.
int GetCurrentProcessorIndex();

// The calling thread's user and system processor time in microseconds; both 0 on failure.
void GetThreadCpuTimes(uint64_t& uiUserUs, uint64_t& uiSystemUs);
} // namespace ZodavaRidi
