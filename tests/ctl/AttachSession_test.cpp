// Tests of the attach session's settings that need no terminal: where the history lives.
#include "AttachSession.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// Calls AttachSession::HistoryFilePath under four pairs of HOME and XDG_STATE_HOME, set in the
// process's own environment with null meaning unset, then puts back what it found. An absolute
// state folder wins over HOME, a relative one is passed over, and with neither variable the path
// is empty.
TEST(AttachSession, HistoryFileFollowsTheStateFolder)
{
    const char* szHome = std::getenv("HOME");
    const char* szState = std::getenv("XDG_STATE_HOME");
    // Copied before the loop because setenv and unsetenv may invalidate what getenv returned;
    // afterwards the two pointers only tell whether each variable was set.
    std::string strHome = szHome ? szHome : "", strState = szState ? szState : "";
    struct SCase
    {
        const char *szHome, *szState, *szExpected;
    } cases[] = {
        {"/home/op", nullptr, "/home/op/.local/state/kvrdx/ctl_history"},
        {"/home/op", "/var/state", "/var/state/kvrdx/ctl_history"},
        {"/home/op", "relative", "/home/op/.local/state/kvrdx/ctl_history"},
        {nullptr, nullptr, ""},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szExpected);
        c.szHome ? setenv("HOME", c.szHome, 1) : unsetenv("HOME");
        c.szState ? setenv("XDG_STATE_HOME", c.szState, 1) : unsetenv("XDG_STATE_HOME");
        EXPECT_EQ(AttachSession::HistoryFilePath(), c.szExpected);
    }
    szHome ? setenv("HOME", strHome.c_str(), 1) : unsetenv("HOME");
    szState ? setenv("XDG_STATE_HOME", strState.c_str(), 1) : unsetenv("XDG_STATE_HOME");
}
