// The full-screen console's layout, apart from the screen: which status cells a status text
// gives, which lines the log area is drawn from after a resize, where the input line stands.
#pragma once

#include "SString.h"

#include <cstddef>
#include <cwchar>
#include <deque>
#include <vector>

// The newest lines written to the log area (at most kMaxLines), and an unfinished last line.
class CConsoleLogLines
{
public:
    static constexpr size_t kMaxLines = 1000;

    // Text as printed; each "\n" completes a line.
    void Append(const SString& strText);
    // The text that fills uiRows rows with the newest lines, one line a row: the last row is
    // the cursor's and holds the unfinished line (or nothing), complete lines fill the rows
    // above, each followed by a newline.
    //   lines "a", "b", "c", unfinished "d": GetTail(3) == "b\nc\nd";  GetTail(1) == "d"
    //   lines "a", "b", nothing unfinished:  GetTail(2) == "b\n";  GetTail(0) == ""
    SString GetTail(size_t uiRows) const;

private:
    std::deque<SString> m_Lines;
    SString m_strPartial;
};

// One character cell of a laid-out status text: the byte to draw and the colour pair and
// boldness it is drawn with.
struct SStatusCell
{
    unsigned char ucByte;
    short sColorPair;
    bool bBold;
};

// The cells a status text occupies, from column 0: at most 80 bytes of szText are examined
// (fewer at the first zero byte or when iColumns bytes have been examined), the bytes 0x80
// to 0x87 are colour codes that draw nothing but colour the one cell that follows:
//   "\x82" "AB" -> {'A', pair 4}, {'B', pair 1}
//   "\x81\x82A" -> {'A', pair 4}
std::vector<SStatusCell> LayOutStatusText(const char* szText, int iColumns);

// Where the input line stands in a window of uiColumns cells.
struct SInputLineLayout
{
    unsigned int uiFirst = 0;        // the first character shown (the line scrolls left past the others)
    unsigned int uiEnd = 0;          // one past the last character shown
    unsigned int uiCursorColumn = 0; // the cell where the next character goes
};

// The cells a character takes on the terminal: wcwidth, with 1 for a character it does not
// know (the terminal shows something for it) and 0 for combining marks.
unsigned int GetCellWidth(wchar_t wc);

// Lays out the first uiHeld characters of pLine with the cursor before character uiCursor.
// The cursor always lands on a cell of the window: a line wider than the window scrolls
// sideways, and stays put (uiPreviousFirst, the last layout's first character) as long as
// the cursor is in view, so moving the cursor does not shake the text; a cursor moved out of
// view to the left gets half a window of the text before it. When the text from an earlier
// character on fits, the line scrolls back to show it. Characters are shown whole
// (a 2-cell character that would be cut at the right edge is not shown).
//   "abc", cursor 3, 10 cells          -> first 0, end 3, column 3
//   30 x "a", cursor 30, 10 cells      -> first 21, end 30, column 9
//   "ab" + 2-cell "中", cursor 3, 10 cells -> column 4
SInputLineLayout LayOutInputLine(const wchar_t* pLine, unsigned int uiHeld, unsigned int uiCursor,
                                 unsigned int uiColumns, unsigned int uiPreviousFirst);
