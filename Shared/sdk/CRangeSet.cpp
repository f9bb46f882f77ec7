// CRangeSet: set, clear and query runs of positions kept as non-overlapping ranges.
#include "CRangeSet.h"

namespace ZodavaRidi
{
uint32_t CRangeSet::LastOfRun(uint32_t uiStart, uint32_t uiLength)
{
    return uiLength - 1 > UINT32_MAX - uiStart ? UINT32_MAX : uiStart + (uiLength - 1);
}

void CRangeSet::AddRange(uint32_t uiStart, uint32_t uiLength)
{
    if (uiLength == 0)
        return;
    RemoveRange(uiStart, uiLength);
    m_Ranges[uiStart] = LastOfRun(uiStart, uiLength);
}

void CRangeSet::RemoveRange(uint32_t uiStart, uint32_t uiLength)
{
    if (uiLength == 0)
        return;
    const uint32_t uiLast = LastOfRun(uiStart, uiLength);

    // A range that begins before the run and reaches into it loses its tail; if it also
    // reaches past the run, the run is cut out of its middle.
    auto it = m_Ranges.lower_bound(uiStart);
    if (it != m_Ranges.begin())
    {
        auto itBefore = std::prev(it);
        if (itBefore->second >= uiStart)
        {
            const uint32_t uiOldEnd = itBefore->second;
            itBefore->second = uiStart - 1;
            if (uiOldEnd > uiLast)
                m_Ranges.emplace(uiLast + 1, uiOldEnd);
        }
    }
    // Ranges beginning inside the run: those ending inside go; one ending after it loses
    // its front (a range beginning exactly at the start included).
    while (it != m_Ranges.end() && it->first <= uiLast)
    {
        const uint32_t uiEnd = it->second;
        it = m_Ranges.erase(it);
        if (uiEnd > uiLast)
        {
            m_Ranges.emplace(uiLast + 1, uiEnd);
            break;
        }
    }
}

bool CRangeSet::OverlapsRange(uint32_t uiStart, uint32_t uiLength) const
{
    if (uiLength == 0)
        return false;
    auto it = m_Ranges.lower_bound(uiStart);
    if (it != m_Ranges.end() && it->first <= LastOfRun(uiStart, uiLength))
        return true;
    return it != m_Ranges.begin() && std::prev(it)->second >= uiStart;
}

void CRangeSet::RemoveRangesWithin(uint32_t uiFirst, uint32_t uiLast)
{
    auto it = m_Ranges.lower_bound(uiFirst);
    while (it != m_Ranges.end() && it->second <= uiLast)
        it = m_Ranges.erase(it);
}

bool CRangeSet::FindRangeReaching(uint32_t uiPosition, RangeMap::const_iterator& itOut) const
{
    auto it = m_Ranges.lower_bound(uiPosition);
    if (it == m_Ranges.begin())
        return false;
    --it;
    if (it->second < uiPosition)
        return false;
    itOut = it;
    return true;
}
} // namespace ZodavaRidi
