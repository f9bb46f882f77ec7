// The full-screen console: set-up and tear-down of the screen, the log area, the status line,
// the input line and the keyboard read, on the console library.
//
// Design note. The terminal is probed with setupterm, which draws nothing, before the screen is
// made with newterm rather than initscr: initscr ends the whole process when the terminal
// cannot be used, newterm reports it, and the server then goes on with the plain console. The
// window's size is read from the terminal itself, because the library takes a 0 x 0 window (a
// container runtime's or a panel's pseudo-terminal) for the size its terminfo entry names and
// would draw for a screen nobody sees. Every exit path must hand the terminal back in normal
// mode, so the start registers RestoreTerminal with atexit and the crash and signal paths call
// it too; it only ends the screen mode, which is safe enough in a dying process, and frees
// nothing.
#include "console/FullScreenConsole.h"

#include "console/FullScreenKeys.h"

#include "SignalRegistry.h"
#include "console/ScreenLayout.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <term.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{
// True while the screen mode is on. Read by RestoreTerminal, which may run inside a signal
// handler, so it is kept apart from the console object.
volatile sig_atomic_t g_bScreenModeActive = 0;

constexpr short kStatusPair = 1;
constexpr short kInputPair = 2;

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

void RegisterRestore()
{
    static bool s_bRegistered = false;
    if (!s_bRegistered)
    {
        s_bRegistered = true;
        std::atexit(RestoreTerminal);
    }
}

// The first character the input line showed last; it outlives a run's screen, as the line does.
unsigned int g_uiFirstShown = 0;

class CFullScreenConsole final : public CConsole
{
public:
    explicit CFullScreenConsole(bool bStatusLine) : m_bStatusLine(bStatusLine), m_InputLineScreen(*this) {}
    ~CFullScreenConsole() override { Close(); }

    // Makes the screen; false (and the terminal as it was) when the library cannot.
    bool Start();

    EConsoleMode GetMode() const override { return EConsoleMode::FullScreen; }
    bool ShowsModuleText() const override { return true; }
    bool WritesToStandardOutput() const override { return !m_pInputWindow; }
    void Write(EConsoleSeverity eSeverity, const SString& strText) override;
    std::optional<SString> ReadKey(CLineEditor& editor) override;
    CInputLineScreen* GetInputScreen() override { return m_pInputWindow ? &m_InputLineScreen : nullptr; }
    bool HasStatusLine() const override { return m_bStatusLine; }
    void DrawStatus(const char* szText) override;
    void UpdateAfterFrame() override;
    void Resize() override;
    void Refresh() override;
    bool WaitsForQuitKeyOnFailure() const override { return true; }
    void Close() override;

    // Writes text into the log area and keeps it for a redraw after a resize.
    void WriteToLogArea(const SString& strText);
    WINDOW* GetInputWindow() const { return m_pInputWindow; }

private:
    // The editor's drawing operations on the input window.
    class CInputLineScreenImpl final : public CInputLineScreen
    {
    public:
        explicit CInputLineScreenImpl(CFullScreenConsole& console) : m_Console(console) {}

        // The window is drawn anew from the line each time, so it can never show anything the
        // editor does not hold: what Enter sends in the input colours, what is held beyond the
        // cursor dimmed, nothing of a cut.
        void ShowInputLine(const wchar_t* pLine, unsigned int uiHeld, unsigned int uiCursor) override
        {
            WINDOW* pWindow = m_Console.GetInputWindow();
            if (!pWindow)
                return;
            int iColumns = getmaxx(pWindow);
            SInputLineLayout layout = LayOutInputLine(pLine, uiHeld, uiCursor,
                                                      iColumns > 0 ? unsigned(iColumns) : 0, g_uiFirstShown);
            g_uiFirstShown = layout.uiFirst;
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
        void EchoToLog(const SString& strText) override { m_Console.WriteToLogArea(strText + "\n"); }

    private:
        CFullScreenConsole& m_Console;
    };

    void RedrawLogArea(int iTop, int iBottom);

    const bool m_bStatusLine;
    SCREEN* m_pScreen = nullptr;
    // Non-null exactly while the screen is up: the test every print path uses.
    WINDOW* m_pInputWindow = nullptr;
    // Null without a status line, and while the screen is one row high.
    WINDOW* m_pStatusWindow = nullptr;
    // The newest lines of the log area, to draw it again after a resize.
    CConsoleLogLines m_LogLines;
    CInputLineScreenImpl m_InputLineScreen;
};

bool CFullScreenConsole::Start()
{
    m_pScreen = newterm(nullptr, stdout, stdin);
    if (!m_pScreen)
        return false;
    set_term(m_pScreen);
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
    Resize();
    move(m_bStatusLine ? 1 : 0, 0);
    refresh();
    return true;
}

// Draws the log area anew from the kept lines: the newest at the bottom, with the cursor of
// the whole screen after them where the next text goes. A screen shrunk by a resize has lost
// its bottom rows (the newest lines) and one grown back has blank rows; both are refilled.
void CFullScreenConsole::RedrawLogArea(int iTop, int iBottom)
{
    werase(stdscr);
    if (iBottom < iTop)
        return;
    move(iTop, 0);
    // Lines wider than the screen take several rows; printing then scrolls the oldest out and
    // the newest stay.
    printw("%s", m_LogLines.GetTail(static_cast<size_t>(iBottom - iTop) + 1).c_str());
}

void CFullScreenConsole::Resize()
{
    if (!m_pScreen)
        return;
    // A terminal shrunk and grown back drops the rows it could not show, while the library
    // still believes the cells it drew before are there and would send only what changed: the
    // next refresh sends every cell.
    clearok(curscr, TRUE);
    if (m_pStatusWindow)
        delwin(m_pStatusWindow);
    if (m_pInputWindow)
        delwin(m_pInputWindow);
    m_pStatusWindow = nullptr;

    // The log area scrolls between the status line and the input line, never over the input
    // line: a line scrolled up from there would show the typed text as if it were logged.
    int iTop = m_bStatusLine ? 1 : 0;
    int iBottom = LINES - 2;
    if (iBottom >= iTop)
        wsetscrreg(stdscr, iTop, iBottom);
    // Before the two lines are made: erasing the screen would also blank their backgrounds.
    RedrawLogArea(iTop, iBottom);

    m_pInputWindow = subwin(stdscr, 1, COLS, LINES - 1, 0);
    if (m_pInputWindow)
    {
        // Keys are read from the input window, so its refresh before each read leaves the
        // terminal's cursor on the input line instead of hopping into the log area.
        keypad(m_pInputWindow, TRUE);
        nodelay(m_pInputWindow, TRUE);
        // The line is drawn whole each time; a character in the last cell must not scroll it.
        scrollok(m_pInputWindow, FALSE);
        wbkgd(m_pInputWindow, COLOR_PAIR(kInputPair));
    }
    if (m_bStatusLine && LINES > 1)
    {
        m_pStatusWindow = subwin(stdscr, 1, COLS, 0, 0);
        if (m_pStatusWindow)
            wbkgd(m_pStatusWindow, COLOR_PAIR(kStatusPair));
    }
}

void CFullScreenConsole::Write(EConsoleSeverity eSeverity, const SString& strText)
{
    if (m_pInputWindow)
        WriteToLogArea(strText);
    else
        WriteConsoleTextToStdout(eSeverity, strText);
}

void CFullScreenConsole::WriteToLogArea(const SString& strText)
{
    if (!m_pInputWindow)
        return;
    m_LogLines.Append(strText);
    printw("%s", strText.c_str());
}

std::optional<SString> CFullScreenConsole::ReadKey(CLineEditor& editor)
{
    if (!m_pInputWindow)
        return std::nullopt;
    wint_t wiKey = 0;
    int iResult = wget_wch(m_pInputWindow, &wiKey);
    if (iResult == ERR)
        return std::nullopt;
    EConsoleKey eKey = ClassifyConsoleKey(wiKey, iResult == KEY_CODE_YES);
    if (eKey == EConsoleKey::Resize)
    {
        Resize();
        editor.Redraw(GetInputScreen());
        return std::nullopt;
    }
    return editor.HandleKey(eKey, wchar_t(wiKey), GetInputScreen());
}

void CFullScreenConsole::UpdateAfterFrame()
{
    if (!m_pInputWindow)
        return;
    // The log area first, the two lines over it, one write to the terminal: cells that did
    // not change since the last frame cost nothing, and the cursor ends on the input line.
    wnoutrefresh(stdscr);
    if (m_pStatusWindow)
        wnoutrefresh(m_pStatusWindow);
    wnoutrefresh(m_pInputWindow);
    doupdate();
    wbkgd(m_pInputWindow, COLOR_PAIR(kInputPair));
}

void CFullScreenConsole::DrawStatus(const char* szText)
{
    if (!m_pStatusWindow)
        return;
    wmove(m_pStatusWindow, 0, 0);
    for (const SStatusCell& cell : LayOutStatusText(szText, COLS))
        waddch(m_pStatusWindow,
               chtype(cell.ucByte) | COLOR_PAIR(cell.sColorPair) | (cell.bBold ? A_BOLD : 0));
}

void CFullScreenConsole::Refresh()
{
    if (m_pScreen)
        refresh();
}

void CFullScreenConsole::Close()
{
    if (!m_pScreen)
        return;
    if (m_pStatusWindow)
        delwin(m_pStatusWindow);
    m_pStatusWindow = nullptr;
    if (m_pInputWindow)
        delwin(m_pInputWindow);
    m_pInputWindow = nullptr;
    // The signals whose handlers give the terminal back wait until it is given back here: one
    // that came in the middle would either end the screen mode a second time from inside this
    // one or, finding it marked as ended, leave the process with the terminal half restored.
    sigset_t stopSignals, previousMask;
    sigemptyset(&stopSignals);
    for (int iSignal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT})
        sigaddset(&stopSignals, iSignal);
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previousMask);
    endwin();
    g_bScreenModeActive = 0;
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    delscreen(m_pScreen);
    m_pScreen = nullptr;
}
} // namespace

STerminalFacts ProbeTerminal()
{
    STerminalFacts facts;
    int iError = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &iError) != OK)
        return facts;
    facts.bKnown = true;
    facts.bCursorAddressing = HasCursorAddressing();
    winsize window = {};
    if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) == 0)
    {
        facts.iRows = window.ws_row;
        facts.iColumns = window.ws_col;
    }
    else
    {
        // No terminal to ask: the size the library would use from the entry and the environment.
        facts.iRows = LINES;
        facts.iColumns = COLS;
    }
    del_curterm(cur_term);
    return facts;
}

std::unique_ptr<CConsole> StartFullScreenConsole(bool bStatusLine)
{
    auto pConsole = std::make_unique<CFullScreenConsole>(bStatusLine);
    if (!pConsole->Start())
        return nullptr;
    return pConsole;
}

void RestoreTerminal()
{
    if (g_bScreenModeActive)
    {
        g_bScreenModeActive = 0;
        endwin();
    }
}
