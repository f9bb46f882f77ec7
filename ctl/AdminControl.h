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

// kvrdx-ctl SOCKET [COMMAND...]: with a command (its words joined by single blanks) sends it
// and prints the reply; without one, sends each line of pInput as a command, in order, each
// after the previous one was answered. Console lines go to pOut, everything else to pErr.
int Run(const std::vector<std::string>& args, std::FILE* pInput, std::FILE* pOut, std::FILE* pErr);

// "quit", "exit" and "reset" in any case: after them the server may close the connection.
bool IsStoppingCommand(const std::string& strCommand);
} // namespace AdminControl
