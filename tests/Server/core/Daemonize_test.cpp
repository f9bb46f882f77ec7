// Tests of daemon mode, each in a child process (it forks, exits and rewires descriptors).
#include "Daemonize.h"

#include "KvrTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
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
    Daemonize(pfnFork);
    bool bAllNull = DescriptorTarget(0) == "/dev/null" && DescriptorTarget(1) == "/dev/null" &&
                    DescriptorTarget(2) == "/dev/null";
    std::_Exit(bAllNull ? 7 : 8);
}

TEST(DaemonizeDeathTest, EndsOrDetachesByTheForkResult)
{
    KVR_SKIP_IF_EMULATED("death tests fork");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DaemonizeAndReport(&ForkAsParent), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(DaemonizeAndReport(&FailingFork), testing::ExitedWithCode(1),
                "Cannot detach from the terminal: fork failed: Resource temporarily unavailable");
    EXPECT_EXIT(DaemonizeAndReport(&ForkAsChild), testing::ExitedWithCode(7), "");
}

TEST(DaemonizeDeathTest, ANullDeviceOnAnotherDescriptorIsAnAssertion)
{
    KVR_SKIP_IF_EMULATED("death tests fork");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With no descriptor allowed at all, the open that should yield descriptor 0 fails.
    auto forbidNewDescriptors = []
    {
        struct rlimit limit = {0, 0};
        setrlimit(RLIMIT_NOFILE, &limit);
        DaemonizeAndReport(&ForkAsChild);
    };
    EXPECT_DEATH(forbidNewDescriptors(),
                 "Server/core/CServerImpl.*154.*void CServerImpl::Daemonize\\(\\) const.*"
                 "open\\(\"/dev/null\", O_RDONLY\\) == 0");
}
} // namespace
