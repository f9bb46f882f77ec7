// Tests of the profiling statistics: the adaptive buffer, event-list repair, collection and
// periods (all on a fake clock), and the process figures.
#include "ZodavaRidi.Profiling.h"

#include "KvrTestSupport.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

using namespace ZodavaRidi;

namespace
{
// The one-letter names let the event tables below read as sequences: C opens a section and U
// closes it.
constexpr int C = STAT_EVENT_CLOCK;
constexpr int U = STAT_EVENT_UNCLOCK;

// The fake clocks the statistics read in these tests.
uint32_t g_uiFakeMicroseconds = 0;
// This clock counts milliseconds, while the one above counts microseconds in 32 bits and therefore
// wraps. Period lengths come from this one and section times from the other.
uint64_t g_ullFakeTickCount = 0;
uint32_t ReadFakeMicroseconds()
{
    return g_uiFakeMicroseconds;
}
uint64_t ReadFakeTickCount()
{
    return g_ullFakeTickCount;
}

// Installs the fake clocks and leaves g_StatEvents disabled and empty afterwards.
class ProfilingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Every test starts from the same readings, and time stands still until a test moves it.
        // 300000 ms appears as 300.0 s in the period tests.
        g_uiFakeMicroseconds = 1000;
        g_ullFakeTickCount = 300000;
        m_PreviousClocks = SetStatClocks({&ReadFakeMicroseconds, &ReadFakeTickCount});
    }
    void TearDown() override
    {
        // Disabling empties the buffer only when it was enabled, so the clear that follows covers
        // a buffer that was already off.
        g_StatEvents.SetEnabled(false);
        g_StatEvents.ClearBuffer(false);
        SetStatClocks(m_PreviousClocks);
    }

    // Records one event stamped at uiTimeUs on the fake clock.
    static void Record(CStatEvents& events, int iType, const char* szSection, const char* szName,
                       uint32_t uiTimeUs)
    {
        // The clock is set before AddEvent, which takes the time stamp from it. It stays there
        // afterwards, so a test has to move it on before collecting.
        g_uiFakeMicroseconds = uiTimeUs;
        events.AddEvent(iType, szSection, szName);
    }

    SStatClocks m_PreviousClocks{};
};

std::vector<SFrameEvent> Events(std::initializer_list<std::pair<int, uint64_t>> events)
{
    std::vector<SFrameEvent> list;
    for (const auto& event : events)
        list.push_back({event.first, event.second});
    return list;
}

// Types only, times numbered 1, 2, 3, ...
std::vector<SFrameEvent> Types(std::initializer_list<int> types)
{
    std::vector<SFrameEvent> list;
    // The size is read before the element is added, so the first event gets time 1. Types({C, U})
    // is the same list as Events({{C, 1}, {U, 2}}).
    for (int iType : types)
        list.push_back({iType, list.size() + 1});
    return list;
}

std::string Describe(const std::vector<SFrameEvent>& list)
{
    // Lists are compared through this text, which makes a failure readable: "C1 U2 " for one
    // finished pair. All unknown types print as "?", so two different ones with equal times look
    // the same.
    std::string str;
    for (const SFrameEvent& event : list)
    {
        str += event.iType == C ? "C" : event.iType == U ? "U" : "?";
        str += std::to_string(event.uiTimeUs) + " ";
    }
    return str;
}

// Must stay first in the file: the library-load state of the global buffer.
TEST(StatEventsGlobal, CreatedDisabledWithTenElements)
{
    EXPECT_FALSE(g_StatEvents.IsEnabled());
    EXPECT_EQ(g_StatEvents.GetBufferSize(), 10);
    EXPECT_EQ(g_StatEvents.GetBufferArrayLength(), 10u);
    // A disabled buffer keeps its target of ten and its array, but its limit is 0, so no event is
    // accepted.
    EXPECT_EQ(g_StatEvents.GetBufferLimit(), 0);
    EXPECT_EQ(g_StatEvents.GetBufferPos(), 0);
}

TEST_F(ProfilingTest, ClearBufferAdaptsTheTargetFrameByFrame)
{
    // Each step records some events in an enabled buffer, then clears with resizing.
    struct SStep
    {
        // The other fields hold what is expected of the clear that follows these events: its
        // return value, then the target and the array length it leaves.
        int iRecorded;
        bool bFull;
        int iTarget;
        size_t uiArrayLength;
    };
    struct SCase
    {
        const char* szName;
        std::vector<SStep> steps;
    };
    // A full frame doubles the target. Otherwise the target loses one, unless twice the recorded
    // events is more: after 18, twelve events give 24, but after 40, fifteen events ask for just
    // 30 and the target becomes 39. The array grows with the target and does not shrink along with
    // it at once.
    const SCase cases[] = {
        {"idle at the floor", {{0, false, 10, 10}, {0, false, 10, 10}}},
        {"full frame doubles, quiet frames decay",
         {{10, true, 20, 20}, {3, false, 19, 20}, {0, false, 18, 20}, {12, false, 24, 24}}},
        {"the eleventh event is dropped", {{11, true, 20, 20}}},
        // Shortened only when the target falls below a quarter of the array: grow to 80, then
        // quiet frames take one off per clear (n * 10000 / 10001 is n - 1 below 10001).
        {"shrinks below a quarter only",
         []
         {
             std::vector<SStep> steps = {{10, true, 20, 20}, {20, true, 40, 40}, {40, true, 80, 80}};
             // A quarter of 80 is 20, and a target of exactly 20 still keeps the long array. The
             // next clear brings 19, which is below the quarter, and the array is cut to 19.
             for (int iTarget = 79; iTarget >= 20; --iTarget)
                 steps.push_back({0, false, iTarget, 80});
             steps.push_back({0, false, 19, 19});
             return steps;
         }()},
        {"busy frame after a large one keeps room for twice its events",
         {{10, true, 20, 20}, {20, true, 40, 40}, {15, false, 39, 40}, {30, false, 60, 60}}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        // Each case needs its own buffer, because the steps build on the target left by the step
        // before and the first one expects to start from ten.
        CStatEvents events;
        events.SetEnabled(true);
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            const SStep& step = c.steps[i];
            SCOPED_TRACE(testing::Message() << "step " << i);
            for (int j = 0; j < step.iRecorded; ++j)
                events.AddEvent(C, "S", "N");
            // Events beyond the limit are dropped, so the position stops there: eleven recorded
            // events leave ten in a fresh buffer.
            EXPECT_EQ(events.GetBufferPos(), std::min(step.iRecorded, events.GetBufferLimit()));
            EXPECT_EQ(events.ClearBuffer(true), step.bFull);
            EXPECT_EQ(events.GetBufferSize(), step.iTarget);
            // While the buffer is enabled, the limit has to follow the target after every clear.
            EXPECT_EQ(events.GetBufferLimit(), step.iTarget);
            EXPECT_EQ(events.GetBufferArrayLength(), step.uiArrayLength);
            EXPECT_EQ(events.GetBufferPos(), 0);
        }
    }
}

TEST_F(ProfilingTest, DisabledBufferDropsEverythingAndCountsAsFull)
{
    CStatEvents events;
    events.AddEvent(C, "S", "N");
    EXPECT_EQ(events.GetBufferPos(), 0);
    EXPECT_TRUE(events.ClearBuffer(true)) << "no events equals the limit 0";
    // A full buffer normally doubles its target. A disabled one reports full here too, yet its
    // size stays at 10.
    EXPECT_EQ(events.GetBufferSize(), 10);
    EXPECT_EQ(events.GetBufferLimit(), 0);

    // Switching empties the buffer; switching to the state it already has does nothing.
    events.SetEnabled(true);
    // Enabling raises the limit from 0 to the target that was kept meanwhile.
    EXPECT_EQ(events.GetBufferLimit(), 10);
    events.AddEvent(C, "S", "N");
    events.AddEvent(U, "S", "N");
    events.SetEnabled(true);
    EXPECT_EQ(events.GetBufferPos(), 2);
    events.SetEnabled(false);
    EXPECT_EQ(events.GetBufferPos(), 0);
    EXPECT_EQ(events.GetBufferLimit(), 0);
    EXPECT_EQ(events.GetBufferSize(), 10) << "switching does not resize";
}

TEST(StatEventLists, FindMatchingUnclock)
{
    // The search begins behind a clock that is already open, so one unclock is owed from the
    // start. In {C, U, U} from 0, the clock raises the depth to two, the first unclock lowers it
    // to one, and the second, at index 2, is the match. A start outside the list, negative or past
    // the end, gives -1.
    struct SCase
    {
        std::vector<SFrameEvent> list;
        int iStart;
        int iExpected;
    };
    const SCase cases[] = {
        {Types({U}), 0, 0},
        {Types({C, U}), 1, 1},
        {Types({C, U, U}), 0, 2},
        {Types({C, C, U, U, U}), 0, 4},
        {Types({C, U, C, U, U}), 0, 4},
        {Types({C, U}), 0, -1},    // the clock at 0 is nested and closed; nothing closes the outer
        {Types({C, C, U}), 0, -1}, // runs out while nested
        {Types({C, 7, U}), 0, -1}, // an unknown type ends the search
        {Types({7, U}), 0, -1},
        {Types({}), 0, -1},
        {Types({U}), -1, -1},
        {Types({U}), 1, -1},
        {Types({U}), 5, -1},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << Describe(c.list) << "from " << c.iStart);
        EXPECT_EQ(FindMatchingUnclock(c.list, c.iStart), c.iExpected);
    }
}

TEST(StatEventLists, ValidateKeepsOnlyOutermostCalls)
{
    // Nested calls are folded into the outermost pair: clocks at 100 and 110 with unclocks at 120
    // and 150 leave 100 and 150. Calls that follow one another stay separate pairs.
    struct SCase
    {
        std::vector<SFrameEvent> list;
        std::vector<SFrameEvent> expected;
    };
    const SCase cases[] = {
        {Events({{C, 100}, {C, 110}, {U, 120}, {U, 150}}), Events({{C, 100}, {U, 150}})},
        {Types({C, C, C, U, U, U}), Events({{C, 1}, {U, 6}})},
        {Types({C, C, U, C, U, U}), Events({{C, 1}, {U, 6}})},
        {Types({C, U, C, C, U, U}), Events({{C, 1}, {U, 2}, {C, 3}, {U, 6}})},
        {Types({C, C, U, U, C, C, U, U}), Events({{C, 1}, {U, 4}, {C, 5}, {U, 8}})},
        {Types({C, U, C, U}), Types({C, U, C, U})},
        // From the first break on, the list stays as it is.
        {Types({U, C, U, C}), Types({U, C, U, C})},
        {Types({C, U, U, C}), Types({C, U, U, C})},
        {Types({C, C, U, C}), Types({C, C, U, C})}, // the outer clock is never closed
        {Types({C, U, C, C, U, C}), Types({C, U, C, C, U, C})},
        {Types({C, C, 7, U}), Types({C, C, 7, U})},
        {Types({C}), Types({C})},
        {Types({}), Types({})},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(Describe(c.list));
        // ValidateEventList works in place, so each case hands it a copy.
        std::vector<SFrameEvent> list = c.list;
        ValidateEventList(list);
        EXPECT_EQ(Describe(list), Describe(c.expected));
    }
}

TEST(StatEventLists, DeepNestingNeedsNoDeepStack)
{
    // Far more nesting than a stack frame per level would survive.
    constexpr int kDepth = 500000;
    // All the clocks come first and all the unclocks after them, so the depth reaches half a
    // million in the middle of the list.
    std::vector<SFrameEvent> list;
    for (int i = 0; i < kDepth; ++i)
        list.push_back({C, uint64_t(i)});
    for (int i = 0; i < kDepth; ++i)
        list.push_back({U, uint64_t(kDepth + i)});
    // The search starts behind the first clock, whose partner is the very last element, index
    // 999999. Validation must then reduce the whole list to that one pair.
    EXPECT_EQ(FindMatchingUnclock(list, 1), 2 * kDepth - 1);
    ValidateEventList(list);
    EXPECT_EQ(Describe(list), Describe(Events({{C, 0}, {U, 2 * kDepth - 1}})));
}

TEST_F(ProfilingTest, CloseOpenClocksClosesNowAndReopensInTheGlobalBuffer)
{
    // The number closed is the surplus of clocks over unclocks, counted from the first clock on
    // and not below zero. {C, C, U} leaves one open. {U, U, C} also gives one, because the two
    // early unclocks are ignored.
    struct SCase
    {
        std::vector<SFrameEvent> list;
        int iClosed;
    };
    const SCase cases[] = {
        {Types({C}), 1},       {Types({C, C, C}), 3},
        {Types({C, C, U}), 1}, {Types({C, U, U}), 0}, // more unclocks than clocks: nothing is open
        {Types({U, U, C}), 1},                        // unclocks before the first clock do not count
        {Types({U, U}), 0},    {Types({}), 0},
    };
    static const char szSection[] = "Net";
    static const char szName[] = "Send";
    // The re-opened clocks go to the global buffer, so it has to be enabled or they would be
    // dropped, as the next test shows.
    g_StatEvents.SetEnabled(true);
    // The clock stands still at 5000 for all cases, so every added unclock must carry that time.
    g_uiFakeMicroseconds = 5000;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(Describe(c.list));
        std::vector<SFrameEvent> list = c.list;
        EXPECT_EQ(CloseOpenClocks(list, szSection, szName), c.iClosed);
        // The given events must stay as they are, and the closing unclocks may only be appended
        // after them.
        std::vector<SFrameEvent> expected = c.list;
        for (int i = 0; i < c.iClosed; ++i)
            expected.push_back({U, 5000});
        EXPECT_EQ(Describe(list), Describe(expected));

        // Collecting the global buffer shows under which section and name the clocks were
        // re-opened.
        CStatCollection reopened;
        g_StatEvents.GetStats(reopened);
        if (c.iClosed == 0)
        {
            EXPECT_TRUE(reopened.empty());
        }
        else
        {
            // Each re-opened clock is itself open now, so collecting counts no call yet.
            EXPECT_EQ(reopened[szSection][szName].iCount, 0);
            EXPECT_EQ(g_StatEvents.GetBufferPos(), c.iClosed) << "re-opened again by the collection";
        }
        // Re-opened clocks left behind would be collected in the next case, so the buffer is
        // emptied here.
        g_StatEvents.ClearBuffer(false);
    }
}

TEST_F(ProfilingTest, CloseOpenClocksWithoutRoomStillCloses)
{
    std::vector<SFrameEvent> list = Types({C, C});
    // The return value counts the clocks closed, not those re-opened. Both unclocks reach the
    // list, making four events, while the disabled buffer takes nothing.
    EXPECT_EQ(CloseOpenClocks(list, "Net", "Send"), 2) << "g_StatEvents is disabled";
    EXPECT_EQ(list.size(), 4u);
    EXPECT_EQ(g_StatEvents.GetBufferPos(), 0);
}

TEST_F(ProfilingTest, GetStatsCountsCallsAndTime)
{
    // One event to be recorded, in order, with the reading of the fake clock at that moment.
    struct SRecorded
    {
        int iType;
        const char* szSection;
        const char* szName;
        uint32_t uiTimeUs;
    };
    struct SExpected
    {
        const char* szSection;
        const char* szName;
        int iCount;
        float fTotalMs;
    };
    // Two separate arrays are needed because equal string literals may share one address, and then
    // grouping by pointer would pass unnoticed.
    static const char szTickA[] = "Tick";
    static const char szTickB[] = "Tick"; // same text, another pointer
    struct SCase
    {
        const char* szName;
        std::vector<SRecorded> recorded;
        uint32_t uiCollectAtUs;
        std::vector<SExpected> expected;
        int iLeftInBuffer; // re-opened clocks after the collection
    };
    // Times are in microseconds and totals in milliseconds. A section still open is closed at the
    // collection time: 100 to 400 gives 0.3. In the mixed case the finished 50 and the open 200 -
    // 160 = 40 add up to 0.09, with one call counted. Across the wrap, 0xFFFFFF00 to 0x100 is
    // 0x200, so 512 microseconds. In the broken list the calls still count, but the time falls to
    // 0.
    const SCase cases[] = {
        {"nested call counts once, outermost time",
         {{C, "Net", "Send", 100}, {C, "Net", "Send", 110}, {U, "Net", "Send", 120}, {U, "Net", "Send", 150}},
         200,
         {{"Net", "Send", 1, 0.05f}},
         0},
        {"odd list is not validated; the pair walk stops at the last pair",
         {{C, "Net", "Send", 100}, {U, "Net", "Send", 110}, {U, "Net", "Send", 130}},
         200,
         {{"Net", "Send", 1, 0.01f}},
         0},
        {"open clock: no call yet, its time so far counted, re-opened",
         {{C, "Net", "Send", 100}},
         400,
         {{"Net", "Send", 0, 0.3f}},
         1},
        {"nested open sections: no call yet, never below zero",
         {{C, "Net", "Send", 100}, {C, "Net", "Send", 110}, {C, "Net", "Send", 150}},
         200,
         {{"Net", "Send", 0, 0.1f}},
         3},
        {"a finished call beside nested open ones",
         {{C, "Net", "Send", 100}, {U, "Net", "Send", 150}, {C, "Net", "Send", 160}, {C, "Net", "Send", 170}},
         200,
         {{"Net", "Send", 1, 0.09f}},
         2},
        {"broken pair drops the time counted so far",
         {{C, "Net", "Send", 100},
          {U, "Net", "Send", 110},
          {U, "Net", "Send", 120},
          {C, "Net", "Send", 130},
          {U, "Net", "Send", 140}},
         200,
         {{"Net", "Send", 2, 0.0f}},
         0},
        {"texts group by content; null is the empty text",
         {{C, "Game", szTickA, 100},
          {U, "Game", szTickB, 300},
          {C, nullptr, nullptr, 400},
          {U, "", "", 450},
          {C, "Game", "Frame", 500},
          {U, "Game", "Frame", 1500}},
         2000,
         {{"", "", 1, 0.05f}, {"Game", "Frame", 1, 1.0f}, {"Game", "Tick", 1, 0.2f}},
         0},
        {"clock wraps within the frame",
         {{C, "Net", "Send", 0xFFFFFF00u}, {U, "Net", "Send", 0x100}},
         0x200,
         {{"Net", "Send", 1, 0.512f}},
         0},
        {"the process's first reading (0) lies before the base",
         {{C, "Net", "Send", 0}, {U, "Net", "Send", 300}},
         400,
         {{"Net", "Send", 1, 0.3f}},
         0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CStatEvents events;
        events.SetEnabled(true);
        for (const SRecorded& r : c.recorded)
            Record(events, r.iType, r.szSection, r.szName, r.uiTimeUs);
        // The collection time matters only to sections still open, which are closed and re-opened
        // at this reading.
        g_uiFakeMicroseconds = c.uiCollectAtUs;
        CStatCollection collection;
        collection["Stale"]["Entry"].iCount = 5; // the collection is cleared first
        events.GetStats(collection);

        // The loop below looks up expected entries only, so the total is compared as well to catch
        // an extra one.
        size_t uiEntries = 0;
        for (const auto& section : collection)
            uiEntries += section.second.size();
        EXPECT_EQ(uiEntries, c.expected.size());
        for (const SExpected& e : c.expected)
        {
            SCOPED_TRACE(testing::Message() << e.szSection << "/" << e.szName);
            // These assertions come first because operator[] would create a missing entry and hide
            // that it was absent.
            ASSERT_EQ(collection.count(e.szSection), 1u);
            ASSERT_EQ(collection[e.szSection].count(e.szName), 1u);
            EXPECT_EQ(collection[e.szSection][e.szName].iCount, e.iCount);
            // The tolerance is a hundredth of a microsecond in milliseconds, so a total that is
            // off by one tick of the clock fails.
            EXPECT_NEAR(collection[e.szSection][e.szName].fTotalMs, e.fTotalMs, 1e-5);
        }
        EXPECT_EQ(events.GetBufferPos(), c.iLeftInBuffer)
            << "the collected buffer takes the re-opened clocks";
    }
}

TEST_F(ProfilingTest, OpenSectionIsCountedInTheFrameWhereItEnds)
{
    CStatEvents events;
    events.SetEnabled(true);
    CStatCollection frame;
    // The section lasts 900 microseconds and is split by the collection at 400: 0.3 ms goes to the
    // first frame and 0.6 ms to the second. Nothing is lost or counted twice, and the call is
    // counted once, where it ends.
    Record(events, C, "Net", "Send", 100);
    g_uiFakeMicroseconds = 400;
    events.GetStats(frame);
    EXPECT_EQ(frame["Net"]["Send"].iCount, 0);
    EXPECT_NEAR(frame["Net"]["Send"].fTotalMs, 0.3f, 1e-5);

    Record(events, U, "Net", "Send", 1000);
    g_uiFakeMicroseconds = 1200;
    events.GetStats(frame);
    EXPECT_EQ(frame["Net"]["Send"].iCount, 1);
    EXPECT_NEAR(frame["Net"]["Send"].fTotalMs, 0.6f, 1e-5) << "from the re-opening at 400 to 1000";
    EXPECT_EQ(events.GetBufferPos(), 0);

    // Two nested sections open over a collection still make one outer call, counted once.
    Record(events, C, "Net", "Recv", 2000);
    // Both clocks are re-opened at 2500. The unclock at 2600 closes the inner one and the one at
    // 3000 the outer, so the second frame sees a single call of 500 microseconds.
    Record(events, C, "Net", "Recv", 2100);
    g_uiFakeMicroseconds = 2500;
    events.GetStats(frame);
    EXPECT_EQ(frame["Net"]["Recv"].iCount, 0);
    Record(events, U, "Net", "Recv", 2600);
    Record(events, U, "Net", "Recv", 3000);
    g_uiFakeMicroseconds = 3100;
    events.GetStats(frame);
    EXPECT_EQ(frame["Net"]["Recv"].iCount, 1);
    EXPECT_NEAR(frame["Net"]["Recv"].fTotalMs, 0.5f, 1e-5);
}

TEST_F(ProfilingTest, OverflowDropsTheReopenedClocks)
{
    // Ten events fill a buffer of target 10; two sections stay open. In the frame that overflowed
    // they are still closed and counted, but not carried into the next frame.
    for (bool bOverflow : {false, true})
    {
        SCOPED_TRACE(bOverflow ? "overflowed" : "with room");
        CStatEvents events;
        events.SetEnabled(true);
        // Four pairs and two open clocks make the ten events that fill the buffer, so the unclock
        // after them is lost. Three pairs leave room for it and make nine events in all.
        const int iPairs = bOverflow ? 4 : 3;
        uint32_t uiTime = 100;
        for (int i = 0; i < iPairs; ++i)
        {
            Record(events, C, "Net", "Send", uiTime += 10);
            Record(events, U, "Net", "Send", uiTime += 10);
        }
        Record(events, C, "Net", "Open", uiTime += 10);
        Record(events, C, "Net", "Open", uiTime += 10);
        Record(events, U, "Net", "Dropped", uiTime += 10); // the eleventh when full
        g_uiFakeMicroseconds = uiTime + 10;

        CStatCollection frame;
        events.GetStats(frame);
        // The finished calls were stored before the buffer filled up, so they count in full in
        // either run.
        EXPECT_EQ(frame["Net"]["Send"].iCount, iPairs);
        EXPECT_EQ(frame["Net"]["Open"].iCount, 0);
        // The lookup uses at and count because operator[] would create the entry it is asking
        // about. With room, the lone unclock makes an entry although no call belongs to it.
        EXPECT_EQ(frame.at("Net").count("Dropped"), bOverflow ? 0u : 1u);
        EXPECT_EQ(events.GetBufferPos(), bOverflow ? 0 : 2);
        // The overflowed buffer doubles from 10 to 20. The other one held nine events and gets
        // room for twice that many, 18.
        EXPECT_EQ(events.GetBufferSize(), bOverflow ? 20 : 18);
    }
}

TEST_F(ProfilingTest, CollectFrameRollsPeriodsOverEveryTwoSeconds)
{
    // A frame every 0.5 s; "Game/Tick" takes 10, 20, 40 and 30 ms in the four frames of the
    // first full period, 100 ms in all over 2.0 s.
    g_StatEvents.SetEnabled(true);
    CStatResults results;
    // The last two values are small on purpose: the peak of the new period must be 5, not the 40
    // left from the period before.
    const float frameMs[] = {10, 20, 40, 30, 5, 5};
    uint32_t uiNowUs = 10000;
    for (int iFrame = 0; iFrame < 6; ++iFrame)
    {
        SCOPED_TRACE(testing::Message() << "frame " << iFrame);
        Record(g_StatEvents, C, "Game", "Tick", uiNowUs);
        uiNowUs += uint32_t(frameMs[iFrame] * 1000);
        Record(g_StatEvents, U, "Game", "Tick", uiNowUs);
        uiNowUs += 1000;
        g_uiFakeMicroseconds = uiNowUs;
        // The frames fall at 300.0, 300.5 and so on, so the fifth one, at 302.0, is the first to
        // find two seconds gone.
        g_ullFakeTickCount = 300000 + uint64_t(iFrame) * 500;
        results.CollectFrame();

        const SStatResultItem& tick = results.m_Sections["Game"]["Tick"];
        EXPECT_EQ(tick.iFrameCount, 1);
        EXPECT_NEAR(tick.fFrameMs, frameMs[iFrame], 1e-3);
        // The first four frames belong to the first period, so its call count grows by one per
        // frame and the previous period stays empty.
        if (iFrame < 4)
        {
            // The first collection started the period at 300.0 s; nothing has rolled over since.
            EXPECT_FLOAT_EQ(results.m_fPeriodStartSecs, 300.0f);
            EXPECT_EQ(tick.iPrevPeriodCount, 0);
            EXPECT_EQ(tick.iPeriodCount, iFrame + 1);
        }
        else
        {
            // The rollover comes before the frame is added: the old period closes with four calls
            // and the fifth frame already counts in the new one.
            EXPECT_FLOAT_EQ(results.m_fPeriodStartSecs, 302.0f);
            EXPECT_EQ(tick.iPrevPeriodCount, 4);
            EXPECT_NEAR(tick.fPrevPeriodTotalMs, 100.0f, 1e-3);
            EXPECT_NEAR(tick.fPrevPeriodPeakMs, 40.0f, 1e-3);
            // 100 ms of work in a period of 2000 ms is 5 percent.
            EXPECT_NEAR(tick.fPrevPeriodPercent, 5.0f, 1e-4);
            EXPECT_EQ(tick.iPeriodCount, iFrame - 3);
            EXPECT_NEAR(tick.fPeriodPeakMs, 5.0f, 1e-3);
        }
        // The collection's own time shows from the second frame on, one call per frame.
        const SStatResultItem& compile = results.m_Sections["Profiling"]["Compile stats"];
        EXPECT_EQ(compile.iFrameCount, iFrame == 0 ? 0 : 1);
    }
}

TEST_F(ProfilingTest, CollectFrameKeepsEntriesOfQuietNames)
{
    g_StatEvents.SetEnabled(true);
    CStatResults results;
    Record(g_StatEvents, C, "Game", "Tick", 100);
    Record(g_StatEvents, U, "Game", "Tick", 2100);
    results.CollectFrame();
    // Half a second later the period is still the same, and no Tick event was recorded for the
    // second frame.
    g_ullFakeTickCount += 500;
    results.CollectFrame();
    // The entry has to outlive a frame without events: its frame figures fall to zero while the
    // count and peak of the period remain. The check precedes operator[], which would add a
    // missing entry.
    ASSERT_EQ(results.m_Sections["Game"].count("Tick"), 1u);
    const SStatResultItem& tick = results.m_Sections["Game"]["Tick"];
    EXPECT_EQ(tick.iFrameCount, 0);
    EXPECT_EQ(tick.fFrameMs, 0.0f);
    EXPECT_EQ(tick.iPeriodCount, 1);
    EXPECT_NEAR(tick.fPeriodPeakMs, 2.0f, 1e-4);
}

TEST(ProcessFigures, MemoryStatsFromStatm)
{
    struct SCase
    {
        const char* szContent; // null: no file
        long lPageSize;
        bool bOk;
        SProcessMemoryStats expected;
    };
    // The first three numbers are page counts for virtual, resident and shared memory. Private is
    // resident minus shared and stops at zero: 50 - 20 = 30 pages of 4096 give 122880. Reading
    // ends at the first field that is not a plain number, and the rest stay zero. Values too large
    // are held at UINT64_MAX. A page size of zero or less, or a missing file, is a failure with
    // all figures zero.
    const SCase cases[] = {
        {"100 50 20 3 0 40 0\n", 4096, true, {409600, 204800, 81920, 122880}},
        {"10 5 20 1 0 2 0\n", 4096, true, {40960, 20480, 81920, 0}}, // shared above resident
        {"7 abc 3", 100, true, {700, 0, 0, 0}},                      // reading stops at "abc"
        {"  8\n\t9", 10, true, {80, 90, 0, 90}},
        {"", 4096, true, {0, 0, 0, 0}},
        {"-5 2 1", 4096, true, {0, 0, 0, 0}},
        {"18446744073709551615 99999999999999999999 1",
         4096,
         true,
         {UINT64_MAX, UINT64_MAX, 4096, UINT64_MAX - 4096}},
        {"1 2 3", 0, false, {}},
        {"1 2 3", -1, false, {}},
        {nullptr, 4096, false, {}},
    };
    KvrTest::CTempDir dir;
    int iCase = 0;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szContent ? c.szContent : "(no file)");
        // Each case has a file name of its own, so the case without content finds no file left by
        // an earlier one.
        const std::string strPath = dir / ("statm" + std::to_string(iCase++));
        if (c.szContent)
            KvrTest::WriteTextFile(strPath, c.szContent);
        // The figures start at one, so the zeros expected after a failure must really be written
        // by the call.
        SProcessMemoryStats stats{1, 1, 1, 1};
        EXPECT_EQ(ReadProcessMemoryStats(stats, strPath.c_str(), c.lPageSize), c.bOk);
        EXPECT_EQ(stats.uiVirtualSize, c.expected.uiVirtualSize);
        EXPECT_EQ(stats.uiResidentSize, c.expected.uiResidentSize);
        EXPECT_EQ(stats.uiSharedSize, c.expected.uiSharedSize);
        EXPECT_EQ(stats.uiPrivateSize, c.expected.uiPrivateSize);
    }
}

TEST(ProcessFigures, MemoryStatsOfThisProcess)
{
    SProcessMemoryStats stats;
    ASSERT_TRUE(GetProcessMemoryStats(stats));
    // The figures are page counts multiplied by the page size, so they must divide by it without
    // remainder.
    const uint64_t uiPage = uint64_t(sysconf(_SC_PAGESIZE));
    EXPECT_GT(stats.uiResidentSize, 0u);
    EXPECT_GE(stats.uiVirtualSize, stats.uiResidentSize);
    EXPECT_EQ(stats.uiVirtualSize % uiPage, 0u);
    EXPECT_EQ(stats.uiResidentSize % uiPage, 0u);
    // The minimum repeats the rule that private memory does not fall below zero when shared
    // exceeds resident.
    EXPECT_EQ(stats.uiPrivateSize, stats.uiResidentSize - std::min(stats.uiResidentSize, stats.uiSharedSize));
}

TEST(ProcessFigures, ProcessorIndexFollowsTheAffinity)
{
    KVR_SKIP_IF_EMULATED("starts a thread and reads its processor");
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Only processors this process may use can be pinned to. On a restricted system the set may
    // start above 0 or have gaps.
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    std::vector<int> cpus;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &allowed))
            cpus.push_back(i);
    ASSERT_FALSE(cpus.empty());
    // A thread pinned to one processor can only report that one.
    for (int iCpu : {cpus.front(), cpus.back()})
    {
        SCOPED_TRACE(iCpu);
        // No processor has this number, so if pinning fails and the variable is left alone, the
        // comparison below fails.
        int iSeen = -2;
        // Pinning is done in a thread of its own, which leaves the affinity of the test's thread
        // as it was.
        std::thread pinned(
            [&]
            {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(iCpu, &one);
                if (pthread_setaffinity_np(pthread_self(), sizeof(one), &one) == 0)
                    iSeen = GetCurrentProcessorIndex();
            });
        // The join must come before iSeen is read, since the other thread writes it without a
        // lock.
        pinned.join();
        EXPECT_EQ(iSeen, iCpu);
    }
}

uint64_t ThreadCpuMicroseconds()
{
    timespec now{};
    // This clock advances only with processor time used by the calling thread, so it gives a
    // second measurement to compare GetThreadCpuTimes with. Fractions of a microsecond are cut
    // off.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
}

TEST(ProcessFigures, ThreadCpuTimesAreTheCallingThreadsOwn)
{
    KVR_SKIP_IF_EMULATED("starts threads and reads their processor time");
    // A thread that burns 60 ms of processor time reports about that much; a thread started
    // afterwards that burns nothing reports almost none, whatever the process has used.
    uint64_t uiBurnUser = 0, uiBurnSystem = 0, uiBurnOracle = 0;
    std::thread burner(
        [&]
        {
            // volatile keeps the compiler from removing the loop, whose result is not used.
            volatile uint64_t uiSink = 0;
            // The loop waits for processor time and not for elapsed time, so a busy machine makes
            // it take longer but does not shorten the work.
            while (ThreadCpuMicroseconds() < 60000)
                for (int i = 0; i < 10000; ++i)
                    uiSink = uiSink + uint64_t(i);
            // The tested figures are taken before the reference value, so the reference already
            // includes whatever the call itself used.
            GetThreadCpuTimes(uiBurnUser, uiBurnSystem);
            uiBurnOracle = ThreadCpuMicroseconds();
        });
    burner.join();
    // The bounds leave 20 ms below the work done and 10 ms above the reference, because the system
    // may account user and system time in coarse steps.
    EXPECT_GE(uiBurnUser + uiBurnSystem, 40000u);
    EXPECT_LE(uiBurnUser + uiBurnSystem, uiBurnOracle + 10000);

    uint64_t uiIdleUser = 1, uiIdleSystem = 1;
    // By now the process has used at least 60 ms, so a figure for the whole process instead of the
    // calling thread would break the 20 ms bound.
    std::thread idle([&] { GetThreadCpuTimes(uiIdleUser, uiIdleSystem); });
    idle.join();
    EXPECT_LT(uiIdleUser + uiIdleSystem, 20000u);
}
} // namespace
