// Tests of the console's status line layout and of the plain console's input path.
#include "Console.h"
#include "ConsoleInput.h"
#include "Switches.h"

#include "KvrTestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Cells as "<char>/<pair>[b]" texts, so a failing case shows its layout.
std::vector<std::string> Describe(const std::vector<SStatusCell>& cells)
{
    std::vector<std::string> out;
    for (const auto& cell : cells)
        out.push_back(std::string(1, char(cell.ucByte)) + "/" + std::to_string(cell.sColorPair) +
                      (cell.bBold ? "b" : ""));
    return out;
}

TEST(StatusLine, ColourCodesColourTheNextCharacterOnly)
{
    struct SCase
    {
        const char* szText;
        std::vector<std::string> expected;
    };
    // Pair 1 is the default. A code takes no cell itself, and of codes in a row the last one
    // counts: 0x81 0x82 A gives a single A in pair 4. Codes 0x82 and 0x85 share pair 4 and differ
    // only in bold. The literals are split because a hex escape swallows the hex digits after it,
    // such as the A and B here.
    const SCase kCases[] = {
        {"Hi", {"H/1", "i/1"}},
        {"\x82"
         "AB",
         {"A/4", "B/1"}},
        {"\x81\x82"
         "A",
         {"A/4"}},
        {"\x80"
         "a\x81"
         "b\x82"
         "c\x83"
         "d\x84"
         "e\x85"
         "f\x86"
         "g\x87"
         "h",
         {"a/3b", "b/3", "c/4", "d/5", "e/6", "f/4b", "g/5b", "h/6b"}},
        {"AB\x82", {"A/1", "B/1"}}, // a code at the end colours nothing
        {"\x87\x87\x87", {}},
        {"\x88"
         "\x7f",
         {"\x88/1", "\x7f/1"}}, // only 0x80 to 0x87 are codes
        {"", {}},
    };
    for (const auto& test : kCases)
    {
        SCOPED_TRACE(test.szText);
        EXPECT_EQ(Describe(LayOutStatusText(test.szText, 80)), test.expected);
    }
    EXPECT_TRUE(LayOutStatusText(nullptr, 80).empty());
}

TEST(StatusLine, ReadsAtMost80BytesAndAtMostTheScreenWidth)
{
    struct SCase
    {
        int iColumns;
        int iCodesInFront; // colour codes among the first bytes
        size_t uiExpectedCells;
    };
    // The width limits the bytes read, not the cells made, so codes use up room: with 40 columns
    // and 5 codes, 40 bytes are read and 35 cells come out. With 200 columns the 80-byte limit
    // applies and leaves 75.
    const SCase kCases[] = {{200, 0, 80}, {80, 0, 80}, {40, 0, 40}, {40, 5, 35},
                            {200, 5, 75}, {0, 0, 0},   {-1, 0, 0}};
    for (const auto& test : kCases)
    {
        SCOPED_TRACE(testing::Message() << test.iColumns << " columns, " << test.iCodesInFront << " codes");
        // Exactly 80 bytes without a terminating zero, on the heap so that reading past them
        // shows under the address sanitizer.
        std::unique_ptr<char[]> text(new char[80]);
        std::memset(text.get(), 'x', 80);
        for (int i = 0; i < test.iCodesInFront; ++i)
            text[size_t(i) * 2] = char(0x82);
        EXPECT_EQ(LayOutStatusText(text.get(), test.iColumns).size(), test.uiExpectedCells);
    }
}

// Decodes in the UTF-8 locale the console runs in, whatever the test process was given.
class PlainInputTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A null locale only queries the current one. The result is copied into a string because
        // the next setlocale call may overwrite the buffer it points to.
        m_strOldLocale = std::setlocale(LC_CTYPE, nullptr);
        ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    }
    void TearDown() override { std::setlocale(LC_CTYPE, m_strOldLocale.c_str()); }
    std::string m_strOldLocale;
};

TEST_F(PlainInputTest, DecoderSkipsInvalidBytesAndWaitsForSplitSequences)
{
    struct SCase
    {
        std::vector<std::string> chunks; // fed one after another
        std::wstring expected;
    };
    // The sequence F0 9D 84 9E arrives in three chunks and must come out as one wchar_t, which
    // relies on that type being 32 bits wide, as on Linux.
    const SCase kCases[] = {
        {{"abc"}, L"abc"},
        {{"a\xC3\xA9"
          "b"},
         L"a\x00E9"
         L"b"},
        {{"a\xFF"
          "b"},
         L"ab"},
        {{"\x80\x80"
          "x"},
         L"x"},
        {{"\xC3", "\xA9"}, L"\x00E9"},
        {{"\xF0\x9D", "\x84", "\x9E!"}, L"\x0001D11E!"},
        {{"a\xE2\x82", "A"}, L"aA"}, // truncated sequence, then a new character
        {{"\xC0\x80"
          "z"},
         L"z"}, // overlong form of zero
        {{std::string("a\0b", 3)}, std::wstring(L"a\0b", 3)},
    };
    for (const auto& test : kCases)
    {
        SCOPED_TRACE(testing::Message() << test.chunks.size() << " chunk(s), first " << test.chunks[0]);
        CPlainInputDecoder decoder;
        std::wstring decoded;
        for (const auto& chunk : test.chunks)
        {
            // Each chunk must be taken whole, because the loop below empties the decoder before
            // the next one. NextChar must return false on a partial sequence and keep its bytes:
            // after C3 nothing comes out, and A9 then completes U+00E9.
            EXPECT_EQ(decoder.Feed(chunk.data(), chunk.size()), chunk.size());
            wchar_t wc;
            while (decoder.NextChar(wc))
                decoded += wc;
        }
        EXPECT_EQ(decoded, test.expected);
    }
}

TEST_F(PlainInputTest, DecoderTakesOnlyWhatFitsAndKeepsTheRest)
{
    CPlainInputDecoder decoder;
    std::string strPaste(10000, 'q');
    size_t uiOffset = 0;
    size_t uiDecoded = 0;
    wchar_t wc;
    // Bytes are fed only when no character is left to drain, so the loop ends once everything is
    // both fed and decoded.
    for (;;)
    {
        if (decoder.NextChar(wc))
        {
            ++uiDecoded;
            continue;
        }
        if (uiOffset == strPaste.size())
            break;
        size_t uiTaken = decoder.Feed(strPaste.data() + uiOffset, strPaste.size() - uiOffset);
        // Fatal, because a decoder that took nothing would keep this loop running forever.
        ASSERT_GT(uiTaken, 0u);
        EXPECT_LE(uiTaken, 64u);
        uiOffset += uiTaken;
    }
    EXPECT_EQ(uiDecoded, strPaste.size());
}

// The plain console through its real read path: standard input is a pipe holding the keys.
TEST_F(PlainInputTest, InvalidBytesOnStandardInputDoNotStopLaterKeys)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int iSavedStdin = dup(STDIN_FILENO);
    ASSERT_GE(iSavedStdin, 0);
    ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
    close(fds[0]);
    // The write end stays open while keys are read, so an empty pipe reports no end of file;
    // without O_NONBLOCK a read after the last key would block the test.
    fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    // FF and FE must vanish, and the lone C3 must be dropped without taking the bracket after it
    // along, which makes the second line "(x".
    const std::string strKeys = "say \xFF\xFE"
                                "caf\xC3\xA9\n\xC3(x\n";
    ASSERT_EQ(write(fds[1], strKeys.data(), strKeys.size()), ssize_t(strKeys.size()));

    bool bSavedPlain = g_bPlainConsole;
    g_bPlainConsole = true;
    CLineEditor editor;
    std::vector<std::string> entered;
    // The number of frames is fixed, so lost keys fail the comparison below instead of hanging the
    // test. The input is 16 bytes, so 200 calls suffice even at one byte a call.
    for (int iFrame = 0; iFrame < 200; ++iFrame)
    {
        if (std::optional<SString> strLine = ReadConsoleKey(editor))
        {
            entered.push_back(*strLine);
            editor.FinishEntry(true);
        }
    }
    g_bPlainConsole = bSavedPlain;
    dup2(iSavedStdin, STDIN_FILENO);
    close(iSavedStdin);
    close(fds[1]);

    EXPECT_EQ(entered, (std::vector<std::string>{"say caf\xC3\xA9", "(x"}));
    EXPECT_EQ(editor.GetHistorySize(), 3u);
}

// What the log area is drawn from after a resize: the newest lines, the unfinished one on the
// cursor's row.
TEST(LogAreaLines, TheTailFillsTheRowsWithTheNewestLines)
{
    struct SCase
    {
        const char* szName;
        std::vector<std::string> printed;
        size_t uiRows;
        std::string strExpected;
    };
    // The unfinished line takes a row even when it is empty: with a and b complete and two rows,
    // one row goes to b and one to the empty line, which gives "b\n".
    const SCase cases[] = {
        {"unfinished line on the last row", {"a\nb\n", "c\nd"}, 3, "b\nc\nd"},
        {"one row: only the unfinished line", {"a\nb\nc\nd"}, 1, "d"},
        {"complete lines leave the cursor's row empty", {"a\n", "b\n"}, 2, "b\n"},
        {"more rows than lines", {"a\nb"}, 10, "a\nb"},
        {"no rows at all", {"a\nb\n"}, 0, ""},
        {"pieces of one line join", {"par", "tial", " line\nnext"}, 2, "partial line\nnext"},
        {"empty lines count", {"x\n\n\n"}, 3, "\n\n"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CConsoleLogLines lines;
        for (const std::string& strText : c.printed)
            lines.Append(SString(strText));
        EXPECT_EQ(lines.GetTail(c.uiRows), c.strExpected);
    }
}

TEST(LogAreaLines, KeepsOnlyTheNewestLines)
{
    CConsoleLogLines lines;
    for (size_t i = 0; i < CConsoleLogLines::kMaxLines + 50; ++i)
        lines.Append(SString("line " + std::to_string(i) + "\n"));
    std::string strAll = lines.GetTail(CConsoleLogLines::kMaxLines * 2);
    EXPECT_EQ(strAll.rfind("line 50\n", 0), 0u) << strAll.substr(0, 40);
    EXPECT_NE(strAll.find("line " + std::to_string(CConsoleLogLines::kMaxLines + 49) + "\n"),
              std::string::npos);
}
} // namespace
