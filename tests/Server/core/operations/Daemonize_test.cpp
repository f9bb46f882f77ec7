// Tests of daemon mode, each in a child process (it forks, exits and rewires descriptors).
#include "operations/Daemonize.h"

#include "console/Console.h"
#include "console/ConsoleChoice.h"
#include "KvrTestSupport.h"
#include "ServerOptions.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
pid_t FailingFork()
{
    errno = EAGAIN;
    return -1;
}
pid_t ForkAsParent()
{
    return 4242;
}
pid_t ForkAsChild()
{
    return 0;
}
pid_t ForkAsChildWithNoDescriptorsLeft()
{
    struct rlimit limit = {0, 0};
    setrlimit(RLIMIT_NOFILE, &limit);
    return 0;
}

std::string DescriptorTarget(int iDescriptor)
{
    char szLink[PATH_MAX] = {};
    std::string strPath = "/proc/self/fd/" + std::to_string(iDescriptor);
    ssize_t iLength = readlink(strPath.c_str(), szLink, sizeof(szLink) - 1);
    return iLength > 0 ? std::string(szLink, size_t(iLength)) : std::string();
}

// Runs Daemonize with the given fork in the death-test child; when it returns, the child
// exits with 7 if its three standard descriptors lead to the null device, else with 8.
void DaemonizeAndReport(pid_t (*pfnFork)())
{
    Daemonize(pfnFork, 5000);
    bool bAllNull = DescriptorTarget(0) == "/dev/null" && DescriptorTarget(1) == "/dev/null" &&
                    DescriptorTarget(2) == "/dev/null";
    std::_Exit(bAllNull ? 7 : 8);
}

TEST(DaemonizeDeathTest, EndsOrDetachesByTheForkResult)
{
    KVR_SKIP_IF_EMULATED("death tests fork");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A parent without a child to report: its pipe ends at once.
    EXPECT_EXIT(DaemonizeAndReport(&ForkAsParent), testing::ExitedWithCode(1),
                "The server ended during start-up without reporting why");
    EXPECT_EXIT(DaemonizeAndReport(&FailingFork), testing::ExitedWithCode(1),
                "Cannot detach from the terminal: fork failed: Resource temporarily unavailable");
    EXPECT_EXIT(DaemonizeAndReport(&ForkAsChild), testing::ExitedWithCode(7), "");
}

TEST(DaemonizeDeathTest, ANullDeviceOnAnotherDescriptorIsAnAssertion)
{
    KVR_SKIP_IF_EMULATED("death tests fork");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With no descriptor allowed at all once the outcome pipe exists, the open that should
    // yield descriptor 0 fails.
    EXPECT_DEATH(DaemonizeAndReport(&ForkAsChildWithNoDescriptorsLeft),
                 "Server/core/CServerImpl.*154.*void CServerImpl::Daemonize\\(\\) const.*"
                 "open\\(\"/dev/null\", O_RDONLY\\) == 0");
}

// The real fork: the test process plays the starting process, its child the detached server,
// which does what the case says after detaching. The parent's exit code and standard error
// are what the operator sees.
TEST(DaemonizeDeathTest, TheStartingProcessEndsWithTheDetachedServersOutcome)
{
    KVR_SKIP_IF_EMULATED("death tests fork");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct SCase
    {
        const char* szName;
        std::function<void()> detachedServer; // ends the detached process itself
        int iExitCode;
        const char* szStderr;
    };
    const SCase cases[] = {
        {"the mod started",
         []
         {
             Print("banner\n");
             ReportStartUpOutcome(0, TakeConsoleTranscript());
             ReportStartUpOutcome(2, "x"); // only the first report counts
             _exit(0);
         },
         0, "^$"},
        {"a module failed: its console text, its result",
         []
         {
             Print("KVR banner\n\n");
             Print("ERROR: Loading network library (%s) failed!\n", "net.so");
             ReportStartUpOutcome(1, TakeConsoleTranscript());
             _exit(1);
         },
         1, "^KVR banner\n\nERROR: Loading network library \\(net.so\\) failed!\n$"},
        {"the mod failed",
         []
         {
             ReportStartUpOutcome(3, TakeConsoleTranscript());
             _exit(3);
         },
         3, "^$"},
        {"died without a word", [] { _exit(9); }, 1,
         "^The server ended during start-up without reporting why \\(exit code 9\\).\n$"},
        {"killed without a word", [] { raise(SIGKILL); }, 1, "killed by signal 9"},
        {"silent past the limit",
         []
         {
             sleep(3);
             _exit(0);
         },
         1, "did not report its start-up within 0.3 s; it may still be starting, detached as process [0-9]+"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        auto Child = [&]
        {
            Daemonize(&fork, 300);
            StartConsoleTranscript(); // as the server keeps it for its report
            // Only the detached process gets here, and the console choice gives it the plain
            // console without status line, however well the terminal could show another.
            SConsoleChoice choice = ChooseConsole(ReadConsoleSwitches(IsDetached()),
                                                  [] {
                                                      return STerminalFacts{true, true, 24, 80};
                                                  });
            if (!IsDetached() || choice.eMode != EConsoleMode::Plain || choice.bStatusLine)
                _exit(40);
            c.detachedServer();
        };
        EXPECT_EXIT(Child(), testing::ExitedWithCode(c.iExitCode), c.szStderr);
    }
}

TEST(DaemonizeTest, UnreadableOutcomesEndTheWaitWithOne)
{
    struct SCase
    {
        const char* szName;
        std::string strSent;
        int iExpected;
        const char* szStderr;
    };
    const SCase cases[] = {
        {"outcome split over the text", "2 5\nab", 1, "ended during start-up"},
        {"garbage", "hello\n", 1, "unreadable start-up report"},
        {"no newline for ages", std::string(100, 'x'), 1, "unreadable start-up report"},
        {"complete", "2 3\nabc", 2, "abc"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], c.strSent.data(), c.strSent.size()), ssize_t(c.strSent.size()));
        close(fds[1]);
        testing::internal::CaptureStderr();
        int iResult = WaitForStartUpOutcome(fds[0], 1000);
        std::string strErr = testing::internal::GetCapturedStderr();
        close(fds[0]);
        EXPECT_EQ(iResult, c.iExpected);
        EXPECT_NE(strErr.find(c.szStderr), std::string::npos) << strErr;
    }
}
} // namespace
