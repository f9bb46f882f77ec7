// Fuzzes the console's keyboard path behind the terminal: bytes decoded as the plain console
// decodes them (UTF-8 locale, read in chunks), the characters classified into keys and handed
// to the line editor, and the server's half of every entry (run the line, then finish the
// entry) with the calls a mod may make in between. Checks that the decoder gives the same
// characters however the bytes are chunked, that the input line never holds more than 254
// characters, that the window is always handed exactly what the editor holds, and that what
// Enter sends is exactly the text before the cursor as the editor held and showed it.
//
// Input: one options byte, then the keyboard bytes.
//   options bit 0     full-screen console: the editor gets a screen (a model of the window);
//                     the private-use characters U+E000... stand for the function keys
//                     ncurses reports (cursor keys, Backspace, Enter, resize, others)
//   options bits 1-4  the size of each read, 1 to 15 bytes (0: as much as the buffer takes)
// In both modes U+E010 and U+E011 stand for a mod clearing or committing the input line, and
// U+E012 and U+E013 for the server finishing a pending entry with or without history.
#include "console/CLineEditor.h"
#include "console/CPlainInputDecoder.h"
#include "console/FullScreenKeys.h"
#include "WString.h"

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>
#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace
{
void Check(bool bCondition)
{
    if (!bCondition)
        std::abort();
}

// The input window as the editor leaves it.
class CWindowModel final : public CInputLineScreen
{
public:
    void ShowInputLine(const wchar_t* pLine, unsigned int uiHeld, unsigned int uiCursor) override
    {
        Check(uiCursor <= uiHeld && uiHeld <= CLineEditor::kMaxInputLength);
        m_strLine.assign(pLine, uiHeld);
        Check(m_strLine.find(L'\0') == std::wstring::npos);
        m_uiCursor = uiCursor;
    }
    void EchoToLog(const SString& strText) override { m_echoed.push_back(strText); }

    std::wstring m_strLine;
    unsigned int m_uiCursor = 0;
    std::vector<SString> m_echoed;
};

// The characters of the whole stream, decoded at once: the decoder must give the same
// whatever the chunks.
std::vector<wchar_t> DecodeAtOnce(const char* pBytes, size_t uiCount)
{
    std::vector<wchar_t> chars;
    size_t uiPos = 0;
    while (uiPos < uiCount)
    {
        std::mbstate_t state{};
        wchar_t wc = 0;
        size_t uiResult = std::mbrtowc(&wc, pBytes + uiPos, uiCount - uiPos, &state);
        if (uiResult == static_cast<size_t>(-2))
            break; // unfinished at the end: still waiting for its bytes
        if (uiResult == static_cast<size_t>(-1))
        {
            ++uiPos;
            continue;
        }
        uiPos += uiResult == 0 ? 1 : uiResult;
        chars.push_back(wc);
    }
    return chars;
}

SString Utf8(const std::wstring& strWide)
{
    return ZodavaRidi::ToUtf8(WString(strWide));
}

const wint_t kFunctionKeys[] = {KEY_UP,    KEY_DOWN,   KEY_LEFT, KEY_RIGHT, KEY_BACKSPACE,
                                KEY_ENTER, KEY_RESIZE, KEY_HOME, KEY_F(1),  KEY_DC};
constexpr wchar_t kFirstFunctionKey = 0xE000;
constexpr wchar_t kModClears = 0xE010, kModCommits = 0xE011, kFinishRemembering = 0xE012,
                  kFinishForgetting = 0xE013;

class CSession
{
public:
    explicit CSession(bool bFullScreen) : m_pScreen(bFullScreen ? &m_window : nullptr) {}

    void OnChar(wchar_t wc)
    {
        if (wc == kModClears || wc == kModCommits)
        {
            // A mod may do either at any time, also while its command runs.
            if (wc == kModClears)
                m_editor.ClearLine(m_pScreen);
            else
                m_editor.CommitLine(m_pScreen);
            CheckEditor();
            return;
        }
        if (wc == kFinishRemembering || wc == kFinishForgetting)
        {
            if (m_editor.IsEntryPending())
                m_editor.FinishEntry(wc == kFinishRemembering);
            CheckEditor();
            return;
        }
        // The server finishes an entry before it reads the next key.
        if (m_editor.IsEntryPending())
            m_editor.FinishEntry(true);

        bool bFunctionKey = false;
        wint_t wiKey = wint_t(wc);
        if (m_pScreen && wc >= kFirstFunctionKey &&
            size_t(wc - kFirstFunctionKey) < sizeof kFunctionKeys / sizeof kFunctionKeys[0])
        {
            wiKey = kFunctionKeys[wc - kFirstFunctionKey];
            bFunctionKey = true;
        }
        EConsoleKey eKey = ClassifyConsoleKey(wiKey, bFunctionKey);
        if (eKey == EConsoleKey::Resize)
        {
            m_editor.Redraw(m_pScreen);
            CheckEditor();
            return;
        }
        // What Enter must send: the text before the cursor, as the editor holds it and, on the
        // full-screen console, as the window shows it.
        SString strBeforeCursor = Utf8(std::wstring(m_editor.GetLine(), m_editor.GetCursor()));
        SString strShownBeforeCursor = Utf8(m_window.m_strLine.substr(0, m_window.m_uiCursor));
        size_t uiEchoed = m_window.m_echoed.size();

        std::optional<SString> line = m_editor.HandleKey(eKey, wchar_t(wiKey), m_pScreen);
        Check(line.has_value() == (eKey == EConsoleKey::Enter));
        if (line)
        {
            Check(*line == strBeforeCursor);
            Check(m_editor.IsEntryPending());
            if (m_pScreen)
            {
                Check(*line == strShownBeforeCursor);
                Check(m_window.m_echoed.size() == uiEchoed + 1 && m_window.m_echoed.back() == *line);
                Check(m_window.m_strLine.empty());
            }
        }
        CheckEditor();
    }

private:
    void CheckEditor()
    {
        const wchar_t* pLine = m_editor.GetLine();
        size_t uiHeld = std::wcslen(pLine);
        Check(uiHeld <= CLineEditor::kMaxInputLength);
        Check(m_editor.GetCursor() <= uiHeld);
        Check(m_editor.GetHistoryIndex() < m_editor.GetHistorySize());
        // While an entry is pending the window is already blank and the line waits for the
        // server; otherwise the window shows the line exactly.
        if (m_pScreen && !m_editor.IsEntryPending())
        {
            Check(m_window.m_strLine == std::wstring(pLine, uiHeld));
            Check(m_window.m_uiCursor == m_editor.GetCursor());
        }
    }

    CLineEditor m_editor;
    CWindowModel m_window;
    CInputLineScreen* m_pScreen;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    // The console's usual encoding; set here rather than in an initialiser so that the replay
    // of saved inputs decodes alike.
    static const bool s_bLocaleSet = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    (void)s_bLocaleSet;
    if (uiSize == 0)
        return 0;
    bool bFullScreen = (pData[0] & 1) != 0;
    size_t uiReadSize = (pData[0] >> 1) & 0xF;
    const char* pBytes = reinterpret_cast<const char*>(pData + 1);
    size_t uiCount = uiSize - 1;

    CSession session(bFullScreen);
    CPlainInputDecoder decoder;
    std::vector<wchar_t> decoded;
    size_t uiPos = 0;
    for (;;)
    {
        wchar_t wc;
        if (decoder.NextChar(wc))
        {
            decoded.push_back(wc);
            session.OnChar(wc);
            continue;
        }
        if (uiPos == uiCount)
            break;
        // As the console reads: only when no character is ready, at most what the buffer takes.
        size_t uiWanted = decoder.GetFreeSpace();
        if (uiReadSize != 0 && uiReadSize < uiWanted)
            uiWanted = uiReadSize;
        if (uiWanted > uiCount - uiPos)
            uiWanted = uiCount - uiPos;
        Check(uiWanted > 0); // a full buffer always yields a character or drops a byte
        size_t uiTaken = decoder.Feed(pBytes + uiPos, uiWanted);
        Check(uiTaken == uiWanted);
        uiPos += uiTaken;
    }
    Check(decoded == DecodeAtOnce(pBytes, uiCount));
    return 0;
}
