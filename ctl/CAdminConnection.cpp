// CAdminConnection: kvrdx-ctl's connection to a server's admin socket.
#include "CAdminConnection.h"

#include "control/AdminProtocol.h"
#include "ZodavaRidi.File.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// Talks to a server over a Unix stream socket in lines: a connect step that retries while the
// server's queue is full, a send of one command, and a read that sorts the reply's lines until one
// ends it. Connect, or the constructor given a socket, must come first, since sending and reading
// use the descriptor as it stands. Received bytes collect in one buffer shared by successive
// reads, so whatever follows a finished reply stays for the next. Time limits become absolute
// deadlines, with the largest 64-bit value meaning none.
constexpr uint64_t kNoDeadline = UINT64_MAX;

uint64_t MonotonicMs()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 12 s and 345678901 ns give 12345; the monotonic clock keeps deadlines steady when the wall
    // clock is set.
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}
} // namespace

CAdminConnection::~CAdminConnection()
{
    // The object owns its descriptor, including one handed to the constructor.
    if (m_iSocket >= 0)
        close(m_iSocket);
}

CAdminConnection::EConnectResult CAdminConnection::Connect(const std::string& strPath, std::string& strError,
                                                           int iTimeLimitMs)
{
    uint64_t ullDeadlineMs = iTimeLimitMs >= 0 ? MonotonicMs() + uint64_t(iTimeLimitMs) : kNoDeadline;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit too: with Linux's 108-byte sun_path, 107 bytes is the longest
    // path accepted.
    if (strPath.empty() || strPath.size() >= sizeof address.sun_path)
    {
        strError = "the socket path is empty or too long";
        return EConnectResult::Failed;
    }
    std::memcpy(address.sun_path, strPath.c_str(), strPath.size() + 1);
    // Non-blocking while connecting: a server whose queue is full (a stopped process) makes a
    // blocking connect wait for as long as it stays so. A Unix socket answers EAGAIN then.
    m_iSocket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_iSocket < 0)
    {
        strError = std::strerror(errno);
        return EConnectResult::Failed;
    }
    int iResult;
    for (;;)
    {
        iResult = ZodavaRidi::File::RetryOnEintr(
            -1, connect, m_iSocket, reinterpret_cast<const sockaddr*>(&address), socklen_t(sizeof address));
        // Only a full queue is tried again, every 10 ms; a limit of 0 still gets one attempt.
        if (iResult == 0 || errno != EAGAIN || MonotonicMs() >= ullDeadlineMs)
            break;
        usleep(10000);
    }
    if (iResult == 0)
    {
        // ReadLine and SendCommand count on blocking calls: left non-blocking, a recv with nothing
        // waiting would return -1 and be taken for the end of the connection.
        int iFlags = fcntl(m_iSocket, F_GETFL);
        (void)fcntl(m_iSocket, F_SETFL, iFlags & ~O_NONBLOCK);
        return EConnectResult::Connected;
    }
    // Kept before strerror and close, which may change errno. EAGAIN here means the deadline
    // passed, so it is reported as a timeout and falls to Failed below.
    int iErrno = errno == EAGAIN ? ETIMEDOUT : errno;
    strError = std::strerror(iErrno);
    close(m_iSocket);
    m_iSocket = -1;
    switch (iErrno)
    {
    case EACCES:
    case EPERM:
        return EConnectResult::PermissionDenied;
    case ENOENT:
    case ENOTDIR:
    case ECONNREFUSED:
    case ENOTSOCK:
    case EPROTOTYPE:
        return EConnectResult::NothingListening;
    default:
        return EConnectResult::Failed;
    }
}

bool CAdminConnection::SendCommand(std::string_view svCommand)
{
    std::string strLine(svCommand);
    strLine += '\n';
    // A stream socket may accept only part of the line, so each round continues from the first
    // unsent byte.
    for (size_t uiSent = 0; uiSent < strLine.size();)
    {
        // MSG_NOSIGNAL: a server that has closed the connection is an answer, not a signal.
        ssize_t iSent = ZodavaRidi::File::RetryOnEintr(-1, send, m_iSocket, strLine.data() + uiSent,
                                                       strLine.size() - uiSent, MSG_NOSIGNAL);
        if (iSent <= 0)
            return false;
        uiSent += size_t(iSent);
    }
    return true;
}

CAdminConnection::ELineResult CAdminConnection::ReadLine(std::string& strLine, uint64_t ullDeadlineMs)
{
    for (;;)
    {
        // With "ab\ncd" buffered, the first call returns "ab" and sets both positions to 3. The
        // next finds no line end, moves the scan to 5, and drops the first 3 bytes because 3 is at
        // least the 2 unread, leaving "cd" with the scan at 2.
        size_t uiEnd = m_strBuffer.find('\n', m_uiScanned);
        size_t uiUnread = (uiEnd != std::string::npos ? uiEnd : m_strBuffer.size()) - m_uiLineStart;
        // Applies to finished and unfinished lines alike; exactly kMaxLineBytes is still accepted.
        if (uiUnread > kMaxLineBytes)
        {
            m_bEnded = true;
            m_strBuffer.clear();
            m_uiLineStart = m_uiScanned = 0;
            shutdown(m_iSocket, SHUT_RDWR);
            return ELineResult::TooLong;
        }
        if (uiEnd != std::string::npos)
        {
            strLine.assign(m_strBuffer, m_uiLineStart, uiEnd - m_uiLineStart);
            m_uiLineStart = m_uiScanned = uiEnd + 1;
            return ELineResult::Line;
        }
        m_uiScanned = m_strBuffer.size();
        // What was handed out goes once the unread rest is small, so moving it costs no more
        // than receiving it did.
        if (m_uiLineStart > 0 && m_uiLineStart >= m_strBuffer.size() - m_uiLineStart)
        {
            m_strBuffer.erase(0, m_uiLineStart);
            m_uiScanned -= m_uiLineStart;
            m_uiLineStart = 0;
        }
        // Tested after the buffer search, so complete lines received before the end are still
        // handed out; an unfinished last one is not.
        if (m_bEnded)
            return ELineResult::Ended;
        if (ullDeadlineMs != kNoDeadline)
        {
            uint64_t ullNow = MonotonicMs();
            if (ullNow >= ullDeadlineMs)
                return ELineResult::TimedOut;
            pollfd waitFor = {m_iSocket, POLLIN, 0};
            // Readable, hung up or failed: recv below says which. Nothing yet, or interrupted:
            // look at the clock again.
            int iReady = poll(&waitFor, 1, int(ullDeadlineMs - ullNow));
            if (iReady == 0 || (iReady < 0 && errno == EINTR))
                continue;
        }
        char buffer[4096];
        ssize_t iRead = ZodavaRidi::File::RetryOnEintr(-1, recv, m_iSocket, buffer, sizeof buffer, 0);
        // A reset is an end too: a server that closes a connection with input still unread
        // resets it, after everything it sent has been read.
        if (iRead <= 0)
        {
            m_bEnded = true;
            continue;
        }
        m_strBuffer.append(buffer, size_t(iRead));
    }
}

CAdminConnection::EReplyResult
CAdminConnection::ReadReply(const std::function<void(std::string_view)>& fnLine,
                            const std::function<void(std::string_view)>& fnError, int iTimeLimitMs)
{
    using AdminProtocol::EAdminLineKind;
    // One deadline covers the whole reply: with a limit of 1000 and a line every 300 ms, three
    // lines are delivered before TimedOut.
    uint64_t ullDeadlineMs = iTimeLimitMs >= 0 ? MonotonicMs() + uint64_t(iTimeLimitMs) : kNoDeadline;
    std::string strLine;
    for (;;)
    {
        ELineResult eRead = ReadLine(strLine, ullDeadlineMs);
        if (eRead == ELineResult::TimedOut)
            return EReplyResult::TimedOut;
        if (eRead == ELineResult::Ended)
            return EReplyResult::Closed;
        if (eRead == ELineResult::TooLong)
            return EReplyResult::TooLong;
        std::string_view svText;
        switch (AdminProtocol::ClassifyServerLine(strLine, svText))
        {
        case EAdminLineKind::ReplyLine:
            fnLine(svText);
            break;
        // An error line does not finish the reply; reading goes on to the end marker, or its
        // remainder would be taken for the next command's reply.
        case EAdminLineKind::ErrorLine:
            fnError(svText);
            break;
        case EAdminLineKind::EndOfReply:
            return EReplyResult::Complete;
        case EAdminLineKind::Denied:
            return EReplyResult::Denied;
        case EAdminLineKind::Busy:
            return EReplyResult::Busy;
        case EAdminLineKind::Unknown:
            return EReplyResult::Garbled;
        }
    }
}
