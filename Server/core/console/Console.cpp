// The console: set-up and tear-down of the full-screen (ncurses) or plain console, the two
// print paths, the status line and the per-frame screen update.
//
// Design note. The screen is created with newterm rather than initscr: initscr ends the
// whole process when the terminal cannot be used, newterm reports it, and the server then
// goes on with the plain console. Every exit path must hand the terminal back in normal
// mode, so SetUpConsole registers RestoreTerminal with atexit and the crash and signal paths
// call it too; it only ends the screen mode, which is safe enough in a dying process, and
// frees nothing.
#include "console/Console.h"

#include "operations/CServerLog.h"
#include "SString.h"
#include "SignalRegistry.h"
#include "Switches.h"
#include "ZodavaRidi.Assert.h"

#include <algorithm>
#include <clocale>
#include <term.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

WINDOW* g_pInputLineWindow = nullptr;
WINDOW* g_pStatusLineWindow = nullptr;

namespace
{
SCREEN* g_pScreen = nullptr;
// Read by RestoreTerminal, which may run inside a signal handler.
volatile sig_atomic_t g_bScreenModeActive = 0;
bool g_bRestoreRegistered = false;
// What the console printed since StartConsoleTranscript, while it is active.
bool g_bTranscriptActive = false;
SString g_strTranscript;

// The newest lines of the log area, to draw it again after a resize.
CConsoleLogLines g_LogLines;

constexpr int kStatusTextBytes = 80;
constexpr short kStatusPair = 1;
constexpr short kInputPair = 2;

void RegisterRestore()
{
    if (!g_bRestoreRegistered)
    {
        g_bRestoreRegistered = true;
        std::atexit(RestoreTerminal);
    }
}

void CheckByteCollation()
{
    // Reported as the run sequence's own check, which is where the locale is chosen.
    if (!(std::strcoll("a", "B") > 0))
        ZodavaRidi::AssertionFailed("strcoll(\"a\", \"B\") > 0", "Server/core/CServerImpl", 251,
                                    "int CServerImpl::Run(int, char**)");
}

// Draws the log area anew from the kept lines: the newest at the bottom, with the cursor of
// the whole screen after them where the next text goes. A screen shrunk by a resize has lost
// its bottom rows (the newest lines) and one grown back has blank rows; both are refilled.
void RedrawLogArea(int iTop, int iBottom)
{
    werase(stdscr);
    if (iBottom < iTop)
        return;
    move(iTop, 0);
    // Lines wider than the screen take several rows; printing then scrolls the oldest out and
    // the newest stay.
    printw("%s", g_LogLines.GetTail(static_cast<size_t>(iBottom - iTop) + 1).c_str());
}

// A terminal that cannot put the cursor on a given cell (dumb, or an entry without cup) would
// draw the log, the status line and the input line on top of each other.
bool HasCursorAddressing()
{
    const char* szCup = tigetstr("cup");
    // tigetstr answers (char*)-1 for a name that is not a string capability.
    return szCup != nullptr &&
           szCup != reinterpret_cast<const char*>(-1) && // NOLINT(performance-no-int-to-ptr)
           *szCup != 0;
}

bool StartFullScreen()
{
    g_pScreen = newterm(nullptr, stdout, stdin);
    if (!g_pScreen)
        return false;
    set_term(g_pScreen);
    if (!HasCursorAddressing())
    {
        // Nothing has been drawn yet; hand the terminal back as it was.
        endwin();
        delscreen(g_pScreen);
        g_pScreen = nullptr;
        return false;
    }
    g_LogLines = CConsoleLogLines();
    g_bScreenModeActive = 1;
    RegisterRestore();
    // A fatal signal, a forced stop or a crash would leave the terminal in full-screen mode.
    AddSignalCleanup(&RestoreTerminal);

    keypad(stdscr, TRUE);
    nonl();
    cbreak();
    noecho();
    nodelay(stdscr, TRUE);
    idlok(stdscr, FALSE);
    scrollok(stdscr, TRUE);
    if (has_colors())
    {
        start_color();
        init_pair(1, COLOR_BLACK, COLOR_WHITE);
        init_pair(2, COLOR_BLACK, COLOR_GREEN);
        init_pair(3, COLOR_WHITE, COLOR_WHITE);
        init_pair(4, COLOR_RED, COLOR_WHITE);
        init_pair(5, COLOR_GREEN, COLOR_WHITE);
        init_pair(6, COLOR_BLUE, COLOR_WHITE);
    }
    LayOutConsoleWindows();
    move(g_bNoStatusLine ? 0 : 1, 0);
    refresh();
    return true;
}
} // namespace

void SetUpConsole()
{
    if (!g_bQuietMode)
    {
        std::setlocale(LC_ALL, "");
        std::setlocale(LC_NUMERIC, "C");
        std::setlocale(LC_COLLATE, "C");
        CheckByteCollation();
    }

    if (!g_bPlainConsole && !g_bQuietMode && !StartFullScreen())
    {
        const char* szTerm = std::getenv("TERM");
        Print("The terminal (TERM=%s) cannot show the full-screen console; using the plain console.\n",
              szTerm ? szTerm : "");
        g_bPlainConsole = true;
        g_bNoStatusLine = true;
    }
}

void LayOutConsoleWindows()
{
    if (!g_pScreen)
        return;
    // A terminal shrunk and grown back drops the rows it could not show, while the library
    // still believes the cells it drew before are there and would send only what changed: the
    // next refresh sends every cell.
    clearok(curscr, TRUE);
    if (g_pStatusLineWindow)
        delwin(g_pStatusLineWindow);
    if (g_pInputLineWindow)
        delwin(g_pInputLineWindow);
    g_pStatusLineWindow = nullptr;

    // The log area scrolls between the status line and the input line, never over the input
    // line: a line scrolled up from there would show the typed text as if it were logged.
    int iTop = g_bNoStatusLine ? 0 : 1;
    int iBottom = LINES - 2;
    if (iBottom >= iTop)
        wsetscrreg(stdscr, iTop, iBottom);
    // Before the two lines are made: erasing the screen would also blank their backgrounds.
    RedrawLogArea(iTop, iBottom);

    g_pInputLineWindow = subwin(stdscr, 1, COLS, LINES - 1, 0);
    if (g_pInputLineWindow)
    {
        // Keys are read from the input window, so its refresh before each read leaves the
        // terminal's cursor on the input line instead of hopping into the log area.
        keypad(g_pInputLineWindow, TRUE);
        nodelay(g_pInputLineWindow, TRUE);
        // The line is drawn whole each time; a character in the last cell must not scroll it.
        scrollok(g_pInputLineWindow, FALSE);
        wbkgd(g_pInputLineWindow, COLOR_PAIR(kInputPair));
    }
    if (!g_bNoStatusLine && LINES > 1)
    {
        g_pStatusLineWindow = subwin(stdscr, 1, COLS, 0, 0);
        if (g_pStatusLineWindow)
            wbkgd(g_pStatusLineWindow, COLOR_PAIR(kStatusPair));
    }
}

void Print(const char* szFormat, ...)
{
    va_list vl;
    va_start(vl, szFormat);
    SString strText;
    strText.vFormat(szFormat, vl);
    va_end(vl);
    if (g_bTranscriptActive)
        g_strTranscript += strText;
    LogConsoleText(strText.data(), strText.size());
    if (g_pInputLineWindow)
        WriteToLogArea(strText);
    else
        std::printf("%s", strText.c_str());
}

void ConsoleVPrintf(const char* szFormat, va_list vl)
{
    if (g_bQuietMode || !szFormat)
        return;
    if (!g_bTranscriptActive && !g_pInputLineWindow && !GetServerLog().IsActive())
    {
        std::vfprintf(stdout, szFormat, vl);
        return;
    }
    // Formatted once, for the transcript, the server log and the console alike.
    SString strText;
    strText.vFormat(szFormat, vl);
    if (g_bTranscriptActive)
        g_strTranscript += strText;
    LogConsoleText(strText.data(), strText.size());
    if (g_pInputLineWindow)
        WriteToLogArea(strText);
    else
        std::fputs(strText.c_str(), stdout);
}

void WriteToLogArea(const SString& strText)
{
    if (!g_pInputLineWindow)
        return;
    g_LogLines.Append(strText);
    printw("%s", strText.c_str());
}

void StartConsoleTranscript()
{
    g_strTranscript.clear();
    g_bTranscriptActive = true;
}

SString TakeConsoleTranscript()
{
    g_bTranscriptActive = false;
    SString strText;
    strText.swap(g_strTranscript);
    return strText;
}

void UpdateConsoleWindows()
{
    if (g_bQuietMode || g_bPlainConsole || !g_pInputLineWindow)
        return;
    // The log area first, the two lines over it, one write to the terminal: cells that did
    // not change since the last frame cost nothing, and the cursor ends on the input line.
    wnoutrefresh(stdscr);
    if (g_pStatusLineWindow)
        wnoutrefresh(g_pStatusLineWindow);
    wnoutrefresh(g_pInputLineWindow);
    doupdate();
    wbkgd(g_pInputLineWindow, COLOR_PAIR(kInputPair));
}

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

void DrawStatusLine(const char* szText)
{
    if (!g_pStatusLineWindow || g_bQuietMode || g_bPlainConsole || g_bNoStatusLine)
        return;
    wmove(g_pStatusLineWindow, 0, 0);
    for (const SStatusCell& cell : LayOutStatusText(szText, COLS))
        waddch(g_pStatusLineWindow,
               chtype(cell.ucByte) | COLOR_PAIR(cell.sColorPair) | (cell.bBold ? A_BOLD : 0));
}

void RefreshConsoleScreen()
{
    if (g_pScreen)
        refresh();
}

void CloseConsoleWindows()
{
    if (!g_pScreen)
        return;
    if (g_pStatusLineWindow)
        delwin(g_pStatusLineWindow);
    g_pStatusLineWindow = nullptr;
    if (g_pInputLineWindow)
        delwin(g_pInputLineWindow);
    g_pInputLineWindow = nullptr;
    endwin();
    g_bScreenModeActive = 0;
    delscreen(g_pScreen);
    g_pScreen = nullptr;
}

void RestoreTerminal()
{
    if (g_bScreenModeActive)
    {
        g_bScreenModeActive = 0;
        endwin();
    }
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
