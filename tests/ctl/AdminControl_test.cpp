// Tests of kvrdx-ctl's command line, input handling and exit codes against a scripted fake
// server on a thread of its own (the real server is covered end to end).
#include "AdminControl.h"

#include "KvrTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// What the fake server does with one line: what it sends back, and whether it then closes.
struct SAnswer
{
    std::string strSend;
    bool bClose = false;
};
using FnScript = std::function<SAnswer(const std::string& strLine)>;

// Accepts one connection and answers each line by the script. A peer that is turned away
// gets strTurnAway at once and the connection is closed.
class CFakeServer
{
public:
    CFakeServer(const std::string& strPath, FnScript fnScript, std::string strTurnAway = "")
    {
        m_iListener = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", strPath.c_str());
        EXPECT_EQ(bind(m_iListener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(m_iListener, 4), 0);
        m_Thread = std::thread([this, fnScript, strTurnAway] { Serve(fnScript, strTurnAway); });
    }
    ~CFakeServer() { Finish(); }

    // Waits until the connection has ended; the lines the server received.
    const std::vector<std::string>& Finish()
    {
        if (m_Thread.joinable())
            m_Thread.join();
        if (m_iListener >= 0)
            close(m_iListener);
        m_iListener = -1;
        return m_Received;
    }

private:
    void Serve(const FnScript& fnScript, const std::string& strTurnAway)
    {
        int iClient = accept(m_iListener, nullptr, nullptr);
        if (iClient < 0)
            return;
        if (!strTurnAway.empty())
        {
            (void)!write(iClient, strTurnAway.data(), strTurnAway.size());
            close(iClient);
            return;
        }
        std::string strBuffer;
        char buffer[4096];
        ssize_t iRead;
        bool bClosed = false;
        while (!bClosed && (iRead = read(iClient, buffer, sizeof buffer)) > 0)
        {
            strBuffer.append(buffer, size_t(iRead));
            size_t uiEnd;
            while (!bClosed && (uiEnd = strBuffer.find('\n')) != std::string::npos)
            {
                std::string strLine = strBuffer.substr(0, uiEnd);
                strBuffer.erase(0, uiEnd + 1);
                m_Received.push_back(strLine);
                SAnswer answer = fnScript(strLine);
                (void)!write(iClient, answer.strSend.data(), answer.strSend.size());
                bClosed = answer.bClose;
            }
        }
        close(iClient);
    }

    int m_iListener = -1;
    std::thread m_Thread;
    std::vector<std::string> m_Received;
};

struct SRun
{
    int iExit;
    std::string strOut, strErr;
};

SRun RunCtl(std::vector<std::string> args, const std::string& strInput = "")
{
    args.insert(args.begin(), "kvrdx-ctl");
    std::FILE* pIn = std::tmpfile();
    std::FILE* pOut = std::tmpfile();
    std::FILE* pErr = std::tmpfile();
    std::fputs(strInput.c_str(), pIn);
    std::rewind(pIn);
    SRun run;
    run.iExit = AdminControl::Run(args, pIn, pOut, pErr);
    for (auto [pFile, pText] : {std::pair{pOut, &run.strOut}, std::pair{pErr, &run.strErr}})
    {
        std::rewind(pFile);
        char buffer[4096];
        size_t uiRead;
        while ((uiRead = std::fread(buffer, 1, sizeof buffer, pFile)) > 0)
            pText->append(buffer, uiRead);
        std::fclose(pFile);
    }
    std::fclose(pIn);
    return run;
}

// A server that answers every command with one line, refuses "bad", and stops on "quit"
// (end of reply, then closed) and "Exit" (closed before the end of the reply). "hang up"
// closes the connection without a stopping command. The restart, in the spellings the client
// takes for it: after "reset" the next run comes up, after "Reset" it fails to start, after
// "RESET" nothing is heard of it, and after "ReSeT" the server dies on the way.
SAnswer Echo(const std::string& strLine)
{
    if (strLine == "bad")
        return {"!no such command\n.\n"};
    if (strLine == "quit")
        return {".\n", true};
    if (strLine == "Exit" || strLine == "hang up")
        return {"", true};
    if (strLine == "reset")
        return {"|restarting\n|up again\n.\n"};
    if (strLine == "Reset")
        return {"|restarting\n|ERROR: Loading mod failed!\n!the next run failed to start (result 3)\n.\n",
                true};
    if (strLine == "RESET")
        return {"|restarting\n"};
    if (strLine == "ReSeT")
        return {"|restarting\n", true};
    // The health query: healthy, stopping, and a reply that only starts with the healthy word.
    if (strLine == ".health")
        return {"|ok\n.\n"};
    if (strLine == ".Health")
        return {"|stopping\n.\n"};
    if (strLine == ".HEALTH")
        return {"|ok\n|ok\n.\n"};
    return {"|got: " + strLine + "\n.\n"};
}
} // namespace

TEST(AdminControl, CommandsAndExitCodes)
{
    struct SCase
    {
        const char* szName;
        std::vector<std::string> args; // after the socket
        std::string strInput;
        std::string strTurnAway;
        int iExit;
        std::vector<std::string> received;
        std::string strOut;
        const char* szErrContains;
    } cases[] = {
        {"words are joined with single blanks",
         {"say", "hi", "there"},
         "",
         "",
         0,
         {"say hi there"},
         "got: say hi there\n",
         ""},
        {"commands from standard input", {}, "a\n\nb\r\n", "", 0, {"a", "b"}, "got: a\ngot: b\n", ""},
        {"last input line without a line end", {}, "a\nb", "", 0, {"a", "b"}, "got: a\ngot: b\n", ""},
        {"a refused command", {"bad"}, "", "", 1, {"bad"}, "", "no such command"},
        {"a refused command among others",
         {},
         "a\nbad\nb\n",
         "",
         1,
         {"a", "bad", "b"},
         "got: a\ngot: b\n",
         "no such command"},
        {"quit", {"quit"}, "", "", 0, {"quit"}, "", ""},
        {"a stop may close before the end of its reply", {"Exit"}, "", "", 0, {"Exit"}, "", ""},
        {"any other command may not", {"hang", "up"}, "", "", 1, {"hang up"}, "", "closed the connection"},
        {"nothing is sent after quit", {}, "a\nquit\nb\n", "", 0, {"a", "quit"}, "got: a\n", ""},
        {"nor after a quit cut short", {}, "Exit\nb\n", "", 0, {"Exit"}, "", ""},
        {"a restart is over when its reply is",
         {"reset"},
         "",
         "",
         0,
         {"reset"},
         "restarting\nup again\n",
         ""},
        {"commands go on after a restart",
         {},
         "reset\na\n",
         "",
         0,
         {"reset", "a"},
         "restarting\nup again\ngot: a\n",
         ""},
        {"a restart whose next run fails, with the failure's lines",
         {"Reset"},
         "",
         "",
         1,
         {"Reset"},
         "restarting\nERROR: Loading mod failed!\n",
         "kvrdx-ctl: the next run failed to start (result 3)\n"},
        {"a failed restart ends the input",
         {},
         "a\nReset\nb\n",
         "",
         1,
         {"a", "Reset"},
         "got: a\nrestarting\nERROR: Loading mod failed!\n",
         "failed to start"},
        {"a server that dies during the restart",
         {"ReSeT"},
         "",
         "",
         1,
         {"ReSeT"},
         "restarting\n",
         "closed the connection before its next run was up"},
        {"healthy", {".health"}, "", "", 0, {".health"}, "ok\n", ""},
        {"not healthy", {".Health"}, "", "", 1, {".Health"}, "stopping\n", ""},
        {"more than the healthy word", {".HEALTH"}, "", "", 1, {".HEALTH"}, "ok\nok\n", ""},
        {"an unhealthy answer among others",
         {},
         ".Health\n.health\n",
         "",
         1,
         {".Health", ".health"},
         "stopping\nok\n",
         ""},
        {"denied", {"status"}, "", "denied\n", 2, {}, "", "denied"},
        {"busy", {"status"}, "", "busy\n", 1, {}, "", "no room"},
        {"not a server", {"status"}, "", "SSH-2.0\n", 1, {}, "", "does not answer like"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        KvrTest::CTempDir dir;
        std::string strSocket = dir / "s.sock";
        CFakeServer server(strSocket, Echo, c.strTurnAway);
        std::vector<std::string> args{strSocket};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SRun run = RunCtl(args, c.strInput);
        EXPECT_EQ(server.Finish(), c.received);
        EXPECT_EQ(run.iExit, c.iExit) << run.strErr;
        EXPECT_EQ(run.strOut, c.strOut);
        EXPECT_NE(run.strErr.find(c.szErrContains), std::string::npos) << run.strErr;
    }
}

TEST(AdminControl, RefusesWhatCannotBeSent)
{
    KvrTest::CTempDir dir;
    struct SCase
    {
        const char* szName;
        std::vector<std::string> args;
        int iExit;
        const char* szErrContains;
    } cases[] = {
        {"no socket", {}, 1, "Usage"},
        {"nothing listening", {dir / "none.sock", "status"}, 1, "no server is listening"},
        {"a line break in a word", {dir / "none.sock", "say a\nquit"}, 1, "line break"},
        {"a time limit that is no number",
         {"--timeout", "soon", dir / "none.sock", "reset"},
         1,
         "--timeout needs"},
        {"a time limit of nothing", {"--timeout", "0", dir / "none.sock", "reset"}, 1, "--timeout needs"},
        {"a time limit without its value", {"--timeout"}, 1, "--timeout needs"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        SRun run = RunCtl(c.args);
        EXPECT_EQ(run.iExit, c.iExit);
        EXPECT_NE(run.strErr.find(c.szErrContains), std::string::npos) << run.strErr;
    }

    // Too long for the server: not sent, and the connection stays usable for the next line.
    std::string strSocket = dir / "s.sock";
    CFakeServer server(strSocket, Echo);
    SRun run = RunCtl({strSocket}, std::string(4096, 'x') + "\nshort\n");
    EXPECT_EQ(server.Finish(), std::vector<std::string>{"short"});
    EXPECT_EQ(run.iExit, 1);
    EXPECT_EQ(run.strOut, "got: short\n");
    EXPECT_NE(run.strErr.find("longer than 4095 bytes"), std::string::npos) << run.strErr;
}

TEST(AdminControl, ARestartThatIsNotOverInTimeFails)
{
    KvrTest::CTempDir dir;
    std::string strSocket = dir / "s.sock";
    CFakeServer server(strSocket, Echo);
    auto started = std::chrono::steady_clock::now();
    SRun run = RunCtl({"--timeout", "0.3", strSocket}, "RESET\nb\n");
    double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(server.Finish(), std::vector<std::string>{"RESET"});
    EXPECT_EQ(run.iExit, 1);
    EXPECT_EQ(run.strOut, "restarting\n");
    EXPECT_EQ(run.strErr, "kvrdx-ctl: the server's next run was not up after 0.3 seconds\n");
    // Not before the limit (read on a millisecond clock); the upper bound only tells a limit
    // from no limit at all.
    EXPECT_GE(dSeconds, 0.299);
    EXPECT_LT(dSeconds, 10);
}
