// The signal registry: every disposition the core changes, with the one found before, and the
// cleanups that run on the way out through a signal.
//
// Design note. The launcher unloads the core after Run returns, so a disposition the core left
// behind would send the next signal into unmapped code; that is why nothing in the core calls
// sigaction to change a disposition except this file, and why everything it changes is put
// back. Parts of it run inside signal handlers (the crash path, the forced stop), so it holds
// fixed arrays and atomics only, and uses only async-signal-safe calls. The cleanups are
// function pointers that their owners hand in (the console its terminal restore), so signal
// code knows none of its callers.
#include "SignalRegistry.h"

#include <atomic>
#include <cstring>
#include <initializer_list>

namespace
{
// What each signal's disposition was before the core first changed it. The flag is set after
// the record is complete, so a reader that sees it sees the record.
struct sigaction s_FoundDispositions[NSIG];
std::atomic<bool> s_bRemembered[NSIG] = {};
static_assert(std::atomic<bool>::is_always_lock_free, "read and written inside signal handlers");

std::atomic<FnSignalCleanup> s_Cleanups[kMaxSignalCleanups] = {};
std::atomic<int> s_iCleanupCount{0};
static_assert(std::atomic<FnSignalCleanup>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "read inside signal handlers");
// Whether the fatal signals have been given the cleanup handler since the last restore.
bool s_bFatalHandlersInstalled = false;

bool IsValidSignal(int iSignal)
{
    return iSignal > 0 && iSignal < NSIG;
}

void Remember(int iSignal)
{
    if (!IsValidSignal(iSignal) || s_bRemembered[iSignal].load(std::memory_order_acquire))
        return;
    if (sigaction(iSignal, nullptr, &s_FoundDispositions[iSignal]) == 0)
        s_bRemembered[iSignal].store(true, std::memory_order_release);
}

bool IsDefault(const struct sigaction& action)
{
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_DFL;
}

bool WasFoundIgnored(int iSignal)
{
    Remember(iSignal);
    return IsValidSignal(iSignal) && s_bRemembered[iSignal].load(std::memory_order_acquire) &&
           !(s_FoundDispositions[iSignal].sa_flags & SA_SIGINFO) &&
           s_FoundDispositions[iSignal].sa_handler == SIG_IGN;
}

struct sigaction PlainAction(void (*pfnHandler)(int), int iFlags)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = pfnHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = iFlags;
    return action;
}

// A fatal signal with no handler of its own (no crash-dump handler, "-x") would skip the
// cleanups: run them, then die of the same signal as before. SA_RESETHAND has put the default
// back on entry and SA_NODEFER leaves the signal unblocked, so the raise takes it at once.
void RunCleanupsAndDie(int iSignal)
{
    RunSignalCleanups();
    ForceSignalDisposition(iSignal, PlainAction(SIG_DFL, 0));
    raise(iSignal);
}

void InstallFatalSignalCleanups()
{
    if (s_bFatalHandlersInstalled)
        return;
    s_bFatalHandlersInstalled = true;
    struct sigaction action = PlainAction(RunCleanupsAndDie, SA_RESETHAND | SA_NODEFER);
    for (int iSignal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
    {
        struct sigaction current;
        if (sigaction(iSignal, nullptr, &current) == 0 && IsDefault(current))
            SetSignalDisposition(iSignal, action);
    }
}
} // namespace

bool SetSignalDisposition(int iSignal, const struct sigaction& action)
{
    if (WasFoundIgnored(iSignal))
        return false;
    return sigaction(iSignal, &action, nullptr) == 0;
}

bool SetSignalHandler(int iSignal, void (*pfnHandler)(int))
{
    return SetSignalDisposition(iSignal, PlainAction(pfnHandler, 0));
}

void ForceSignalDisposition(int iSignal, const struct sigaction& action)
{
    Remember(iSignal);
    sigaction(iSignal, &action, nullptr);
}

void RememberSignalDisposition(int iSignal)
{
    Remember(iSignal);
}

void RestoreSignalDispositions()
{
    for (int iSignal = 1; iSignal < NSIG; ++iSignal)
    {
        if (s_bRemembered[iSignal].load(std::memory_order_acquire))
            sigaction(iSignal, &s_FoundDispositions[iSignal], nullptr);
    }
    s_bFatalHandlersInstalled = false;
}

void IgnoreFileSizeLimitSignal()
{
    struct sigaction current;
    if (sigaction(SIGXFSZ, nullptr, &current) != 0 || !IsDefault(current))
        return;
    ForceSignalDisposition(SIGXFSZ, PlainAction(SIG_IGN, 0));
}

void AddSignalCleanup(FnSignalCleanup pfnCleanup)
{
    if (!pfnCleanup)
        return;
    int iCount = s_iCleanupCount.load();
    bool bKnown = false;
    for (int i = 0; i < iCount; ++i)
        bKnown = bKnown || s_Cleanups[i].load() == pfnCleanup;
    if (!bKnown && iCount < kMaxSignalCleanups)
    {
        // The slot first, then the count: a handler never reads a slot not yet filled.
        s_Cleanups[iCount].store(pfnCleanup);
        s_iCleanupCount.store(iCount + 1);
    }
    InstallFatalSignalCleanups();
}

void RunSignalCleanups()
{
    int iCount = s_iCleanupCount.load();
    for (int i = 0; i < iCount; ++i)
    {
        if (FnSignalCleanup pfnCleanup = s_Cleanups[i].load())
            pfnCleanup();
    }
}
