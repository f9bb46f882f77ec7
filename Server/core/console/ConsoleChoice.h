// Which console a run gets: one rule over the switches and the terminal, applied once at set-up.
#pragma once

#include "console/Console.h"

#include <functional>
#include <memory>

// What the switches say about the console, as the run found them.
struct SConsoleSwitches
{
    bool bQuiet = false;        // "-s"
    bool bPlain = false;        // "-n", or standard output not a terminal (unless "-f")
    bool bNoStatusLine = false; // "-t" (and with the plain console)
    bool bDetached = false;     // a detached server's descriptors are on the null device
};

// What the terminal on standard output can do, as its terminfo entry and its window say.
struct STerminalFacts
{
    bool bKnown = false;            // TERM names a terminfo entry
    bool bCursorAddressing = false; // the entry can put the cursor on a given cell ("cup")
    int iRows = 0;                  // the window's size; 0 x 0 where nobody set one
    int iColumns = 0;
};

// The console chosen for a run.
struct SConsoleChoice
{
    EConsoleMode eMode = EConsoleMode::Plain;
    bool bStatusLine = false;   // full-screen only
    bool bReadsKeys = false;    // plain always; silent only when the switches ask for plain
    bool bFallbackLine = false; // the full-screen console was asked for but cannot be shown
};

// The smallest window the full-screen console is drawn in: a status or input line and a row
// of log area, and room for a line of text.
constexpr int kMinFullScreenRows = 2;
constexpr int kMinFullScreenColumns = 10;

// The rule. Silent when the switches say so (keys read only when they also ask for plain or
// the server is detached). Otherwise full-screen only when the switches ask for it, the server
// is not detached, and the terminal is known, addresses the cursor and has a window of at
// least kMinFullScreenRows x kMinFullScreenColumns; a terminal that falls short gets the plain
// console and the fallback line. Otherwise plain. probeTerminal is called only when the
// switches ask for the full-screen console.
//   {plain}                              -> Plain, no probe
//   {}, xterm 24 x 80                    -> FullScreen with status line
//   {}, xterm 0 x 0 (a container's pty)  -> Plain with fallback line
SConsoleChoice ChooseConsole(const SConsoleSwitches& switches,
                             const std::function<STerminalFacts()>& probeTerminal);

// The switches as the switch flags hold them, with the detachment given by the caller.
SConsoleSwitches ReadConsoleSwitches(bool bDetached);

// Console set-up at the start of a run. Unless silent: the locale from the environment with
// numeric formatting and collation forced to "C" (asserts that collation compares by byte).
// Then the console ChooseConsole picks, which becomes the emit path's console; when the
// full-screen console was asked for but cannot be shown (unknown TERM, no terminfo entry, no
// cursor addressing as on a dumb terminal, a window smaller than 2 x 10), one line says so
// and the plain console is used instead. Standard input is left as it is: the plain console
// polls it.
std::unique_ptr<CConsole> SetUpConsole(bool bDetached);
