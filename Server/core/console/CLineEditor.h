// CLineEditor: the console's one-line editor with its command history, apart from the screen.
//
// Design note. The editor takes keys and keeps the input line, its cursor and the history;
// everything it shows goes through a CInputLineScreen: after every change it hands over the
// whole line with its cursor, so what the window shows is always what the editor holds (the
// screen decides cells, scrolling and attributes), and it echoes entered lines into the log
// area. The ncurses console passes its own screen, the plain console passes none (nothing is
// echoed there, and the cursor keys do nothing), and the tests pass a model of the window.
//
// The editor is passive: Enter only reports the line. What a line means ("quit", a mod
// command, ...) is the server's decision, and running it may call back into the editor (a mod
// command may clear or commit the input line). So an entry has two halves: HandleKey reports
// the line and leaves it standing as entered, the caller runs it, then FinishEntry files it in
// the history and empties the line. Nothing is ever run while an editor call is on the stack.
#pragma once

#include "SString.h"

#include <array>
#include <cwchar>
#include <optional>
#include <vector>

// The editing keys. Every key value that is not one of them is either a character to insert
// or a key to ignore (ClassifyConsoleKey).
enum class EConsoleKey
{
    Ignore, // no key, a control character or a function key outside the editor's set
    Enter,
    Backspace,
    Up,
    Down,
    Left,
    Right,
    Insert, // a character to insert
    Resize  // the terminal changed its size: nothing to edit, the layout is redone
};

// Classifies a character as delivered by the keyboard read (function keys, which only the
// full-screen console reports, are classified by it: ClassifyConsoleKey). Line feed and
// carriage return are Enter, delete and backspace are Backspace, other control characters and
// WEOF are ignored, everything else is a character to insert.
//   ClassifyConsoleChar(L'\r') == Enter;  ClassifyConsoleChar(0x1B) == Ignore
EConsoleKey ClassifyConsoleChar(wint_t wiChar);

// The drawing operations the editor needs; see the design note.
class CInputLineScreen
{
public:
    // Shows the input line in place of what the window showed: the first uiHeld characters
    // of pLine (the line up to its first zero), of which the first uiCursor are what Enter
    // sends and the rest are held beyond the cursor (reachable with Right, not sent); the
    // cursor stands where the next character goes. uiHeld 0 blanks the window.
    virtual void ShowInputLine(const wchar_t* pLine, unsigned int uiHeld, unsigned int uiCursor) = 0;
    // Writes a line into the scrolling log area, followed by a newline.
    virtual void EchoToLog(const SString& strText) = 0;

protected:
    ~CInputLineScreen() = default;
};

class CLineEditor
{
public:
    // Characters the input line holds at most; the place after them always holds a zero.
    static constexpr unsigned int kMaxInputLength = 254;

    // An empty line, and a history holding only entry 0 (the line being typed).
    CLineEditor();

    // Acts on one key (pScreen null: plain console, nothing drawn, Left/Right do nothing).
    // Returns the entered line for Enter, nothing for every other key.
    //   Enter       ends the line at the cursor, blanks the input window, echoes the line into
    //               the log and returns it in UTF-8 ("" for an empty line). The entry is then
    //               pending: the line stays as it was entered until FinishEntry, which must
    //               come before the next key.
    //   Backspace   erases the character left of the cursor and cuts the line there.
    //   Left/Right  move the cursor within the text.
    //   Up/Down     show an older/newer history entry (RecallHistoryEntry).
    //   Insert      stores wcChar at the cursor (over what is there); ignored on a full line.
    //   "abc", Left, Enter  ->  "ab";   Enter on an empty line  ->  ""
    std::optional<SString> HandleKey(EConsoleKey eKey, wchar_t wcChar, CInputLineScreen* pScreen);

    // Ends the pending entry: with bRemember, the entered line is appended to the history
    // unless it is empty or equals the newest entry (byte by byte, case counts). Then every
    // working copy goes back to its entered text and the line is emptied, showing entry 0.
    // Uses the line as HandleKey returned it, whatever was done to the input line meanwhile.
    void FinishEntry(bool bRemember);

    // True between an Enter and its FinishEntry.
    bool IsEntryPending() const { return m_bEntryPending; }

    // Shows history entry uiIndex (0, and any index past the newest, give entry 0): keeps
    // the shown line as the working copy of the entry being left, then shows the working
    // copy of the new one.
    void RecallHistoryEntry(unsigned int uiIndex, CInputLineScreen* pScreen);

    // Empties the line and blanks it on screen. Returns false and does nothing when the line
    // was empty already (nothing held, not even beyond a cut).
    bool ClearLine(CInputLineScreen* pScreen);

    // Ends the line at the cursor, moves it into the log area and empties it, without passing
    // it on or adding it to the history; the line no longer shows a history entry. Returns
    // false and does nothing when the line was empty.
    bool CommitLine(CInputLineScreen* pScreen);

    // True when the line holds no character at all: the cursor is at column 0 and nothing
    // stands to its right, not even beyond a cut.
    bool IsEmpty() const;

    // The line's text up to its first zero, in UTF-8; may extend beyond the cursor.
    SString GetText() const;
    const wchar_t* GetLine() const { return m_InputLine.data(); }
    unsigned int GetCursor() const { return m_uiInputLength; }
    unsigned int GetHistoryIndex() const { return m_uiHistoryIndex; }
    size_t GetHistorySize() const { return m_CommandHistory.size(); }
    // The entered text (0) or the working copy (1) of a history entry.
    const SString& GetHistoryText(size_t uiEntry, int iWhich) const
    {
        return m_CommandHistory.at(uiEntry)[iWhich];
    }

    // Puts the line on a fresh screen (after the input window was made anew).
    void Redraw(CInputLineScreen* pScreen) const;

private:
    SString Enter(CInputLineScreen* pScreen);
    void Insert(wchar_t wcChar, CInputLineScreen* pScreen);
    // Zeroes the whole line and blanks the input window.
    void BlankLine(CInputLineScreen* pScreen);
    // Hands the line as it now stands to the screen (none: nothing).
    void Show(CInputLineScreen* pScreen) const;

    std::array<wchar_t, kMaxInputLength + 1> m_InputLine{};
    unsigned int m_uiInputLength = 0;
    // Each entry: [0] the entered text, [1] the working copy that keeps edits made while the
    // entry is shown. Entry 0 is the line being typed; its entered text is always empty.
    std::vector<std::array<SString, 2>> m_CommandHistory;
    unsigned int m_uiHistoryIndex = 0;
    // The line of the pending entry, as Enter reported it.
    SString m_strEnteredLine;
    bool m_bEntryPending = false;
};
