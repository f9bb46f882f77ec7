// kvrdx-ctl: sends console commands to a running server through its admin socket.
#include "AdminControl.h"

#include "AttachSession.h"
#include "control/AdminProtocol.h"
#include "CAdminConnection.h"
#include "PrintableText.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

namespace AdminControl
{
namespace
{
// Turns a command line into commands on the admin socket and their outcomes into an exit status.
// Run parses the arguments, connects once, and then either hands the connection to the attach
// console or sends commands through one CSession: a single one from the arguments, or one per
// input line. RunCommand waits for the outcome of each command before the next is sent. Its
// EOutcome tells Run whether to go on, while the exit code travels separately in iExit, which
// stays kExitOk unless the session had to be given up.
const char kUsage[] = "Usage: kvrdx-ctl [--timeout SECONDS] SOCKET [COMMAND...]\n"
                      "       kvrdx-ctl SOCKET attach\n"
                      "Sends COMMAND to the server listening on the admin socket SOCKET and prints\n"
                      "its reply. Without a command, sends each line of standard input in turn.\n"
                      "\"kvrdx-ctl SOCKET .status\" prints the server's status as JSON.\n"
                      "\"kvrdx-ctl SOCKET .health\" prints ok, starting, restarting or stopping,\n"
                      "and exits with 0 only for ok.\n"
                      "\"attach\" (the default on a terminal) shows the server's console live above\n"
                      "a prompt with line editing and history; Ctrl-D or \"quit\" ends it.\n"
                      "Each command waits SECONDS at most for its answer (default 5). \"reset\"\n"
                      "returns once the server's next run is up or has failed, and waits SECONDS\n"
                      "at most too, 90 by default. Control characters in the server's text are\n"
                      "shown escaped, as \\x1b.\n"
                      "Exit status: 0 answered, 1 failed (nothing listening, busy, refused command,\n"
                      "no answer in time, a restart that failed or took too long), 2 permission\n"
                      "denied.\n";

// Refused lets later input lines still run, and also covers a command too long to send and a
// .health reply other than healthy. Stopped and Fatal both end the input loop, but Stopped leaves
// iExit alone and so counts as success.
enum class EOutcome
{
    Answered,
    Refused, // the command was answered with an error line
    Stopped, // the server closed the connection after a stopping command
    Fatal    // the connection cannot go on; iExit says how to end
};

// Keeps references to the connection and the socket name, so both must outlive it; in Run they
// belong to locals declared earlier.
class CSession
{
public:
    CSession(CAdminConnection& connection, const std::string& strSocket, double dLimitSeconds,
             double dRestartLimitSeconds, std::FILE* pOut, std::FILE* pErr)
        : m_Connection(connection), m_strSocket(strSocket), m_dLimitSeconds(dLimitSeconds),
          m_dRestartLimitSeconds(dRestartLimitSeconds), m_pOut(pOut), m_pErr(pErr)
    {
    }

    // Prints the reply through the two callbacks given to ReadReply, then sorts the result into an
    // outcome. iExit is written only together with Fatal, so the caller must set it beforehand.
    EOutcome RunCommand(const std::string& strCommand, int& iExit)
    {
        // One byte is kept for the line break that ends a command, so exactly kMaxRequestBytes - 1
        // bytes still pass. Nothing was sent, so the session can go on with the next line.
        if (strCommand.size() + 1 > AdminProtocol::kMaxRequestBytes)
        {
            std::fprintf(m_pErr, "kvrdx-ctl: command longer than %zu bytes, not sent\n",
                         AdminProtocol::kMaxRequestBytes - 1);
            return EOutcome::Refused;
        }
        // A failed send is not the end yet: the server may have said why before it closed.
        m_Connection.SendCommand(strCommand);
        bool bQuit = IsQuitCommand(strCommand), bRestart = IsRestartCommand(strCommand);
        bool bHealth = AdminProtocol::IsHealthCommand(strCommand);
        bool bError = false;
        // The answer to a restart comes only after the next run is up, hence the separate limit:
        // 90 seconds against 5 by default, while --timeout sets both.
        double dLimitSeconds = bRestart ? m_dRestartLimitSeconds : m_dLimitSeconds;
        // The health query succeeds only on the one word that means healthy.
        int iLines = 0;
        bool bHealthy = false;
        auto result = m_Connection.ReadReply(
            [&](std::string_view svLine)
            {
                // Worked out anew for each line, so a second line takes back what the first one
                // gained: the healthy word followed by anything else is not healthy, and neither
                // is a reply without lines.
                bHealthy = ++iLines == 1 && svLine == AdminProtocol::kHealthy;
                std::string strLine = MakePrintableText(svLine);
                std::fwrite(strLine.data(), 1, strLine.size(), m_pOut);
                std::fputc('\n', m_pOut);
            },
            [&](std::string_view svReason)
            {
                // The flag is weighed after ReadReply returns: it turns a complete reply into a
                // refusal or a failed restart, and keeps a closed connection from being reported
                // on top of the reason already printed.
                bError = true;
                std::string strReason = MakePrintableText(svReason);
                std::fprintf(m_pErr, "kvrdx-ctl: %s\n", strReason.c_str());
            },
            int(std::lround(dLimitSeconds * 1000)));
        // The reply's lines leave the buffer before any of the messages below go to pErr, and
        // before the next command is waited for.
        std::fflush(m_pOut);
        switch (result)
        {
        case CAdminConnection::EReplyResult::Complete:
            // The server's next run did not come up: it is on its way out, and so is this
            // session.
            if (bError && bRestart)
            {
                iExit = kExitFailed;
                return EOutcome::Fatal;
            }
            // A server that answers .health with "starting" sends no error line, yet must not exit
            // with 0, so it is treated as a refusal.
            if (bError || (bHealth && !bHealthy))
                return EOutcome::Refused;
            // A stopping server has nothing more to answer; a prompt would only wait for a
            // command that can no longer be sent.
            return bQuit ? EOutcome::Stopped : EOutcome::Answered;
        case CAdminConnection::EReplyResult::Denied:
            std::fprintf(m_pErr, "kvrdx-ctl: the server at %s denied access to this user\n",
                         m_strSocket.c_str());
            iExit = kExitDenied;
            return EOutcome::Fatal;
        case CAdminConnection::EReplyResult::Busy:
            std::fprintf(m_pErr,
                         "kvrdx-ctl: the server at %s has no room for another client; try again later\n",
                         m_strSocket.c_str());
            iExit = kExitFailed;
            return EOutcome::Fatal;
        case CAdminConnection::EReplyResult::Closed:
            // A stopping server may close before its reply is complete, so here the close is the
            // expected end and not a failure.
            if (bQuit)
                return EOutcome::Stopped;
            if (!bError)
                std::fprintf(m_pErr,
                             bRestart
                                 ? "kvrdx-ctl: the server closed the connection before its next run was up\n"
                                 : "kvrdx-ctl: the server closed the connection\n");
            iExit = kExitFailed;
            return EOutcome::Fatal;
        case CAdminConnection::EReplyResult::TimedOut:
            if (bRestart)
                std::fprintf(m_pErr, "kvrdx-ctl: the server's next run was not up after %g seconds\n",
                             m_dRestartLimitSeconds);
            else
                std::fprintf(m_pErr, "kvrdx-ctl: the server at %s did not answer within %g seconds\n",
                             m_strSocket.c_str(), m_dLimitSeconds);
            iExit = kExitFailed;
            return EOutcome::Fatal;
        case CAdminConnection::EReplyResult::TooLong:
            std::fprintf(m_pErr,
                         "kvrdx-ctl: the server at %s sent a line longer than %zu bytes; connection closed\n",
                         m_strSocket.c_str(), CAdminConnection::kMaxLineBytes);
            iExit = kExitFailed;
            return EOutcome::Fatal;
        case CAdminConnection::EReplyResult::Garbled:
            std::fprintf(m_pErr, "kvrdx-ctl: %s does not answer like a server's admin socket\n",
                         m_strSocket.c_str());
            iExit = kExitFailed;
            return EOutcome::Fatal;
        }
        return EOutcome::Fatal;
    }

private:
    CAdminConnection& m_Connection;
    const std::string& m_strSocket;
    double m_dLimitSeconds;
    double m_dRestartLimitSeconds;
    std::FILE* m_pOut;
    std::FILE* m_pErr;
};
} // namespace

// The whole string must match apart from case: "QUIT" counts, "quit now" does not.
bool IsQuitCommand(const std::string& strCommand)
{
    // The protocol's constants are string literals, so data() ends with a zero byte.
    for (std::string_view svStop : {AdminProtocol::kQuitCommand, AdminProtocol::kExitCommand})
        if (strcasecmp(strCommand.c_str(), svStop.data()) == 0)
            return true;
    return false;
}

// Besides choosing the longer wait, a match makes RunCommand end the session on an error line
// instead of reporting a refusal.
bool IsRestartCommand(const std::string& strCommand)
{
    return strcasecmp(strCommand.c_str(), AdminProtocol::kRestartCommand.data()) == 0;
}

// Works on a copy of the arguments, entry 0 being the program name, so that the option can be cut
// out. Bad options and line breaks in a command are reported before connecting.
int Run(const std::vector<std::string>& allArgs, std::FILE* pInput, std::FILE* pOut, std::FILE* pErr)
{
    std::vector<std::string> args = allArgs;
    double dLimitSeconds = kDefaultTimeLimitSeconds;
    double dRestartLimitSeconds = kDefaultRestartTimeLimitSeconds;
    if (args.size() > 1 && args[1] == "--timeout")
    {
        // Up to a day: long enough for any world to load, short enough to fit poll's argument.
        char* pEnd = nullptr;
        const char* szValue = args.size() > 2 ? args[2].c_str() : "";
        dLimitSeconds = std::strtod(szValue, &pEnd);
        // Text after the number fails too, so "5s" is refused. The range test is negated as a
        // whole because NaN fails both comparisons and would slip through the opposite tests.
        if (pEnd == szValue || *pEnd != 0 || !(dLimitSeconds > 0 && dLimitSeconds <= 86400))
        {
            std::fprintf(pErr, "kvrdx-ctl: --timeout needs a number of seconds above 0, up to 86400\n");
            return kExitFailed;
        }
        dRestartLimitSeconds = dLimitSeconds;
        // Removes the option and its value, so that "kvrdx-ctl --timeout 2 SOCKET" leaves the
        // socket at index 1, where the code below expects it.
        args.erase(args.begin() + 1, args.begin() + 3);
    }
    if (args.size() < 2 || args[1] == "-h" || args[1] == "--help")
    {
        // Help that was asked for is normal output with status 0; a missing socket is an error, so
        // the same text goes to pErr.
        std::fputs(kUsage, args.size() < 2 ? pErr : pOut);
        return args.size() < 2 ? kExitFailed : kExitOk;
    }
    // Taken only after the erase above, which shifts the entries; args must not change from here
    // on, as the session and the messages use this reference.
    const std::string& strSocket = args[1];
    std::string strCommand;
    for (size_t i = 2; i < args.size(); ++i)
    {
        // A line break would make two commands of one; the caller meant one.
        if (args[i].find_first_of("\r\n") != std::string::npos)
        {
            std::fprintf(pErr, "kvrdx-ctl: a command cannot contain a line break\n");
            return kExitFailed;
        }
        // The words "say" and "hello" become "say hello", with no blank in front of the first.
        strCommand += (i > 2 ? " " : "") + args[i];
    }

    CAdminConnection connection;
    std::string strError;
    // Connecting is bound by the ordinary limit even when the command is a restart.
    switch (connection.Connect(strSocket, strError, int(std::lround(dLimitSeconds * 1000))))
    {
    case CAdminConnection::EConnectResult::Connected:
        break;
    case CAdminConnection::EConnectResult::NothingListening:
        std::fprintf(pErr, "kvrdx-ctl: no server is listening on %s (%s)\n", strSocket.c_str(),
                     strError.c_str());
        return kExitFailed;
    case CAdminConnection::EConnectResult::PermissionDenied:
        std::fprintf(pErr, "kvrdx-ctl: permission denied on %s (%s)\n", strSocket.c_str(), strError.c_str());
        return kExitDenied;
    case CAdminConnection::EConnectResult::Failed:
        std::fprintf(pErr, "kvrdx-ctl: cannot connect to %s: %s\n", strSocket.c_str(), strError.c_str());
        return kExitFailed;
    }

    // A live console: asked for, or what a person at a terminal gets without a command.
    if ((args.size() == 3 && args[2] == kAttachCommand) ||
        (args.size() == 2 && isatty(fileno(pInput)) && isatty(fileno(pOut))))
        return AttachSession::Run(connection, strSocket, fileno(pInput), pOut, pErr,
                                  int(std::lround(dLimitSeconds * 1000)));

    CSession session(connection, strSocket, dLimitSeconds, dRestartLimitSeconds, pOut, pErr);
    int iExit = kExitOk;
    if (args.size() > 2)
    {
        EOutcome eOutcome = session.RunCommand(strCommand, iExit);
        // A refusal leaves iExit at kExitOk and has to be mapped here; after Fatal iExit already
        // holds the reason, and otherwise it is still 0.
        return eOutcome == EOutcome::Refused ? kExitFailed : iExit;
    }

    // One command per line of input; blank lines are skipped, as Enter on an empty console
    // line does nothing.
    bool bPrompt = isatty(fileno(pInput)) && isatty(fileno(pOut));
    bool bRefused = false;
    // getline allocates this buffer, reuses it for each line and grows it when needed, so the one
    // free after the loop is enough.
    char* szLine = nullptr;
    size_t uiCapacity = 0;
    for (;;)
    {
        if (bPrompt)
        {
            std::fputs("> ", pOut);
            std::fflush(pOut);
        }
        ssize_t iLength = getline(&szLine, &uiCapacity, pInput);
        // The end of the input and a read error both end the loop; refusals noted so far still
        // decide the exit status.
        if (iLength < 0)
            break;
        std::string strLine(szLine, size_t(iLength));
        // Strips "\n" and "\r\n" alike, so input with either line ending sends the same command. A
        // last line without a line break is sent too.
        while (!strLine.empty() && (strLine.back() == '\n' || strLine.back() == '\r'))
            strLine.pop_back();
        if (strLine.empty())
            continue;
        EOutcome eOutcome = session.RunCommand(strLine, iExit);
        // The lines that follow are still sent, so the refusal is only remembered; one among many
        // successes is enough for kExitFailed at the end.
        if (eOutcome == EOutcome::Refused)
            bRefused = true;
        if (eOutcome == EOutcome::Stopped || eOutcome == EOutcome::Fatal)
            break;
    }
    std::free(szLine);
    // The reason for a fatal end outranks earlier refusals, so that kExitDenied is not reported as
    // kExitFailed.
    if (iExit != kExitOk)
        return iExit;
    return bRefused ? kExitFailed : kExitOk;
}
} // namespace AdminControl
