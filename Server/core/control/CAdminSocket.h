// CAdminSocket: the server's local admin socket, a Unix stream socket that takes console
// commands from local clients.
//
// Design note. The socket lives on the main thread and never blocks it: the listener and every
// client are non-blocking, and the main loop polls them once per frame (Poll), takes whole
// lines (TakeRequest) and queues replies (SendReply), which are written as far as the client
// takes them. Everything a client can do costs the server a bounded amount of memory and
// time per frame: at most kMaxClients clients, at most one line's worth of unread input per
// client (the rest waits in the client's socket buffer), at most kMaxPendingOutput of unsent
// output (a client that does not read is dropped), and a client that sends nothing for
// kIdleTimeoutMs is closed.
//
// A client that sends ".follow" becomes a follower: it gets the newest console lines (the
// backlog) as the reply to that command, and from then on every console line as the emit path
// puts it out, framed as reply lines between the replies to its own commands. A follower costs
// the frame only a copy of each line into its queue: its queue of unsent output is bounded by
// kMaxFollowBehind, a line that does not fit is dropped and counted rather than waited for,
// and once the follower has taken half of its queue it gets one error line with the number of
// lines it lost, then the lines printed from then on. A follower is idle only while it takes
// nothing of what is waiting for it; one that keeps up stays however long nobody types.
//
// Who may connect is decided twice: by the socket file's mode (0660, so only the owner and
// the file's group can connect at all), and by the peer's credentials as the kernel recorded
// them at connect time, in case the file's mode was widened or the file was reached another
// way. A peer is let in when it runs as root, as the server's own user, or with the socket
// file's group as its group or one of its supplementary groups; anyone else gets "denied".
#pragma once

#include "control/CAdminLineReader.h"
#include "control/CConsoleBacklog.h"
#include "console/Console.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// The identity of a connected peer, as the kernel saw it when it connected.
struct SAdminPeer
{
    uid_t uid = uid_t(-1);
    gid_t gid = gid_t(-1);
    std::vector<gid_t> supplementaryGroups;
};

// Whether a peer may use the socket of a server running as uiServerUid whose socket file
// belongs to group giSocketGroup: root, the server's own user, and members of the file's
// group (primary or supplementary) may.
bool IsAdminPeerAllowed(const SAdminPeer& peer, uid_t uiServerUid, gid_t giSocketGroup);

// One line a client sent.
struct SAdminRequest
{
    unsigned int uiClient = 0; // the client's id, for SendReply
    uid_t uid = uid_t(-1);     // the client's user
    std::string strLine;       // without its "\n"
    // Why the line cannot be run as a command (not UTF-8, control characters), or null.
    const char* szProblem = nullptr;
};

class CAdminSocket final : public CConsoleTextListener
{
public:
    static constexpr size_t kMaxClients = 8;
    static constexpr size_t kMaxPendingOutput = 64 * 1024;
    // How far a follower may fall behind the console before it loses lines.
    static constexpr size_t kMaxFollowBehind = 64 * 1024;
    static constexpr uint64_t kIdleTimeoutMs = 10 * 60 * 1000;

    // fnClock gives milliseconds (the tick counter by default); tests pass their own.
    explicit CAdminSocket(std::function<uint64_t()> fnClock = {});
    // Closes the socket as Close does; stops being the emit path's listener if it is.
    ~CAdminSocket() override;
    CAdminSocket(const CAdminSocket&) = delete;
    CAdminSocket& operator=(const CAdminSocket&) = delete;

    enum class EOpenResult
    {
        Opened,
        InUse, // a server is listening on that path already
        Failed
    };
    // Listens on strPath with the file's mode set to 0660 whatever the umask. A socket file
    // already there is replaced when nothing answers on it (the leftover of a server that
    // died); one that answers is left alone (InUse), and so is anything that is not a socket.
    // On InUse and Failed strError says what went wrong, naming the path.
    EOpenResult Open(const std::string& strPath, std::string& strError);

    // Writes what can be written of the queued replies without waiting, closes every client
    // and the listener, and removes the socket file if it is still the one Open made.
    void Close();

    bool IsOpen() const { return m_iListener >= 0; }
    const std::string& GetPath() const { return m_strPath; }
    size_t GetClientCount() const { return m_Clients.size(); }

    // Once per frame: reads what the clients sent, writes queued output, closes clients that
    // are done, overflowing or idle, and then accepts waiting peers (turning away those denied
    // and those beyond kMaxClients).
    void Poll();

    // The next whole line, taking one line from each client in turn so that one busy client
    // cannot starve the others. False when no client has a whole line.
    bool TakeRequest(SAdminRequest& request);

    // Queues the reply to one request: the console output as reply lines, an error line when
    // szError is given, then the end of the reply; writes what the client takes at once.
    // A client that has gone is ignored; one whose unsent output passes kMaxPendingOutput is
    // dropped.
    void SendReply(unsigned int uiClient, std::string_view svOutput, const char* szError = nullptr);

    // Makes a client a follower: queues the backlog's newest lines that fit in
    // kMaxFollowBehind as the reply's lines, then the end of the reply. False (nothing queued)
    // for a client that follows already or has gone.
    bool StartFollowing(unsigned int uiClient);
    // Whether the client follows the console: the lines its commands print reach it as
    // followed lines, so their reply need not carry them again.
    bool IsFollowing(unsigned int uiClient) const;
    size_t GetFollowerCount() const;

    // CConsoleTextListener: console text as it is printed, for the backlog and the followers.
    // Nothing is kept while the socket is closed.
    bool IsListening() const override { return IsOpen(); }
    void OnConsoleText(std::string_view svText) override;

private:
    struct SClient;

    // Queues one console line for a follower, or counts it as dropped when the follower is
    // too far behind.
    void FollowLine(SClient& client, std::string_view svLine);
    // After lines were dropped: the line that says how many, once the follower has room.
    void ResumeFollowing(SClient& client);
    // The unsent output past which the client is dropped.
    static size_t OutputLimit(const SClient& client);

    void AcceptPeers();
    void ReadFromClient(SClient& client);
    // Writes as much of the client's output as the socket takes; false when the client is
    // gone (an error, or its output passed the limit).
    bool WriteToClient(SClient& client);
    gid_t GetSocketGroup() const;

    std::function<uint64_t()> m_fnClock;
    std::string m_strPath;
    int m_iListener = -1;
    // The socket file Open made, so Close removes only that one.
    dev_t m_FileDevice = 0;
    ino_t m_FileInode = 0;
    gid_t m_FileGroup = 0;
    std::vector<std::unique_ptr<SClient>> m_Clients;
    unsigned int m_uiNextClientId = 1;
    size_t m_uiNextToServe = 0; // the client TakeRequest asks first
    CConsoleBacklog m_Backlog;
};
