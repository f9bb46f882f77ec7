// CLineEditor: the console's one-line editor with its command history, apart from the screen.
#include "console/CLineEditor.h"

#include "WString.h"
#include "ZodavaRidi.Assert.h"

#include <algorithm>

namespace
{
// The line's first uiLength characters as UTF-8.
SString WideToUtf8(const wchar_t* pText, size_t uiLength)
{
    return ZodavaRidi::ToUtf8(WString(std::wstring(pText, uiLength)));
}

constexpr wchar_t kBackspaceChar = 8;
} // namespace

EConsoleKey ClassifyConsoleChar(wint_t wiChar)
{
    switch (wiChar)
    {
    case 10:
    case 13:
        return EConsoleKey::Enter;
    case 127:
    case kBackspaceChar:
        return EConsoleKey::Backspace;
    default:
        break;
    }
    // Other control characters would reach the mod and show as two-cell "^X" forms that
    // put the window's cursor out of step with the line.
    if (wiChar == 0 || wiChar < 32 || (wiChar >= 0x80 && wiChar < 0xA0) || wiChar == WEOF)
        return EConsoleKey::Ignore;
    return EConsoleKey::Insert;
}

CLineEditor::CLineEditor()
{
    m_CommandHistory.push_back({SString(), SString()});
}

std::optional<SString> CLineEditor::HandleKey(EConsoleKey eKey, wchar_t wcChar, CInputLineScreen* pScreen)
{
    // A key on top of an unfinished entry would edit a line that is about to be emptied and
    // lose the entry's place in the history.
    ZR_ASSERT(!m_bEntryPending, "Server/core/CLineEditor");
    size_t uiEntries = m_CommandHistory.size();
    switch (eKey)
    {
    case EConsoleKey::Enter:
        return Enter(pScreen);
    case EConsoleKey::Backspace:
        if (m_uiInputLength == 0)
            break;
        --m_uiInputLength;
        m_InputLine[m_uiInputLength] = 0; // cuts off what stood right of the cursor
        Show(pScreen);
        break;
    case EConsoleKey::Left:
        if (m_uiInputLength == 0 || !pScreen)
            break;
        --m_uiInputLength;
        Show(pScreen);
        break;
    case EConsoleKey::Right:
        if (std::wcslen(m_InputLine.data()) == m_uiInputLength || !pScreen)
            break;
        ++m_uiInputLength;
        Show(pScreen);
        break;
    case EConsoleKey::Up:
        if (uiEntries <= 1 || m_uiHistoryIndex == 1)
            break;
        RecallHistoryEntry(m_uiHistoryIndex == 0 ? unsigned(uiEntries - 1) : m_uiHistoryIndex - 1, pScreen);
        break;
    case EConsoleKey::Down:
        if (uiEntries <= 1 || m_uiHistoryIndex == 0)
            break;
        RecallHistoryEntry(m_uiHistoryIndex + 1, pScreen);
        break;
    case EConsoleKey::Insert:
        Insert(wcChar, pScreen);
        break;
    case EConsoleKey::Ignore:
    case EConsoleKey::Resize:
        break;
    }
    return std::nullopt;
}

SString CLineEditor::Enter(CInputLineScreen* pScreen)
{
    m_InputLine[m_uiInputLength] = 0;
    SString strLine = WideToUtf8(m_InputLine.data(), m_uiInputLength);
    if (pScreen)
    {
        pScreen->ShowInputLine(m_InputLine.data(), 0, 0);
        pScreen->EchoToLog(strLine);
    }
    // The line stays in place until FinishEntry: whatever runs it may still look at it, clear
    // it or commit it. From here on only the returned text counts for the history.
    m_strEnteredLine = strLine;
    m_bEntryPending = true;
    return strLine;
}

void CLineEditor::FinishEntry(bool bRemember)
{
    if (bRemember && !m_strEnteredLine.empty() && m_strEnteredLine != m_CommandHistory.back()[0])
        m_CommandHistory.push_back({m_strEnteredLine, m_strEnteredLine});
    for (auto& entry : m_CommandHistory)
        entry[1] = entry[0];
    m_InputLine.fill(0);
    m_uiInputLength = 0;
    m_uiHistoryIndex = 0;
    m_strEnteredLine.clear();
    m_bEntryPending = false;
}

void CLineEditor::Insert(wchar_t wcChar, CInputLineScreen* pScreen)
{
    if (m_uiInputLength >= kMaxInputLength)
        return;
    m_InputLine[m_uiInputLength++] = wcChar;
    Show(pScreen);
}

void CLineEditor::RecallHistoryEntry(unsigned int uiIndex, CInputLineScreen* pScreen)
{
    size_t uiEntries = m_CommandHistory.size();
    unsigned int uiLeaving = m_uiHistoryIndex;
    unsigned int uiNew = (uiIndex > 0 && uiIndex < uiEntries) ? uiIndex : 0;

    m_CommandHistory.at(uiLeaving)[1] = GetText();
    ClearLine(pScreen);
    m_uiHistoryIndex = uiNew;

    const SString& strShown = m_CommandHistory[uiNew][1];
    if (strShown.empty())
        return;
    WString wide = ZodavaRidi::FromUtf8(strShown);
    size_t uiCount = std::min<size_t>(wide.size(), kMaxInputLength);
    std::copy_n(wide.begin(), uiCount, m_InputLine.begin());
    m_uiInputLength = static_cast<unsigned int>(uiCount);
    Show(pScreen);
}

bool CLineEditor::ClearLine(CInputLineScreen* pScreen)
{
    if (IsEmpty())
        return false;
    BlankLine(pScreen);
    return true;
}

void CLineEditor::BlankLine(CInputLineScreen* pScreen)
{
    m_InputLine.fill(0);
    m_uiInputLength = 0;
    Show(pScreen);
}

void CLineEditor::Show(CInputLineScreen* pScreen) const
{
    if (pScreen)
        pScreen->ShowInputLine(m_InputLine.data(), unsigned(std::wcslen(m_InputLine.data())),
                               m_uiInputLength);
}

bool CLineEditor::CommitLine(CInputLineScreen* pScreen)
{
    if (IsEmpty())
        return false;
    m_InputLine[m_uiInputLength] = 0;
    if (pScreen)
        pScreen->EchoToLog(WideToUtf8(m_InputLine.data(), m_uiInputLength));
    BlankLine(pScreen);
    m_uiHistoryIndex = 0;
    return true;
}

bool CLineEditor::IsEmpty() const
{
    // A cut (Backspace left of the end) can leave characters beyond the first zero; they are
    // neither shown nor reachable, but the line is not empty until they are cleared.
    return m_uiInputLength == 0 &&
           std::all_of(m_InputLine.begin(), m_InputLine.end(), [](wchar_t wc) { return wc == 0; });
}

SString CLineEditor::GetText() const
{
    return WideToUtf8(m_InputLine.data(), std::wcslen(m_InputLine.data()));
}

void CLineEditor::Redraw(CInputLineScreen* pScreen) const
{
    Show(pScreen);
}
