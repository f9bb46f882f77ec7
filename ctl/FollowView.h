// What kvrdx-ctl attach makes of the bytes a following server sends: the text to show and the
// state of the commands in flight, apart from the terminal so that it can be tested alone.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace AttachSession
{
// The text from the server as it may be printed: control characters and bytes that are not
// UTF-8 are shown escaped ("\x1b"), so that nothing from the server drives the terminal.
//   "a\x1b[2Jb" -> "a\x1b[2Jb" with the escape as four visible characters;  "é" -> "é"
std::string PrintableServerText(std::string_view svText);

// What the session makes of the server's bytes: the text to show, and where the commands in
// flight stand. Kept apart from the terminal so that it can be tested on its own.
class CFollowView
{
public:
    enum class EState
    {
        Starting,  // the reply to ".follow" (the recent lines) is still arriving
        Following, // live lines
        Denied,    // the server refused this user
        Busy,      // the server has no room for another client
        Garbled,   // a line this client does not understand
        TooLong    // a line longer than a server sends (AdminProtocol::kMaxServerLineBytes)
    };

    // Takes bytes from the server and returns what to show, one "\n"-ended line for each
    // line the server sent that has something to say: console lines as printable text, error
    // lines as "kvrdx-ctl: " and the reason, and a note when a restart is over. A line split
    // over two calls is shown when its end arrives.
    std::string Take(std::string_view svBytes);
    // Tells the view that a command was sent, so that it knows which reply ends when.
    void NoteCommandSent(const std::string& strCommand);

    EState GetState() const { return m_eState; }
    size_t GetRepliesOutstanding() const { return m_Outstanding.size(); }
    // True once a stopping command ("quit", "exit") was sent: the connection's end is then
    // the answer.
    bool HasSentQuit() const { return m_bSentQuit; }

private:
    void TakeLine(std::string_view svLine, std::string& strShown);

    EState m_eState = EState::Starting;
    std::string m_strPartial;
    std::deque<bool> m_Outstanding; // per command sent: whether it was a restart
    bool m_bReplyFailed = false;    // the reply now arriving carried an error line
    bool m_bSentQuit = false;
};

} // namespace AttachSession
