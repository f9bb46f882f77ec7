// Keyboard input of the console: one key per call from the full-screen console (ncurses) or
// the plain console (standard input, polled), handed to the line editor.
#pragma once

#include "console/CLineEditor.h"
#include "console/CPlainInputDecoder.h"

#include <cstddef>
#include <cwchar>
#include <optional>

// Reads at most one key without waiting and hands it to the editor. Returns the line when the
// key was Enter; the caller runs it and then ends the editor's entry (CLineEditor::FinishEntry).
// Nothing is read in silent mode without the plain console. A terminal resize lays the windows
// out again.
std::optional<SString> ReadConsoleKey(CLineEditor& editor);

// The full-screen console's input-window screen for the editor, or null when there is no
// full-screen console (silent or plain): pass it to the editor's ClearLine and CommitLine.
CInputLineScreen* GetConsoleInputScreen();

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
