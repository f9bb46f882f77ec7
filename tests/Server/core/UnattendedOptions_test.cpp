// Tests of the log and pid file options and of paths resolved against the base folder.
#include "UnattendedOptions.h"

#include "ZodavaRidi.Path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Feeds argument lists to ParseUnattendedOptions and compares the resulting log, pid file and
// admin socket settings, then checks how paths are joined to a base folder. Parse turns a list of
// strings into the argc/argv form the parser takes, and both option tables go through it. Rejected
// values are checked by the number of reported problems, not by their wording.
SUnattendedOptions Parse(std::vector<std::string> args)
{
    std::vector<char*> argv;
    // The list is taken by value, so data() yields writable characters that stay alive until the
    // parser has returned.
    for (std::string& strArg : args)
        argv.push_back(strArg.data());
    return ParseUnattendedOptions(int(argv.size()), argv.data());
}

TEST(UnattendedOptions, ParsesLogAndPidFileOptions)
{
    // Sizes are given in MiB and stored in bytes: "2" becomes 2097152 and "0.25" becomes 262144.
    // "0" is accepted as zero, but "0.0000001" is about a tenth of a byte and is rejected, keeping
    // the 16 MiB default.
    constexpr uint64_t kMiB = 1024 * 1024;
    struct
    {
        std::vector<std::string> args;
        bool bLogEnabled;
        const char* szLogFile;
        uint64_t ullLogRotateBytes;
        const char* szPidFile;
        // An empty value counts as a problem, whereas an option that comes last with no value is
        // passed over without one.
        size_t uiProblems;
    } cases[] = {
        {{"launcher"}, true, "logs/server.log", 16 * kMiB, "", 0},
        {{"launcher", "--logfile", "/var/log/kvr.log", "--logsize", "2", "--pidfile", "run/kvr.pid"},
         true,
         "/var/log/kvr.log",
         2 * kMiB,
         "run/kvr.pid",
         0},
        {{"launcher", "--nolog", "--logfile", "a.log"}, false, "a.log", 16 * kMiB, "", 0},
        {{"launcher", "--logsize", "0"}, true, "logs/server.log", 0, "", 0},
        {{"launcher", "--logsize", "0.25"}, true, "logs/server.log", kMiB / 4, "", 0},
        {{"launcher", "--logsize", "1.5"}, true, "logs/server.log", 3 * kMiB / 2, "", 0},
        {{"launcher", "--logfile", "a.log", "--logfile", "b.log"}, true, "b.log", 16 * kMiB, "", 0},
        // Values that cannot be used leave the default and say so.
        {{"launcher", "--logsize", "lots"}, true, "logs/server.log", 16 * kMiB, "", 1},
        {{"launcher", "--logsize", "-1"}, true, "logs/server.log", 16 * kMiB, "", 1},
        {{"launcher", "--logsize", "1.5MiB"}, true, "logs/server.log", 16 * kMiB, "", 1},
        {{"launcher", "--logsize", ".5"}, true, "logs/server.log", 16 * kMiB, "", 1},
        {{"launcher", "--logsize", "0.0000001"}, true, "logs/server.log", 16 * kMiB, "", 1},
        {{"launcher", "--logsize", "99999999999999999999"}, true, "logs/server.log", 16 * kMiB, "", 1},
        {{"launcher", "--pidfile", ""}, true, "logs/server.log", 16 * kMiB, "", 1},
        // A value is taken whatever it looks like, and is not an option itself.
        {{"launcher", "--logfile", "--nolog"}, true, "--nolog", 16 * kMiB, "", 0},
        // The base folder's value is not an option either; a last option has no value.
        {{"launcher", "-D", "--nolog", "--pidfile"}, true, "logs/server.log", 16 * kMiB, "", 0},
    };
    for (const auto& c : cases)
    {
        std::string strTrace;
        for (const std::string& strArg : c.args)
            strTrace += strArg + " ";
        SCOPED_TRACE(strTrace);
        // Options are returned by value from a new parse, so rows need no reset between them.
        SUnattendedOptions options = Parse(c.args);
        EXPECT_EQ(options.bLogEnabled, c.bLogEnabled);
        EXPECT_EQ(options.strLogFile, c.szLogFile);
        EXPECT_EQ(options.ullLogRotateBytes, c.ullLogRotateBytes);
        EXPECT_EQ(options.strPidFile, c.szPidFile);
        EXPECT_EQ(options.problems.size(), c.uiProblems);
    }
}

TEST(UnattendedOptions, ParsesTheAdminSocketOption)
{
    struct
    {
        std::vector<std::string> args;
        const char* szAdminSocket;
        // In the "-D" row, "--adminsocket" is consumed as the folder's value, which leaves
        // "a.sock" as a stray argument that is ignored without a problem.
        size_t uiProblems;
    } cases[] = {
        {{"launcher"}, "", 0},
        {{"launcher", "--adminsocket", "run/admin.sock"}, "run/admin.sock", 0},
        {{"launcher", "--adminsocket", "a.sock", "--adminsocket", "/run/kvrdx/b.sock"},
         "/run/kvrdx/b.sock",
         0},
        {{"launcher", "--adminsocket", ""}, "", 1},
        {{"launcher", "--adminsocket"}, "", 0},
        {{"launcher", "-D", "--adminsocket", "a.sock"}, "", 0},
        {{"launcher", "--adminsocket", "--pidfile", "p.pid"}, "--pidfile", 0},
    };
    for (const auto& c : cases)
    {
        std::string strTrace;
        for (const std::string& strArg : c.args)
            strTrace += strArg + " ";
        SCOPED_TRACE(strTrace);
        SUnattendedOptions options = Parse(c.args);
        EXPECT_EQ(options.strAdminSocket, c.szAdminSocket);
        EXPECT_EQ(options.problems.size(), c.uiProblems);
    }
}

TEST(UnattendedOptions, PathsAreResolvedAgainstTheBaseFolder)
{
    struct
    {
        const char* szBase;
        const char* szPath;
        // A std::string rather than a literal, because the row with an empty base builds its
        // expectation from the current directory at run time.
        std::string strExpected;
    } cases[] = {
        {"/srv/game", "logs/server.log", "/srv/game/logs/server.log"},
        {"/srv/game/", "logs//server.log", "/srv/game/logs/server.log"},
        {"/srv/game", "/var/log/kvr.log", "/var/log/kvr.log"},
        {"relative/base", "run/kvr.pid", "relative/base/run/kvr.pid"},
        {"", "logs/server.log", std::string(ZodavaRidi::GetCurrentDirectoryPath()) + "/logs/server.log"},
    };
    // An absolute path ignores the base, a relative base stays relative, and doubled slashes
    // collapse: "/srv/game/" with "logs//server.log" gives "/srv/game/logs/server.log".
    for (const auto& c : cases)
    {
        // One operand must be a std::string, as two char pointers cannot be added.
        SCOPED_TRACE(std::string(c.szBase) + " + " + c.szPath);
        EXPECT_EQ(ResolveAgainstBaseDirectory(c.szBase, c.szPath), c.strExpected);
    }
}
} // namespace
