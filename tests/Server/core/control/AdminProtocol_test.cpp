// Tests of the admin socket's wire format: framing of replies, what a client makes of each
// line, and which command texts may be run.
#include "control/AdminProtocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace AdminProtocol;

namespace
{
// The lines of a wire text, each without its "\n"; the text must end with one.
std::vector<std::string> Lines(const std::string& strWire)
{
    std::vector<std::string> lines;
    size_t uiStart = 0;
    for (size_t uiEnd; (uiEnd = strWire.find('\n', uiStart)) != std::string::npos; uiStart = uiEnd + 1)
        lines.push_back(strWire.substr(uiStart, uiEnd - uiStart));
    EXPECT_EQ(uiStart, strWire.size()) << "wire text does not end with a line end";
    return lines;
}
} // namespace

TEST(AdminProtocol, ReplyLinesFrameEveryPieceOfOutput)
{
    struct SCase
    {
        const char* szOutput;
        const char* szWire;
    } cases[] = {
        {"", ""},      {"one\n", "|one\n"}, {"a\n\nb", "|a\n|\n|b\n"}, // the unended rest is a line too
        {"\n", "|\n"}, {"x\r\n", "|x\r\n"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szOutput);
        std::string strWire;
        AppendReplyLines(strWire, c.szOutput);
        EXPECT_EQ(strWire, c.szWire);
    }
}

// A console line longer than a server line may be goes out in pieces of at most that length,
// each cut at the start of a character, so that no text is lost and the client's limit holds.
TEST(AdminProtocol, LongConsoleLinesAreSentInPieces)
{
    const size_t kText = kMaxServerLineBytes - 1;
    const std::string strSnowman = "\xe2\x98\x83"; // three bytes
    struct
    {
        const char* szName;
        std::string strOutput;
        std::vector<size_t> pieceLengths;
    } cases[] = {
        {"exactly the longest", std::string(kText, 'a') + "\n", {kText}},
        {"one byte more", std::string(kText + 1, 'a') + "\n", {kText, 1}},
        {"unended and long", std::string(2 * kText + 5, 'b'), {kText, kText, 5}},
        {"a character across the cut", std::string(kText - 1, 'c') + strSnowman + "d\n", {kText - 1, 4}},
        {"not UTF-8 at the cut", std::string(kText + 3, '\x80'), {kText, 3}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        std::string strWire;
        AppendReplyLines(strWire, c.strOutput);
        std::vector<size_t> lengths;
        std::string strRebuilt;
        for (const std::string& strLine : Lines(strWire))
        {
            ASSERT_EQ(strLine[0], kReplyLinePrefix);
            EXPECT_LE(strLine.size(), kMaxServerLineBytes);
            lengths.push_back(strLine.size() - 1);
            strRebuilt += strLine.substr(1);
        }
        EXPECT_EQ(lengths, c.pieceLengths);
        std::string strText = c.strOutput;
        if (!strText.empty() && strText.back() == '\n')
            strText.pop_back();
        EXPECT_EQ(strRebuilt, strText) << "nothing lost or added";
    }
}

// Console text is the mod's: whatever it prints, the client must see console lines and then
// exactly one end of the reply, never a marker or a refusal of its own.
TEST(AdminProtocol, NoConsoleTextImitatesAnotherKindOfLine)
{
    const std::string outputs[] = {".", "..\n.\n", "denied", "busy\n", "!oops",   "|pipe",
                                   "",  "\n\n",    ". \n",   "DENIED", "\x1b[2J", std::string("a\0b", 3)};
    for (const std::string& strOutput : outputs)
    {
        SCOPED_TRACE(strOutput);
        std::string strWire;
        AppendReplyLines(strWire, strOutput);
        AppendEndOfReply(strWire);
        std::vector<std::string> lines = Lines(strWire);
        std::string strRebuilt;
        for (size_t i = 0; i < lines.size(); ++i)
        {
            std::string_view svText;
            EAdminLineKind eKind = ClassifyServerLine(lines[i], svText);
            if (i + 1 == lines.size())
            {
                EXPECT_EQ(eKind, EAdminLineKind::EndOfReply);
                break;
            }
            ASSERT_EQ(eKind, EAdminLineKind::ReplyLine) << "line " << i;
            strRebuilt += std::string(svText) + "\n";
        }
        // The console text comes back whole, up to the line end added to an unended rest.
        std::string strExpected = strOutput;
        if (!strExpected.empty() && strExpected.back() != '\n')
            strExpected += '\n';
        EXPECT_EQ(strRebuilt, strExpected);
    }
}

TEST(AdminProtocol, ErrorLinesStayOneLine)
{
    std::string strWire;
    AppendErrorLine(strWire, "two\nlines");
    EXPECT_EQ(strWire, "!two lines\n");
}

TEST(AdminProtocol, ClassifyServerLine)
{
    struct SCase
    {
        std::string strLine;
        EAdminLineKind eKind;
        const char* szText;
    } cases[] = {
        {"|hello", EAdminLineKind::ReplyLine, "hello"},
        {"|", EAdminLineKind::ReplyLine, ""},
        {"!no such thing", EAdminLineKind::ErrorLine, "no such thing"},
        {".", EAdminLineKind::EndOfReply, ""},
        {"denied", EAdminLineKind::Denied, ""},
        {"busy", EAdminLineKind::Busy, ""},
        {".x", EAdminLineKind::Unknown, ""},
        {"", EAdminLineKind::Unknown, ""},
        {"denied ", EAdminLineKind::Unknown, ""},
        {"hello", EAdminLineKind::Unknown, ""},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.strLine);
        std::string_view svText = "unchanged";
        EXPECT_EQ(ClassifyServerLine(c.strLine, svText), c.eKind);
        EXPECT_EQ(svText, c.szText);
    }
}

TEST(AdminProtocol, DecodeUtf8CharIsStrict)
{
    struct SCase
    {
        std::string strText;
        size_t uiLength;
        char32_t cValue;
    } cases[] = {
        {"A", 1, U'A'},
        {"\xC3\xA9", 2, U'\u00E9'},
        {"\xE2\x82\xAC", 3, U'\u20AC'},
        {"\xF0\x9F\x98\x80", 4, U'\U0001F600'},
        {"\xF4\x8F\xBF\xBF", 4, U'\U0010FFFF'},
        {"\xC0\x80", 0, 0},         // overlong NUL
        {"\xC1\xBF", 0, 0},         // overlong
        {"\xE0\x9F\xBF", 0, 0},     // overlong three-byte form
        {"\xF0\x8F\xBF\xBF", 0, 0}, // overlong four-byte form
        {"\xED\xA0\x80", 0, 0},     // surrogate
        {"\xF4\x90\x80\x80", 0, 0}, // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", 0, 0},
        {"\x80", 0, 0},         // continuation byte
        {"\xE2\x82", 0, 0},     // cut short
        {"\xE2\x28\xAC", 0, 0}, // not a continuation
        {"", 0, 0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.strText);
        char32_t cOut = 0;
        EXPECT_EQ(DecodeUtf8Char(c.strText, 0, cOut), c.uiLength);
        EXPECT_EQ(cOut, c.cValue);
    }
}

TEST(AdminProtocol, CommandTextMustBeTypableText)
{
    struct SCase
    {
        std::string strLine;
        bool bAccepted;
    } cases[] = {
        {"say hello", true},
        {"", true},
        {"say gr\xC3\xBC\xC3\x9F dich \xE2\x82\xAC", true},
        {"\xF0\x9F\x98\x80", true},
        {"say \x7E", true},
        {std::string("say\0x", 5), false}, // would cut the command short
        {"a\tb", false},
        {"say \x1b[2J", false},  // would reach the terminal through the log
        {"a\x7F", false},        // DEL
        {"a\xC2\x85", false},    // NEL, a C1 control
        {"a\xC2\xA0", true},     // no-break space is text
        {"caf\xE9", false},      // Latin-1, not UTF-8
        {"\xED\xB0\x80", false}, // lone surrogate
        {"ok\xE2\x82", false},   // cut short
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.strLine);
        EXPECT_EQ(FindCommandTextProblem(c.strLine) == nullptr, c.bAccepted);
    }
}

TEST(AdminProtocol, TheServerQueriesAreWholeLinesInAnyCase)
{
    struct SCase
    {
        std::string strLine;
        bool bStatus, bHealth, bFollow;
    } cases[] = {
        {".status", true, false, false},   {".STATUS", true, false, false},
        {".health", false, true, false},   {".Health", false, true, false},
        {".health ", false, false, false}, {" .health", false, false, false},
        {"health", false, false, false},   {".healthy", false, false, false},
        {".heal", false, false, false},    {std::string(".health\0", 8), false, false, false},
        {".follow", false, false, true},   {".Follow", false, false, true},
        {".follow ", false, false, false}, {"follow", false, false, false},
        {".followx", false, false, false}, {"", false, false, false},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.strLine);
        EXPECT_EQ(IsStatusCommand(c.strLine), c.bStatus);
        EXPECT_EQ(IsHealthCommand(c.strLine), c.bHealth);
        EXPECT_EQ(IsFollowCommand(c.strLine), c.bFollow);
    }
}

TEST(AdminProtocol, DroppedLinesLineReadsBack)
{
    for (size_t uiLines : {size_t(1), size_t(37), size_t(1234567)})
    {
        SCOPED_TRACE(uiLines);
        std::string strWire;
        AppendDroppedLinesLine(strWire, uiLines);
        std::string_view svText;
        ASSERT_EQ(ClassifyServerLine(std::string_view(strWire).substr(0, strWire.size() - 1), svText),
                  EAdminLineKind::ErrorLine);
        size_t uiRead = 0;
        EXPECT_TRUE(ParseDroppedLines(svText, uiRead));
        EXPECT_EQ(uiRead, uiLines);
    }
    std::string strTail(kDroppedLinesText);
    for (std::string strOther : {std::string("the command is not valid UTF-8 text"), strTail, "x" + strTail,
                                 "12" + strTail + ".", std::string("")})
    {
        SCOPED_TRACE(strOther);
        size_t uiRead = 99;
        EXPECT_FALSE(ParseDroppedLines(strOther, uiRead));
        EXPECT_EQ(uiRead, 99u);
    }
}
