// The console as the rest of the core sees it: one interface (CConsole) that the full-screen,
// plain and silent consoles implement, and the one emit path that feeds the console, the server
// log and the admin transcript.
#pragma once

#include "SString.h"

#include <cstdarg>
#include <optional>
#include <string_view>

class CLineEditor;
class CInputLineScreen;

// The three consoles. Which one a run gets is decided once, at set-up (ConsoleChoice.h).
enum class EConsoleMode
{
    FullScreen, // log area, input line and (unless "-t") status line, drawn by the console library
    Plain,      // text on standard output, keys polled on standard input
    Silent      // text of the core only, no terminal set-up; keys only when asked for ("-n")
};

// How much a line of console text matters. Every console shows every severity alike; where
// standard output is the systemd journal, the lines of a warning, an error or a critical text
// carry the level prefix journald files them by.
enum class EConsoleSeverity
{
    Info,
    Warning,  // the server goes on, but something is amiss
    Error,    // start-up failures and errors
    Critical, // the server ends
};

// One console, from set-up to tear-down. A run owns its console; between Close and the next
// set-up it still answers (its text then goes to standard output, it reads no keys).
class CConsole
{
public:
    virtual ~CConsole();

    virtual EConsoleMode GetMode() const = 0;
    // False in silent mode: the modules' prints are muted there, the core's are not.
    virtual bool ShowsModuleText() const = 0;
    // True when the console writes its text to standard output as it is (no screen of its own).
    virtual bool WritesToStandardOutput() const = 0;

    // Puts formatted text on the console: into the log area of the full-screen console, else
    // on standard output. Only the emit path calls this; everything else prints through it.
    virtual void Write(EConsoleSeverity eSeverity, const SString& strText) = 0;

    // Reads at most one key without waiting and hands it to the editor. Returns the line when
    // the key was Enter; the caller runs it and then ends the editor's entry
    // (CLineEditor::FinishEntry). A terminal resize lays the screen out again.
    virtual std::optional<SString> ReadKey(CLineEditor& editor) = 0;
    // The input line's screen for the editor, or null when the console shows no input line
    // (plain, silent, or closed): pass it to the editor's ClearLine and CommitLine.
    virtual CInputLineScreen* GetInputScreen() = 0;

    // True when the console shows a status line: the main loop then asks the mod for its text.
    virtual bool HasStatusLine() const = 0;
    // Draws a status text on the status line; nothing without one. Reads at most 80 bytes (the
    // text need not be zero-terminated) and at most as many as the screen is wide.
    virtual void DrawStatus(const char* szText) = 0;
    // Once per frame, after the status text: writes out what changed on the screen in one go.
    virtual void UpdateAfterFrame() = 0;
    // Lays the screen out again for the terminal's current size.
    virtual void Resize() = 0;
    // Brings the whole screen up to date at once (a wait that reads no keys through the console).
    virtual void Refresh() = 0;
    // True when a failed start waits for the operator's q before the run ends: only where the
    // failure's text would otherwise vanish with the screen.
    virtual bool WaitsForQuitKeyOnFailure() const = 0;
    // Tear-down at the end of a run: hands the terminal back in its normal mode. Safe to call
    // more than once.
    virtual void Close() = 0;
};

// Makes pConsole the console the emit path writes to (null: standard output, modules not
// muted). A console that is destroyed while it is the one stops being it.
void SetOutputConsole(CConsole* pConsole);

// What receives a copy of the console text besides the console itself: the admin socket, for
// the clients that follow the console. It gets the text on the emit path's thread, after the
// console has shown it, in the pieces it was printed in.
class CConsoleTextListener
{
public:
    virtual ~CConsoleTextListener() = default;
    // False while it would do nothing with the text: a mod's print need not be formatted then.
    virtual bool IsListening() const = 0;
    virtual void OnConsoleText(std::string_view svText) = 0;
};

// Makes pListener the one listener of the emit path (null: none). A listener must remove
// itself before it is destroyed.
void SetConsoleTextListener(CConsoleTextListener* pListener);
CConsoleTextListener* GetConsoleTextListener();

// The one emit path: text, once formatted, goes to the admin transcript while one is being
// kept, to the server log, to the console (standard output without one) and to the listener.
void EmitConsoleText(EConsoleSeverity eSeverity, const SString& strText);

// The core's own print: formatted, then emitted. Not muted in silent mode.
void Print(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));
// The same for the lines of an error, a failed start above all.
void PrintError(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));

// The text of the errors emitted since the last call, in order. Kept so that a failed start
// can be shown again once the full-screen console has taken its screen away.
SString TakeErrorText();

// For the consoles that write to standard output: strText as it is, except that where standard
// output is the journal each line of a warning, an error or a critical text starts with its
// level prefix (a line continued from an earlier write, and an empty line, get none).
void WriteConsoleTextToStdout(EConsoleSeverity eSeverity, const SString& strText);

// The modules' print: nothing when the console mutes them (silent), else like Print.
void ConsoleVPrintf(const char* szFormat, va_list vl) __attribute__((format(printf, 1, 0)));

// Keeps a copy of everything the emit path puts out from now on, until TakeConsoleTranscript
// returns it and stops copying. A detached server's output goes to the null device; the
// transcript lets it tell the process that started it why it failed.
void StartConsoleTranscript();
SString TakeConsoleTranscript();

// Returns the terminal to normal mode on any exit path (exit called by a mod, a fatal signal,
// a crash): leaves the full-screen mode if it is on, and nothing else. Frees nothing, is safe
// to call more than once and from a signal handler of a dying process; registered with atexit
// when the full-screen console starts.
void RestoreTerminal();
