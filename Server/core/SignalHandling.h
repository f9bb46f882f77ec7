// The server's signal handling: Ctrl-C, "systemctl stop" and a lost terminal stop the server
// the way "quit" does, so the mod's Shutdown runs and its data is saved; everything the core
// changes is put back before the core can be unloaded.
#pragma once

#include "SignalRegistry.h"

#include <csignal>
#include <cstdint>

// Installs the server's dispositions; safe to call on every run.
//   SIGINT, SIGTERM  request a stop (with SA_RESTART, like every handler here: a console
//                    write that a signal interrupts goes on, so no signal costs a line).
//                    Repeats within a second of the first stop signal are ignored; one
//                    arriving a second or more after it is an operator insisting
//                    (the mod's Shutdown hangs): one line on standard error, the terminal
//                    handed back, exit status 128 + the signal's number.
//   SIGHUP           requests a stop and never forces one (a hang-up delivers two at once);
//                    a daemon, which has no terminal to lose, ignores it.
//   SIGQUIT          hands the terminal back, then takes its default action.
//   SIGPIPE          ignored: a closed output pipe must not kill the server.
//   SIGUSR1          reopens the server log (after an outside tool renamed it); restarts
//                    what it interrupts, so no console write fails because of it.
//   SIGUSR2          ignored until the server gives it a use.
//   SIGXFSZ          ignored where it has its default action: a write past the file size
//                    limit fails with EFBIG instead of ending the process.
// A signal the process was started with ignored (SIGHUP under nohup, SIGINT in a background
// job) stays ignored.
void InstallSignalHandlers(bool bRunAsDaemon);

// True once a stop signal has arrived. Never cleared: the process is on its way out.
bool IsStopRequested();
// The first stop signal that arrived (SIGINT, SIGTERM or SIGHUP), for the log line that says
// why the server stopped; 0 while none has. Set before IsStopRequested turns true.
int GetStopSignal();

// Every disposition set here goes through the signal registry (SignalRegistry.h), whose
// RestoreSignalDispositions puts them back, with those the console library changed behind the
// core, before the core returns to the launcher.

// The clock the forced-stop rule reads, in nanoseconds of CLOCK_MONOTONIC; a seam for tests.
// Must be safe to call from a signal handler.
void SetStopSignalClock(int64_t (*pfnNowNs)());
