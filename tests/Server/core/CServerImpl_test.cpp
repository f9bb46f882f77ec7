// Tests of the server object's pieces that run without a console: the base directory
// normalisation and the strings and defaults it hands to the mod.
#include "CServerImpl.h"

#include "CModManagerImpl.h"
#include "KvrTestSupport.h"
#include "ZodavaRidi.Path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// A server whose switches were parsed from {"launcher", "-D", szBase} (no -D when null).
void ParseBase(CServerImpl& server, const char* szBase)
{
    std::vector<std::string> args = {"launcher"};
    if (szBase)
        args = {"launcher", "-D", szBase};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    server.ParseSwitches(int(args.size()), argv.data());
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
        ParseBase(server, c.szGiven);
        server.NormaliseBaseDirectory();
        EXPECT_EQ(server.GetBaseDirectory(), c.strExpected);
        EXPECT_EQ(std::string(server.GetModDirectory()), c.strExpected + "/mods/dozidudize");
        EXPECT_EQ(std::string(server.GetModManager()->GetBaseDirectory()), c.strExpected);
        // A restart parses the same switches and normalises again: the same result.
        ParseBase(server, c.szGiven);
        server.NormaliseBaseDirectory();
        EXPECT_EQ(server.GetBaseDirectory(), c.strExpected);
    }
}

TEST(CServerImpl, WhatItHandsToTheMod)
{
    CServerImpl server;
    ParseBase(server, "/srv/game/");
    server.NormaliseBaseDirectory();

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
} // namespace
