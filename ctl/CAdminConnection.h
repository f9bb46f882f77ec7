// CAdminConnection: kvrdx-ctl's connection to a server's admin socket.
#pragma once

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
    // Connects to the socket at strPath; strError says why not.
    EConnectResult Connect(const std::string& strPath, std::string& strError);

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
        TimedOut  // the time limit passed before the end of the reply
    };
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
        TimedOut
    };
    // The next line from the server without its "\n", waiting until ullDeadlineMs on the
    // monotonic clock at most (UINT64_MAX: for as long as it takes).
    ELineResult ReadLine(std::string& strLine, uint64_t ullDeadlineMs);

    int m_iSocket = -1;
    std::string m_strBuffer;
    bool m_bEnded = false;
};
