// Tests of CRangeSet: worked cases with exact stored ranges, and random operations checked
// against a plain bit array.
#include "CRangeSet.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using ZodavaRidi::CRangeSet;

namespace
{
using Ranges = CRangeSet::RangeMap;

struct SOp
{
    char cKind; // 'A' AddRange, 'R' RemoveRange, 'W' RemoveRangesWithin (start = first, length = last)
    uint32_t uiStart, uiLength;
};

// A kind other than these three letters matches no case and leaves the set as it is.
void Apply(CRangeSet& set, const SOp& op)
{
    switch (op.cKind)
    {
    case 'A':
        set.AddRange(op.uiStart, op.uiLength);
        break;
    case 'R':
        set.RemoveRange(op.uiStart, op.uiLength);
        break;
    case 'W':
        set.RemoveRangesWithin(op.uiStart, op.uiLength);
        break;
    }
}

TEST(CRangeSet, WorkedCasesLeaveTheseRanges)
{
    // The largest position a uint32_t can hold. For a run ending here start + length wraps to 0,
    // so the table gives inclusive lasts: {'A', TOP - 15, 0x20} would end at TOP + 16 and must
    // stop at TOP.
    const uint32_t TOP = 0xFFFFFFFF;
    // "add across several" starts from 0..2, 5..7 and 10..12; adding 2..10 trims the first to
    // 0..1, swallows the second and leaves 11..12 of the third. With {'W', 3, 23}, 0..4 stays
    // because it begins before 3, 10..14 goes, and 20..24 stays because it ends after 23.
    struct SCase
    {
        const char* szName;
        std::vector<SOp> ops;
        Ranges expected;
    } cases[] = {
        {"touching runs stay apart", {{'A', 0, 5}, {'A', 5, 5}}, {{0, 4}, {5, 9}}},
        {"cut out of the middle", {{'A', 0, 10}, {'R', 3, 2}}, {{0, 2}, {5, 9}}},
        {"remove all", {{'A', 0, 10}, {'R', 0, 10}}, {}},
        {"front cut from before", {{'A', 10, 11}, {'R', 5, 6}}, {{11, 20}}},
        {"front cut at the start", {{'A', 10, 11}, {'R', 10, 1}}, {{11, 20}}},
        {"tail cut", {{'A', 10, 11}, {'R', 15, 100}}, {{10, 14}}},
        {"front cut where the run ends on the first", {{'A', 10, 11}, {'R', 0, 11}}, {{11, 20}}},
        {"add inside splits", {{'A', 5, 16}, {'A', 5, 1}}, {{5, 5}, {6, 20}}},
        {"add across several",
         {{'A', 0, 3}, {'A', 5, 3}, {'A', 10, 3}, {'A', 2, 9}},
         {{0, 1}, {2, 10}, {11, 12}}},
        {"zero length is nothing", {{'A', 7, 0}, {'A', 0, 5}, {'R', 2, 0}}, {{0, 4}}},
        {"within removes whole ranges up to the first that passes last",
         {{'A', 0, 5}, {'A', 10, 5}, {'A', 20, 5}, {'A', 30, 5}, {'W', 3, 23}},
         {{0, 4}, {20, 24}, {30, 34}}},
        {"within stops at the first range ending past last",
         {{'A', 10, 20}, {'A', 40, 2}, {'W', 0, 20}},
         {{10, 29}, {40, 41}}},
        {"run past the top ends at the top", {{'A', TOP - 15, 0x20}}, {{TOP - 15, TOP}}},
        {"whole line", {{'A', 0, TOP}, {'A', TOP, 1}}, {{0, TOP - 1}, {TOP, TOP}}},
        {"remove past the top",
         {{'A', TOP - 9, 10}, {'A', 0, 3}, {'R', TOP - 4, 100}},
         {{0, 2}, {TOP - 9, TOP - 5}}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CRangeSet set;
        for (const SOp& op : c.ops)
            Apply(set, op);
        // Compares the stored ranges, not just the positions covered: a single 0..9 would fail
        // where 0..4 and 5..9 are expected.
        EXPECT_EQ(set.GetRanges(), c.expected);
    }
}

TEST(CRangeSet, OverlapsRange)
{
    CRangeSet set;
    set.AddRange(10, 5); // 10..14
    set.AddRange(0xFFFFFFFE, 2);
    // {5, 5} ends at 9 and misses 10..14, while {5, 6} reaches 10. For {0xFFFFFFF0, 0x100} the
    // 32-bit sum wraps to 0xF0, yet the query must still meet the two positions at the top.
    struct SCase
    {
        uint32_t uiStart, uiLength;
        bool bExpected;
    } cases[] = {
        {14, 1, true},          {15, 3, false}, {5, 5, false}, {5, 6, true},  {10, 0, false},
        {12, 1, true},          {0, 100, true}, {9, 1, false}, {11, 2, true}, {0xFFFFFFF0, 0x100, true},
        {0xFFFFFFFD, 1, false},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.uiStart) + "+" + std::to_string(c.uiLength));
        EXPECT_EQ(set.OverlapsRange(c.uiStart, c.uiLength), c.bExpected);
    }
}

TEST(CRangeSet, FindRangeReaching)
{
    CRangeSet set;
    set.AddRange(5, 5);  // 5..9
    set.AddRange(20, 1); // 20..20
    // A range is found only when it begins before the position and ends at or after it: in 5..9, 9
    // is found but 5 is not. No position can find the one-position range 20..20.
    struct SCase
    {
        uint32_t uiPosition;
        bool bFound;
        uint32_t uiFirst;
    } cases[] = {{7, true, 5},  {9, true, 5},   {5, false, 0}, {10, false, 0},
                 {0, false, 0}, {20, false, 0}, {21, false, 0}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.uiPosition);
        CRangeSet::RangeMap::const_iterator it = set.GetRanges().end();
        EXPECT_EQ(set.FindRangeReaching(c.uiPosition, it), c.bFound);
        if (c.bFound)
            EXPECT_EQ(it->first, c.uiFirst);
        else
            EXPECT_EQ(it, set.GetRanges().end()) << "untouched when nothing is found";
    }
}

// Random adds and removes on a small stretch of the line, compared position by position with
// a bit array; the stored ranges must stay ordered, non-overlapping and first <= last.
TEST(CRangeSet, RandomOperationsMatchABitArray)
{
    // The seed is fixed and mt19937 is fully specified, so a round and step named in a failure
    // come back on the next run.
    std::mt19937 rng(8);
    for (int iRound = 0; iRound < 200; ++iRound)
    {
        CRangeSet set;
        // 80 positions are enough: an operation reaches at most 63 + 11 - 1 = 73, and a probe at
        // most 69 + 5 - 1 = 73.
        std::vector<bool> model(80, false);
        for (int iStep = 0; iStep < 30; ++iStep)
        {
            const uint32_t uiStart = rng() % 64, uiLength = rng() % 12;
            const bool bAdd = rng() % 3 != 0;
            SCOPED_TRACE(::testing::Message() << iRound << "/" << iStep << (bAdd ? " add " : " remove ")
                                              << uiStart << "+" << uiLength);
            if (bAdd)
                set.AddRange(uiStart, uiLength);
            else
                set.RemoveRange(uiStart, uiLength);
            for (uint32_t p = uiStart; p < uiStart + uiLength; ++p)
                model[p] = bAdd;

            std::vector<bool> actual(80, false);
            // Signed and wider than a position, so -1 can stand before position 0. Touching ranges
            // pass the check below, which asks only that first is greater than the previous last.
            int64_t iPreviousLast = -1;
            for (const auto& [uiFirst, uiLast] : set.GetRanges())
            {
                ASSERT_LE(uiFirst, uiLast);
                ASSERT_GT(int64_t(uiFirst), iPreviousLast) << "ranges overlap";
                iPreviousLast = uiLast;
                for (uint32_t p = uiFirst; p <= uiLast; ++p)
                    actual[p] = true;
            }
            // ASSERT leaves the test at the first mismatch; later steps build on the same set and
            // would mostly repeat it.
            ASSERT_EQ(actual, model);
            const uint32_t uiProbe = rng() % 70, uiProbeLength = rng() % 6;
            // Stays false for a probe of length 0, so an empty query must report no overlap even
            // inside a stored range.
            bool bAny = false;
            for (uint32_t p = uiProbe; p < uiProbe + uiProbeLength; ++p)
                bAny = bAny || model[p];
            ASSERT_EQ(set.OverlapsRange(uiProbe, uiProbeLength), bAny) << uiProbe << "+" << uiProbeLength;
        }
    }
}
} // namespace
