// Tests of the instance paths: the base directory decided once, and every path derived from it.
#include "InstancePaths.h"

#include "ServerOptions.h"
#include "ZodavaRidi.Path.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Feeds MakeInstancePaths a base directory and a set of options and compares the strings it
// returns. The first test keeps the default options and varies only the base, the second varies
// the base and the option paths together, and the last one switches the log off. Where the base is
// empty, the expected strings are built from the current directory at run time, because they
// differ from machine to machine.
TEST(InstancePaths, NormalisesTheBaseAndDerivesTheFolders)
{
    // Only the row with the empty base needs this; a relative base such as "relative/dir" stays
    // relative and is not joined to the working folder.
    const std::string strWorkingFolder = ZodavaRidi::GetCurrentDirectoryPath();
    struct
    {
        const char* szBase;
        std::string strBase;
        std::string strModDirectory;
        std::string strDumpDirectory;
        std::string strLogFile;
    } cases[] = {
        {"/srv/game/", "/srv/game", "/srv/game/mods/dozidudize", "/srv/game/mods/dozidudize/dumps",
         "/srv/game/logs/server.log"},
        {"/srv/game///", "/srv/game", "/srv/game/mods/dozidudize", "/srv/game/mods/dozidudize/dumps",
         "/srv/game/logs/server.log"},
        {"C:\\games\\kvr\\", "C:/games/kvr", "C:/games/kvr/mods/dozidudize",
         "C:/games/kvr/mods/dozidudize/dumps", "C:/games/kvr/logs/server.log"},
        // The mod receives the base as it is; the dump folder and the log are conformed.
        {"/srv//game", "/srv//game", "/srv//game/mods/dozidudize", "/srv/game/mods/dozidudize/dumps",
         "/srv/game/logs/server.log"},
        // The root: an empty base, which is not the working folder again later.
        {"/", "", "/mods/dozidudize", "/mods/dozidudize/dumps", "/logs/server.log"},
        {"relative/dir", "relative/dir", "relative/dir/mods/dozidudize", "relative/dir/mods/dozidudize/dumps",
         "relative/dir/logs/server.log"},
        {"", strWorkingFolder, strWorkingFolder + "/mods/dozidudize",
         strWorkingFolder + "/mods/dozidudize/dumps", strWorkingFolder + "/logs/server.log"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szBase);
        SInstancePaths paths = MakeInstancePaths(c.szBase, SServerOptions());
        EXPECT_EQ(paths.strBaseDirectory, c.strBase);
        EXPECT_EQ(paths.strModDirectory, c.strModDirectory);
        EXPECT_EQ(paths.strDumpDirectory, c.strDumpDirectory);
        EXPECT_EQ(paths.strLogFile, c.strLogFile);
        // An option left empty stays empty. If it were resolved like a path, it would name
        // something under the base folder, and "no pid file" could no longer be told from a real
        // path.
        EXPECT_EQ(paths.strPidFile, "");
        EXPECT_EQ(paths.strAdminSocket, "");
    }
}

// The log, the pid file and the socket are resolved alike: against the base unless absolute.
TEST(InstancePaths, OptionPathsAreResolvedAgainstTheBaseFolder)
{
    // The doubled slash of "logs//server.log" collapses, but the "./" of "./-s" is kept. That
    // spelling matters, because the options scanner takes a bare "-s" after a path option as a
    // switch.
    struct
    {
        const char* szBase;
        const char* szPath;
        std::string strExpected;
    } cases[] = {
        {"/srv/game", "logs/server.log", "/srv/game/logs/server.log"},
        {"/srv/game/", "logs//server.log", "/srv/game/logs/server.log"},
        {"/srv/game", "/var/log/kvr.log", "/var/log/kvr.log"},
        {"relative/base", "run/kvr.pid", "relative/base/run/kvr.pid"},
        {"", "logs/server.log", std::string(ZodavaRidi::GetCurrentDirectoryPath()) + "/logs/server.log"},
        {"/srv/game", "./-s", "/srv/game/./-s"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.szBase) + " + " + c.szPath);
        SServerOptions options;
        // One value fills all three options, so a single expected string checks that none of them
        // is treated differently.
        options.strLogFile = options.strPidFile = options.strAdminSocket = c.szPath;
        SInstancePaths paths = MakeInstancePaths(c.szBase, options);
        EXPECT_EQ(paths.strLogFile, c.strExpected);
        EXPECT_EQ(paths.strPidFile, c.strExpected);
        EXPECT_EQ(paths.strAdminSocket, c.strExpected);
    }
}

TEST(InstancePaths, TheLogOffLeavesNoLogPath)
{
    SServerOptions options;
    options.bLogEnabled = false;
    // A file name is given as well, so the empty result can only come from the switch.
    options.strLogFile = "a.log";
    EXPECT_EQ(MakeInstancePaths("/srv/game", options).strLogFile, "");
}
} // namespace
