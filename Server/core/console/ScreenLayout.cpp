// The full-screen console's layout: status cells, the log area's kept lines, the input line.
#include "console/ScreenLayout.h"

#include <algorithm>

namespace
{
constexpr int kStatusTextBytes = 80;
constexpr short kStatusPair = 1;
} // namespace

std::vector<SStatusCell> LayOutStatusText(const char* szText, int iColumns)
{
    struct SColourCode
    {
        short sPair;
        bool bBold;
    };
    static constexpr SColourCode kCodes[8] = {{3, true},  {3, false}, {4, false}, {5, false},
                                              {6, false}, {4, true},  {5, true},  {6, true}};
    std::vector<SStatusCell> cells;
    if (!szText)
        return cells;
    SColourCode current = {kStatusPair, false};
    int iLimit = std::min(kStatusTextBytes, iColumns);
    for (int i = 0; i < iLimit; ++i)
    {
        auto ucByte = static_cast<unsigned char>(szText[i]);
        if (ucByte == 0)
            break;
        if (ucByte >= 0x80 && ucByte <= 0x87)
        {
            current = kCodes[ucByte - 0x80];
            continue;
        }
        cells.push_back({ucByte, current.sPair, current.bBold});
        current = {kStatusPair, false};
    }
    return cells;
}

void CConsoleLogLines::Append(const SString& strText)
{
    size_t uiStart = 0;
    for (;;)
    {
        size_t uiNewline = strText.find('\n', uiStart);
        if (uiNewline == SString::npos)
        {
            m_strPartial.append(strText, uiStart, SString::npos);
            return;
        }
        m_strPartial.append(strText, uiStart, uiNewline - uiStart);
        m_Lines.push_back(std::move(m_strPartial));
        m_strPartial.clear();
        if (m_Lines.size() > kMaxLines)
            m_Lines.pop_front();
        uiStart = uiNewline + 1;
    }
}

SString CConsoleLogLines::GetTail(size_t uiRows) const
{
    // The last row is the cursor's, with the unfinished line (or nothing) on it; complete
    // lines fill the rows above.
    if (uiRows == 0)
        return SString();
    size_t uiLines = std::min(m_Lines.size(), uiRows - 1);
    SString strText;
    for (size_t i = m_Lines.size() - uiLines; i < m_Lines.size(); ++i)
    {
        strText += m_Lines[i];
        strText += '\n';
    }
    strText += m_strPartial;
    return strText;
}

unsigned int GetCellWidth(wchar_t wc)
{
    int iWidth = wcwidth(wc);
    return iWidth < 0 ? 1 : unsigned(iWidth);
}

SInputLineLayout LayOutInputLine(const wchar_t* pLine, unsigned int uiHeld, unsigned int uiCursor,
                                 unsigned int uiColumns, unsigned int uiPreviousFirst)
{
    SInputLineLayout layout;
    uiCursor = std::min(uiCursor, uiHeld);
    if (uiColumns == 0)
    {
        layout.uiFirst = layout.uiEnd = uiCursor;
        return layout;
    }
    auto width = [pLine](unsigned int uiFrom, unsigned int uiTo)
    {
        unsigned int uiCells = 0;
        for (unsigned int i = uiFrom; i < uiTo; ++i)
            uiCells += GetCellWidth(pLine[i]);
        return uiCells;
    };
    // The cursor needs a cell of its own: the text before it gets at most uiColumns - 1.
    unsigned int uiFirst = uiPreviousFirst;
    if (uiCursor < uiFirst)
    {
        // Moved left out of view: scroll so that half a window of what comes before the
        // cursor shows, not just the cursor at the edge.
        uiFirst = uiCursor;
        while (uiFirst > 0 && width(uiFirst - 1, uiCursor) <= uiColumns / 2)
            --uiFirst;
    }
    while (width(uiFirst, uiCursor) > uiColumns - 1)
        ++uiFirst;
    // Scroll back while everything from one character further left still fits, with the
    // cursor's cell when it stands at the end.
    while (uiFirst > 0 && width(uiFirst - 1, uiHeld) + (uiCursor == uiHeld ? 1 : 0) <= uiColumns &&
           width(uiFirst - 1, uiCursor) <= uiColumns - 1)
        --uiFirst;
    layout.uiFirst = uiFirst;
    layout.uiCursorColumn = width(uiFirst, uiCursor);
    unsigned int uiEnd = uiFirst, uiCells = 0;
    while (uiEnd < uiHeld && uiCells + GetCellWidth(pLine[uiEnd]) <= uiColumns)
        uiCells += GetCellWidth(pLine[uiEnd++]);
    layout.uiEnd = uiEnd;
    return layout;
}
