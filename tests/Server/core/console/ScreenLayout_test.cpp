// Tests of the full-screen console's layout: the status line's cells, the log area's kept lines
// and where the input line stands.
#include "console/ScreenLayout.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <memory>
#include <string>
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

// Where the input line stands in the window: the cursor always on a cell of it, cell widths
// from the locale, sideways scrolling that keeps still while the cursor is in view.
TEST(InputLineLayout, CursorCellsAndScrolling)
{
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    const std::wstring a30(30, L'a');
    const std::wstring strWide10(10, L'\x4E2D'); // a CJK character, two cells each
    struct SCase
    {
        const char* szName;
        std::wstring strLine;
        unsigned int uiCursor, uiColumns, uiPreviousFirst;
        SInputLineLayout expected;
    };
    const SCase cases[] = {
        {"fits", L"abc", 3, 10, 0, {0, 3, 3}},
        {"cursor inside a line that fits", L"abc", 1, 10, 0, {0, 3, 1}},
        {"too long, cursor at the end", a30, 30, 10, 0, {21, 30, 9}},
        {"one left of the end uses the cursor's spare cell", a30, 29, 10, 21, {20, 30, 9}},
        {"moving left within the view keeps the text still", a30, 25, 10, 20, {20, 30, 5}},
        {"left out of view scrolls to show half a window before the cursor", a30, 15, 10, 20, {10, 20, 5}},
        {"near the start that is the start", a30, 3, 10, 20, {0, 10, 3}},
        {"half a window of two-cell characters", strWide10, 7, 10, 8, {5, 10, 4}},
        {"back at the start", a30, 0, 10, 5, {0, 10, 0}},
        {"a cut line scrolls back to fill the window", std::wstring(12, L'a'), 12, 10, 21, {3, 12, 9}},
        {"two-cell characters move the cursor two cells",
         L"ab\x4E2D"
         L"d",
         3,
         10,
         0,
         {0, 4, 4}},
        {"a two-cell character cut by the edge is not shown",
         std::wstring(9, L'a') + L"\x4E2D",
         0,
         10,
         0,
         {0, 9, 0}},
        {"two-cell characters scroll", strWide10, 10, 10, 0, {6, 10, 8}},
        {"an emoji takes two cells", L"\x0001F600x", 1, 10, 0, {0, 2, 2}},
        {"a combining mark takes none", L"e\x0301x", 2, 10, 0, {0, 3, 1}},
        {"one column: only the cursor", L"abc", 3, 1, 0, {3, 3, 0}},
        {"no columns at all", L"abc", 2, 0, 0, {2, 2, 0}},
        {"a cursor past the text is taken as its end", L"ab", 7, 10, 0, {0, 2, 2}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        SInputLineLayout got = LayOutInputLine(c.strLine.c_str(), unsigned(c.strLine.size()), c.uiCursor,
                                               c.uiColumns, c.uiPreviousFirst);
        EXPECT_EQ(got.uiFirst, c.expected.uiFirst);
        EXPECT_EQ(got.uiEnd, c.expected.uiEnd);
        EXPECT_EQ(got.uiCursorColumn, c.expected.uiCursorColumn);
    }
    std::setlocale(LC_CTYPE, "C");
}
} // namespace
