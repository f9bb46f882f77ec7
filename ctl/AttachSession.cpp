// kvrdx-ctl attach: a live console on a running server, through its admin socket.
#include "AttachSession.h"

#include "FollowView.h"

#include "AdminControl.h"
#include "CAdminConnection.h"
#include "control/AdminProtocol.h"
#include "ZodavaRidi.File.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <editline/readline.h>

namespace AttachSession
{
namespace
{
constexpr const char* kPrompt = "kvrdx> ";
constexpr int kHistoryLines = 1000;

// Set by the signal handlers, read by the loop.
volatile sig_atomic_t g_iInterrupts = 0;
volatile sig_atomic_t g_bHangUp = 0;

void OnInterrupt(int)
{
    g_iInterrupts = g_iInterrupts + 1;
}

void OnHangUp(int)
{
    g_bHangUp = 1;
}

bool MakeFolders(const std::string& strPath)
{
    for (size_t uiSlash = strPath.find('/', 1); uiSlash != std::string::npos;
         uiSlash = strPath.find('/', uiSlash + 1))
        if (mkdir(strPath.substr(0, uiSlash).c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    return mkdir(strPath.c_str(), 0700) == 0 || errno == EEXIST;
}

// The terminal side of a session: the line editor with its history, or plain lines.
class CTerminal
{
public:
    CTerminal(int iInput, std::FILE* pOut, bool bEditor) : m_iInput(iInput), m_pOut(pOut), m_bEditor(bEditor)
    {
    }
    ~CTerminal() { Stop(); }
    CTerminal(const CTerminal&) = delete;
    CTerminal& operator=(const CTerminal&) = delete;

    void Start()
    {
        if (!m_bEditor || m_bStarted)
            return;
        m_strHistory = HistoryFilePath();
        rl_instream = fdopen(dup(m_iInput), "r");
        rl_outstream = m_pOut;
        // The editor's own handlers would leave the terminal in its mode on Ctrl-C.
        rl_catch_signals = 0;
        rl_getc_function = &CTerminal::GetKey;
        using_history();
        stifle_history(kHistoryLines);
        if (!m_strHistory.empty())
            read_history(m_strHistory.c_str());
        g_pActive = this;
        rl_callback_handler_install(kPrompt, &CTerminal::OnLine);
        // Home and End as the usual terminals send them, and Ctrl-R as the history search.
        for (const char* szBinding : {"bind \"\\e[1~\" ed-move-to-beg", "bind \"\\e[4~\" ed-move-to-end",
                                      "bind \"\\e[H\" ed-move-to-beg", "bind \"\\e[F\" ed-move-to-end",
                                      "bind \"\\eOH\" ed-move-to-beg", "bind \"\\eOF\" ed-move-to-end",
                                      "bind ^R em-inc-search-prev", "bind ^U em-kill-line"})
            rl_parse_and_bind(szBinding);
        m_bStarted = true;
    }

    void Stop()
    {
        if (!m_bStarted)
            return;
        m_bStarted = false;
        rl_callback_handler_remove();
        g_pActive = nullptr;
        if (rl_instream)
        {
            std::fclose(rl_instream);
            rl_instream = nullptr;
        }
    }

    // Reads what the keyboard (or the input) has; entered lines land in TakeLines. False at
    // the end of the input (Ctrl-D on an empty line).
    bool ReadInput()
    {
        if (m_bEditor)
        {
            char keys[256];
            ssize_t iRead = ZodavaRidi::File::RetryOnEintr(-1, read, m_iInput, keys, sizeof keys);
            if (iRead <= 0)
                return false;
            m_Keys.append(keys, size_t(iRead));
            while (!m_Keys.empty() && !m_bEnded)
                ReadKey();
            return !m_bEnded;
        }
        char buffer[4096];
        ssize_t iRead = ZodavaRidi::File::RetryOnEintr(-1, read, m_iInput, buffer, sizeof buffer);
        if (iRead <= 0)
        {
            if (!m_strPlainPartial.empty())
                m_Entered.push_back(std::move(m_strPlainPartial));
            m_strPlainPartial.clear();
            return false;
        }
        m_strPlainPartial.append(buffer, size_t(iRead));
        for (size_t uiEnd; (uiEnd = m_strPlainPartial.find('\n')) != std::string::npos;)
        {
            std::string strLine = m_strPlainPartial.substr(0, uiEnd);
            if (!strLine.empty() && strLine.back() == '\r')
                strLine.pop_back();
            m_Entered.push_back(strLine);
            m_strPlainPartial.erase(0, uiEnd + 1);
        }
        return true;
    }

    std::deque<std::string> TakeLines()
    {
        std::deque<std::string> lines;
        lines.swap(m_Entered);
        return lines;
    }

    // Prints text above the input line and draws the line again as it was.
    void PrintAbove(const std::string& strText)
    {
        if (strText.empty())
            return;
        if (!m_bStarted)
        {
            std::fputs(strText.c_str(), m_pOut);
            std::fflush(m_pOut);
            return;
        }
        // To the start of the prompt's row, wiped from there down; the editor then draws
        // the prompt and the line again below the text, the cursor where it was, as the line
        // itself is never touched.
        int iRowsUp = CursorRowInLine();
        if (iRowsUp > 0)
            std::fprintf(m_pOut, "\x1b[%dA", iRowsUp);
        std::fputs("\r\x1b[J", m_pOut);
        std::fputs(strText.c_str(), m_pOut);
        std::fflush(m_pOut);
        rl_forced_update_display();
        std::fflush(m_pOut);
    }

    // How many rows below the prompt's the cursor stands: an input line longer than the
    // terminal is wide wraps. Characters are counted as one column each.
    int CursorRowInLine() const
    {
        winsize size = {};
        if (ioctl(fileno(m_pOut), TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || !rl_line_buffer)
            return 0;
        size_t uiColumns = std::strlen(kPrompt);
        for (int i = 0; i < rl_point && rl_line_buffer[i]; ++i)
            if ((static_cast<unsigned char>(rl_line_buffer[i]) & 0xC0) != 0x80)
                ++uiColumns;
        return int(uiColumns / size.ws_col);
    }

    // Ctrl-C: the line typed so far is dropped, as a shell does.
    void DropLine()
    {
        if (!m_bStarted)
            return;
        rl_replace_line("", 0);
        std::fputs("^C\n", m_pOut);
        rl_forced_update_display();
        std::fflush(m_pOut);
    }

    void Remember(const std::string& strLine)
    {
        if (!m_bEditor || strLine.empty())
            return;
        add_history(strLine.c_str());
        // Written at once: a session that ends by a closed terminal keeps its lines too.
        if (!m_strHistory.empty())
        {
            size_t uiSlash = m_strHistory.rfind('/');
            if (uiSlash != std::string::npos && MakeFolders(m_strHistory.substr(0, uiSlash)))
                write_history(m_strHistory.c_str());
        }
    }

    // Leaves the prompt's row for what follows the session.
    void Finish()
    {
        if (m_bStarted)
        {
            Stop();
            std::fputs("\n", m_pOut);
            std::fflush(m_pOut);
        }
    }

private:
    // Hands the editor one key (or the rest of a key sequence) from those read.
    void ReadKey()
    {
        size_t uiBefore = m_Entered.size();
        m_bLastKeyWasEnter = false;
        rl_callback_read_char();
        // Enter that ends a history search (Ctrl-R) is put back by the editor to be read as
        // the line's end, but in callback mode only a later key would read it: it is read now.
        if (m_bLastKeyWasEnter && m_Entered.size() == uiBefore && !m_bEnded)
        {
            m_bFlushing = true;
            rl_callback_read_char();
            m_bFlushing = false;
        }
        // In callback mode the editor keeps showing an entered line as the one being edited;
        // set up again, it starts the next line with a fresh prompt.
        // After a stopping command no prompt is shown: nothing more can be sent.
        if (m_Entered.size() != uiBefore && !m_bEnded && !AdminControl::IsQuitCommand(m_Entered.back()))
        {
            rl_callback_handler_remove();
            rl_callback_handler_install(kPrompt, &CTerminal::OnLine);
        }
    }

    // The editor's source of keys: those read already, then (the rest of a key sequence that
    // has not arrived yet) the terminal itself.
    static int GetKey(std::FILE*)
    {
        CTerminal* pThis = g_pActive;
        if (!pThis)
            return EOF;
        if (pThis->m_bFlushing)
        {
            // The put-back Enter was not there after all: this is the Enter.
            pThis->m_bFlushing = false;
            return '\r';
        }
        unsigned char ucKey = 0;
        if (!pThis->m_Keys.empty())
        {
            ucKey = static_cast<unsigned char>(pThis->m_Keys.front());
            pThis->m_Keys.erase(0, 1);
        }
        else if (ZodavaRidi::File::RetryOnEintr(-1, read, pThis->m_iInput, &ucKey, 1) != 1)
            return EOF;
        pThis->m_bLastKeyWasEnter = ucKey == '\r' || ucKey == '\n';
        return ucKey;
    }

    static void OnLine(char* szLine)
    {
        CTerminal* pThis = g_pActive;
        if (!pThis)
        {
            std::free(szLine);
            return;
        }
        if (!szLine)
            pThis->m_bEnded = true;
        else
            pThis->m_Entered.emplace_back(szLine);
        std::free(szLine);
    }

    static CTerminal* g_pActive;
    int m_iInput;
    std::FILE* m_pOut;
    bool m_bEditor;
    bool m_bStarted = false;
    bool m_bEnded = false;
    std::string m_strHistory;
    std::string m_strPlainPartial;
    std::deque<std::string> m_Entered;
    std::string m_Keys; // read from the terminal, not yet handed to the editor
    bool m_bLastKeyWasEnter = false;
    bool m_bFlushing = false;
};

CTerminal* CTerminal::g_pActive = nullptr;

// Puts a signal's disposition back when the session ends.
class CSignalScope
{
public:
    CSignalScope(int iSignal, void (*fnHandler)(int)) : m_iSignal(iSignal)
    {
        struct sigaction action = {};
        action.sa_handler = fnHandler;
        sigemptyset(&action.sa_mask);
        sigaction(iSignal, nullptr, &m_Previous);
        // One ignored by whoever started us stays ignored.
        if (m_Previous.sa_handler != SIG_IGN)
            sigaction(iSignal, &action, nullptr);
    }
    ~CSignalScope() { sigaction(m_iSignal, &m_Previous, nullptr); }
    CSignalScope(const CSignalScope&) = delete;
    CSignalScope& operator=(const CSignalScope&) = delete;

private:
    int m_iSignal;
    struct sigaction m_Previous = {};
};

bool SendLine(int iSocket, const std::string& strLine)
{
    std::string strWire = strLine + "\n";
    size_t uiSent = 0;
    while (uiSent < strWire.size())
    {
        ssize_t iSent = ZodavaRidi::File::RetryOnEintr(-1, send, iSocket, strWire.data() + uiSent,
                                                       strWire.size() - uiSent, MSG_NOSIGNAL);
        if (iSent <= 0)
            return false;
        uiSent += size_t(iSent);
    }
    return true;
}
} // namespace

std::string HistoryFilePath()
{
    const char* szState = std::getenv("XDG_STATE_HOME");
    if (szState && *szState == '/')
        return std::string(szState) + "/kvrdx/ctl_history";
    const char* szHome = std::getenv("HOME");
    if (szHome && *szHome)
        return std::string(szHome) + "/.local/state/kvrdx/ctl_history";
    return {};
}

int Run(CAdminConnection& connection, const std::string& strSocket, int iInput, std::FILE* pOut,
        std::FILE* pErr, int iTimeLimitMs)
{
    const auto startedAt = std::chrono::steady_clock::now();
    int iSocket = connection.GetSocket();
    CFollowView view;
    if (!SendLine(iSocket, std::string(AdminProtocol::kFollowCommand)))
    {
        std::fprintf(pErr, "kvrdx-ctl: the server at %s closed the connection\n", strSocket.c_str());
        return AdminControl::kExitFailed;
    }
    bool bEditor = isatty(iInput) && isatty(fileno(pOut));
    CTerminal terminal(iInput, pOut, bEditor);
    CSignalScope interrupt(SIGINT, bEditor ? OnInterrupt : SIG_DFL);
    CSignalScope hangUp(SIGHUP, OnHangUp);
    CSignalScope terminate(SIGTERM, OnHangUp);
    g_iInterrupts = 0;
    g_bHangUp = 0;
    int iInterruptsSeen = 0;
    bool bInputOpen = true;
    int iExit = AdminControl::kExitOk;

    for (;;)
    {
        pollfd fds[2] = {{iSocket, POLLIN, 0}, {iInput, POLLIN, 0}};
        // Keys are read only once the recent lines are on the screen, so that they come first.
        bool bReadKeys = bInputOpen && view.GetState() == CFollowView::EState::Following;
        // Until the recent lines are there, the wait has the command's time limit.
        int iWaitMs = -1;
        if (iTimeLimitMs >= 0 && view.GetState() == CFollowView::EState::Starting)
        {
            auto elapsed = std::chrono::steady_clock::now() - startedAt;
            long long llLeft =
                iTimeLimitMs - std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
            if (llLeft <= 0)
            {
                terminal.Finish();
                std::fprintf(pErr, "kvrdx-ctl: the server at %s did not answer within %g seconds\n",
                             strSocket.c_str(), iTimeLimitMs / 1000.0);
                iExit = AdminControl::kExitFailed;
                break;
            }
            iWaitMs = int(llLeft);
        }
        int iReady = poll(fds, bReadKeys ? 2 : 1, iWaitMs);
        if (g_bHangUp)
            break;
        if (g_iInterrupts != iInterruptsSeen && bInputOpen)
        {
            iInterruptsSeen = g_iInterrupts;
            terminal.DropLine();
        }
        if (iReady < 0)
            continue; // a signal
        if (fds[0].revents)
        {
            char buffer[65536];
            ssize_t iRead = ZodavaRidi::File::RetryOnEintr(-1, recv, iSocket, buffer, sizeof buffer, 0);
            if (iRead <= 0)
            {
                terminal.Finish();
                if (!view.HasSentQuit())
                {
                    std::fprintf(pErr, "kvrdx-ctl: the server closed the connection\n");
                    iExit = AdminControl::kExitFailed;
                }
                break;
            }
            std::string strShown = view.Take(std::string_view(buffer, size_t(iRead)));
            CFollowView::EState eState = view.GetState();
            if (eState == CFollowView::EState::Following && bInputOpen)
                terminal.Start();
            terminal.PrintAbove(strShown);
            if (eState == CFollowView::EState::Denied)
            {
                std::fprintf(pErr, "kvrdx-ctl: the server at %s denied access to this user\n",
                             strSocket.c_str());
                iExit = AdminControl::kExitDenied;
                break;
            }
            if (eState == CFollowView::EState::Busy)
            {
                std::fprintf(pErr,
                             "kvrdx-ctl: the server at %s has no room for another client; try again later\n",
                             strSocket.c_str());
                iExit = AdminControl::kExitFailed;
                break;
            }
            if (eState == CFollowView::EState::TooLong)
            {
                terminal.Finish();
                std::fprintf(
                    pErr,
                    "kvrdx-ctl: the server at %s sent a line longer than %zu bytes; connection closed\n",
                    strSocket.c_str(), AdminProtocol::kMaxServerLineBytes);
                iExit = AdminControl::kExitFailed;
                break;
            }
            if (eState == CFollowView::EState::Garbled)
            {
                terminal.Finish();
                std::fprintf(pErr, "kvrdx-ctl: %s does not answer like a server's admin socket\n",
                             strSocket.c_str());
                iExit = AdminControl::kExitFailed;
                break;
            }
        }
        if (bReadKeys && fds[1].revents)
        {
            if (!terminal.ReadInput())
                bInputOpen = false;
            for (std::string& strLine : terminal.TakeLines())
            {
                if (strLine.empty())
                    continue;
                terminal.Remember(strLine);
                if (strLine.size() + 1 > AdminProtocol::kMaxRequestBytes)
                {
                    terminal.PrintAbove("kvrdx-ctl: command longer than " +
                                        std::to_string(AdminProtocol::kMaxRequestBytes - 1) +
                                        " bytes, not sent\n");
                    continue;
                }
                view.NoteCommandSent(strLine);
                // A failed send shows as the connection's end on the next read.
                SendLine(iSocket, strLine);
                // The server stops: its last lines are printed plainly, the editor is done
                // (the cursor already stands on a fresh row), and later lines are not sent.
                if (view.HasSentQuit())
                {
                    terminal.Stop();
                    bInputOpen = false;
                    break;
                }
            }
            if (!bInputOpen)
                terminal.Finish();
        }
        // Ctrl-D, or the end of the lines piped in: done once the commands sent are answered,
        // and after a stopping command once the server has closed the connection. Leaving
        // earlier would throw the answers away, and closing on unread lines could make the
        // server drop the last commands unrun. Ctrl-C stops the wait.
        if (!bInputOpen &&
            ((view.GetRepliesOutstanding() == 0 && !view.HasSentQuit()) || g_iInterrupts != iInterruptsSeen))
            break;
    }
    terminal.Finish();
    return iExit;
}
} // namespace AttachSession
