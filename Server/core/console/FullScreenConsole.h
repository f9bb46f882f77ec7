// The full-screen console: log area, input line and status line on a terminal, drawn by the
// console library (the one part of the core that includes it).
#pragma once

#include "console/CLineEditor.h"
#include "console/Console.h"
#include "console/ConsoleChoice.h"

#include <cwchar>
#include <memory>

// What the terminal on standard output can do: its terminfo entry (from TERM) and the size of
// its window, or, where standard output is no terminal (a full-screen console forced with "-f"
// onto a file), the size the entry and the environment give. Draws nothing.
STerminalFacts ProbeTerminal();

// Starts the full-screen console on standard output and input, with or without its status
// line; null when the console library cannot set the terminal up. Registers RestoreTerminal
// for the exit and fatal-signal paths.
std::unique_ptr<CConsole> StartFullScreenConsole(bool bStatusLine);
