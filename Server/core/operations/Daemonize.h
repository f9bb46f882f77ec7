// Daemon mode: detach from the terminal that started the server, and tell that terminal
// whether the server came up.
#pragma once

#include "SString.h"

#include <sys/types.h>

// The longest the starting process waits for the detached server's start-up outcome.
constexpr int kDaemonStartUpLimitMs = 60000;

// Forks once. The parent waits for the child's start-up outcome (ReportStartUpOutcome) and
// ends the process with it: exit code 0 once the mod has started, the run's failure code (1,
// 2, 3) with the failure's console text on standard error, or 1 with a message when the child
// ends without a word or iStartUpLimitMs pass. The child returns with its standard input,
// output and error on the null device (IsDetached: the console choice then gives it the plain
// console); the caller keeps the console text for the report. A failed fork prints the reason
// on standard error and ends the process with exit code 1.
void Daemonize();

// The same with the fork and the limit supplied by the caller (seams for tests).
void Daemonize(pid_t (*pfnFork)(), int iStartUpLimitMs);

// True in a process that has detached.
// The console choice gives such a process the plain console: with the standard descriptors on
// the null device nothing can be typed or seen, and a failure does not wait for q.
bool IsDetached();

// True in the detached process until it has reported its start-up.
bool IsStartUpOutcomePending();

// In the detached process: tells the waiting parent how the start-up went, iResult 0 when the
// mod has started, else the run's failure code, sent with strText, the console text printed
// since the fork (not sent for 0). Only the first report of a process counts; elsewhere it does
// nothing.
void ReportStartUpOutcome(int iResult, const SString& strText);

// The parent's side, apart for tests: reads the outcome from iReadDescriptor (until end of
// input) for at most iLimitMs, writes a failure's text to standard error and returns the exit
// code for the parent.
//   "0\n"                    -> 0
//   "2\nNetwork module ..."  -> 2, the text on standard error
//   end of input, no outcome -> 1, "The server ended during start-up ..." on standard error
//   nothing within iLimitMs  -> 1, "... did not report its start-up within 60 s ..."
int WaitForStartUpOutcome(int iReadDescriptor, int iLimitMs);
