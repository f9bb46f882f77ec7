// Tests of the admin socket with real sockets in a temporary folder and a clock the test
// moves: creating and replacing the socket file, requests and replies, fairness, and every
// kind of client the server must survive. Server and clients run on the test's thread; the
// kernel's socket buffers stand between them.
#include "control/CAdminSocket.h"

#include "control/AdminProtocol.h"

#include "KvrTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// A client end of the socket, driven by the test.
class CTestClient
{
public:
    explicit CTestClient(const std::string& strPath)
    {
        m_iSocket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", strPath.c_str());
        m_bConnected = connect(m_iSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~CTestClient()
    {
        if (m_iSocket >= 0)
            close(m_iSocket);
    }
    bool IsConnected() const { return m_bConnected; }
    int Socket() const { return m_iSocket; }

    void Send(const std::string& strData)
    {
        ASSERT_EQ(send(m_iSocket, strData.data(), strData.size(), MSG_NOSIGNAL), ssize_t(strData.size()));
    }
    // Everything that has arrived, waiting at most iWaitMs for more each time; with
    // bUntilAnswer it stops as soon as a reply is complete or the peer was turned away.
    std::string Receive(int iWaitMs = 20, bool bUntilAnswer = false)
    {
        std::string strData;
        char buffer[65536];
        pollfd pfd{m_iSocket, POLLIN, 0};
        while (poll(&pfd, 1, iWaitMs) > 0)
        {
            ssize_t iRead = recv(m_iSocket, buffer, sizeof buffer, MSG_DONTWAIT);
            if (iRead <= 0)
            {
                m_bEnded = true;
                break;
            }
            strData.append(buffer, size_t(iRead));
            if (bUntilAnswer && (strData.size() >= 2 && strData.compare(strData.size() - 2, 2, ".\n") == 0))
                break;
        }
        return strData;
    }
    // True once the server has closed the connection (after what it sent was read).
    bool HasEnded()
    {
        if (!m_bEnded)
            Receive();
        return m_bEnded;
    }

private:
    int m_iSocket = -1;
    bool m_bConnected = false;
    bool m_bEnded = false;
};

class AdminSocketTest : public ::testing::Test
{
protected:
    void SetUp() override { m_strPath = m_Dir / "admin.sock"; }

    void OpenServer()
    {
        std::string strError;
        ASSERT_EQ(m_Server.Open(m_strPath, strError), CAdminSocket::EOpenResult::Opened) << strError;
    }

    std::vector<SAdminRequest> TakeAll()
    {
        std::vector<SAdminRequest> requests;
        SAdminRequest request;
        while (m_Server.TakeRequest(request))
            requests.push_back(request);
        return requests;
    }

    KvrTest::CTempDir m_Dir;
    std::string m_strPath;
    uint64_t m_ullNow = 1000;
    CAdminSocket m_Server{[this] { return m_ullNow; }};
};

mode_t FileMode(const std::string& strPath)
{
    struct stat st;
    return lstat(strPath.c_str(), &st) == 0 ? st.st_mode : 0;
}
} // namespace

TEST_F(AdminSocketTest, SocketFileIsForOwnerAndGroupWhateverTheUmask)
{
    for (mode_t umaskValue : {mode_t(0), mode_t(022), mode_t(077), mode_t(0777)})
    {
        SCOPED_TRACE(umaskValue);
        mode_t previous = umask(umaskValue);
        std::string strError;
        CAdminSocket::EOpenResult eResult = m_Server.Open(m_strPath, strError);
        umask(previous);
        ASSERT_EQ(eResult, CAdminSocket::EOpenResult::Opened) << strError;
        EXPECT_TRUE(S_ISSOCK(FileMode(m_strPath)));
        EXPECT_EQ(FileMode(m_strPath) & 07777, mode_t(0660));
        m_Server.Close();
        EXPECT_EQ(FileMode(m_strPath), mode_t(0)) << "the socket file outlived Close";
    }
}

TEST_F(AdminSocketTest, LeftoverSocketOfADeadServerIsReplaced)
{
    // A socket file nobody listens on, as a killed server leaves it.
    int iDead = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", m_strPath.c_str());
    ASSERT_EQ(bind(iDead, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(iDead);
    ASSERT_TRUE(S_ISSOCK(FileMode(m_strPath)));

    OpenServer();
    CTestClient client(m_strPath);
    ASSERT_TRUE(client.IsConnected());
    client.Send("status\n");
    m_Server.Poll();
    EXPECT_EQ(TakeAll().size(), 1u);
}

TEST_F(AdminSocketTest, LiveServerKeepsItsSocket)
{
    OpenServer();
    {
        CAdminSocket second;
        std::string strError;
        EXPECT_EQ(second.Open(m_strPath, strError), CAdminSocket::EOpenResult::InUse);
        EXPECT_NE(strError.find(m_strPath), std::string::npos) << strError;
        EXPECT_FALSE(second.IsOpen());
    }                // the second one's destructor must leave the first one's file alone
    m_Server.Poll(); // the probe's connection comes and goes
    CTestClient client(m_strPath);
    ASSERT_TRUE(client.IsConnected());
    client.Send("still here\n");
    m_Server.Poll();
    std::vector<SAdminRequest> requests = TakeAll();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].strLine, "still here");
}

TEST_F(AdminSocketTest, RefusesPathsItMustNotUse)
{
    KvrTest::WriteTextFile(m_strPath, "precious");
    std::string strLongPath = m_Dir.Path() + "/" + std::string(120, 'p');
    struct SCase
    {
        const char* szName;
        std::string strPath;
    } cases[] = {
        {"a regular file is never replaced", m_strPath},
        {"longer than a socket address holds", strLongPath},
        {"empty", ""},
        {"folder missing", m_Dir / "no/such/folder/admin.sock"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CAdminSocket server;
        std::string strError;
        EXPECT_EQ(server.Open(c.strPath, strError), CAdminSocket::EOpenResult::Failed);
        EXPECT_FALSE(strError.empty());
        EXPECT_FALSE(server.IsOpen());
    }
    EXPECT_EQ(KvrTest::ReadTextFile(m_strPath), "precious");
}

TEST_F(AdminSocketTest, CloseLeavesASocketFileThatIsNotItsOwn)
{
    OpenServer();
    // Someone removed ours and put something else there.
    ASSERT_EQ(unlink(m_strPath.c_str()), 0);
    KvrTest::WriteTextFile(m_strPath, "someone else's");
    m_Server.Close();
    EXPECT_EQ(KvrTest::ReadTextFile(m_strPath), "someone else's");
}

TEST_F(AdminSocketTest, LinesAndReplies)
{
    OpenServer();
    CTestClient client(m_strPath);
    client.Send("status\nsay hi\r\n\x01\nhalf");
    m_Server.Poll();
    std::vector<SAdminRequest> requests = TakeAll();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].strLine, "status");
    EXPECT_EQ(requests[0].uid, geteuid());
    EXPECT_EQ(requests[0].szProblem, nullptr);
    EXPECT_EQ(requests[1].strLine, "say hi");
    EXPECT_NE(requests[2].szProblem, nullptr) << "a control character";
    EXPECT_EQ(requests[0].uiClient, requests[2].uiClient);

    m_Server.SendReply(requests[0].uiClient, "Players: 5\nMap: none");
    m_Server.SendReply(requests[1].uiClient, "");
    m_Server.SendReply(requests[2].uiClient, "", requests[2].szProblem);
    EXPECT_EQ(client.Receive(),
              std::string("|Players: 5\n|Map: none\n.\n.\n!") + requests[2].szProblem + "\n.\n");

    // The half line is completed later.
    client.Send(" done\n");
    m_Server.Poll();
    requests = TakeAll();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].strLine, "half done");
    EXPECT_FALSE(client.HasEnded());
}

TEST_F(AdminSocketTest, TakesOneLineFromEachClientInTurn)
{
    OpenServer();
    CTestClient first(m_strPath), second(m_strPath);
    first.Send("a1\na2\na3\n");
    second.Send("b1\nb2\n");
    m_Server.Poll();
    std::vector<std::string> order;
    for (const SAdminRequest& request : TakeAll())
        order.push_back(request.strLine);
    EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", "a2", "b2", "a3"}));
}

// A client that sends a burst waits in its own socket buffer, not in the server's memory, and
// loses nothing: every line arrives once and in order.
TEST_F(AdminSocketTest, BurstIsTakenWholeAndInOrder)
{
    OpenServer();
    CTestClient client(m_strPath);
    std::string strBurst;
    for (int i = 0; i < 2000; ++i)
        strBurst += "command " + std::to_string(i) + "\n";
    client.Send(strBurst);
    int iNext = 0;
    for (int iFrame = 0; iFrame < 1000 && iNext < 2000; ++iFrame)
    {
        m_Server.Poll();
        SAdminRequest request;
        for (int i = 0; i < 16 && m_Server.TakeRequest(request); ++i)
        {
            ASSERT_EQ(request.strLine, "command " + std::to_string(iNext));
            ++iNext;
            m_Server.SendReply(request.uiClient, "");
        }
        client.Receive(0);
    }
    EXPECT_EQ(iNext, 2000);
}

TEST_F(AdminSocketTest, NinthClientIsBusy)
{
    OpenServer();
    std::vector<std::unique_ptr<CTestClient>> clients;
    for (size_t i = 0; i < CAdminSocket::kMaxClients; ++i)
        clients.push_back(std::make_unique<CTestClient>(m_strPath));
    m_Server.Poll();
    CTestClient ninth(m_strPath);
    m_Server.Poll();
    EXPECT_EQ(ninth.Receive(), "busy\n");
    EXPECT_TRUE(ninth.HasEnded());
    EXPECT_EQ(m_Server.GetClientCount(), CAdminSocket::kMaxClients);

    // One leaves and another comes before the next poll: the place is free for it.
    clients[3].reset();
    CTestClient next(m_strPath);
    next.Send("hello\n");
    m_Server.Poll();
    std::vector<SAdminRequest> requests = TakeAll();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].strLine, "hello");
}

TEST_F(AdminSocketTest, OverlongLineEndsTheConnection)
{
    OpenServer();
    CTestClient other(m_strPath);
    CTestClient client(m_strPath);
    client.Send(std::string(5000, 'x') + "\nquit\n");
    other.Send("status\n");
    m_Server.Poll();
    std::vector<SAdminRequest> requests = TakeAll();
    ASSERT_EQ(requests.size(), 1u) << "nothing after the long line may run";
    EXPECT_EQ(requests[0].strLine, "status");
    m_Server.Poll();
    std::string strReceived = client.Receive();
    EXPECT_EQ(strReceived.rfind("!line longer than 4096 bytes", 0), 0u) << strReceived;
    EXPECT_EQ(strReceived.back(), '\n');
    EXPECT_TRUE(client.HasEnded());
    EXPECT_FALSE(other.HasEnded());
    EXPECT_EQ(m_Server.GetClientCount(), 1u);
}

TEST_F(AdminSocketTest, ClientThatDoesNotReadIsDropped)
{
    OpenServer();
    CTestClient reader(m_strPath), sleeper(m_strPath);
    m_Server.Poll();
    sleeper.Send("sleeper\n");
    reader.Send("reader\n");
    m_Server.Poll();
    unsigned int uiSleeper = 0, uiReader = 0;
    for (const SAdminRequest& request : TakeAll())
        (request.strLine == "sleeper" ? uiSleeper : uiReader) = request.uiClient;
    ASSERT_NE(uiSleeper, 0u);
    ASSERT_NE(uiReader, 0u);

    // Replies of 4 KiB each: the kernel's buffer takes some, then the server's queue grows
    // to the limit and the client is dropped, without a single write that waits.
    const std::string strOutput(4095, 'o');
    size_t uiQueued = 0;
    while (m_Server.GetClientCount() == 2 && uiQueued < 64 * 1024 * 1024)
    {
        m_Server.SendReply(uiSleeper, strOutput);
        m_Server.SendReply(uiReader, strOutput);
        uiQueued += strOutput.size() + 3;
        reader.Receive(0);
        m_Server.Poll();
    }
    EXPECT_EQ(m_Server.GetClientCount(), 1u);
    EXPECT_GT(uiQueued, CAdminSocket::kMaxPendingOutput) << "dropped before the limit was reached";
    // The one that reads is still served.
    reader.Receive();
    reader.Send("again\n");
    m_Server.Poll();
    std::vector<SAdminRequest> requests = TakeAll();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].uiClient, uiReader);
}

TEST_F(AdminSocketTest, IdleClientsAreClosedAfterTenMinutes)
{
    OpenServer();
    CTestClient quiet(m_strPath), talker(m_strPath);
    m_Server.Poll();
    m_ullNow += 5 * 60 * 1000;
    talker.Send("status\n");
    m_Server.Poll();
    m_Server.SendReply(TakeAll().at(0).uiClient, "");
    talker.Receive();

    m_ullNow += 5 * 60 * 1000 - 1;
    m_Server.Poll();
    EXPECT_EQ(m_Server.GetClientCount(), 2u) << "closed before ten minutes";
    m_ullNow += 1;
    m_Server.Poll();
    EXPECT_EQ(m_Server.GetClientCount(), 1u);
    std::string strLast = quiet.Receive();
    EXPECT_EQ(strLast.front(), '!') << strLast;
    EXPECT_TRUE(quiet.HasEnded());
    EXPECT_FALSE(talker.HasEnded()) << "its last command was five minutes ago";

    m_ullNow += 5 * 60 * 1000;
    m_Server.Poll();
    EXPECT_EQ(m_Server.GetClientCount(), 0u);
}

// The real clock moves while a poll runs: input read after the poll took its time is newer
// than that time, which must not look like ages of silence.
TEST_F(AdminSocketTest, ClockMovingDuringAPollKeepsTalkersOpen)
{
    CAdminSocket server([this] { return m_ullNow++; });
    std::string strError;
    ASSERT_EQ(server.Open(m_strPath, strError), CAdminSocket::EOpenResult::Opened) << strError;
    CTestClient client(m_strPath);
    for (int i = 0; i < 3; ++i)
    {
        client.Send("status\n");
        server.Poll();
        SAdminRequest request;
        ASSERT_TRUE(server.TakeRequest(request)) << "round " << i;
        server.SendReply(request.uiClient, "ok");
        EXPECT_EQ(client.Receive(20, true), "|ok\n.\n");
    }
    EXPECT_EQ(server.GetClientCount(), 1u);
}

// A client that sends its commands and then shuts down its sending side (as a pipe into a
// socket tool does) still gets every reply before the server closes the connection.
TEST_F(AdminSocketTest, ClientThatEndsItsInputIsAnsweredFirst)
{
    OpenServer();
    for (const char* szSent : {"one\ntwo", "one\ntwo\n"})
    {
        SCOPED_TRACE(szSent);
        CTestClient client(m_strPath);
        client.Send(szSent);
        ASSERT_EQ(shutdown(client.Socket(), SHUT_WR), 0);
        m_Server.Poll();
        std::vector<SAdminRequest> requests = TakeAll();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].strLine, "two");
        m_Server.SendReply(requests[0].uiClient, "1");
        m_Server.SendReply(requests[1].uiClient, "2");
        m_Server.Poll();
        EXPECT_EQ(client.Receive(), "|1\n.\n|2\n.\n");
        EXPECT_TRUE(client.HasEnded());
        EXPECT_EQ(m_Server.GetClientCount(), 0u);
    }
}

TEST_F(AdminSocketTest, ClientsThatVanishAreForgotten)
{
    OpenServer();
    auto pClient = std::make_unique<CTestClient>(m_strPath);
    pClient->Send("status\n");
    m_Server.Poll();
    std::vector<SAdminRequest> requests = TakeAll();
    ASSERT_EQ(requests.size(), 1u);
    pClient.reset(); // gone before its reply: writing it must not raise SIGPIPE
    m_Server.SendReply(requests[0].uiClient, "late reply");
    m_Server.Poll();
    EXPECT_EQ(m_Server.GetClientCount(), 0u);
    m_Server.SendReply(requests[0].uiClient, "to nobody"); // an id that is gone is ignored
}

TEST(AdminPeer, WhoIsLetIn)
{
    const uid_t uiServer = 1000;
    const gid_t giSocket = 2000;
    struct SCase
    {
        const char* szName;
        SAdminPeer peer;
        bool bAllowed;
    } cases[] = {
        {"root", {0, 0, {}}, true},
        {"the server's own user", {uiServer, 4000, {}}, true},
        {"primary group is the socket's", {3000, giSocket, {}}, true},
        {"supplementary group is the socket's", {3000, 3000, {27, giSocket}}, true},
        {"another user, other groups", {3000, 3000, {27, 100}}, false},
        {"another user, no groups", {3000, 3000, {}}, false},
        {"the server's group id as a user id", {giSocket, 3000, {}}, false},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        EXPECT_EQ(IsAdminPeerAllowed(c.peer, uiServer, giSocket), c.bAllowed);
    }
}

// The same decision with real credentials: children that run as another user connect to a
// socket file whose mode lets them (an operator widened it), and the server decides.
TEST_F(AdminSocketTest, PeerCredentialsDecide)
{
    KVR_SKIP_IF_EMULATED("fork");
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    const uid_t uiNobody = 65534;
    const gid_t giOperators = 4242; // the socket file's group in this test
    ASSERT_EQ(chmod(m_Dir.Path().c_str(), 0711), 0);
    OpenServer();
    ASSERT_EQ(chown(m_strPath.c_str(), 0, giOperators), 0);
    ASSERT_EQ(chmod(m_strPath.c_str(), 0666), 0);

    struct SCase
    {
        const char* szName;
        std::vector<gid_t> groups;
        const char* szExpected;
    } cases[] = {
        {"another user", {}, "denied\n"},
        {"another user in the socket's group", {giOperators}, "|ok\n.\n"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
        {
            close(pipeFds[0]);
            if (setgroups(c.groups.size(), c.groups.data()) != 0 ||
                setresgid(uiNobody, uiNobody, uiNobody) != 0 || setresuid(uiNobody, uiNobody, uiNobody) != 0)
                _exit(3);
            CTestClient client(m_strPath);
            if (!client.IsConnected())
                _exit(4);
            client.Send("hello\n");
            std::string strReceived = client.Receive(5000, true);
            (void)!write(pipeFds[1], strReceived.data(), strReceived.size());
            _exit(0);
        }
        close(pipeFds[1]);
        fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
        std::string strReceived;
        int iStatus = 0;
        for (int i = 0; i < 4000; ++i)
        {
            m_Server.Poll();
            SAdminRequest request;
            while (m_Server.TakeRequest(request))
            {
                EXPECT_EQ(request.uid, uiNobody);
                m_Server.SendReply(request.uiClient, "ok");
            }
            char buffer[256];
            ssize_t iRead;
            while ((iRead = read(pipeFds[0], buffer, sizeof buffer)) > 0)
                strReceived.append(buffer, size_t(iRead));
            if (waitpid(pid, &iStatus, WNOHANG) == pid)
                break;
            usleep(1000);
        }
        ssize_t iRead;
        char buffer[256];
        while ((iRead = read(pipeFds[0], buffer, sizeof buffer)) > 0)
            strReceived.append(buffer, size_t(iRead));
        close(pipeFds[0]);
        EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0) << "child status " << iStatus;
        EXPECT_EQ(strReceived, c.szExpected);
    }
}

namespace
{
// The numbers of the "n" lines in followed output, and the dropped counts its error lines gave.
struct SFollowed
{
    std::vector<int> numbers;
    size_t uiDropped = 0;
    size_t uiMarkers = 0;
    std::vector<std::string> otherLines;
};

SFollowed ParseFollowed(const std::string& strWire)
{
    SFollowed followed;
    size_t uiStart = 0;
    for (size_t uiEnd; (uiEnd = strWire.find('\n', uiStart)) != std::string::npos; uiStart = uiEnd + 1)
    {
        std::string strLine = strWire.substr(uiStart, uiEnd - uiStart);
        size_t uiLines = 0;
        if (strLine.rfind("|n", 0) == 0)
            followed.numbers.push_back(std::stoi(strLine.substr(2)));
        else if (strLine.front() == '!' && AdminProtocol::ParseDroppedLines(strLine.substr(1), uiLines))
        {
            followed.uiDropped += uiLines;
            ++followed.uiMarkers;
        }
        else
            followed.otherLines.push_back(strLine);
    }
    return followed;
}

// Makes a fresh client a follower and returns its id, with the backlog it was sent.
unsigned int Follow(CAdminSocket& server, CTestClient& client, std::string& strBacklog)
{
    client.Send(".follow\n");
    server.Poll();
    SAdminRequest request;
    if (!server.TakeRequest(request) || request.strLine != ".follow" ||
        !server.StartFollowing(request.uiClient))
        return 0;
    strBacklog = client.Receive(20, true);
    return request.uiClient;
}
} // namespace

TEST_F(AdminSocketTest, FollowerGetsTheBacklogThenEveryLine)
{
    OpenServer();
    m_Server.OnConsoleText("before one\nbefore ");
    m_Server.OnConsoleText("two\n");
    CTestClient follower(m_strPath), other(m_strPath);
    std::string strBacklog;
    unsigned int uiFollower = Follow(m_Server, follower, strBacklog);
    ASSERT_NE(uiFollower, 0u);
    EXPECT_EQ(strBacklog, "|before one\n|before two\n.\n");
    EXPECT_TRUE(m_Server.IsFollowing(uiFollower));
    EXPECT_FALSE(m_Server.StartFollowing(uiFollower)) << "following twice";
    EXPECT_EQ(m_Server.GetFollowerCount(), 1u);

    // Whole lines only; the unended rest follows with its end. A reply lands between them.
    m_Server.OnConsoleText("live\n\nhalf");
    m_Server.SendReply(uiFollower, "", "refused");
    m_Server.OnConsoleText(" line\n");
    m_Server.Poll();
    EXPECT_EQ(follower.Receive(), "|live\n|\n!refused\n.\n|half line\n");
    other.Send("x\n");
    m_Server.Poll();
    SAdminRequest request;
    ASSERT_TRUE(m_Server.TakeRequest(request));
    EXPECT_FALSE(m_Server.IsFollowing(request.uiClient));
    m_Server.SendReply(request.uiClient, "");
    EXPECT_EQ(other.Receive(), ".\n") << "a client that does not follow gets only its replies";

    // A closed socket keeps nothing for the next one.
    m_Server.Close();
    EXPECT_FALSE(m_Server.IsListening());
    OpenServer();
    CTestClient late(m_strPath);
    ASSERT_NE(Follow(m_Server, late, strBacklog), 0u);
    EXPECT_EQ(strBacklog, "|before one\n|before two\n|live\n|\n|half line\n.\n");
}

TEST_F(AdminSocketTest, BacklogIsTheNewestThatFit)
{
    OpenServer();
    // 1,000-byte lines: far more than fits in what a follower may have waiting.
    for (int i = 0; i < 200; ++i)
    {
        std::string strLine = "n" + std::to_string(i) + " ";
        strLine.resize(1000, 'b');
        m_Server.OnConsoleText(strLine + "\n");
    }
    CTestClient follower(m_strPath);
    std::string strBacklog;
    ASSERT_NE(Follow(m_Server, follower, strBacklog), 0u);
    SFollowed followed = ParseFollowed(strBacklog);
    ASSERT_FALSE(followed.numbers.empty());
    EXPECT_EQ(followed.numbers.back(), 199);
    EXPECT_LE(strBacklog.size(), CAdminSocket::kMaxFollowBehind + 2);
    EXPECT_GT(strBacklog.size(), CAdminSocket::kMaxFollowBehind - 1002) << "fewer lines than fit";
    for (size_t i = 1; i < followed.numbers.size(); ++i)
        EXPECT_EQ(followed.numbers[i], followed.numbers[i - 1] + 1);
}

// A follower that stops reading loses lines, never the connection and never a write that
// waits; once it reads again it learns how many it lost, and gets the lines from then on.
TEST_F(AdminSocketTest, FollowerThatFallsBehindLosesLinesAndIsToldHowMany)
{
    OpenServer();
    CTestClient slow(m_strPath), quick(m_strPath);
    int iSmall = 4096;
    ASSERT_EQ(setsockopt(slow.Socket(), SOL_SOCKET, SO_RCVBUF, &iSmall, sizeof iSmall), 0);
    std::string strBacklog;
    ASSERT_NE(Follow(m_Server, slow, strBacklog), 0u);
    ASSERT_NE(Follow(m_Server, quick, strBacklog), 0u);

    const int kLines = 20000; // some 600 KiB, far past the kernel's buffers and the limit
    std::string strSlow, strQuick;
    for (int i = 0; i < kLines; ++i)
    {
        m_Server.OnConsoleText("n" + std::to_string(i) + " of a flood of console lines\n");
        if (i % 100 == 0)
        {
            m_Server.Poll();
            strQuick += quick.Receive(0);
        }
    }
    EXPECT_EQ(m_Server.GetFollowerCount(), 2u) << "a follower was dropped";
    // Both read until they have all there is: the slow one's count of lost lines included.
    for (int i = 0; i < 200 && ParseFollowed(strSlow).uiMarkers == 0; ++i)
    {
        m_Server.Poll();
        strSlow += slow.Receive(1);
        strQuick += quick.Receive(0);
    }
    m_Server.OnConsoleText("n" + std::to_string(kLines) + " after the flood\n");
    for (int i = 0; i < 200 && (strSlow.find("after the flood") == std::string::npos ||
                                strQuick.find("after the flood") == std::string::npos);
         ++i)
    {
        m_Server.Poll();
        strSlow += slow.Receive(1);
        strQuick += quick.Receive(1);
    }

    SFollowed fast = ParseFollowed(strQuick);
    EXPECT_EQ(fast.uiMarkers, 0u) << "the follower that kept up lost lines";
    EXPECT_EQ(fast.numbers.size(), size_t(kLines + 1));

    SFollowed lagging = ParseFollowed(strSlow);
    EXPECT_EQ(lagging.otherLines, std::vector<std::string>{});
    EXPECT_GE(lagging.uiMarkers, 1u);
    EXPECT_GT(lagging.uiDropped, 0u);
    EXPECT_EQ(lagging.numbers.size() + lagging.uiDropped, size_t(kLines + 1))
        << "lines neither sent nor counted";
    ASSERT_FALSE(lagging.numbers.empty());
    EXPECT_EQ(lagging.numbers.back(), kLines) << "the line after the flood did not arrive";
    for (size_t i = 1; i < lagging.numbers.size(); ++i)
        ASSERT_LT(lagging.numbers[i - 1], lagging.numbers[i]) << "out of order at " << i;
}

TEST_F(AdminSocketTest, FollowerIsIdleOnlyWhileItTakesNothing)
{
    OpenServer();
    CTestClient watcher(m_strPath), stuck(m_strPath);
    int iSmall = 4096;
    ASSERT_EQ(setsockopt(stuck.Socket(), SOL_SOCKET, SO_RCVBUF, &iSmall, sizeof iSmall), 0);
    std::string strBacklog;
    ASSERT_NE(Follow(m_Server, watcher, strBacklog), 0u);
    ASSERT_NE(Follow(m_Server, stuck, strBacklog), 0u);
    // More than the stuck one's buffers take; the watcher reads it all.
    for (int i = 0; i < 10000; ++i)
        m_Server.OnConsoleText("n" + std::to_string(i) + " fills the buffers of a client that never reads\n");
    for (int i = 0; i < 20; ++i)
    {
        m_Server.Poll();
        watcher.Receive(1);
    }

    // Nothing is printed for longer than the idle limit: the watcher kept up all along.
    m_ullNow += CAdminSocket::kIdleTimeoutMs - 1;
    m_Server.Poll();
    EXPECT_EQ(m_Server.GetClientCount(), 2u) << "closed before the limit";
    m_ullNow += 1;
    m_Server.Poll();
    EXPECT_EQ(m_Server.GetClientCount(), 1u) << "the stuck follower was not closed, or the watcher was";
    m_Server.OnConsoleText("n10000 still here\n");
    m_Server.Poll();
    EXPECT_EQ(ParseFollowed(watcher.Receive()).numbers, std::vector<int>{10000});
}
