// CConsoleBacklog: the newest console lines, kept for clients that start following the console.
#include "control/CConsoleBacklog.h"

CConsoleBacklog::CConsoleBacklog(size_t uiCapacity) : m_Lines(uiCapacity ? uiCapacity : 1)
{
    m_strPartialLine.reserve(128);
}

std::string_view CConsoleBacklog::GetLine(size_t uiIndex) const
{
    if (uiIndex >= m_uiCount)
        return {};
    return m_Lines[(m_uiFirst + uiIndex) % m_Lines.size()];
}

const std::string& CConsoleBacklog::KeepPartialLine()
{
    size_t uiSlot;
    if (m_uiCount < m_Lines.size())
        uiSlot = (m_uiFirst + m_uiCount++) % m_Lines.size();
    else
    {
        uiSlot = m_uiFirst;
        m_uiFirst = (m_uiFirst + 1) % m_Lines.size();
    }
    // Swapped rather than copied: the slot's old string, with its capacity, collects the next
    // partial line.
    m_Lines[uiSlot].swap(m_strPartialLine);
    m_strPartialLine.clear();
    return m_Lines[uiSlot];
}
