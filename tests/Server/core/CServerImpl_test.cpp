// Tests of the server object's pieces that run without a full-screen console: the base
// directory normalisation, the strings and defaults it hands to the mod, and what it makes of
// the lines entered on the plain console.
#include "CServerImpl.h"

#include "modules/CModManagerImpl.h"
#include "KvrTestSupport.h"
#include "ServerTestInstall.h"
#include "console/PlainConsole.h"
#include "ServerOptions.h"
#include "ZodavaRidi.Path.h"

#include <gtest/gtest.h>

#include <clocale>
#include <fcntl.h>
#include <memory>
#include <string>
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
} // namespace
