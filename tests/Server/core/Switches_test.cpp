// Tests of the console switch parser.
#include "Switches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Runs ParseSwitches on hand-built argument lists and compares the five global console flags and
// the base directory with what is expected. The flags are read back through CurrentFlags into one
// SFlags value, so a single comparison covers them all. Because they are globals, the fixture
// resets them around each test, and the table loop resets them again for each row.
struct SFlags
{
    bool bQuiet, bPlain, bNoStatus, bDaemon, bNoDumps;
    bool operator==(const SFlags& o) const
    {
        return bQuiet == o.bQuiet && bPlain == o.bPlain && bNoStatus == o.bNoStatus && bDaemon == o.bDaemon &&
               bNoDumps == o.bNoDumps;
    }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SFlags; otherwise a failed comparison would print raw bytes.
std::ostream& operator<<(std::ostream& out, const SFlags& f)
{
    return out << "quiet=" << f.bQuiet << " plain=" << f.bPlain << " nostatus=" << f.bNoStatus
               << " daemon=" << f.bDaemon << " nodumps=" << f.bNoDumps;
}

SFlags CurrentFlags()
{
    // Filled by position: the order must match the field declarations in SFlags, since swapped
    // bools would still compile.
    return {g_bQuietMode, g_bPlainConsole, g_bNoStatusLine, g_bRunAsDaemon, g_bCrashDumpsOff};
}

// The flags are process-wide: every case starts from the load-time state.
class SwitchesTest : public testing::Test
{
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset()
    {
        g_bQuietMode = g_bPlainConsole = g_bNoStatusLine = g_bRunAsDaemon = g_bCrashDumpsOff = false;
    }
};

TEST_F(SwitchesTest, SetsFlagsAndBaseDirectory)
{
    struct SCase
    {
        std::vector<const char*> args;
        bool bStdoutIsTerminal;
        SFlags expected;
        const char* szBaseDirectory; // starts as "old"
    };
    // Switches apply left to right on top of the terminal default. With redirected output plain
    // and nostatus start out set, and -f clears both; hence "-n -f" ends with neither, while "-f
    // -n" ends with both.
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
        std::string strTrace;
        // One row passes a null argument, and building a std::string from a null pointer is
        // undefined.
        for (const char* szArg : test.args)
            strTrace += std::string(szArg ? szArg : "(null)") + " ";
        SCOPED_TRACE(strTrace + (test.bStdoutIsTerminal ? "(terminal)" : "(redirected)"));
        // SetUp runs once per test, not per row, so flags left by the previous row would otherwise
        // carry over.
        Reset();
        std::vector<char*> argv;
        for (const char* szArg : test.args)
            argv.push_back(const_cast<char*>(szArg));
        // A non-empty start value tells "left alone" ("old") from "set to empty" ("").
        SString strBase = "old";
        ParseSwitches(int(argv.size()), argv.data(), strBase, test.bStdoutIsTerminal);
        EXPECT_EQ(CurrentFlags(), test.expected);
        EXPECT_EQ(strBase, test.szBaseDirectory);
    }
}

TEST_F(SwitchesTest, ParsingAgainAfterARestartReproducesTheFlags)
{
    std::vector<char*> argv = {const_cast<char*>("prog"), const_cast<char*>("-t"), const_cast<char*>("-D"),
                               const_cast<char*>("/srv")};
    SString strBase;
    ParseSwitches(int(argv.size()), argv.data(), strBase, true);
    SFlags first = CurrentFlags();
    // No Reset in between: the second parse starts from flags already set and must end in the same
    // state.
    ParseSwitches(int(argv.size()), argv.data(), strBase, true);
    EXPECT_EQ(CurrentFlags(), first);
    EXPECT_EQ(strBase, "/srv");
}
} // namespace
