// Tests of the server object's pieces that run without a full-screen console: the base
// directory normalisation, the strings and defaults it hands to the mod, what it makes of
// the lines entered on the plain console or sent through the admin socket, and why it says a
// run ends.
#include "CServerImpl.h"

#include "modules/CModManagerImpl.h"
#include "console/Console.h"
#include "KvrTestSupport.h"
#include "ServerTestInstall.h"
#include "console/PlainConsole.h"
#include "ServerOptions.h"
#include "ZodavaRidi.Path.h"

#include <gtest/gtest.h>

#include <clocale>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace
{
// A server whose switches were parsed from {"launcher", "-D", szBase} (no -D when null).
SServerOptions ParseBase(CServerImpl& server, const char* szBase)
{
    std::vector<std::string> args = {"launcher"};
    if (szBase)
        args = {"launcher", "-D", szBase};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return server.ParseSwitches(int(args.size()), argv.data());
}

TEST(CServerImpl, NormalisesTheBaseDirectory)
{
    struct
    {
        const char* szGiven;
        std::string strExpected;
    } cases[] = {
        {"/srv/game/", "/srv/game"},          {"/srv/game", "/srv/game"},
        {"/srv/game///", "/srv/game"},        {"data\\srv", "data/srv"},
        {"C:\\games\\kvr\\", "C:/games/kvr"}, {"/", ""},
        {"relative/dir", "relative/dir"},     {nullptr, ZodavaRidi::GetCurrentDirectoryPath()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szGiven ? c.szGiven : "(no -D)");
        CServerImpl server;
        server.DecideInstancePaths(ParseBase(server, c.szGiven));
        EXPECT_EQ(server.GetBaseDirectory(), c.strExpected);
        EXPECT_EQ(std::string(server.GetModDirectory()), c.strExpected + "/mods/dozidudize");
        EXPECT_EQ(std::string(server.GetModManager()->GetBaseDirectory()), c.strExpected);
        // A restart parses the same switches and normalises again: the same result.
        server.DecideInstancePaths(ParseBase(server, c.szGiven));
        EXPECT_EQ(server.GetBaseDirectory(), c.strExpected);
    }
}

TEST(CServerImpl, WhatItHandsToTheMod)
{
    CServerImpl server;
    server.DecideInstancePaths(ParseBase(server, "/srv/game/"));

    struct
    {
        const char* szRelative;
        const char* szExpected;
    } cases[] = {{"maps/a.map", "/srv/game/maps/a.map"},
                 {nullptr, "/srv/game/"},
                 {"", "/srv/game/"},
                 {"/maps//a.map", "/srv/game/maps/a.map"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szRelative ? c.szRelative : "(null)");
        EXPECT_EQ(server.MakeAbsolutePath(c.szRelative), c.szExpected);
    }
    // Before the module phase there are no module objects; the manager is always there.
    EXPECT_EQ(server.GetNetInterface(), nullptr);
    EXPECT_EQ(server.GetXmlInterface(), nullptr);
    EXPECT_EQ(server.GetMods(), server.GetModManager());
    EXPECT_FALSE(server.IsQuitPending());
    // An empty input line: nothing to clear or commit.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(server.ClearInputLine());
    EXPECT_FALSE(server.CommitInputLine());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Servers running the scripted mod, with a plain console that reads its keys from a pipe.
class CServerConsoleTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Install.Install("mod_scripted", "dozidudize.so");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        m_iSavedStdin = dup(STDIN_FILENO);
        ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
        close(fds[0]);
        m_iKeys = fds[1];
        fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
        // The plain console decodes keys by the locale, which the server sets from the
        // environment; the tests fix it to UTF-8.
        m_strSavedLocale = std::setlocale(LC_CTYPE, nullptr);
        ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    }
    void TearDown() override
    {
        std::setlocale(LC_CTYPE, m_strSavedLocale.c_str());
        if (m_iSavedStdin >= 0)
        {
            dup2(m_iSavedStdin, STDIN_FILENO);
            close(m_iSavedStdin);
        }
        if (m_iKeys >= 0)
            close(m_iKeys);
    }

    // A fresh server with the mod loaded, and an empty record.
    std::unique_ptr<CServerImpl> StartServer()
    {
        auto pServer = std::make_unique<CServerImpl>();
        pServer->SetConsole(MakePlainConsole());
        pServer->DecideInstancePaths(ParseBase(*pServer, m_Install.Base().c_str()));
        std::vector<std::string> args = {"launcher", "--record", m_Install.RecordPath()};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_TRUE(pServer->GetModManager()->LoadMod("dozidudize", int(args.size()), argv.data()));
        m_Install.ClearRecord();
        return pServer;
    }

    // Types the keys and reads one key per call, as the frame loop does, until all are read.
    void Type(CServerImpl& server, const std::string& strKeys)
    {
        ASSERT_EQ(write(m_iKeys, strKeys.data(), strKeys.size()), ssize_t(strKeys.size()));
        for (size_t i = 0; i < strKeys.size() + 1; ++i)
            server.ReadConsoleKey();
    }

    // What the mod recorded while the test typed: the commands it was given and what it did.
    std::vector<std::string> ModSaw() const
    {
        std::vector<std::string> lines;
        for (const std::string& strLine : m_Install.RecordLines())
            if (strLine.rfind("Shutdown", 0) != 0)
                lines.push_back(strLine);
        return lines;
    }

    KvrTest::CServerTestInstall m_Install;
    int m_iSavedStdin = -1;
    int m_iKeys = -1;
    std::string m_strSavedLocale;
};

TEST_F(CServerConsoleTest, EnteredLinesAreDecidedByTheServer)
{
    struct
    {
        const char* szKeys;
        std::vector<std::string> expectedModSaw;
        bool bQuit;
        bool bRestart;
        size_t uiHistorySize; // entries, entry 0 included
    } cases[] = {
        {"say hello\n", {"ExecuteCommand [say hello]"}, false, false, 2},
        {"QUIT\n", {}, true, false, 1},
        {"eXiT\n", {}, true, false, 1},
        {"Reset\n", {}, true, true, 1},
        {" quit\nquit now\nquits\n",
         {"ExecuteCommand [ quit]", "ExecuteCommand [quit now]", "ExecuteCommand [quits]"},
         false,
         false,
         4},
        {"\n\n", {}, false, false, 1},
        {"caf\xC3\xA9\n", {"ExecuteCommand [caf\xC3\xA9]"}, false, false, 2},
        // The mod runs while the line still stands as entered: there is a line to clear or
        // to commit, and the command still enters the history afterwards.
        {"clearline\n", {"ExecuteCommand [clearline]", "clearline -> 1"}, false, false, 2},
        {"commitline\n", {"ExecuteCommand [commitline]", "commitline -> 1"}, false, false, 2},
        // The status query is the server's: the mod is asked for its status text only.
        {".Status\n", {"GetStatusText size=80 zeroed=1"}, false, false, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szKeys);
        std::unique_ptr<CServerImpl> pServer = StartServer();
        Type(*pServer, c.szKeys);
        EXPECT_EQ(ModSaw(), c.expectedModSaw);
        EXPECT_EQ(pServer->IsQuitPending(), c.bQuit);
        EXPECT_EQ(pServer->IsRestartPending(), c.bRestart);
        EXPECT_EQ(pServer->GetLineEditor().GetHistorySize(), c.uiHistorySize);
        EXPECT_TRUE(pServer->GetLineEditor().IsEmpty());
        EXPECT_FALSE(pServer->GetLineEditor().IsEntryPending());
    }
}

TEST_F(CServerConsoleTest, ALineFromAnotherChannelTakesTheSamePathAndLeavesTheTypingAlone)
{
    struct
    {
        const char* szLine;
        CServerImpl::EConsoleLine eExpected;
        std::vector<std::string> expectedModSaw;
    } cases[] = {
        {"status", CServerImpl::EConsoleLine::ModCommand, {"ExecuteCommand [status]"}},
        {"", CServerImpl::EConsoleLine::Empty, {}},
        {"Exit", CServerImpl::EConsoleLine::Quit, {}},
        {"RESET", CServerImpl::EConsoleLine::Restart, {}},
        {"reset ", CServerImpl::EConsoleLine::ModCommand, {"ExecuteCommand [reset ]"}},
        {".status", CServerImpl::EConsoleLine::StatusQuery, {"GetStatusText size=80 zeroed=1"}},
        {".status now", CServerImpl::EConsoleLine::ModCommand, {"ExecuteCommand [.status now]"}},
        {".HEALTH", CServerImpl::EConsoleLine::HealthQuery, {}},
        {".health now", CServerImpl::EConsoleLine::ModCommand, {"ExecuteCommand [.health now]"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szLine);
        std::unique_ptr<CServerImpl> pServer = StartServer();
        Type(*pServer, "old\ndraft");
        m_Install.ClearRecord();
        EXPECT_EQ(pServer->RunConsoleLine(c.szLine), c.eExpected);
        EXPECT_EQ(ModSaw(), c.expectedModSaw);
        EXPECT_EQ(pServer->IsQuitPending(), c.eExpected == CServerImpl::EConsoleLine::Quit ||
                                                c.eExpected == CServerImpl::EConsoleLine::Restart);
        EXPECT_EQ(pServer->IsRestartPending(), c.eExpected == CServerImpl::EConsoleLine::Restart);
        // The operator's half-typed line and the history are as they were.
        EXPECT_EQ(pServer->GetLineEditor().GetText(), "draft");
        EXPECT_EQ(pServer->GetLineEditor().GetHistorySize(), 2u);
    }
}
TEST_F(CServerConsoleTest, StopCommandsNameTheirCause)
{
    struct
    {
        const char* szKeys;
        const char* szReason;
    } cases[] = {
        {"QUIT\n", "quit from the console"},        {"eXiT\n", "exit from the console"},
        {"Reset\n", "reset from the console"},      {"say quit\n", ""},
        {"quit\nreset\n", "quit from the console"}, // the first cause stands
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szKeys);
        std::unique_ptr<CServerImpl> pServer = StartServer();
        Type(*pServer, c.szKeys);
        EXPECT_EQ(pServer->GetStopReason(), c.szReason);
    }
}

// The state the status and health queries report, from before the mod is up to a pending
// stop or restart, asked on the console and through the admin socket.
TEST_F(CServerConsoleTest, TheHealthQueryAnswersOkOnlyWhileTheModRuns)
{
    CServerImpl idle;
    EXPECT_EQ(idle.GetServerState(), EServerState::Starting);
    EXPECT_NE(idle.GetStatusJson().find("\"state\":\"starting\""), SString::npos) << idle.GetStatusJson();

    struct
    {
        const char* szKeys; // typed before the queries
        const char* szHealth;
        const char* szState;
    } cases[] = {
        {"", "ok", "running"},
        {"say hi\n", "ok", "running"},
        {"quit\n", "stopping", "stopping"},
        {"reset\n", "restarting", "restarting"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szKeys);
        std::unique_ptr<CServerImpl> pServer = StartServer();
        Type(*pServer, c.szKeys);
        testing::internal::CaptureStdout();
        Type(*pServer, ".health\n");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(c.szHealth) + "\n");
        EXPECT_NE(pServer->GetStatusJson().find(std::string("\"state\":\"") + c.szState + "\""),
                  SString::npos)
            << pServer->GetStatusJson();
    }

    // Through the socket: one line, and no trace on the console.
    std::unique_ptr<CServerImpl> pServer = StartServer();
    std::string strSocket = m_Install.Base() + "/admin.sock";
    ASSERT_EQ(pServer->OpenAdminSocket(strSocket), 0);
    int iClient = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", strSocket.c_str());
    ASSERT_EQ(connect(iClient, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const char szSent[] = ".Health\n";
    ASSERT_EQ(write(iClient, szSent, sizeof szSent - 1), ssize_t(sizeof szSent - 1));
    testing::internal::CaptureStdout();
    pollfd waitFor = {iClient, POLLIN, 0};
    std::string strReply;
    for (int i = 0; i < 100 && strReply.find(".\n") == std::string::npos; ++i)
    {
        pServer->ServeAdminSocket();
        char buffer[256];
        if (poll(&waitFor, 1, 20) == 1)
        {
            ssize_t iRead = read(iClient, buffer, sizeof buffer);
            if (iRead <= 0)
                break;
            strReply.append(buffer, size_t(iRead));
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(strReply, "|ok\n.\n");
    EXPECT_EQ(ModSaw(), std::vector<std::string>{});
    close(iClient);
}

// A "reset" through the admin socket: no reply while the restart runs, then everything the
// console printed meanwhile, with an error line when the next run did not come up.
TEST_F(CServerConsoleTest, AnAdminResetIsAnsweredWhenTheRestartIsOver)
{
    // A start-up that prints more than a reply may hold: whole lines from its end.
    std::string strLong, strLongEnd;
    for (int i = 0; i < 2000; ++i)
        strLong += "start-up line " + std::to_string(i) + "\n";
    size_t uiKept = strLong.find('\n', strLong.size() - CServerImpl::kMaxRestartReplyBytes) + 1;
    for (size_t uiAt = uiKept; uiAt < strLong.size();)
    {
        size_t uiEnd = strLong.find('\n', uiAt);
        strLongEnd += "|" + strLong.substr(uiAt, uiEnd + 1 - uiAt);
        uiAt = uiEnd + 1;
    }
    struct
    {
        const char* szName;
        std::string strPrinted;
        const char* szError;
        std::string strReply;
    } cases[] = {
        {"the next run is up", "next run\n", nullptr, "|next run\n.\n"},
        {"the next run failed", "next run\n", "the next run failed to start (result 3)",
         "|next run\n!the next run failed to start (result 3)\n.\n"},
        {"a long start-up", strLong, "the next run failed to start (result 3)",
         "|(" + std::to_string(uiKept) + " bytes of the restart's output left out)\n" + strLongEnd +
             "!the next run failed to start (result 3)\n.\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        std::unique_ptr<CServerImpl> pServer = StartServer();
        std::string strSocket = m_Install.Base() + "/admin.sock";
        testing::internal::CaptureStdout();
        ASSERT_EQ(pServer->OpenAdminSocket(strSocket), 0);
        int iClient = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", strSocket.c_str());
        ASSERT_EQ(connect(iClient, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const char szSent[] = "reset\nprint later\n";
        ASSERT_EQ(write(iClient, szSent, sizeof szSent - 1), ssize_t(sizeof szSent - 1));

        pServer->ServeAdminSocket();
        EXPECT_TRUE(pServer->IsRestartPending());
        EXPECT_EQ(pServer->GetStopReason(), "reset from admin uid " + std::to_string(getuid()));
        // The line after the "reset" belongs to the next run.
        EXPECT_EQ(ModSaw(), std::vector<std::string>{});
        pollfd waitFor = {iClient, POLLIN, 0};
        EXPECT_EQ(poll(&waitFor, 1, 100), 0) << "answered before the restart was over";

        Print("%s", c.strPrinted.c_str());
        pServer->FinishRestartReply(c.szError);
        pServer->FinishRestartReply("a second end"); // nobody waits any more
        std::string strOutput = testing::internal::GetCapturedStdout();
        EXPECT_NE(strOutput.find("> reset [admin uid"), std::string::npos) << strOutput;
        std::string strReply;
        char buffer[4096];
        while (strReply.size() < c.strReply.size() && poll(&waitFor, 1, 5000) == 1)
        {
            ssize_t iRead = read(iClient, buffer, sizeof buffer);
            if (iRead <= 0)
                break;
            strReply.append(buffer, size_t(iRead));
        }
        EXPECT_EQ(strReply, c.strReply);
        EXPECT_EQ(poll(&waitFor, 1, 50), 0) << "more than one reply";
        close(iClient);
    }
}
} // namespace
