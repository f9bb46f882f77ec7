// Daemon mode: detach from the terminal that started the server.
#include "Daemonize.h"

#include "ZodavaRidi.Assert.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// Detaching is the server object's work; its failures are reported under that object's
// source and member name.
constexpr const char* kAssertSource = "Server/core/CServerImpl";
constexpr const char* kAssertFunction = "void CServerImpl::Daemonize() const";

void PointAtNullDevice(int iDescriptor, int iFlags, const char* szCondition, int iLine)
{
    close(iDescriptor);
    if (open("/dev/null", iFlags) != iDescriptor)
        ZodavaRidi::AssertionFailed(szCondition, kAssertSource, iLine, kAssertFunction);
}
} // namespace

void Daemonize()
{
    Daemonize(&fork);
}

void Daemonize(pid_t (*pfnFork)())
{
    pid_t pid = pfnFork();
    if (pid < 0)
    {
        // Without a child no server would keep running: that is a failure, not a detach.
        std::fprintf(stderr, "Cannot detach from the terminal: fork failed: %s\n", std::strerror(errno));
        std::exit(1);
    }
    if (pid != 0)
        std::exit(0);

    PointAtNullDevice(0, O_RDONLY, "open(\"/dev/null\", O_RDONLY) == 0", 154);
    PointAtNullDevice(1, O_WRONLY, "open(\"/dev/null\", O_WRONLY) == 1", 157);
    PointAtNullDevice(2, O_WRONLY, "open(\"/dev/null\", O_WRONLY) == 2", 160);
}
