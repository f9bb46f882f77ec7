// The five process-wide switch flags: the state the console choice is made from.
#pragma once

// Process-wide flags of the core, false at load time. They are set, never reset, by
// ScanServerOptions, except that "-f" clears the two console flags again; every run scans the
// same arguments, so a restart reproduces them. Only the switch handling, the console choice
// and the crash path read them; everything else asks the SServerOptions record.
extern bool g_bQuietMode;     // "-s": silent, no terminal set-up, modules' prints muted
extern bool g_bPlainConsole;  // "-n" or output not a terminal: no ncurses, plain stdin/stdout
extern bool g_bNoStatusLine;  // "-t" (and with the plain console): no status window
extern bool g_bRunAsDaemon;   // "-d": detach from the terminal
extern bool g_bCrashDumpsOff; // "-x": no crash-dump handler
