// The plain and the silent console: text on standard output, keys polled on standard input.
#pragma once

#include "console/Console.h"

#include <memory>

// The plain console: every print on standard output, keys read from standard input as
// characters (arrow keys arrive as their escape sequences), nothing echoed.
std::unique_ptr<CConsole> MakePlainConsole();

// The silent console: the core's prints on standard output, the modules' muted, no terminal
// set-up; keys are read as by the plain console only with bReadsKeys.
std::unique_ptr<CConsole> MakeSilentConsole(bool bReadsKeys);
