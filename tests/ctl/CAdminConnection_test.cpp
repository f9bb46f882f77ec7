// Tests of kvrdx-ctl's reading of replies: what the server may send, taken from one end of a
// socket pair, and how connecting fails.
#include "CAdminConnection.h"

#include "KvrTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <sys/un.h>
#include <unistd.h>

using EReplyResult = CAdminConnection::EReplyResult;

// Each case puts all the server's bytes into the socket before the first read, then calls
// ReadReply once per expected result. In "two replies" both arrive together, so whatever the first
// call reads beyond its "." must be kept for the second.
TEST(CAdminConnection, ReadsReplies)
{
    struct SCase
    {
        const char* szName;
        std::string strServerSends;
        // When false, the server's end stays open during the reads, so a reply has to be
        // recognised by its "." line and not by the end of the connection.
        bool bServerCloses;
        std::vector<EReplyResult> results; // one per ReadReply call
        // An unfinished line is not handed over: "|cut" without a line end gives Closed and no
        // line, while "|partial\n" gives its line first and then Closed.
        std::vector<std::string> lines;    // console lines, "!" before error lines
    } cases[] = {
        {"lines, then the end", "|a\n|\n|b\n.\n", false, {EReplyResult::Complete}, {"a", "", "b"}},
        {"an empty reply", ".\n", false, {EReplyResult::Complete}, {}},
        {"two replies",
         "|1\n.\n|2\n.\n",
         false,
         {EReplyResult::Complete, EReplyResult::Complete},
         {"1", "2"}},
        {"an error", "!not UTF-8\n.\n", false, {EReplyResult::Complete}, {"!not UTF-8"}},
        {"console text that looks like a marker",
         "|.\n|denied\n.\n",
         false,
         {EReplyResult::Complete},
         {".", "denied"}},
        {"denied", "denied\n", true, {EReplyResult::Denied}, {}},
        {"busy", "busy\n", true, {EReplyResult::Busy}, {}},
        {"closed in the middle", "|partial\n", true, {EReplyResult::Closed}, {"partial"}},
        {"closed after an error",
         "!line longer than 4096 bytes\n",
         true,
         {EReplyResult::Closed},
         {"!line longer than 4096 bytes"}},
        {"closed without a line end", "|cut", true, {EReplyResult::Closed}, {}},
        {"not a server", "HTTP/1.1 400\n", true, {EReplyResult::Garbled}, {}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ASSERT_EQ(write(fds[1], c.strServerSends.data(), c.strServerSends.size()),
                  ssize_t(c.strServerSends.size()));
        // Closing before the read loses nothing: bytes already queued in a stream socket are still
        // delivered, and the end of the connection comes after them.
        if (c.bServerCloses)
            close(fds[1]);
        CAdminConnection connection(fds[0]);
        std::vector<std::string> lines;
        // Both callbacks append to the same vector, so the comparison below also checks the order
        // of console lines and error lines.
        for (EReplyResult eExpected : c.results)
            EXPECT_EQ(connection.ReadReply([&](std::string_view sv) { lines.emplace_back(sv); },
                                           [&](std::string_view sv)
                                           { lines.push_back("!" + std::string(sv)); }),
                      eExpected);
        EXPECT_EQ(lines, c.lines);
        if (!c.bServerCloses)
            close(fds[1]);
    }
}

TEST(CAdminConnection, ATimeLimitEndsTheWaitAndKeepsWhatCameLater)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    CAdminConnection connection(fds[0]);
    std::vector<std::string> lines;
    auto Line = [&](std::string_view sv) { lines.emplace_back(sv); };
    auto Error = [&](std::string_view sv) { lines.push_back("!" + std::string(sv)); };
    // The first call hands over "a" and times out holding the unfinished "|b". The later "c\n"
    // must be joined to it, giving "bc"; dropping the held bytes at the time limit would leave a
    // line that starts with "c".
    ASSERT_EQ(write(fds[1], "|a\n|b", 5), 5);
    EXPECT_EQ(connection.ReadReply(Line, Error, 50), EReplyResult::TimedOut);
    EXPECT_EQ(lines, std::vector<std::string>{"a"});
    ASSERT_EQ(write(fds[1], "c\n.\n", 4), 4);
    EXPECT_EQ(connection.ReadReply(Line, Error, 50), EReplyResult::Complete);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "bc"}));
    // A time limit still sees the end of the connection at once.
    close(fds[1]);
    EXPECT_EQ(connection.ReadReply(Line, Error, 60000), EReplyResult::Closed);
}

// A line longer than a server ever sends ends the connection, at the limit and not later, and
// a long line that stays within it arrives whole however small its pieces.
TEST(CAdminConnection, LinesLongerThanAServerSendsCloseTheConnection)
{
    const size_t kLimit = CAdminConnection::kMaxLineBytes;
    struct
    {
        const char* szName;
        // With the "|" in front, kLimit - 1 bytes of text make a line of exactly kLimit bytes
        // before its line end, the longest one tried here that must still arrive whole.
        size_t uiLineBytes; // after the "|"
        bool bEnded;        // a line end follows
        EReplyResult eResult;
    } cases[] = {
        {"just within the limit", kLimit - 1, true, EReplyResult::Complete},
        {"one byte beyond, ended", kLimit + 1, true, EReplyResult::TooLong},
        {"beyond and never ended", 4 * kLimit, false, EReplyResult::TooLong},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        std::string strSent = "|" + std::string(c.uiLineBytes, 'x') + (c.bEnded ? "\n.\n" : "");
        // Pieces of 1000 bytes from a writer thread: the reader scans as they come.
        std::thread writer(
            [&]
            {
                // The reader may give up on a long line before all of it is sent. Once its end is
                // closed, MSG_NOSIGNAL turns the SIGPIPE into a failed send, which ends the loop
                // and lets join return.
                for (size_t i = 0; i < strSent.size(); i += 1000)
                    if (send(fds[1], strSent.data() + i, std::min<size_t>(1000, strSent.size() - i),
                             MSG_NOSIGNAL) <= 0)
                        break;
            });
        CAdminConnection connection(fds[0]);
        size_t uiLongest = 0;
        EReplyResult eResult = connection.ReadReply([&](std::string_view sv) { uiLongest = sv.size(); },
                                                    [](std::string_view) {}, 10000);
        EXPECT_EQ(eResult, c.eResult);
        // For a line that is too long the callback must not run with any part of it, so the length
        // stays 0.
        EXPECT_EQ(uiLongest, c.eResult == EReplyResult::Complete ? c.uiLineBytes : 0);
        // Joined before the close because the writer still uses fds[1] and strSent, which it
        // captured by reference.
        writer.join();
        close(fds[1]);
    }
}

TEST(CAdminConnection, SendsOneLinePerCommand)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    {
        CAdminConnection connection(fds[0]);
        EXPECT_TRUE(connection.SendCommand("say hi"));
        EXPECT_TRUE(connection.SendCommand(""));
    }
    char buffer[64];
    ssize_t iRead = read(fds[1], buffer, sizeof buffer);
    // The empty command still sends its line end, hence the second "\n". A failed read returns -1,
    // which is taken as length 0 here, as the cast to size_t would otherwise make it a huge
    // length.
    EXPECT_EQ(std::string(buffer, size_t(iRead > 0 ? iRead : 0)), "say hi\n\n");
    close(fds[1]);

    // A peer that has gone is a result, not a SIGPIPE.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    close(fds[1]);
    CAdminConnection connection(fds[0]);
    EXPECT_FALSE(connection.SendCommand("status"));
}

TEST(CAdminConnection, ConnectFailures)
{
    KvrTest::CTempDir dir;
    KvrTest::WriteTextFile(dir / "file", "x");
    // A socket nobody listens on.
    int iDead = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (dir / "dead.sock").c_str());
    ASSERT_EQ(bind(iDead, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(iDead);

    using EConnectResult = CAdminConnection::EConnectResult;
    // A missing path, a refused connection, a plain file and a path below a plain file all count
    // as NothingListening. The 200-character path is different: it does not fit in sun_path, which
    // holds 108 bytes on Linux, so no address can be made from it.
    struct SCase
    {
        std::string strPath;
        EConnectResult eResult;
    } cases[] = {
        {dir / "missing.sock", EConnectResult::NothingListening},
        {dir / "dead.sock", EConnectResult::NothingListening},
        {dir / "file", EConnectResult::NothingListening},
        {dir / "file/below", EConnectResult::NothingListening},
        {std::string(200, 'x'), EConnectResult::Failed},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.strPath);
        CAdminConnection connection;
        std::string strError;
        EXPECT_EQ(connection.Connect(c.strPath, strError), c.eResult);
        // Every kind of failure must also leave a text for the user, including the ones that
        // merely mean no server is running.
        EXPECT_FALSE(strError.empty());
    }
}
