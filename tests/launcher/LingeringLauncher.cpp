// A launcher for the signal tests: loads the core and calls its Run like the real one, but
// with handlers of its own for the stop signals, and it stays alive for 100 ms after the core
// is unloaded. A signal in that window runs whatever disposition the core left behind: the
// launcher's own handler when the core put it back, unmapped code when it did not. The count
// of signals its handler saw after the unload is printed on standard error, and whether SIGXFSZ
// (which the server log ignores while it runs) is back as the launcher had it.
#include "CDynamicLibrary.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <initializer_list>

namespace
{
std::atomic<int> s_iSignalsSeen{0};

void CountSignal(int)
{
    s_iSignalsSeen.fetch_add(1);
}
} // namespace

void ReportLibraryLoadFailure(const char* /*szPath*/, const char* szLoaderError)
{
    std::fprintf(stderr, "%s\n", szLoaderError ? szLoaderError : "");
}

int main(int argc, char** argv)
{
    struct sigaction fileSizeBefore = {};
    sigaction(SIGXFSZ, nullptr, &fileSizeBefore);
    struct sigaction action = {};
    action.sa_handler = CountSignal;
    sigemptyset(&action.sa_mask);
    for (int iSignal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(iSignal, &action, nullptr);

    int iResult = 1;
    {
        CDynamicLibrary core;
        if (!core.Load("./arm64/core.so"))
            return 1;
        auto pfnRun = reinterpret_cast<int (*)(int, char**)>(core.GetProcedureAddress("Run"));
        if (!pfnRun)
            return 1;
        iResult = pfnRun(argc, argv);
        s_iSignalsSeen.store(0);
    }

    // nanosleep returns early on each signal; sleep out the rest.
    timespec left = {0, 100 * 1000 * 1000};
    while (nanosleep(&left, &left) != 0)
    {
    }
    std::fprintf(stderr, "signals after unload: %d\n", s_iSignalsSeen.load());
    struct sigaction fileSizeAfter = {};
    sigaction(SIGXFSZ, nullptr, &fileSizeAfter);
    bool bSame = fileSizeAfter.sa_handler == fileSizeBefore.sa_handler &&
                 (fileSizeAfter.sa_flags & SA_SIGINFO) == (fileSizeBefore.sa_flags & SA_SIGINFO);
    std::fprintf(stderr, "SIGXFSZ after unload: %s\n", bSame ? "as before" : "changed");
    return iResult;
}
