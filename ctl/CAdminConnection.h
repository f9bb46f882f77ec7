// CAdminConnection: kvrdx-ctl's connection to a server's admin socket.
#pragma once

#include "control/AdminProtocol.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// One connection: sends commands and reads their replies, one command at a time.
class CAdminConnection
{
public:
    CAdminConnection() = default;
    // Takes an already connected socket (tests pass one end of a socket pair).
    explicit CAdminConnection(int iSocket) : m_iSocket(iSocket) {}
    ~CAdminConnection();
    CAdminConnection(const CAdminConnection&) = delete;
    CAdminConnection& operator=(const CAdminConnection&) = delete;

    enum class EConnectResult
    {
        Connected,
        NothingListening, // no such file, not a socket, or nobody accepts on it
        PermissionDenied, // the socket file (or a folder on its path) is closed to this user
        Failed
    };
    // Connects to the socket at strPath; strError says why not. With iTimeLimitMs of 0 or more,
    // a server that does not take the connection in time (its queue full, the process stopped)
    // is Failed with the reason "timed out".
    EConnectResult Connect(const std::string& strPath, std::string& strError, int iTimeLimitMs = -1);

    // Sends one command line (a "\n" is added). False when the server has closed the
    // connection; the reason, if the server gave one, is still there for ReadReply.
    bool SendCommand(std::string_view svCommand);

    enum class EReplyResult
    {
        Complete, // the end of the reply arrived
        Closed,   // the connection ended before it
        Denied,   // the server refused this user
        Busy,     // the server has no room for another client
        Garbled,  // a line this client does not understand
        TimedOut, // the time limit passed before the end of the reply
        TooLong   // a line longer than a server sends (kMaxLineBytes): the connection is closed
    };
    // The longest line kept: a server never has more than this waiting for one client, so a
    // longer line is not from a server, and reading it on would only fill the memory.
    static constexpr size_t kMaxLineBytes = AdminProtocol::kMaxServerLineBytes;
    // Reads one reply, handing each console line to fnLine and each error line to fnError.
    // With iTimeLimitMs of 0 or more, gives up after that many milliseconds; what arrives
    // later is read as the rest of the same reply by the next call.
    EReplyResult ReadReply(const std::function<void(std::string_view)>& fnLine,
                           const std::function<void(std::string_view)>& fnError, int iTimeLimitMs = -1);

    // The connected socket, for a session that waits on it beside other input (attach). Bytes
    // already read by ReadReply are not in it; such a session reads the socket itself.
    int GetSocket() const { return m_iSocket; }

private:
    enum class ELineResult
    {
        Line,
        Ended,
        TimedOut,
        TooLong
    };
    // The next line from the server without its "\n", waiting until ullDeadlineMs on the
    // monotonic clock at most (UINT64_MAX: for as long as it takes).
    ELineResult ReadLine(std::string& strLine, uint64_t ullDeadlineMs);

    int m_iSocket = -1;
    // Received bytes from m_uiLineStart on are not yet handed out; up to m_uiScanned they hold
    // no line end. Each byte is looked at once, however slowly a long line arrives.
    std::string m_strBuffer;
    size_t m_uiLineStart = 0;
    size_t m_uiScanned = 0;
    bool m_bEnded = false;
};
