// Daemon mode: detach from the terminal that started the server, and tell that terminal
// whether the server came up.
//
// Design note. Detaching is one fork. The parent used to exit at once with 0, so an operator
// or an init script saw success while the detached server was failing to load its modules,
// and the failure text went to the null device. Now a pipe from child to parent carries the
// outcome: the child sends "<result> <length>\n" and the console text of a failure when its
// start-up ends, and the parent waits for it (with a limit) and exits with the result.
#include "operations/Daemonize.h"

#include "ZodavaRidi.Assert.h"
#include "ZodavaRidi.File.h"
#include "ZodavaRidi.Time.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Detaching is the server object's work; its failures are reported under that object's
// source and member name.
constexpr const char* kAssertSource = "Server/core/CServerImpl";
constexpr const char* kAssertFunction = "void CServerImpl::Daemonize() const";

bool s_bDetached = false;
// The child's end of the outcome pipe until the outcome is sent; -1 otherwise.
int s_iOutcomeDescriptor = -1;

void PointAtNullDevice(int iDescriptor, int iFlags, const char* szCondition, int iLine)
{
    close(iDescriptor);
    if (open("/dev/null", iFlags) != iDescriptor)
        ZodavaRidi::AssertionFailed(szCondition, kAssertSource, iLine, kAssertFunction);
}

// A complete outcome in strReceived: its result and text. False while more bytes are needed
// or when the bytes are not an outcome at all (bMalformed).
bool ParseOutcome(const std::string& strReceived, int& iResult, std::string& strText, bool& bMalformed)
{
    bMalformed = false;
    size_t uiNewline = strReceived.find('\n');
    if (uiNewline == std::string::npos)
    {
        bMalformed = strReceived.size() > 32;
        return false;
    }
    int iParsedResult = 0;
    size_t uiLength = 0;
    if (std::sscanf(strReceived.c_str(), "%d %zu", &iParsedResult, &uiLength) != 2)
    {
        bMalformed = true;
        return false;
    }
    if (strReceived.size() - uiNewline - 1 < uiLength)
        return false;
    iResult = iParsedResult;
    strText = strReceived.substr(uiNewline + 1, uiLength);
    return true;
}

// Why the child went away without an outcome, as far as its status tells.
std::string DescribeEndedChild(pid_t child)
{
    if (child <= 0)
        return "";
    int iStatus = 0;
    for (int iTry = 0; iTry < 100; ++iTry)
    {
        pid_t done = waitpid(child, &iStatus, WNOHANG);
        if (done == child)
        {
            char szText[64];
            if (WIFSIGNALED(iStatus))
                std::snprintf(szText, sizeof szText, " (killed by signal %d)", WTERMSIG(iStatus));
            else
                std::snprintf(szText, sizeof szText, " (exit code %d)", WEXITSTATUS(iStatus));
            return szText;
        }
        if (done < 0)
            return "";
        usleep(10000);
    }
    return "";
}

int WaitForChild(int iReadDescriptor, int iLimitMs, pid_t child)
{
    long long llDeadline = (long long)ZodavaRidi::ReadMonotonicMilliseconds() + iLimitMs;
    std::string strReceived;
    for (;;)
    {
        int iResult = 0;
        std::string strText;
        bool bMalformed = false;
        if (ParseOutcome(strReceived, iResult, strText, bMalformed))
        {
            if (!strText.empty())
                ZodavaRidi::File::WriteAll(STDERR_FILENO, strText.data(), strText.size());
            return iResult;
        }
        if (bMalformed)
        {
            std::fprintf(stderr, "The server sent an unreadable start-up report.\n");
            return 1;
        }

        long long llLeft = llDeadline - (long long)ZodavaRidi::ReadMonotonicMilliseconds();
        if (llLeft <= 0)
        {
            std::string strProcess = child > 0 ? " as process " + std::to_string(child) : "";
            std::fprintf(stderr,
                         "The server did not report its start-up within %g s; it may still be starting, "
                         "detached%s.\n",
                         iLimitMs / 1000.0, strProcess.c_str());
            return 1;
        }
        pollfd outcome = {iReadDescriptor, POLLIN, 0};
        int iReady = poll(&outcome, 1, int(llLeft));
        if (iReady < 0 && errno != EINTR)
            return 1;
        if (iReady <= 0)
            continue; // a signal (Ctrl-C reaches the detached server too) or the limit
        char buffer[4096];
        ssize_t iRead = ZodavaRidi::File::RetryOnEintr(-1, read, iReadDescriptor, buffer, sizeof buffer);
        if (iRead <= 0)
        {
            std::fprintf(stderr, "The server ended during start-up without reporting why%s.\n",
                         DescribeEndedChild(child).c_str());
            return 1;
        }
        strReceived.append(buffer, size_t(iRead));
    }
}
} // namespace

void Daemonize()
{
    Daemonize(&fork, kDaemonStartUpLimitMs);
}

void Daemonize(pid_t (*pfnFork)(), int iStartUpLimitMs)
{
    // A restart in the detached process: it stays detached, and the console choice keeps it
    // on the plain console.
    if (s_bDetached)
        return;

    int outcomePipe[2];
    if (pipe2(outcomePipe, O_CLOEXEC) != 0)
    {
        std::fprintf(stderr, "Cannot detach from the terminal: pipe failed: %s\n", std::strerror(errno));
        std::exit(1);
    }
    // Whatever the parent has buffered must not be written twice, once by each process.
    std::fflush(nullptr);
    pid_t pid = pfnFork();
    if (pid < 0)
    {
        // Without a child no server would keep running: that is a failure, not a detach.
        std::fprintf(stderr, "Cannot detach from the terminal: fork failed: %s\n", std::strerror(errno));
        std::exit(1);
    }
    if (pid != 0)
    {
        close(outcomePipe[1]);
        int iExitCode = WaitForChild(outcomePipe[0], iStartUpLimitMs, pid);
        close(outcomePipe[0]);
        std::exit(iExitCode);
    }

    close(outcomePipe[0]);
    s_iOutcomeDescriptor = outcomePipe[1];
    s_bDetached = true;
    PointAtNullDevice(0, O_RDONLY, "open(\"/dev/null\", O_RDONLY) == 0", 154);
    PointAtNullDevice(1, O_WRONLY, "open(\"/dev/null\", O_WRONLY) == 1", 157);
    PointAtNullDevice(2, O_WRONLY, "open(\"/dev/null\", O_WRONLY) == 2", 160);
}

bool IsDetached()
{
    return s_bDetached;
}

bool IsStartUpOutcomePending()
{
    return s_iOutcomeDescriptor >= 0;
}

void ReportStartUpOutcome(int iResult, const SString& strGivenText)
{
    if (s_iOutcomeDescriptor < 0)
        return;
    // A started server has nothing to say; its console text goes on to the null device.
    SString strText = iResult == 0 ? SString() : strGivenText;
    char szHeader[48];
    int iHeader = std::snprintf(szHeader, sizeof szHeader, "%d %zu\n", iResult, strText.size());
    ZodavaRidi::File::WriteAll(s_iOutcomeDescriptor, szHeader, size_t(iHeader));
    ZodavaRidi::File::WriteAll(s_iOutcomeDescriptor, strText.data(), strText.size());
    close(s_iOutcomeDescriptor);
    s_iOutcomeDescriptor = -1;
}

int WaitForStartUpOutcome(int iReadDescriptor, int iLimitMs)
{
    return WaitForChild(iReadDescriptor, iLimitMs, 0);
}
