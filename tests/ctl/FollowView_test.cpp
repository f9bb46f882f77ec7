// Tests of what the attach session shows of a following server's bytes: the server's text
// once printable, the lines of each kind, and how the replies to the commands sent are tracked.
#include "FollowView.h"

#include "control/AdminProtocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using AttachSession::CFollowView;

TEST(FollowView, ServerTextIsShownWithoutTerminalControls)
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

TEST(FollowView, ViewShowsLinesAndTracksReplies)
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

TEST(FollowView, ViewStopsAtWhatItCannotFollow)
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

// A line longer than a server ever sends ends the view, whether its end comes with it, later
// or never; one just within the limit, arriving in small pieces, is shown whole.
TEST(FollowView, LinesLongerThanAServerSendsEndTheView)
{
    const size_t kLimit = AdminProtocol::kMaxServerLineBytes;
    struct
    {
        const char* szName;
        size_t uiTextBytes; // after the "|"
        bool bEnded;
        AttachSession::CFollowView::EState eState;
    } cases[] = {
        {"just within the limit", kLimit - 1, true, AttachSession::CFollowView::EState::Starting},
        {"one byte beyond, ended", kLimit, true, AttachSession::CFollowView::EState::TooLong},
        {"beyond and never ended", 3 * kLimit, false, AttachSession::CFollowView::EState::TooLong},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        AttachSession::CFollowView view;
        std::string strSent = "|" + std::string(c.uiTextBytes, 'x') + (c.bEnded ? "\n" : "");
        std::string strShown;
        for (size_t i = 0; i < strSent.size(); i += 1000)
            strShown += view.Take(std::string_view(strSent).substr(i, 1000));
        EXPECT_EQ(view.GetState(), c.eState);
        EXPECT_EQ(strShown.size(),
                  c.eState == AttachSession::CFollowView::EState::TooLong ? 0 : c.uiTextBytes + 1);
        if (c.eState == AttachSession::CFollowView::EState::TooLong)
        {
            EXPECT_EQ(view.Take("|after\n"), "") << "nothing more once ended";
        }
    }
}
