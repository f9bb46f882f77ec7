// Tests of the console choice: which console the switches and the terminal give a run.
#include "console/ConsoleChoice.h"

#include <gtest/gtest.h>

namespace
{
// Turns a mode into text so that a failed comparison prints "plain" or "silent" instead of a bare
// number. A value outside the three enumerators gives "?", so two different unknown values would
// compare as equal.
const char* ModeName(EConsoleMode eMode)
{
    switch (eMode)
    {
    case EConsoleMode::FullScreen:
        return "full-screen";
    case EConsoleMode::Plain:
        return "plain";
    case EConsoleMode::Silent:
        return "silent";
    }
    return "?";
}

TEST(ConsoleChoice, SwitchesAndTerminalGiveOneConsole)
{
    // The second flag stands for cursor addressing, and the two numbers are rows, then columns.
    // These are the order in which the inline terminals of the table must be written too.
    const STerminalFacts kXterm = {true, true, 24, 80};
    const STerminalFacts kUnknown = {false, false, 0, 0};
    const STerminalFacts kDumb = {true, false, 24, 80};
    struct SCase
    {
        const char* szName;
        SConsoleSwitches switches; // quiet, plain, no status line, detached
        STerminalFacts terminal;
        bool bProbed; // the terminal is looked at only when the full-screen console is asked for
        EConsoleMode eMode;
        // The fallback line is expected just where the terminal was probed and the full-screen
        // console still could not be used. A console chosen by a switch or by running detached
        // expects none.
        bool bStatusLine, bReadsKeys, bFallbackLine;
    };
    // The size rows pin the limits from both sides: one row falls back to plain and two rows do
    // not, nine columns fall back and ten do not. Quiet wins over plain and over detached, and
    // quiet alone is the one case that reads no keys.
    const SCase kCases[] = {
        {"no switches on a terminal", {}, kXterm, true, EConsoleMode::FullScreen, true, true, false},
        {"-t", {false, false, true, false}, kXterm, true, EConsoleMode::FullScreen, false, true, false},
        {"-n", {false, true, true, false}, kXterm, false, EConsoleMode::Plain, false, true, false},
        {"-s", {true, false, false, false}, kXterm, false, EConsoleMode::Silent, false, false, false},
        {"-s -n", {true, true, true, false}, kXterm, false, EConsoleMode::Silent, false, true, false},
        {"-s with output not a terminal",
         {true, true, true, false},
         kUnknown,
         false,
         EConsoleMode::Silent,
         false,
         true,
         false},
        {"detached", {false, false, false, true}, kXterm, false, EConsoleMode::Plain, false, true, false},
        {"detached -s", {true, false, false, true}, kXterm, false, EConsoleMode::Silent, false, true, false},
        {"unknown TERM", {}, kUnknown, true, EConsoleMode::Plain, false, true, true},
        {"no cursor addressing", {}, kDumb, true, EConsoleMode::Plain, false, true, true},
        {"0 x 0 window", {}, {true, true, 0, 0}, true, EConsoleMode::Plain, false, true, true},
        {"one row", {}, {true, true, 1, 80}, true, EConsoleMode::Plain, false, true, true},
        {"two rows", {}, {true, true, 2, 80}, true, EConsoleMode::FullScreen, true, true, false},
        {"nine columns", {}, {true, true, 24, 9}, true, EConsoleMode::Plain, false, true, true},
        {"ten columns, -t",
         {false, false, true, false},
         {true, true, 24, 10},
         true,
         EConsoleMode::FullScreen,
         false,
         true,
         false},
    };
    for (const SCase& c : kCases)
    {
        SCOPED_TRACE(c.szName);
        bool bProbed = false;
        // The terminal is passed as a callback, so the test can tell whether it was looked at. For
        // "-n" the callback must not run, although the terminal it would report is fit for full
        // screen.
        SConsoleChoice choice = ChooseConsole(c.switches,
                                              [&]
                                              {
                                                  bProbed = true;
                                                  return c.terminal;
                                              });
        EXPECT_EQ(bProbed, c.bProbed);
        EXPECT_STREQ(ModeName(choice.eMode), ModeName(c.eMode));
        EXPECT_EQ(choice.bStatusLine, c.bStatusLine);
        EXPECT_EQ(choice.bReadsKeys, c.bReadsKeys);
        EXPECT_EQ(choice.bFallbackLine, c.bFallbackLine);
    }
}
} // namespace
