// Tests of the options scanner: the console switches and their flags, the base directory, the
// unattended options, and what a token means when it could be a value or an option.
#include "ServerOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Runs ScanServerOptions over hand-written argument lists and checks the two places where a switch
// lands: the process-wide flags and the fields of the returned SServerOptions. SFlags gathers the
// five switches from either place into one value, so that one comparison covers them all. Most
// tests go through the fixture's Scan, which clears the process-wide flags before each call; the
// restart test calls the scanner directly, because there the flags left by the first scan matter.
// For options with values, the tables tell a refused value, listed in problems, from an absent
// one, listed in missingValues.
struct SFlags
{
    // The order matters: CurrentFlags, RecordedFlags and the table rows fill these by position.
    // {true, false, false, true, true} means quiet, daemon and no dumps.
    bool bQuiet, bPlain, bNoStatus, bDaemon, bNoDumps;
    // EXPECT_EQ compares with this. A field added to the struct must be added here too, or a
    // difference in it passes unnoticed.
    bool operator==(const SFlags& o) const
    {
        return bQuiet == o.bQuiet && bPlain == o.bPlain && bNoStatus == o.bNoStatus && bDaemon == o.bDaemon &&
               bNoDumps == o.bNoDumps;
    }
};

// GoogleTest finds this operator through the argument's namespace and prints both sides of a
// failed comparison with it, instead of their raw bytes.
std::ostream& operator<<(std::ostream& out, const SFlags& f)
{
    return out << "quiet=" << f.bQuiet << " plain=" << f.bPlain << " nostatus=" << f.bNoStatus
               << " daemon=" << f.bDaemon << " nodumps=" << f.bNoDumps;
}

// Reads the flags as they are at the time of the call, so call it after the scan under test and
// before the next Reset.
SFlags CurrentFlags()
{
    return {g_bQuietMode, g_bPlainConsole, g_bNoStatusLine, g_bRunAsDaemon, g_bCrashDumpsOff};
}

// Takes the same switches in the same order from the scan's result, so both can be compared with
// one expected value.
SFlags RecordedFlags(const SServerOptions& options)
{
    return {options.bQuietMode, options.bPlainConsole, options.bNoStatusLine, options.bRunAsDaemon,
            options.bCrashDumpsOff};
}

// A null argument is shown as "(null)", because building a std::string from a null pointer is
// undefined. The row with a null after "-D" reads "prog -D (null) -x ".
std::string Trace(const std::vector<const char*>& args)
{
    std::string strTrace;
    for (const char* szArg : args)
        strTrace += std::string(szArg ? szArg : "(null)") + " ";
    return strTrace;
}

// The flags are process-wide: every case starts from the load-time state.
class ServerOptionsTest : public testing::Test
{
protected:
    void SetUp() override { Reset(); }
    // Clears the flags afterwards too, so that a switch set by the last case does not reach other
    // tests in the same process.
    void TearDown() override { Reset(); }
    static void Reset()
    {
        g_bQuietMode = g_bPlainConsole = g_bNoStatusLine = g_bRunAsDaemon = g_bCrashDumpsOff = false;
    }
    // One scan from the load-time flags; standard output a terminal unless said otherwise.
    static SServerOptions Scan(std::vector<const char*> args, bool bStdoutIsTerminal = true)
    {
        // SetUp runs once per test, but a table calls Scan once per row; without this a flag set
        // by one row could still be set in the next.
        Reset();
        // Unlike the argv of main, this array has no closing null pointer, so the count passed
        // below is the only limit for the scan. Rows that end in an option without its value
        // depend on that limit being kept.
        std::vector<char*> argv;
        // The cast only matches the scanner's parameter type. The arguments are string literals,
        // so the scanner must not write to them.
        for (const char* szArg : args)
            argv.push_back(const_cast<char*>(szArg));
        return ScanServerOptions(int(argv.size()), argv.data(), bStdoutIsTerminal);
    }
};

// A switch counts only as a whole token: "-sd", "-S", "s", "--s" and "-s " all leave the flags
// off. The unknown "--port" is passed over, and the "-x" after it still takes effect.
TEST_F(ServerOptionsTest, SetsFlagsAndBaseDirectory)
{
    struct SCase
    {
        std::vector<const char*> args;
        bool bStdoutIsTerminal;
        SFlags expected;
        const char* szBaseDirectory; // starts as "old"
    };
    // With standard output redirected, plain console and no status line are on from the start.
    // "-n" sets both, "-t" sets only the second and "-f" clears both. The later token wins: "-n
    // -f" ends with both off, "-f -n" with both on.
    const SCase kCases[] = {
        {{"prog"}, true, {false, false, false, false, false}, "old"},
        {{"prog"}, false, {false, true, true, false, false}, "old"},
        {{"prog", "-s", "-d", "-x"}, true, {true, false, false, true, true}, "old"},
        {{"prog", "-t"}, true, {false, false, true, false, false}, "old"},
        {{"prog", "-n"}, true, {false, true, true, false, false}, "old"},
        {{"prog", "-n", "-f"}, true, {false, false, false, false, false}, "old"},
        {{"prog", "-f", "-n"}, true, {false, true, true, false, false}, "old"},
        {{"prog", "-f"}, false, {false, false, false, false, false}, "old"},
        {{"prog", "-t", "-f"}, true, {false, false, false, false, false}, "old"},
        {{"-s"}, true, {true, false, false, false, false}, "old"}, // the program name counts
        {{"prog", "-sd", "-S", "s", "--s", "-s "}, true, {false, false, false, false, false}, "old"},
        {{"prog", "--port", "-x"}, true, {false, false, false, false, true}, "old"},
        {{"prog", "-D", "/srv/game"}, true, {false, false, false, false, false}, "/srv/game"},
        {{"prog", "-D", "a", "-D", "b"}, true, {false, false, false, false, false}, "b"},
        {{"prog", "-D", "-s"}, true, {false, false, false, false, false}, "-s"},
        {{"prog", "-D"}, true, {false, false, false, false, false}, "old"},
        {{"prog", "-x", "-D"}, true, {false, false, false, false, true}, "old"},
        {{"prog", "-D", nullptr, "-x"}, true, {false, false, false, false, true}, ""},
        {{"prog", "-D", ""}, true, {false, false, false, false, false}, ""},
    };
    for (const auto& test : kCases)
    {
        SCOPED_TRACE(Trace(test.args) + (test.bStdoutIsTerminal ? "(terminal)" : "(redirected)"));
        // The starting text tells "not given" from "given as empty". A "-D" at the end leaves
        // "old" in place, while "-D" followed by an empty or null argument gives an empty
        // directory.
        SString strBase = "old";
        SServerOptions options = Scan(test.args, test.bStdoutIsTerminal);
        if (options.bBaseDirectoryGiven)
            strBase = options.strBaseDirectory;
        EXPECT_EQ(CurrentFlags(), test.expected);
        EXPECT_EQ(RecordedFlags(options), test.expected);
        EXPECT_EQ(strBase, test.szBaseDirectory);
        // Holds for a "-D" at the very end as well: unlike the long options that take a value, it
        // is not reported when its value is absent.
        EXPECT_TRUE(options.missingValues.empty());
    }
}

TEST_F(ServerOptionsTest, ParsingAgainAfterARestartReproducesTheFlags)
{
    // Both scans share this array, and the fixture's Scan is not used: its Reset between the two
    // would hide a result that depends on what the first scan left behind.
    std::vector<char*> argv = {const_cast<char*>("prog"), const_cast<char*>("-t"), const_cast<char*>("-D"),
                               const_cast<char*>("/srv")};
    SServerOptions first = ScanServerOptions(int(argv.size()), argv.data(), true);
    // A copy taken before the second scan, which writes to the same process-wide flags.
    SFlags firstFlags = CurrentFlags();
    SServerOptions second = ScanServerOptions(int(argv.size()), argv.data(), true);
    EXPECT_EQ(CurrentFlags(), firstFlags);
    EXPECT_EQ(first.strBaseDirectory, "/srv");
    EXPECT_EQ(second.strBaseDirectory, "/srv");
}

// A refused value is shown in the warning with its control characters escaped: a start script's
// value must not reach the console or the log as terminal commands or a line of its own.
TEST_F(ServerOptionsTest, RefusedValuesAreShownEscaped)
{
    // The value mixes escape sequences, a bell, a line break and a word that would then stand on a
    // line of its own. It is no number, so it is refused with one problem.
    SServerOptions options = Scan({"launcher", "--logsize", "\x1b[2J\x1b]0;X\a\r\nforged"});
    // Stops the test here on failure, because the lines below read the first problem and an empty
    // list has none.
    ASSERT_EQ(options.problems.size(), 1u);
    // The doubled backslashes stand for visible text: the escape byte must appear as the four
    // characters \x1b, the bell as \x07, and the line break as \x0d\x0a.
    EXPECT_NE(options.problems[0].find("not \"\\x1b[2J\\x1b]0;X\\x07\\x0d\\x0aforged\""), std::string::npos)
        << options.problems[0];
    // Searches the whole message, so a raw control byte outside the quoted value fails too.
    EXPECT_EQ(options.problems[0].find_first_of("\x1b\a\r\n"), std::string::npos) << options.problems[0];
}

TEST_F(ServerOptionsTest, ParsesLogAndPidFileOptions)
{
    // The size option counts in units of 1024 * 1024 bytes and takes fractions: "0.25" gives
    // 262144 bytes and "1.5" gives 1572864.
    constexpr uint64_t kMiB = 1024 * 1024;
    struct
    {
        std::vector<const char*> args;
        // Switching the log off does not discard a file name: "--nolog --logfile a.log" ends with
        // the log off and "a.log" still recorded.
        bool bLogEnabled;
        const char* szLogFile;
        // "0" is accepted and gives zero, but "0.0000001" comes to about a tenth of a byte and is
        // refused rather than rounded down to that zero. "99999999999999999999" does not fit in 64
        // bits even before it is multiplied. A refused size leaves the default of 16 MiB.
        uint64_t ullLogRotateBytes;
        const char* szPidFile;
        // Counts values that were present but refused, such as "1.5MiB" with its trailing text or
        // an empty pid file name. An absent value is not counted here.
        size_t uiProblems;
        const char* szMissing; // the one missing-value text, or null
    } cases[] = {
        {{"launcher"}, true, "logs/server.log", 16 * kMiB, "", 0, nullptr},
        {{"launcher", "--logfile", "/var/log/kvr.log", "--logsize", "2", "--pidfile", "run/kvr.pid"},
         true,
         "/var/log/kvr.log",
         2 * kMiB,
         "run/kvr.pid",
         0,
         nullptr},
        {{"launcher", "--nolog", "--logfile", "a.log"}, false, "a.log", 16 * kMiB, "", 0, nullptr},
        {{"launcher", "--logsize", "0"}, true, "logs/server.log", 0, "", 0, nullptr},
        {{"launcher", "--logsize", "0.25"}, true, "logs/server.log", kMiB / 4, "", 0, nullptr},
        {{"launcher", "--logsize", "1.5"}, true, "logs/server.log", 3 * kMiB / 2, "", 0, nullptr},
        {{"launcher", "--logfile", "a.log", "--logfile", "b.log"}, true, "b.log", 16 * kMiB, "", 0, nullptr},
        // Values that cannot be used leave the default and say so.
        {{"launcher", "--logsize", "lots"}, true, "logs/server.log", 16 * kMiB, "", 1, nullptr},
        {{"launcher", "--logsize", "1.5MiB"}, true, "logs/server.log", 16 * kMiB, "", 1, nullptr},
        {{"launcher", "--logsize", ".5"}, true, "logs/server.log", 16 * kMiB, "", 1, nullptr},
        {{"launcher", "--logsize", "0.0000001"}, true, "logs/server.log", 16 * kMiB, "", 1, nullptr},
        {{"launcher", "--logsize", "99999999999999999999"},
         true,
         "logs/server.log",
         16 * kMiB,
         "",
         1,
         nullptr},
        {{"launcher", "--pidfile", ""}, true, "logs/server.log", 16 * kMiB, "", 1, nullptr},
        // A value that starts with "-" is not taken: the option's value is missing, and the
        // next token keeps its own meaning.
        {{"launcher", "--logsize", "-1"},
         true,
         "logs/server.log",
         16 * kMiB,
         "",
         0,
         "Option --logsize needs a value"},
        {{"launcher", "--logfile", "--nolog"},
         false,
         "logs/server.log",
         16 * kMiB,
         "",
         0,
         "Option --logfile needs a value"},
        // The base folder's value is not an option; a last option has no value.
        {{"launcher", "-D", "--nolog", "--pidfile"},
         true,
         "logs/server.log",
         16 * kMiB,
         "",
         0,
         "Option --pidfile needs a value"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Trace(c.args));
        SServerOptions options = Scan(c.args);
        EXPECT_EQ(options.bLogEnabled, c.bLogEnabled);
        EXPECT_EQ(options.strLogFile, c.szLogFile);
        EXPECT_EQ(options.ullLogRotateBytes, c.ullLogRotateBytes);
        EXPECT_EQ(options.strPidFile, c.szPidFile);
        EXPECT_EQ(options.problems.size(), c.uiProblems);
        // Compares the whole list, so an unexpected extra entry fails as well as a missing one.
        EXPECT_EQ(options.missingValues,
                  c.szMissing ? std::vector<SString>{c.szMissing} : std::vector<SString>{});
    }
}

TEST_F(ServerOptionsTest, ParsesTheAdminSocketOption)
{
    struct
    {
        std::vector<const char*> args;
        const char* szAdminSocket;
        // An empty argument after the option is a value and is refused, which counts here; no
        // argument at all counts as missing instead.
        size_t uiProblems;
        size_t uiMissing;
    } cases[] = {
        {{"launcher"}, "", 0, 0},
        {{"launcher", "--adminsocket", "run/admin.sock"}, "run/admin.sock", 0, 0},
        {{"launcher", "--adminsocket", "a.sock", "--adminsocket", "/run/kvrdx/b.sock"},
         "/run/kvrdx/b.sock",
         0,
         0},
        {{"launcher", "--adminsocket", ""}, "", 1, 0},
        {{"launcher", "--adminsocket"}, "", 0, 1},
        {{"launcher", "-D", "--adminsocket", "a.sock"}, "", 0, 0},
        {{"launcher", "--adminsocket", "--pidfile", "p.pid"}, "", 0, 1},
    };
    // In the row with "-D --adminsocket a.sock", the base directory takes the option's name as its
    // value. "a.sock" is then a stray token, which sets nothing and is not reported.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Trace(c.args));
        SServerOptions options = Scan(c.args);
        EXPECT_EQ(options.strAdminSocket, c.szAdminSocket);
        EXPECT_EQ(options.problems.size(), c.uiProblems);
        EXPECT_EQ(options.missingValues.size(), c.uiMissing);
    }
}

TEST_F(ServerOptionsTest, ParsesTheAgonesOptions)
{
    struct
    {
        std::vector<const char*> args;
        // Needed beside the text, because an empty port that was given and a port that was not
        // given both leave an empty string.
        bool bPortGiven;
        const char* szPort;
        // Independent of the port: "--noagones --agones 9358" records both, and neither option
        // cancels the other.
        bool bOff;
        size_t uiMissing;
    } cases[] = {
        {{"launcher"}, false, "", false, 0},
        {{"launcher", "--agones", "9358"}, true, "9358", false, 0},
        // Judged later, beside the environment: the scanner keeps what was given.
        {{"launcher", "--agones", "nine"}, true, "nine", false, 0},
        {{"launcher", "--agones", ""}, true, "", false, 0},
        {{"launcher", "--agones", "1", "--agones", "2"}, true, "2", false, 0},
        {{"launcher", "--noagones", "--agones", "9358"}, true, "9358", true, 0},
        {{"launcher", "--agones"}, false, "", false, 1},
        {{"launcher", "--agones", "--noagones"}, false, "", true, 1},
        {{"launcher", "-D", "--agones", "9358"}, false, "", false, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Trace(c.args));
        SServerOptions options = Scan(c.args);
        EXPECT_EQ(options.bAgonesPortGiven, c.bPortGiven);
        EXPECT_EQ(options.strAgonesPort, c.szPort);
        EXPECT_EQ(options.bAgonesOff, c.bOff);
        // Holds for "nine" and for the empty port too, whereas the log size and the pid file
        // refuse such values during the scan.
        EXPECT_TRUE(options.problems.empty());
        EXPECT_EQ(options.missingValues.size(), c.uiMissing);
    }
}

// Each token has one meaning: a value is never also a switch or an option, and a token that
// is not a value is never a file name.
TEST_F(ServerOptionsTest, OneTokenOneMeaning)
{
    struct
    {
        std::vector<const char*> args;
        // The expected texts stand in the order of the options on the command line, since the
        // lists are compared element by element.
        std::vector<SString> missing;
        // Shows which meaning "-s" received: after "--logfile" it is still the switch, after "-D"
        // it is the directory's name and quiet mode stays off.
        bool bQuiet;
        const char* szBase; // null: no base directory given
        const char* szLogFile;
        const char* szPidFile;
        const char* szAdminSocket;
    } cases[] = {
        {{"prog", "--logfile", "-s"},
         {"Option --logfile needs a value"},
         true,
         nullptr,
         "logs/server.log",
         "",
         ""},
        {{"prog", "--pidfile", "--adminsocket", "a.sock"},
         {"Option --pidfile needs a value"},
         false,
         nullptr,
         "logs/server.log",
         "",
         "a.sock"},
        {{"prog", "--logfile"},
         {"Option --logfile needs a value"},
         false,
         nullptr,
         "logs/server.log",
         "",
         ""},
        {{"prog", "-s", "--logsize"},
         {"Option --logsize needs a value"},
         true,
         nullptr,
         "logs/server.log",
         "",
         ""},
        {{"prog", "--logfile", "./-s"}, {}, false, nullptr, "./-s", "", ""},
        {{"prog", "--pidfile", "-D", "x"},
         {"Option --pidfile needs a value"},
         false,
         "x",
         "logs/server.log",
         "",
         ""},
        {{"prog", "--logfile", "--pidfile"},
         {"Option --logfile needs a value", "Option --pidfile needs a value"},
         false,
         nullptr,
         "logs/server.log",
         "",
         ""},
        // Values are skipped, so a value that looks like a switch stays a value.
        {{"prog", "--pidfile", "s", "--adminsocket", "x-s", "-s"},
         {},
         true,
         nullptr,
         "logs/server.log",
         "s",
         "x-s"},
        {{"prog", "-D", "-x", "--logsize", "1"}, {}, false, "-x", "logs/server.log", "", ""},
        {{"prog", "-D", "-s"}, {}, false, "-s", "logs/server.log", "", ""},
        {{"prog", "-D", "--logfile", "a.log"}, {}, false, "--logfile", "logs/server.log", "", ""},
        {{"prog", "--logfile", "a.log", "-D"}, {}, false, nullptr, "a.log", "", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Trace(c.args));
        SServerOptions options = Scan(c.args);
        EXPECT_EQ(options.missingValues, c.missing);
        EXPECT_EQ(g_bQuietMode, c.bQuiet);
        EXPECT_EQ(options.bQuietMode, c.bQuiet);
        // No row uses "-x" as a switch. The row with "-D -x" would fail here if the directory's
        // value were read a second time as an option.
        EXPECT_FALSE(g_bCrashDumpsOff);
        EXPECT_EQ(options.bBaseDirectoryGiven, c.szBase != nullptr);
        // When no directory is given the field must be empty, so a "-D" at the end leaves no trace
        // in it.
        EXPECT_EQ(options.strBaseDirectory, c.szBase ? c.szBase : "");
        // A token refused as a value must not end up here: "--logfile -s" keeps the default name,
        // while "./-s" is taken as it was written.
        EXPECT_EQ(options.strLogFile, c.szLogFile);
        EXPECT_EQ(options.strPidFile, c.szPidFile);
        EXPECT_EQ(options.strAdminSocket, c.szAdminSocket);
    }
}
} // namespace
