// Tests of the console backlog: text printed in pieces becomes whole lines, the ring keeps the
// newest ones in order, and a line without an end is cut at the limit.
#include "control/CConsoleBacklog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Checks two things about a backlog separately: the lines AddText hands to its callback, and the
// lines it stores. Kept reads the stored ones back by index, from 0 for the oldest up to
// GetCount() - 1. The table tests build a new backlog for each case, because an unfinished line
// stays inside the object and would otherwise run into the next case's first piece.
std::vector<std::string> Kept(const CConsoleBacklog& backlog)
{
    std::vector<std::string> lines;
    for (size_t i = 0; i < backlog.GetCount(); ++i)
        lines.emplace_back(backlog.GetLine(i));
    return lines;
}
} // namespace

TEST(ConsoleBacklog, PiecesBecomeLines)
{
    struct SCase
    {
        const char* szName;
        std::vector<std::string> pieces;
        std::vector<std::string> expected; // the completed lines, which are also the kept ones
    } cases[] = {
        {"one line", {"a\n"}, {"a"}},
        {"two in one piece", {"a\nb\n"}, {"a", "b"}},
        {"a line in three pieces", {"a", "b", "c\n"}, {"abc"}},
        {"the unended rest waits", {"a\nb"}, {"a"}},
        {"empty lines count", {"\n\n"}, {"", ""}},
        {"a piece that ends where the next begins", {"a\nb", "\nc\n"}, {"a", "b", "c"}},
        {"nothing", {""}, {}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CConsoleBacklog backlog;
        std::vector<std::string> completed;
        // One backlog takes all pieces in order, so an unfinished rest carries over: "a\nb"
        // completes "a", then "\nc\n" completes "b" and "c". The callback copies the view at once,
        // so the test does not depend on how long the view stays valid.
        for (const std::string& strPiece : c.pieces)
            backlog.AddText(strPiece, [&](std::string_view svLine) { completed.emplace_back(svLine); });
        EXPECT_EQ(completed, c.expected);
        EXPECT_EQ(Kept(backlog), c.expected);
    }
}

TEST(ConsoleBacklog, KeepsTheNewestInOrder)
{
    CConsoleBacklog backlog(3);
    EXPECT_EQ(backlog.GetCount(), 0u);
    EXPECT_EQ(backlog.GetLine(0), "") << "past the end";
    for (int i = 1; i <= 7; ++i)
        backlog.AddText("line " + std::to_string(i) + "\n", [](std::string_view) {});
    EXPECT_EQ(Kept(backlog), (std::vector<std::string>{"line 5", "line 6", "line 7"}));
    EXPECT_EQ(backlog.GetLine(3), "");

    // The default holds exactly its capacity.
    CConsoleBacklog full;
    // Ten lines more than fit: 0 to 9 drop out, so the oldest kept is "10" and the newest is
    // kCapacity + 9.
    for (size_t i = 0; i < CConsoleBacklog::kCapacity + 10; ++i)
        full.AddText(std::to_string(i) + "\n", [](std::string_view) {});
    ASSERT_EQ(full.GetCount(), CConsoleBacklog::kCapacity);
    EXPECT_EQ(full.GetLine(0), "10");
    EXPECT_EQ(full.GetLine(CConsoleBacklog::kCapacity - 1), std::to_string(CConsoleBacklog::kCapacity + 9));
}

TEST(ConsoleBacklog, EndlessLineIsCutAtTheLimit)
{
    const size_t uiLimit = CConsoleBacklog::kMaxLineBytes;
    struct SCase
    {
        const char* szName;
        std::vector<std::string> pieces;
        // Sizes of the lines the callback gets, in order. A newline right after a full line adds
        // no empty line. With uiLimit + 1 one-byte pieces and no newline, one line is cut off and
        // the last byte waits unreported.
        std::vector<size_t> expectedLengths;
    } cases[] = {
        {"one piece past the limit", {std::string(uiLimit + 5, 'x') + "\n"}, {uiLimit, 5}},
        {"exactly the limit, then its end", {std::string(uiLimit, 'x') + "\n"}, {uiLimit}},
        {"the limit reached in small pieces", std::vector<std::string>(uiLimit + 1, "y"), {uiLimit}},
        {"just below the limit", {std::string(uiLimit - 1, 'x') + "\n"}, {uiLimit - 1}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CConsoleBacklog backlog;
        std::vector<size_t> lengths;
        for (const std::string& strPiece : c.pieces)
            backlog.AddText(strPiece, [&](std::string_view svLine) { lengths.push_back(svLine.size()); });
        EXPECT_EQ(lengths, c.expectedLengths);
    }
}
