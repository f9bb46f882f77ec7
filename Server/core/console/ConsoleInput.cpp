// Keyboard input of the console: one key per call from the full-screen console (ncurses) or
// the plain console (standard input, polled), handed to the line editor.
#include "console/ConsoleInput.h"

#include "console/Console.h"
#include "ServerOptions.h"

#include <algorithm>
#include <poll.h>
#include <unistd.h>

namespace
{
// The editor's drawing operations on the full-screen console.
class CInputLineScreenImpl final : public CInputLineScreen
{
public:
    // The window is drawn anew from the line each time, so it can never show anything the
    // editor does not hold: what Enter sends in the input colours, what is held beyond the
    // cursor dimmed, nothing of a cut.
    void ShowInputLine(const wchar_t* pLine, unsigned int uiHeld, unsigned int uiCursor) override
    {
        WINDOW* pWindow = g_pInputLineWindow;
        if (!pWindow)
            return;
        int iColumns = getmaxx(pWindow);
        SInputLineLayout layout =
            LayOutInputLine(pLine, uiHeld, uiCursor, iColumns > 0 ? unsigned(iColumns) : 0, m_uiFirstShown);
        m_uiFirstShown = layout.uiFirst;
        werase(pWindow);
        wmove(pWindow, 0, 0);
        unsigned int uiSentEnd = std::min(std::max(uiCursor, layout.uiFirst), layout.uiEnd);
        if (uiSentEnd > layout.uiFirst)
            waddnwstr(pWindow, pLine + layout.uiFirst, int(uiSentEnd - layout.uiFirst));
        if (layout.uiEnd > uiSentEnd)
        {
            wattron(pWindow, A_DIM);
            waddnwstr(pWindow, pLine + uiSentEnd, int(layout.uiEnd - uiSentEnd));
            wattroff(pWindow, A_DIM);
        }
        wmove(pWindow, 0, int(layout.uiCursorColumn));
    }
    void EchoToLog(const SString& strText) override { WriteToLogArea(strText + "\n"); }

private:
    unsigned int m_uiFirstShown = 0;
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
