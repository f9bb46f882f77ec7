// The server's signal handling: handlers only set an atomic flag that the main loop reads,
// except the forced stop and SIGQUIT, which end the process after handing the terminal back.
//
// Design note. Two stop signals in quick succession are usually one event seen twice: a
// hang-up sends SIGHUP from the shell and from the kernel, a supervisor may send SIGTERM to
// the process and its group. Treating the duplicate as an insisting operator killed the
// server in the middle of the mod's Shutdown (a world save). So only a SIGINT or SIGTERM
// that comes a second or more after the first stop signal forces a stop, and SIGHUP never
// does. Every disposition is changed through the signal registry, which remembers it and puts
// it back in RestoreSignalDispositions, because the launcher unloads the core after Run
// returns. The terminal is handed back by the registry's cleanups, which the console adds: this
// file knows no console.
#include "SignalHandling.h"

#include "operations/CServerLog.h"
#include "ZodavaRidi.File.h"
#include "ZodavaRidi.Time.h"

#include <atomic>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

namespace
{
// The time of the first stop signal (never 0 once set); 0 while no stop was requested. One
// atomic for both facts, so a handler running on another thread never sees the flag without
// the time.
std::atomic<int64_t> s_llFirstStopNs{0};
static_assert(std::atomic<int64_t>::is_always_lock_free, "the stop time is set from a signal handler");

// The first stop signal's number, claimed by the handler that comes first.
std::atomic<int> s_iFirstStopSignal{0};

constexpr int64_t kForceAfterNs = 1000000000;

int64_t ReadMonotonicNs()
{
    return int64_t(ZodavaRidi::ReadMonotonicMicroseconds()) * 1000; // async-signal-safe
}
std::atomic<int64_t (*)()> s_pfnNowNs{&ReadMonotonicNs};

void WriteToStandardError(const char* szText)
{
    // write, not stdio: this runs inside a signal handler.
    ZodavaRidi::File::WriteAll(STDERR_FILENO, szText, std::strlen(szText));
}

[[noreturn]] void ForceStop(int iSignal)
{
    RunSignalCleanups();
    WriteToStandardError(
        iSignal == SIGINT
            ? "SIGINT again during the stop: leaving at once, the mod's Shutdown has not finished.\n"
            : "SIGTERM again during the stop: leaving at once, the mod's Shutdown has not finished.\n");
    _exit(128 + iSignal);
}

void OnStopSignal(int iSignal)
{
    int64_t llNow = s_pfnNowNs.load()();
    if (llNow == 0)
        llNow = 1;
    // Before the time: whoever sees the stop flag finds the signal's number already there.
    int iNone = 0;
    s_iFirstStopSignal.compare_exchange_strong(iNone, iSignal);
    int64_t llFirst = 0;
    if (s_llFirstStopNs.compare_exchange_strong(llFirst, llNow))
        return; // the first one: the main loop sees the flag and stops after this frame
    if (iSignal == SIGHUP || llNow - llFirst < kForceAfterNs)
        return;
    ForceStop(iSignal);
}

// Outside rotation tools rename the log and send SIGUSR1: logging goes on in a new file.
void OnLogReopenSignal(int)
{
    RequestServerLogReopen();
}

// SIGQUIT's default action dumps core, which is what Ctrl-\ asks for; the terminal must not be
// left in full-screen mode by it. The handler is reset on entry and the signal not blocked,
// so raising it again takes the default action at once.
void OnQuitSignal(int iSignal)
{
    RunSignalCleanups();
    raise(iSignal);
}
} // namespace

void InstallSignalHandlers(bool bRunAsDaemon)
{
    // The console library installs handlers of its own for these when it finds the default;
    // they live in a library that goes away with the core, so they are put back as well.
    RememberSignalDisposition(SIGTSTP);
    RememberSignalDisposition(SIGWINCH);

    struct sigaction stop = {};
    stop.sa_handler = OnStopSignal;
    // One stop handler at a time on this thread. SA_RESTART: a console write blocked on a slow
    // pipe goes on instead of failing with EINTR, which would make stdio drop the buffered
    // lines. The waits that a stop must end are polls and sleeps, which a signal ends whatever
    // the flag says (the wait for q after a start-up failure, the pause between frames).
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = SA_RESTART;
    for (int iSignal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stop.sa_mask, iSignal);
    SetSignalDisposition(SIGINT, stop);
    SetSignalDisposition(SIGTERM, stop);
    if (bRunAsDaemon)
        SetSignalHandler(SIGHUP, SIG_IGN);
    else
        SetSignalDisposition(SIGHUP, stop);

    struct sigaction quit = {};
    quit.sa_handler = OnQuitSignal;
    sigemptyset(&quit.sa_mask);
    quit.sa_flags = SA_RESETHAND | SA_NODEFER;
    SetSignalDisposition(SIGQUIT, quit);

    SetSignalHandler(SIGPIPE, SIG_IGN);

    // SIGUSR1 reopens the server log. It interrupts nothing: with SA_RESTART a console write
    // blocked on a slow pipe goes on instead of failing with EINTR, which would make stdio drop
    // the buffered lines. SIGUSR2 has no use: its default action would end the process without
    // the mod's Shutdown.
    struct sigaction reopen = {};
    reopen.sa_handler = OnLogReopenSignal;
    sigemptyset(&reopen.sa_mask);
    reopen.sa_flags = SA_RESTART;
    SetSignalDisposition(SIGUSR1, reopen);
    SetSignalHandler(SIGUSR2, SIG_IGN);

    // From the start, not only once the log is open: with --nolog and a file size limit, the
    // console's output reaching the limit must cost that write, not the process (no Shutdown,
    // no dump, a stale socket).
    IgnoreFileSizeLimitSignal();
}

bool IsStopRequested()
{
    return s_llFirstStopNs.load() != 0;
}

int GetStopSignal()
{
    return s_iFirstStopSignal.load();
}

void SetStopSignalClock(int64_t (*pfnNowNs)())
{
    s_pfnNowNs.store(pfnNowNs ? pfnNowNs : &ReadMonotonicNs);
}
