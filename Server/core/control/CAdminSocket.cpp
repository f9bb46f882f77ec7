// CAdminSocket: the server's local admin socket, a Unix stream socket that takes console
// commands from local clients.
#include "control/CAdminSocket.h"

#include "control/AdminProtocol.h"
#include "ZodavaRidi.File.h"
#include "ZodavaRidi.Time.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
constexpr mode_t kSocketFileMode = 0660;

// Gives the socket file at strPath kSocketFileMode through a descriptor of the file itself
// (O_PATH | O_NOFOLLOW): a link at the path is refused (ELOOP), never followed. *pCreated gets
// the file's status.
bool SetSocketFileMode(const std::string& strPath, struct stat& created)
{
    int iFd = open(strPath.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (iFd < 0)
        return false;
    bool bOk = fstat(iFd, &created) == 0;
    if (bOk && !S_ISSOCK(created.st_mode))
    {
        errno = ELOOP;
        bOk = false;
    }
    // A descriptor opened with O_PATH cannot be given to fchmod; its /proc name names exactly
    // the file it holds.
    if (bOk && (created.st_mode & 07777) != kSocketFileMode)
        bOk = chmod(("/proc/self/fd/" + std::to_string(iFd)).c_str(), kSocketFileMode) == 0 &&
              fstat(iFd, &created) == 0;
    int iError = errno;
    close(iFd);
    errno = iError;
    return bOk;
}

constexpr int kListenBacklog = 16;
// Peers accepted per poll: enough to empty the backlog, few enough to bound a frame's work.
constexpr int kMaxAcceptsPerPoll = 32;
constexpr size_t kReadChunk = 4096;
// A follower's queue is written out as soon as it holds this much, rather than once per frame,
// so that a flood printed within one frame reaches a follower that reads instead of being
// dropped for want of a poll.
constexpr size_t kFollowWriteChunk = 8 * 1024;

// send() that never blocks and never raises SIGPIPE when the peer has gone.
ssize_t SendNow(int iSocket, const char* pData, size_t uiSize)
{
    return ZodavaRidi::File::RetryOnEintr(-1, send, iSocket, pData, uiSize, MSG_DONTWAIT | MSG_NOSIGNAL);
}

// One line to a peer being turned away; its socket is fresh, so the line fits at once.
void TurnAway(int iSocket, std::string_view svLine)
{
    std::string strLine(svLine);
    strLine += '\n';
    SendNow(iSocket, strLine.data(), strLine.size());
    close(iSocket);
}

bool ReadPeer(int iSocket, SAdminPeer& peer)
{
    ucred cred{};
    socklen_t uiLength = sizeof cred;
    if (getsockopt(iSocket, SOL_SOCKET, SO_PEERCRED, &cred, &uiLength) != 0)
        return false;
    peer.uid = cred.uid;
    peer.gid = cred.gid;
    // The supplementary groups, as they were at connect time: an operator is usually put
    // into the server's group as a supplementary one.
    peer.supplementaryGroups.resize(16);
    for (;;)
    {
        socklen_t uiBytes = socklen_t(peer.supplementaryGroups.size() * sizeof(gid_t));
        if (getsockopt(iSocket, SOL_SOCKET, SO_PEERGROUPS, peer.supplementaryGroups.data(), &uiBytes) == 0)
        {
            peer.supplementaryGroups.resize(uiBytes / sizeof(gid_t));
            return true;
        }
        if (errno != ERANGE || uiBytes <= peer.supplementaryGroups.size() * sizeof(gid_t))
        {
            // A kernel without the option: decide on the primary group alone.
            peer.supplementaryGroups.clear();
            return true;
        }
        peer.supplementaryGroups.resize(uiBytes / sizeof(gid_t));
    }
}

bool FillAddress(const std::string& strPath, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (strPath.empty() || strPath.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, strPath.c_str(), strPath.size() + 1);
    return true;
}

std::string Describe(const char* szWhat, const std::string& strPath, int iErrno)
{
    return std::string(szWhat) + " " + strPath + ": " + std::strerror(iErrno);
}
} // namespace

bool IsAdminPeerAllowed(const SAdminPeer& peer, uid_t uiServerUid, gid_t giSocketGroup)
{
    if (peer.uid == 0 || peer.uid == uiServerUid || peer.gid == giSocketGroup)
        return true;
    return std::find(peer.supplementaryGroups.begin(), peer.supplementaryGroups.end(), giSocketGroup) !=
           peer.supplementaryGroups.end();
}

struct CAdminSocket::SClient
{
    int iSocket = -1;
    unsigned int uiId = 0;
    uid_t uid = uid_t(-1);
    CAdminLineReader reader;
    std::string strOutput;
    size_t uiOutputSent = 0;   // bytes at the front of strOutput already written
    uint64_t ullLastInput = 0; // when the client last sent anything
    bool bInputEnded = false;  // the client shut down its sending side
    bool bClosing = false;     // close once the output is written (or cannot be)
    bool bFollowing = false;   // gets every console line
    size_t uiDroppedLines = 0; // lines a follower lost since it last had room

    size_t PendingOutput() const { return strOutput.size() - uiOutputSent; }
};

CAdminSocket::CAdminSocket(std::function<uint64_t()> fnClock) : m_fnClock(std::move(fnClock))
{
    if (!m_fnClock)
        m_fnClock = [] { return ZodavaRidi::GetMonotonicTickCount(); };
}

CAdminSocket::~CAdminSocket()
{
    if (GetConsoleTextListener() == this)
        SetConsoleTextListener(nullptr);
    Close();
}

CAdminSocket::EOpenResult CAdminSocket::Open(const std::string& strPath, std::string& strError)
{
    Close();
    sockaddr_un address;
    if (!FillAddress(strPath, address))
    {
        strError = "The admin socket path " + strPath + " is empty or longer than " +
                   std::to_string(sizeof address.sun_path - 1) + " bytes";
        return EOpenResult::Failed;
    }

    struct stat existing;
    if (lstat(strPath.c_str(), &existing) == 0)
    {
        // Never remove what is not a socket: the path may have been mistyped onto a file.
        if (!S_ISSOCK(existing.st_mode))
        {
            strError = "The admin socket path " + strPath + " exists and is not a socket";
            return EOpenResult::Failed;
        }
        int iProbe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (iProbe < 0)
        {
            strError = Describe("Cannot create the admin socket", strPath, errno);
            return EOpenResult::Failed;
        }
        int iResult = connect(iProbe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        int iErrno = errno;
        close(iProbe);
        // A full backlog (EAGAIN) is a listener all the same.
        if (iResult == 0 || iErrno == EAGAIN || iErrno == EINPROGRESS)
        {
            strError = "Another server is listening on the admin socket " + strPath;
            return EOpenResult::InUse;
        }
        if (iErrno != ECONNREFUSED)
        {
            strError =
                Describe("Cannot tell whether a server is listening on the admin socket", strPath, iErrno);
            return EOpenResult::Failed;
        }
        // Nothing answers: the socket of a server that is gone.
        if (unlink(strPath.c_str()) != 0 && errno != ENOENT)
        {
            strError = Describe("Cannot remove the stale admin socket", strPath, errno);
            return EOpenResult::Failed;
        }
    }

    int iListener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (iListener < 0)
    {
        strError = Describe("Cannot create the admin socket", strPath, errno);
        return EOpenResult::Failed;
    }
    // The mode goes on the socket before bind, so the file is made with it (less the umask);
    // what the umask took away is put back on the file bind made, found without following a
    // link, before listen: until listen nobody can connect. chmod by the path would follow a
    // link put there meanwhile, and the process-wide umask is left alone (another thread may be
    // creating files meanwhile).
    struct stat created;
    if (fchmod(iListener, kSocketFileMode) != 0 ||
        bind(iListener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    {
        strError = Describe("Cannot create the admin socket", strPath, errno);
        close(iListener);
        return EOpenResult::Failed;
    }
    if (!SetSocketFileMode(strPath, created) || listen(iListener, kListenBacklog) != 0)
    {
        strError = Describe("Cannot set up the admin socket", strPath, errno);
        close(iListener);
        unlink(strPath.c_str());
        return EOpenResult::Failed;
    }
    m_iListener = iListener;
    m_strPath = strPath;
    m_FileDevice = created.st_dev;
    m_FileInode = created.st_ino;
    m_FileGroup = created.st_gid;
    return EOpenResult::Opened;
}

void CAdminSocket::Close()
{
    for (auto& pClient : m_Clients)
    {
        WriteToClient(*pClient);
        close(pClient->iSocket);
    }
    m_Clients.clear();
    if (m_iListener < 0)
        return;
    close(m_iListener);
    m_iListener = -1;
    // Another server may have put its own socket there meanwhile; that one stays.
    struct stat current;
    if (lstat(m_strPath.c_str(), &current) == 0 && current.st_dev == m_FileDevice &&
        current.st_ino == m_FileInode)
        unlink(m_strPath.c_str());
}

gid_t CAdminSocket::GetSocketGroup() const
{
    // The group as it is now: an operator may hand the socket to another group while the
    // server runs.
    struct stat current;
    if (lstat(m_strPath.c_str(), &current) == 0 && current.st_dev == m_FileDevice &&
        current.st_ino == m_FileInode)
        return current.st_gid;
    return m_FileGroup;
}

void CAdminSocket::Poll()
{
    if (m_iListener < 0)
        return;
    uint64_t ullNow = m_fnClock();
    for (size_t i = 0; i < m_Clients.size();)
    {
        SClient& client = *m_Clients[i];
        if (!client.bClosing)
            ReadFromClient(client);
        // A follower is busy for as long as it takes what is sent to it.
        size_t uiPendingBefore = client.PendingOutput();
        bool bAlive = WriteToClient(client);
        if (client.bFollowing && (client.PendingOutput() == 0 || client.PendingOutput() < uiPendingBefore))
            client.ullLastInput = ullNow;
        if (bAlive && client.uiDroppedLines > 0)
        {
            ResumeFollowing(client);
            bAlive = WriteToClient(client);
        }
        // Written so that an input stamped after ullNow was read does not wrap around.
        if (bAlive && !client.bClosing && client.ullLastInput + kIdleTimeoutMs <= ullNow)
        {
            AdminProtocol::AppendErrorLine(client.strOutput, "closed after ten minutes without a command");
            client.bClosing = true;
            WriteToClient(client);
        }
        // A client that sent its last line and has taken every reply is done.
        bool bDone =
            client.bInputEnded && client.reader.GetPendingBytes() == 0 && client.PendingOutput() == 0;
        // A closing client gets this one chance to take its last lines; one that does not
        // read them is not waited for.
        if (!bAlive || client.bClosing || bDone)
        {
            close(client.iSocket);
            m_Clients.erase(m_Clients.begin() + long(i));
            if (m_uiNextToServe > i)
                --m_uiNextToServe;
            continue;
        }
        ++i;
    }
    if (m_uiNextToServe >= m_Clients.size())
        m_uiNextToServe = 0;
    // Last, so that the places of clients that have left are free for those waiting; what the
    // new ones sent already is read at once.
    size_t uiKnown = m_Clients.size();
    AcceptPeers();
    for (size_t i = uiKnown; i < m_Clients.size(); ++i)
        ReadFromClient(*m_Clients[i]);
}

void CAdminSocket::AcceptPeers()
{
    uid_t uiServerUid = geteuid();
    for (int i = 0; i < kMaxAcceptsPerPoll; ++i)
    {
        int iSocket = accept4(m_iListener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (iSocket < 0)
            return; // nobody waiting (EAGAIN), or a peer that left before it was accepted
        SAdminPeer peer;
        if (!ReadPeer(iSocket, peer) || !IsAdminPeerAllowed(peer, uiServerUid, GetSocketGroup()))
        {
            TurnAway(iSocket, AdminProtocol::kDenied);
            continue;
        }
        if (m_Clients.size() >= kMaxClients)
        {
            TurnAway(iSocket, AdminProtocol::kBusy);
            continue;
        }
        auto pClient = std::make_unique<SClient>();
        pClient->iSocket = iSocket;
        pClient->uiId = m_uiNextClientId++;
        if (m_uiNextClientId == 0)
            m_uiNextClientId = 1;
        pClient->uid = peer.uid;
        pClient->ullLastInput = m_fnClock();
        m_Clients.push_back(std::move(pClient));
    }
}

void CAdminSocket::ReadFromClient(SClient& client)
{
    // Only while less than a line waits: the rest stays in the socket until the lines before
    // it have been run.
    char buffer[kReadChunk];
    while (!client.bInputEnded && client.reader.GetPendingBytes() < CAdminLineReader::kMaxLineBytes)
    {
        ssize_t iRead =
            ZodavaRidi::File::RetryOnEintr(-1, recv, client.iSocket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (iRead > 0)
        {
            client.reader.Append(buffer, size_t(iRead));
            client.ullLastInput = m_fnClock();
            continue;
        }
        if (iRead < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (iRead < 0)
        {
            client.bClosing = true; // reset by the peer: nobody left to answer
            client.strOutput.clear();
            client.uiOutputSent = 0;
            return;
        }
        // End of input: the client will send nothing more. A last line without its "\n"
        // still counts; the client is closed once its lines have been answered.
        client.bInputEnded = true;
        client.reader.EndInput();
    }
}

bool CAdminSocket::TakeRequest(SAdminRequest& request)
{
    for (size_t uiTried = 0; uiTried < m_Clients.size(); ++uiTried)
    {
        size_t uiIndex = (m_uiNextToServe + uiTried) % m_Clients.size();
        SClient& client = *m_Clients[uiIndex];
        if (client.bClosing)
            continue;
        std::string strLine;
        CAdminLineReader::EResult eResult = client.reader.NextLine(strLine);
        if (eResult == CAdminLineReader::EResult::NoLine)
            continue;
        if (eResult == CAdminLineReader::EResult::TooLong)
        {
            AdminProtocol::AppendErrorLine(
                client.strOutput, "line longer than " + std::to_string(AdminProtocol::kMaxRequestBytes) +
                                      " bytes; closing the connection");
            client.bClosing = true;
            WriteToClient(client);
            continue;
        }
        m_uiNextToServe = (uiIndex + 1) % m_Clients.size();
        request.uiClient = client.uiId;
        request.uid = client.uid;
        request.strLine = std::move(strLine);
        request.szProblem = AdminProtocol::FindCommandTextProblem(request.strLine);
        return true;
    }
    return false;
}

void CAdminSocket::SendReply(unsigned int uiClient, std::string_view svOutput, const char* szError)
{
    for (size_t i = 0; i < m_Clients.size(); ++i)
    {
        SClient& client = *m_Clients[i];
        if (client.uiId != uiClient)
            continue;
        if (client.bClosing)
            return;
        AdminProtocol::AppendReplyLines(client.strOutput, svOutput);
        if (szError)
            AdminProtocol::AppendErrorLine(client.strOutput, szError);
        AdminProtocol::AppendEndOfReply(client.strOutput);
        if (!WriteToClient(client))
        {
            // Gone, or not reading: the next poll closes it, and nothing more is queued.
            client.bClosing = true;
            client.strOutput.clear();
            client.uiOutputSent = 0;
        }
        return;
    }
}

bool CAdminSocket::WriteToClient(SClient& client)
{
    while (client.PendingOutput() > 0)
    {
        ssize_t iSent =
            SendNow(client.iSocket, client.strOutput.data() + client.uiOutputSent, client.PendingOutput());
        if (iSent > 0)
        {
            client.uiOutputSent += size_t(iSent);
            continue;
        }
        if (iSent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        return false; // the peer has gone
    }
    if (client.PendingOutput() == 0)
    {
        client.strOutput.clear();
        client.uiOutputSent = 0;
    }
    else if (client.uiOutputSent > kMaxPendingOutput)
    {
        // Drop what was sent so the buffer does not keep growing at the front.
        client.strOutput.erase(0, client.uiOutputSent);
        client.uiOutputSent = 0;
    }
    return client.PendingOutput() <= OutputLimit(client);
}

size_t CAdminSocket::OutputLimit(const SClient& client)
{
    // A follower's replies come on top of its followed lines.
    return kMaxPendingOutput + (client.bFollowing ? kMaxFollowBehind : 0);
}

bool CAdminSocket::StartFollowing(unsigned int uiClient)
{
    for (auto& pClient : m_Clients)
    {
        SClient& client = *pClient;
        if (client.uiId != uiClient)
            continue;
        if (client.bClosing || client.bFollowing)
            return false;
        // The newest lines that fit in what a follower may have waiting.
        size_t uiFirst = m_Backlog.GetCount(), uiBytes = 0;
        while (uiFirst > 0 && uiBytes + m_Backlog.GetLine(uiFirst - 1).size() + 2 <= kMaxFollowBehind)
            uiBytes += m_Backlog.GetLine(--uiFirst).size() + 2;
        client.strOutput.reserve(client.strOutput.size() + uiBytes + 2);
        for (size_t i = uiFirst; i < m_Backlog.GetCount(); ++i)
        {
            // Each line on its own: an empty one is a bare prefix, not nothing.
            client.strOutput += AdminProtocol::kReplyLinePrefix;
            client.strOutput.append(m_Backlog.GetLine(i));
            client.strOutput += '\n';
        }
        AdminProtocol::AppendEndOfReply(client.strOutput);
        client.bFollowing = true;
        if (!WriteToClient(client))
        {
            client.bClosing = true;
            client.strOutput.clear();
            client.uiOutputSent = 0;
        }
        return true;
    }
    return false;
}

bool CAdminSocket::IsFollowing(unsigned int uiClient) const
{
    for (const auto& pClient : m_Clients)
        if (pClient->uiId == uiClient)
            return pClient->bFollowing && !pClient->bClosing;
    return false;
}

size_t CAdminSocket::GetFollowerCount() const
{
    return size_t(std::count_if(m_Clients.begin(), m_Clients.end(),
                                [](const auto& pClient)
                                { return pClient->bFollowing && !pClient->bClosing; }));
}

void CAdminSocket::OnConsoleText(std::string_view svText)
{
    if (!IsOpen())
        return;
    m_Backlog.AddText(svText,
                      [this](std::string_view svLine)
                      {
                          for (auto& pClient : m_Clients)
                              if (pClient->bFollowing && !pClient->bClosing)
                                  FollowLine(*pClient, svLine);
                      });
}

void CAdminSocket::FollowLine(SClient& client, std::string_view svLine)
{
    if (client.uiDroppedLines > 0)
        ResumeFollowing(client);
    // An empty line is a bare prefix: the wire needs its prefix and its "\n".
    if (client.uiDroppedLines > 0 || client.PendingOutput() + svLine.size() + 2 > kMaxFollowBehind)
    {
        ++client.uiDroppedLines;
        return;
    }
    client.strOutput += AdminProtocol::kReplyLinePrefix;
    client.strOutput.append(svLine);
    client.strOutput += '\n';
    if (client.PendingOutput() >= kFollowWriteChunk && !WriteToClient(client))
    {
        client.bClosing = true;
        client.strOutput.clear();
        client.uiOutputSent = 0;
    }
}

void CAdminSocket::ResumeFollowing(SClient& client)
{
    // Half of the room, so that a follower just below the limit does not get a marker for
    // every other line.
    if (client.bClosing || client.PendingOutput() > kMaxFollowBehind / 2)
        return;
    AdminProtocol::AppendDroppedLinesLine(client.strOutput, client.uiDroppedLines);
    client.uiDroppedLines = 0;
}
