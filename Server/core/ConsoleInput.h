// Keyboard input of the console: one key per call from the full-screen console (ncurses) or
// the plain console (standard input, polled), handed to the line editor.
#pragma once

#include "CLineEditor.h"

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

// Decodes the plain console's bytes into characters by the locale's multibyte encoding.
// Bytes that form no valid character are skipped one at a time, so a stray byte never
// stops the input (the C library's wide reads fail for good after one).
class CPlainInputDecoder
{
public:
    // Appends bytes read from standard input; returns how many fit (the rest is left for
    // later). The buffer is small, so call it only when NextChar found nothing.
    size_t Feed(const char* pBytes, size_t uiCount);
    // The next complete character, or false when more bytes are needed.
    bool NextChar(wchar_t& wcOut);
    // Room left for bytes.
    size_t GetFreeSpace() const { return sizeof(m_Buffer) - m_uiUsed; }

private:
    char m_Buffer[64] = {};
    size_t m_uiUsed = 0;
};
