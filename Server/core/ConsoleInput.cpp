// Keyboard input of the console: one key per call from the full-screen console (ncurses) or
// the plain console (standard input, polled), handed to the line editor.
#include "ConsoleInput.h"

#include "Console.h"
#include "Switches.h"

#include <algorithm>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace
{
// The editor's drawing operations on the full-screen console.
class CInputLineScreenImpl final : public CInputLineScreen
{
public:
    // Back, blank, back: moves left over the last character and leaves the cell empty,
    // which is how a terminal erases without knowing what stands right of the cursor.
    void EraseBack() override { wprintw(g_pInputLineWindow, "%c %c", 8, 8); }
    void WriteInput(const SString& strText) override { wprintw(g_pInputLineWindow, "%s", strText.c_str()); }
    void MoveInputCursor(unsigned int uiColumn) override { wmove(g_pInputLineWindow, 0, int(uiColumn)); }
    void ClearInputWindow() override { wclear(g_pInputLineWindow); }
    void EchoToLog(const SString& strText) override { WriteToLogArea(strText + "\n"); }
    unsigned int GetColumns() override { return COLS > 0 ? unsigned(COLS) : 0; }
};

CInputLineScreenImpl g_InputLineScreen;
CPlainInputDecoder g_PlainInputDecoder;

// True when a read of standard input will not block: data, end of input or an error waits.
//
// Standard input is never made non-blocking: on a terminal its open file description is
// shared with standard output and error (and with the shell), so O_NONBLOCK there makes
// writes fail with EAGAIN once the terminal's buffer is full and stdio drops the text, and a
// shell that clears the flag while the job is stopped (Ctrl-Z, fg) turns every later read
// into a wait for a whole line. A poll with no timeout touches nothing that is shared.
bool IsStandardInputReady()
{
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 0) != 1)
        return false;
    // POLLHUP: the writer has gone, the read returns end of input at once. POLLNVAL (no
    // descriptor 0) is never worth a read.
    return (input.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// One character from the plain console's standard input, without waiting.
bool ReadPlainChar(wchar_t& wcOut)
{
    if (g_PlainInputDecoder.NextChar(wcOut))
        return true;
    if (!IsStandardInputReady())
        return false;
    char buffer[64];
    size_t uiWanted = std::min(sizeof(buffer), g_PlainInputDecoder.GetFreeSpace());
    ssize_t iRead = read(STDIN_FILENO, buffer, uiWanted);
    if (iRead <= 0)
        return false; // no data yet, end of input, or an error: try again next frame
    g_PlainInputDecoder.Feed(buffer, size_t(iRead));
    return g_PlainInputDecoder.NextChar(wcOut);
}
} // namespace

CInputLineScreen* GetConsoleInputScreen()
{
    if (g_bQuietMode || g_bPlainConsole || !g_pInputLineWindow)
        return nullptr;
    return &g_InputLineScreen;
}

std::optional<SString> ReadConsoleKey(CLineEditor& editor)
{
    if (g_bPlainConsole)
    {
        wchar_t wcKey;
        if (!ReadPlainChar(wcKey))
            return std::nullopt;
        return editor.HandleKey(ClassifyConsoleKey(wint_t(wcKey), false), wcKey, nullptr);
    }
    if (g_bQuietMode || !g_pInputLineWindow)
        return std::nullopt;

    wint_t wiKey = 0;
    int iResult = wget_wch(g_pInputLineWindow, &wiKey);
    if (iResult == ERR)
        return std::nullopt;
    EConsoleKey eKey = ClassifyConsoleKey(wiKey, iResult == KEY_CODE_YES);
    if (eKey == EConsoleKey::Resize)
    {
        LayOutConsoleWindows();
        editor.Redraw(GetConsoleInputScreen());
        return std::nullopt;
    }
    return editor.HandleKey(eKey, wchar_t(wiKey), GetConsoleInputScreen());
}

size_t CPlainInputDecoder::Feed(const char* pBytes, size_t uiCount)
{
    size_t uiTaken = std::min(uiCount, GetFreeSpace());
    std::memcpy(m_Buffer + m_uiUsed, pBytes, uiTaken);
    m_uiUsed += uiTaken;
    return uiTaken;
}

bool CPlainInputDecoder::NextChar(wchar_t& wcOut)
{
    auto consume = [this](size_t uiBytes)
    {
        std::memmove(m_Buffer, m_Buffer + uiBytes, m_uiUsed - uiBytes);
        m_uiUsed -= uiBytes;
    };
    while (m_uiUsed > 0)
    {
        std::mbstate_t state{};
        wchar_t wc = 0;
        size_t uiResult = std::mbrtowc(&wc, m_Buffer, m_uiUsed, &state);
        if (uiResult == static_cast<size_t>(-2))
        {
            // An unfinished sequence waits for its remaining bytes, unless it cannot fit.
            if (m_uiUsed < sizeof(m_Buffer))
                return false;
            consume(1);
            continue;
        }
        if (uiResult == static_cast<size_t>(-1))
        {
            consume(1); // not a character: skip the byte and try from the next one
            continue;
        }
        consume(uiResult == 0 ? 1 : uiResult);
        wcOut = wc;
        return true;
    }
    return false;
}
