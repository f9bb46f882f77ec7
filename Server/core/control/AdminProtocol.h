// The admin socket's wire format, spoken by the server and by kvrdx-ctl.
//
// Design note. A client sends commands, one per line (UTF-8, ended by "\n", at most
// kMaxRequestBytes with the "\n"). The server answers each command in order with the console
// lines the command printed and then an end-of-reply line. Console text is whatever a mod
// prints, so it can look like anything, a lone "." or "denied" included; that is why every
// line the server sends starts with a byte that says what the line is, and console text only
// ever appears behind the reply-line byte:
//
//   "|" text   one console line of the reply
//   "!" text   the command was not run, or the connection is about to be closed, and why;
//              to a follower also: how many console lines it lost by falling behind
//   "."        the end of the reply to one command
//
// A peer that is turned away at once gets one bare line, "denied" or "busy", and the
// connection is closed; these start with a letter, which no framed line does.
//
// ".follow" makes the connection a follower: the reply's lines are the newest lines the
// console printed, and after its end every console line is sent as a reply line as it is
// printed, from every source, until the connection closes. Commands keep working: their
// replies come between the followed lines, complete with their end; the lines a command
// prints reach a follower as followed lines, so the reply itself leaves them out (it carries
// only what was not printed, such as the status). A follower that falls behind loses lines
// and is told how many in an error line (kDroppedLinesText).
//
// "quit" and "exit" are answered at once; the server then stops and closes the connection.
// The reply to "reset" is complete only when the restart is over, so that a client can wait
// for it without a message of its own: its lines are everything the console printed from the
// command until the next run's mod had started, and its end follows at that moment. When the
// next run does not come up (a failed start, a stop signal), the lines up to the failure are
// followed by an error line that says so, then the end of the reply, and the connection
// closes as the server stops; one that dies on the way closes it without the end. The
// framing is the same as for every other command, so a client that knows nothing of this
// still reads the reply whole, and sees a failed restart as a refused command.
#pragma once

#include <string>
#include <string_view>

namespace AdminProtocol
{
// The longest request line, its "\n" included.
constexpr size_t kMaxRequestBytes = 4096;

// The longest line the server sends, its leading byte included and its "\n" not: console text
// with a longer line goes out as several reply lines (see AppendReplyLines), so a client can
// tell a peer that sends more for one line from a server.
constexpr size_t kMaxServerLineBytes = 64 * 1024;

constexpr char kReplyLinePrefix = '|';
constexpr char kErrorLinePrefix = '!';
constexpr char kEndOfReply = '.';

// The bare lines for a peer that is turned away before it may send anything.
constexpr std::string_view kDenied = "denied";
constexpr std::string_view kBusy = "busy";

// The server's own commands that end a run, whole lines in any case: "quit" and "exit" stop the
// server, "reset" starts its next run. After one of them the server may close the connection,
// which is then the answer rather than a failure. A mod never receives them.
constexpr std::string_view kQuitCommand = "quit";
constexpr std::string_view kExitCommand = "exit";
constexpr std::string_view kRestartCommand = "reset";

// The server's own query, answered with one line of JSON. Its leading dot keeps it apart
// from the mod's command names, so the mod never receives it.
constexpr std::string_view kStatusCommand = ".status";
// Whether a command line is the status query: the whole line, letters in any case.
//   ".status", ".STATUS" -> true;  ".status " , "status" -> false
bool IsStatusCommand(std::string_view svLine);

// The server's health query, answered with one word: "ok" while the mod runs and the run is
// neither restarting nor stopping, else the state ("starting", "restarting", "stopping"). It
// is answered by the frame loop like every command, so a frame that never ends answers
// nothing: a client's time limit is what turns a hung server into an unhealthy one.
constexpr std::string_view kHealthCommand = ".health";
// The answer that means healthy.
constexpr std::string_view kHealthy = "ok";
// Whether a command line is the health query: the whole line, letters in any case.
//   ".health", ".Health" -> true;  ".health now", "health" -> false
bool IsHealthCommand(std::string_view svLine);
// The server's own command that makes a connection follow the console, matched like the
// status query.
constexpr std::string_view kFollowCommand = ".follow";
bool IsFollowCommand(std::string_view svLine);
// The error line's text for a follower that lost lines, after the number of them:
//   "!" "37" kDroppedLinesText
constexpr std::string_view kDroppedLinesText = " console lines dropped: this client fell behind";
// Appends the error line for uiLines lost lines.
void AppendDroppedLinesLine(std::string& strWire, size_t uiLines);
// Reads the number of lines lost from an error line's text; false for any other error line.
//   "37 console lines dropped: ..." -> true, 37;  "the command ..." -> false
bool ParseDroppedLines(std::string_view svReason, size_t& uiLines);

// Appends console output as reply lines: one line per "\n"-ended piece, and the unended rest
// as a last line. Empty output appends nothing. A piece longer than kMaxServerLineBytes - 1 is
// cut into lines of at most that length, never inside a UTF-8 sequence.
//   "a\n\nb" -> "|a\n|\n|b\n"
void AppendReplyLines(std::string& strWire, std::string_view svOutput);
// Appends one error line; a "\n" inside the reason would start a line of its own, so every
// "\n" becomes a blank.
void AppendErrorLine(std::string& strWire, std::string_view svReason);
// Appends the end-of-reply line.
void AppendEndOfReply(std::string& strWire);

// Why a request line cannot be run as a command, or null when it can: the line (without its
// "\n") must be valid UTF-8 and hold only characters the console lets an operator type, so
// no control characters (a NUL would cut the command short on its way to the mod, an escape
// sequence would reach the terminal through the log).
//   "say hi" -> null;  "a\tb" -> a reason;  "\xC3" -> a reason
const char* FindCommandTextProblem(std::string_view svLine);

// Decodes the UTF-8 character at uiPos strictly: no overlong forms, no surrogates, nothing
// above U+10FFFF. Returns its length in bytes (1-4) and stores it in cOut, or 0 for a byte
// that starts no valid character (cOut is then left alone).
//   "\xE2\x82\xAC" at 0 -> 3, U+20AC;  "\xC0\x80" -> 0;  "\xED\xA0\x80" (a surrogate) -> 0
size_t DecodeUtf8Char(std::string_view svText, size_t uiPos, char32_t& cOut);

// What one line the server sent (without its "\n") is, for the client.
enum class EAdminLineKind
{
    ReplyLine,  // svText: the console line
    ErrorLine,  // svText: the reason
    EndOfReply, // the reply is complete
    Denied,     // the server refused the peer
    Busy,       // the server has no room for another client
    Unknown     // nothing this client understands
};
EAdminLineKind ClassifyServerLine(std::string_view svLine, std::string_view& svText);
} // namespace AdminProtocol
