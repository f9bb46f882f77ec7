// The console: set-up and tear-down of the full-screen (ncurses) or plain console, the two
// print paths, the status line and the per-frame screen update.
#pragma once

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>

#include "SString.h"

#include <cstdarg>
#include <deque>
#include <vector>

// The input line window at the bottom of the screen; non-null exactly while the full-screen
// console is up, which is the test every print path uses.
extern WINDOW* g_pInputLineWindow;
// The status line window at the top; null without one ("-t", plain, silent).
extern WINDOW* g_pStatusLineWindow;

// Console set-up at the start of a run. Unless silent: the locale from the environment with
// numeric formatting and collation forced to "C" (asserts that collation compares by byte).
// Unless silent or plain: the full-screen console with its log area, input window and status
// window. When the terminal cannot show it (unknown TERM, no terminfo entry, no cursor
// addressing as on a dumb terminal) one line says so and the plain console is used instead
// (g_bPlainConsole and g_bNoStatusLine are then set). Standard input is left as it is: the
// plain console polls it (ConsoleInput).
void SetUpConsole();

// The core's own print: formatted, then written to the whole screen while the full-screen
// console is up, else to standard output. Not muted in silent mode.
void Print(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));

// The modules' print: nothing in silent mode, else like Print.
void ConsoleVPrintf(const char* szFormat, va_list vl) __attribute__((format(printf, 1, 0)));

// Keeps a copy of everything Print and ConsoleVPrintf put out from now on, until
// TakeConsoleTranscript returns it and stops copying. A detached server's output goes to the
// null device; the transcript lets it tell the process that started it why it failed.
void StartConsoleTranscript();
SString TakeConsoleTranscript();

// Writes text into the full-screen console's log area and keeps it for a redraw after a
// resize; nothing without the full-screen console.
void WriteToLogArea(const SString& strText);

// The newest lines written to the log area (at most kMaxLines), and an unfinished last line.
class CConsoleLogLines
{
public:
    static constexpr size_t kMaxLines = 1000;

    // Text as printed; each "\n" completes a line.
    void Append(const SString& strText);
    // The text that fills uiRows rows with the newest lines, one line a row: the last row is
    // the cursor's and holds the unfinished line (or nothing), complete lines fill the rows
    // above, each followed by a newline.
    //   lines "a", "b", "c", unfinished "d": GetTail(3) == "b\nc\nd";  GetTail(1) == "d"
    //   lines "a", "b", nothing unfinished:  GetTail(2) == "b\n";  GetTail(0) == ""
    SString GetTail(size_t uiRows) const;

private:
    std::deque<SString> m_Lines;
    SString m_strPartial;
};

// Per-frame update of the full-screen console: stages the log area, the status window and
// the input window and writes them out in one go (unchanged cells cost nothing), then resets
// the input window's background. Does nothing without the full-screen console.
void UpdateConsoleWindows();

// Draws a status text on the status window; nothing without one. Reads at most 80 bytes
// (the text need not be zero-terminated) and at most as many as the screen is wide.
void DrawStatusLine(const char* szText);

// Lays the windows out again for the current screen size (after a terminal resize): status
// line on line 0, input line on the last line, the log area's scroll region between.
void LayOutConsoleWindows();

// Refreshes the whole screen (the log area) at once.
void RefreshConsoleScreen();

// Tear-down at the end of a run: deletes the windows, ends the full-screen console and
// returns the terminal to normal mode. Safe to call when no console is up.
void CloseConsoleWindows();

// Returns the terminal to normal mode on any exit path (exit called by a mod, a fatal
// signal, a crash): leaves the full-screen mode. Frees nothing and is safe to call more than once, also from
// a signal handler of a dying process. Registered with atexit by SetUpConsole.
void RestoreTerminal();

// One character cell of a laid-out status text: the byte to draw and the colour pair and
// boldness it is drawn with.
struct SStatusCell
{
    unsigned char ucByte;
    short sColorPair;
    bool bBold;
};

// The cells a status text occupies, from column 0: at most 80 bytes of szText are examined
// (fewer at the first zero byte or when iColumns bytes have been examined), the bytes 0x80
// to 0x87 are colour codes that draw nothing but colour the one cell that follows:
//   "\x82" "AB" -> {'A', pair 4}, {'B', pair 1}
//   "\x81\x82A" -> {'A', pair 4}
std::vector<SStatusCell> LayOutStatusText(const char* szText, int iColumns);
