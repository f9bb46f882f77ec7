// kvrdx-ctl attach: a live console on a running server, through its admin socket.
//
// Design note. The session follows the server's console (".follow") and sends what the
// operator types as commands on the same connection. The server's lines arrive whenever the
// server prints them, so the session waits on the terminal and the socket at once (poll) and
// never with a time limit: an idle console is not a server that failed to answer. The line
// editor (libedit, through its callback interface) owns the input line; text from the server
// is printed above it: the input line is wiped, the text written, and the editor draws the
// prompt and the line again with the cursor where it was. Without a terminal the same session
// reads plain lines from standard input, so that scripts and tests can drive it.
#pragma once

#include <cstdio>
#include <string>

class CAdminConnection;

namespace AttachSession
{
// Where the history of entered lines is kept: $XDG_STATE_HOME/kvrdx/ctl_history, else
// $HOME/.local/state/kvrdx/ctl_history; empty when neither is set.
std::string HistoryFilePath();

// Runs the session on a connected connection until Ctrl-D or end of input (kExitOk), a
// stopping command and the server's close (kExitOk), or the connection's unexpected end
// (kExitFailed). Reads keys from iInput and writes to pOut; the line editor is used when both
// are a terminal. A server that has not sent its recent lines after iTimeLimitMs (0 or more)
// ends the session with kExitFailed and a message: it hangs, and so would the session.
int Run(CAdminConnection& connection, const std::string& strSocket, int iInput, std::FILE* pOut,
        std::FILE* pErr, int iTimeLimitMs = -1);
} // namespace AttachSession
