// Stop signals: the handlers only set an atomic flag that the main loop reads.
#include "SignalHandling.h"

#include "Console.h"

#include <atomic>
#include <csignal>

namespace
{
std::atomic<bool> s_bStopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");

void OnStopSignal(int iSignal)
{
    if (!s_bStopRequested.exchange(true))
        return;
    // The operator insists (the mod's Shutdown may hang): leave now, but not with the
    // terminal still in full-screen mode.
    RestoreTerminal();
    signal(iSignal, SIG_DFL);
    raise(iSignal);
}

void SetHandler(int iSignal, void (*pfnHandler)(int))
{
    struct sigaction action = {};
    action.sa_handler = pfnHandler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking read (the wait for q after a start-up failure) or a sleep
    // between frames returns early, so the stop is noticed at once.
    action.sa_flags = 0;
    sigaction(iSignal, &action, nullptr);
}
} // namespace

void InstallStopSignalHandlers(bool bRunAsDaemon)
{
    SetHandler(SIGINT, OnStopSignal);
    SetHandler(SIGTERM, OnStopSignal);
    SetHandler(SIGHUP, bRunAsDaemon ? SIG_IGN : OnStopSignal);
    SetHandler(SIGPIPE, SIG_IGN);
}

bool IsStopRequested()
{
    return s_bStopRequested.load();
}
