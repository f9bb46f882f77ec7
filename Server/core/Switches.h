// Console switches: the five process-wide flags and the parser that sets them.
#pragma once

#include "SString.h"

// Process-wide flags of the core, false at load time. They are set, never reset, by
// ParseSwitches, except that "-f" clears the two console flags again; every run re-parses
// the same arguments, so a restart reproduces them.
extern bool g_bQuietMode;     // "-s": silent, no terminal set-up, modules' prints muted
extern bool g_bPlainConsole;  // "-n" or output not a terminal: no ncurses, plain stdin/stdout
extern bool g_bNoStatusLine;  // "-t" (and with the plain console): no status window
extern bool g_bRunAsDaemon;   // "-d": detach from the terminal
extern bool g_bCrashDumpsOff; // "-x": no crash-dump handler

// Examines every element of argv, the program name included, and sets the flags. Each
// element must equal a switch exactly ("-sd" and "-S" match nothing). "-D" takes the next
// element as strBaseDirectory (a null element gives ""), and that element is not examined
// itself; "-D" as the last element ends the examination and leaves strBaseDirectory alone.
//   {"prog", "-D", "-s"}       -> strBaseDirectory == "-s", g_bQuietMode unchanged
//   {"prog", "--port", "-x"}   -> g_bCrashDumpsOff (the core cannot know mod options' values)
// When standard output is not a terminal the plain console without status line is chosen
// first, so a later "-f" can still force the full-screen console, and standard output becomes
// line-buffered. "-u" makes standard output and error unbuffered instead.
void ParseSwitches(int argc, char** argv, SString& strBaseDirectory);

// The same with the terminal test of standard output given by the caller.
void ParseSwitches(int argc, char** argv, SString& strBaseDirectory, bool bStdoutIsTerminal);
