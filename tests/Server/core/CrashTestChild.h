// Runs a piece of a test in a forked child with a time limit: for code that crashes, hangs on
// purpose, installs process-wide signal handlers or must not touch the test process.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace KvrTest
{
struct SChildOutcome
{
    bool bTimedOut = false; // still running at the limit, then killed
    int iExitCode = -1;     // the exit status, or -1 when a signal ended the child
    int iSignal = 0;        // the signal that ended the child, or 0
    double dSeconds = 0;    // from the fork to the child's end
    std::string strErr;     // what the child wrote to standard error
};

// Forks; the child runs fnBody and _exits with its result (nothing of the test framework runs
// in the child afterwards). The parent waits at most iTimeoutMs, then kills the child.
inline SChildOutcome RunInChild(const std::function<int()>& fnBody, int iTimeoutMs = 10000);

// Describes an outcome for failure messages: "exit 3", "signal 11 (Segmentation fault)", ...
inline std::string Describe(const SChildOutcome& outcome);
inline SChildOutcome RunInChild(const std::function<int()>& fnBody, int iTimeoutMs)
{
    SChildOutcome outcome;
    int fds[2];
    if (pipe(fds) != 0)
    {
        outcome.strErr = "pipe failed";
        return outcome;
    }
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0)
    {
        close(fds[0]);
        dup2(fds[1], STDERR_FILENO);
        close(fds[1]);
        _exit(fnBody());
    }
    close(fds[1]);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    int iStatus = 0;
    for (;;)
    {
        char buf[512];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            outcome.strErr.append(buf, size_t(n));
        if (waitpid(pid, &iStatus, WNOHANG) == pid)
            break;
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(iTimeoutMs))
        {
            kill(pid, SIGKILL);
            waitpid(pid, &iStatus, 0);
            outcome.bTimedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    outcome.dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        outcome.strErr.append(buf, size_t(n));
    close(fds[0]);
    if (WIFEXITED(iStatus))
        outcome.iExitCode = WEXITSTATUS(iStatus);
    else if (WIFSIGNALED(iStatus))
        outcome.iSignal = WTERMSIG(iStatus);
    return outcome;
}

inline std::string Describe(const SChildOutcome& outcome)
{
    std::string strText;
    if (outcome.bTimedOut)
        strText = "timed out, ";
    if (outcome.iSignal != 0)
        strText += "signal " + std::to_string(outcome.iSignal) + " (" + strsignal(outcome.iSignal) + ")";
    else
        strText += "exit " + std::to_string(outcome.iExitCode);
    if (!outcome.strErr.empty())
        strText += "; stderr: " + outcome.strErr;
    return strText;
}
} // namespace KvrTest
