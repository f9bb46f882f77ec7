// Tests of the admin line reader: lines across arbitrary chunks, line ends, and the limit.
#include "control/CAdminLineReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using EResult = CAdminLineReader::EResult;
constexpr size_t kMax = CAdminLineReader::kMaxLineBytes;

// Feeds the chunks one after another, taking every line that is whole after each; a "TOO
// LONG" entry stands for the reader giving up.
std::vector<std::string> ReadAll(const std::vector<std::string>& chunks, CAdminLineReader& reader)
{
    std::vector<std::string> lines;
    for (const std::string& strChunk : chunks)
    {
        reader.Append(strChunk.data(), strChunk.size());
        std::string strLine;
        EResult eResult;
        while ((eResult = reader.NextLine(strLine)) == EResult::Line)
            lines.push_back(strLine);
        if (eResult == EResult::TooLong)
        {
            lines.push_back("TOO LONG");
            break;
        }
    }
    return lines;
}
} // namespace

TEST(CAdminLineReader, CutsLines)
{
    struct SCase
    {
        const char* szName;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
        size_t uiPending;
    } cases[] = {
        {"one line", {"status\n"}, {"status"}, 0},
        {"two lines in one chunk", {"a\nb\n"}, {"a", "b"}, 0},
        {"a line across chunks", {"sa", "y h", "i\n"}, {"say hi"}, 0},
        {"the rest waits", {"say hi\nst"}, {"say hi"}, 2},
        {"the rest completes later", {"say hi\nst", "atus\r\n"}, {"say hi", "status"}, 0},
        {"empty lines", {"\n\r\n"}, {"", ""}, 0},
        {"one CR is removed", {"a\r\r\n"}, {"a\r"}, 0},
        {"a CR inside stays", {"a\rb\n"}, {"a\rb"}, 0},
        {"nothing yet", {"abc"}, {}, 3},
        {"the longest line", {std::string(kMax - 1, 'x') + "\n"}, {std::string(kMax - 1, 'x')}, 0},
        {"the longest line byte by byte", {}, {std::string(kMax - 1, 'y')}, 0},
        {"one byte too many", {std::string(kMax, 'x') + "\n"}, {"TOO LONG"}, 0},
        {"too long before its end arrives", {std::string(kMax, 'x')}, {"TOO LONG"}, 0},
        {"a good line, then a long one",
         {"ok\n" + std::string(kMax, 'x') + "\nlater\n"},
         {"ok", "TOO LONG"},
         0},
        {"long across chunks", {std::string(3000, 'x'), std::string(1096, 'x')}, {"TOO LONG"}, 0},
    };
    // Byte by byte: each byte its own chunk.
    for (char c : std::string(kMax - 1, 'y') + "\n")
        cases[10].chunks.push_back(std::string(1, c));
    for (SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CAdminLineReader reader;
        EXPECT_EQ(ReadAll(c.chunks, reader), c.lines);
        EXPECT_EQ(reader.GetPendingBytes(), c.uiPending);
    }
}

TEST(CAdminLineReader, EndOfInputCompletesOnlyAnUnendedLine)
{
    struct SCase
    {
        const char* szInput;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\nb", {"a", "b"}}, {"a\n", {"a"}}, {"a\n\n", {"a", ""}}, {"", {}}, {"half\r", {"half"}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szInput);
        CAdminLineReader reader;
        reader.Append(c.szInput, std::strlen(c.szInput));
        reader.EndInput();
        std::vector<std::string> lines;
        std::string strLine;
        while (reader.NextLine(strLine) == EResult::Line)
            lines.push_back(strLine);
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(CAdminLineReader, StopsForGoodAfterALongLine)
{
    CAdminLineReader reader;
    std::string strLong(kMax + 10, 'x');
    reader.Append(strLong.data(), strLong.size());
    std::string strLine = "unchanged";
    EXPECT_EQ(reader.NextLine(strLine), EResult::TooLong);
    reader.Append("quit\n", 5);
    EXPECT_EQ(reader.NextLine(strLine), EResult::TooLong);
    EXPECT_EQ(strLine, "unchanged");
    EXPECT_TRUE(reader.HasFailed());
    EXPECT_EQ(reader.GetPendingBytes(), 0u);
}

// The reader is fed while earlier lines wait to be run: a line that starts behind a long run
// of handed-out lines is judged by its own length, not by where it sits in the buffer.
TEST(CAdminLineReader, JudgesEachLineByItsOwnLength)
{
    CAdminLineReader reader;
    std::string strLine;
    std::string strShort(100, 's');
    for (int i = 0; i < 100; ++i)
    {
        std::string strChunk = strShort + "\n" + std::string(kMax - 1, char('a' + i % 26));
        reader.Append(strChunk.data(), strChunk.size());
        ASSERT_EQ(reader.NextLine(strLine), EResult::Line);
        reader.Append("\n", 1);
        ASSERT_EQ(reader.NextLine(strLine), EResult::Line) << "round " << i;
        EXPECT_EQ(strLine.size(), kMax - 1);
    }
    EXPECT_EQ(reader.GetPendingBytes(), 0u);
}
