// kvrdx-ctl: sends console commands to a running server through its admin socket.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace AdminControl
{
// Exit codes.
constexpr int kExitOk = 0;     // every command was answered (or the server stopped on request)
constexpr int kExitFailed = 1; // nothing listens, the server is busy, a command was refused, ...
constexpr int kExitDenied = 2; // the server or the socket file's permissions refused this user

// How long a command waits for its answer (and the connection for the server to take it)
// unless --timeout says otherwise: a server that hangs must not hang its monitoring with it.
constexpr int kDefaultTimeLimitSeconds = 5;
// The same for "reset", whose answer comes only when the next run is up: below the 120 seconds
// systemd gives the unit's reload, so that the reason is this program's own message rather
// than a killed reload. A --timeout given applies to "reset" as well.
constexpr int kDefaultRestartTimeLimitSeconds = 90;

// The command word that makes kvrdx-ctl a live console (AttachSession.h) instead of sending it.
constexpr const char* kAttachCommand = "attach";

// kvrdx-ctl [--timeout SECONDS] SOCKET [COMMAND...]: with a command (its words joined by
// single blanks) sends it and prints the reply; without one, sends each line of pInput as a
// command, in order, each after the previous one was answered. Console lines go to pOut,
// everything else to pErr. After "quit" or "exit" nothing more is sent and the session ends;
// "reset" is answered once the server's next run is up (its reply then complete) or has
// failed (an error line; the session ends with kExitFailed). Each command gives up after
// SECONDS without its whole answer (default kDefaultTimeLimitSeconds, for "reset"
// kDefaultRestartTimeLimitSeconds). Everything printed from the server is shown through
// MakePrintableText, so its control characters cannot reach the terminal.
// ".health" counts as answered only when the reply is the one line "ok", so that the exit code
// serves as a container's or an orchestrator's health check.
int Run(const std::vector<std::string>& args, std::FILE* pInput, std::FILE* pOut, std::FILE* pErr);

// "quit" and "exit" in any case: the server stops, and may close the connection before its
// reply is read.
bool IsQuitCommand(const std::string& strCommand);
// "reset" in any case: the server's reply ends when its next run is up or has failed.
bool IsRestartCommand(const std::string& strCommand);
} // namespace AdminControl
