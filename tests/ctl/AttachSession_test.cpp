// Tests of the attach session's pieces that need no terminal: what the server's text looks
// like once printable, where the history lives, and what the view shows of the server's lines
// and how it tracks the replies to the commands sent.
#include "AttachSession.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using AttachSession::CFollowView;

TEST(AttachSession, ServerTextIsShownWithoutTerminalControls)
{
    struct SCase
    {
        std::string strText, strShown;
    } cases[] = {
        {"plain text", "plain text"},
        {"", ""},
        {"\x1b[2Jcleared", "\\x1b[2Jcleared"},
        {"tab\there\r", "tab\\x09here\\x0d"},
        {"del\x7f", "del\\x7f"},
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
        {"c1 \xc2\x9b"
         "31m",
         "c1 \\xc2\\x9b31m"},
        {"cut \xe2\x82", "cut \\xe2\\x82"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"back\\slash", "back\\slash"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.strText);
        EXPECT_EQ(AttachSession::PrintableServerText(c.strText), c.strShown);
    }
}

TEST(AttachSession, HistoryFileFollowsTheStateFolder)
{
    const char* szHome = std::getenv("HOME");
    const char* szState = std::getenv("XDG_STATE_HOME");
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

TEST(AttachSession, ViewShowsLinesAndTracksReplies)
{
    CFollowView view;
    EXPECT_EQ(view.GetState(), CFollowView::EState::Starting);
    // The recent lines, split anywhere, then the end of the follow reply.
    EXPECT_EQ(view.Take("|recent one\n|rec"), "recent one\n");
    EXPECT_EQ(view.Take("ent two\n|\n.\n"), "recent two\n\n");
    EXPECT_EQ(view.GetState(), CFollowView::EState::Following);

    view.NoteCommandSent("print x");
    view.NoteCommandSent("reset");
    EXPECT_EQ(view.GetRepliesOutstanding(), 2u);
    EXPECT_EQ(view.Take("|> print x [admin uid 1]\n|x\n.\n"), "> print x [admin uid 1]\nx\n");
    EXPECT_EQ(view.GetRepliesOutstanding(), 1u);
    EXPECT_EQ(view.Take("!12 console lines dropped: this client fell behind\n"),
              "kvrdx-ctl: 12 console lines were dropped here: this terminal fell behind the server\n");
    // The restart's end says so; it is still the same session.
    EXPECT_EQ(view.Take("|Restarting\n.\n"),
              "Restarting\nkvrdx-ctl: the server has restarted; still attached\n");
    EXPECT_EQ(view.GetRepliesOutstanding(), 0u);

    // A restart that failed says why, and no success.
    view.NoteCommandSent("RESET");
    EXPECT_EQ(view.Take("!the next run failed to start (result 3)\n.\n"),
              "kvrdx-ctl: the next run failed to start (result 3)\n");
    EXPECT_FALSE(view.HasSentQuit());
    view.NoteCommandSent("Quit");
    EXPECT_TRUE(view.HasSentQuit());
    EXPECT_EQ(view.Take("|\x1b]0;title\x07\n"), "\\x1b]0;title\\x07\n");
}

TEST(AttachSession, ViewStopsAtWhatItCannotFollow)
{
    struct SCase
    {
        const char* szWire;
        CFollowView::EState eState;
    } cases[] = {
        {"denied\n", CFollowView::EState::Denied},
        {"busy\n", CFollowView::EState::Busy},
        {"?what\n|after\n", CFollowView::EState::Garbled},
        {".\n.x\n", CFollowView::EState::Garbled},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szWire);
        CFollowView view;
        EXPECT_EQ(view.Take(c.szWire), "") << "nothing after a line it does not understand";
        EXPECT_EQ(view.GetState(), c.eState);
    }
}
