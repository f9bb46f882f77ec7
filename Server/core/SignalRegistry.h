// The signal registry: the one way the core changes a signal's disposition, and the list of
// cleanups (the terminal restore) that run when a signal ends the process.
#pragma once

#include <csignal>

// Sets iSignal's disposition, unless the process was started with it ignored: then nothing
// changes and the result is false. The first time a signal is changed, the disposition found
// is remembered for RestoreSignalDispositions. Async-signal-safe.
bool SetSignalDisposition(int iSignal, const struct sigaction& action);
// The same with a plain handler (or SIG_IGN, SIG_DFL), no flags and no signals blocked.
bool SetSignalHandler(int iSignal, void (*pfnHandler)(int));
// Sets iSignal's disposition whatever it is now, ignored at start included, remembering the one
// found like SetSignalDisposition. For the crash path, which must take over its alarm and end
// the process with the crash signal. Async-signal-safe.
void ForceSignalDisposition(int iSignal, const struct sigaction& action);
// Remembers iSignal's disposition as it is now, unless one is remembered already, without
// changing it: for signals that a library changes behind the core (the console library's
// SIGTSTP and SIGWINCH), so that RestoreSignalDispositions puts them back too.
void RememberSignalDisposition(int iSignal);

// Puts back every disposition remembered above as it was found. Called at the end of Run,
// before the launcher unloads the core: a handler left behind would run in unmapped code.
void RestoreSignalDispositions();

// Makes a write past the file size limit (RLIMIT_FSIZE) fail with EFBIG instead of ending the
// process with SIGXFSZ, so that one file too large for the limit costs only that write: for the
// server log and the crash files alike. Only the default action is replaced; an ignore or a
// handler chosen by whoever started the server stays. Put back by RestoreSignalDispositions.
// Async-signal-safe.
void IgnoreFileSizeLimitSignal();

// A cleanup for the way out through a signal; it must be async-signal-safe and may run more than
// once.
using FnSignalCleanup = void (*)();
// Adds a cleanup (once, however often it is added; at most kMaxSignalCleanups) and makes sure
// it runs before a fatal signal ends the process: SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT
// are given a handler that runs the cleanups and then dies of the same signal, where they have
// their default action (a handler already in place, the crash-dump handler's, is never
// displaced). The stop and quit signals and the crash report run the cleanups too.
//   AddSignalCleanup(&RestoreTerminal);  // the terminal is handed back on every such way out
void AddSignalCleanup(FnSignalCleanup pfnCleanup);
constexpr int kMaxSignalCleanups = 4;
// Runs every cleanup added, in the order added. Async-signal-safe.
void RunSignalCleanups();
