// CRangeSet: which positions of the unsigned 32-bit number line are set, kept as ranges.
#pragma once

#include <cstdint>
#include <map>

namespace ZodavaRidi
{
// A set of positions stored as non-overlapping ranges first -> last (inclusive). Ranges that
// merely touch are not merged: AddRange(0, 5) then AddRange(5, 5) keeps 0->4 and 5->9.
//
// A run is start to start + length - 1. A run that would pass the top of the number line
// ends at 0xFFFFFFFF instead of wrapping round to 0: AddRange(0xFFFFFFF0, 0x20) sets
// 0xFFFFFFF0 to 0xFFFFFFFF and nothing at the bottom. A length of 0 changes nothing and
// overlaps nothing.
class CRangeSet
{
public:
    // The stored ranges: first position to last position, in order, never overlapping.
    using RangeMap = std::map<uint32_t, uint32_t>;

    // Sets the run as one range of its own; parts of stored ranges inside it are removed first.
    void AddRange(uint32_t uiStart, uint32_t uiLength);
    // Clears the run; stored ranges around it are shortened or split.
    void RemoveRange(uint32_t uiStart, uint32_t uiLength);
    // Whether any position of the run is set.
    bool OverlapsRange(uint32_t uiStart, uint32_t uiLength) const;
    // Removes every stored range lying wholly inside uiFirst to uiLast; ranges that only
    // partly overlap stay as they are.
    void RemoveRangesWithin(uint32_t uiFirst, uint32_t uiLast);
    // The last range beginning strictly before uiPosition, if it reaches uiPosition.
    // A range beginning at uiPosition is not reported: with 5->9 stored, position 7 finds it,
    // position 5 does not.
    bool FindRangeReaching(uint32_t uiPosition, RangeMap::const_iterator& itOut) const;

    // Every stored range.
    const RangeMap& GetRanges() const { return m_Ranges; }

private:
    // Last position of a run of uiLength >= 1, held at the top of the number line.
    static uint32_t LastOfRun(uint32_t uiStart, uint32_t uiLength);

    RangeMap m_Ranges;
};
} // namespace ZodavaRidi
