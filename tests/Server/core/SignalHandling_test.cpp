// Tests of the server's signal handling, each in a child process: which signals request a
// stop and which of them is named as its cause, which repeats are ignored and which force one
// (on a clock the test sets), what stays ignored, and that every disposition is put back as
// it was found.
#include "SignalHandling.h"

#include "KvrTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>
#include <vector>

namespace
{
// Child exit code when the stop flag or the first stop signal is not as expected.
constexpr int kStopFlagWrong = 10;

int64_t s_llFakeNowNs = 0;
int64_t FakeNowNs()
{
    return s_llFakeNowNs;
}

void IgnoreAtStart(int) {}
void OtherHandler(int) {}

TEST(StopSignals, RepeatsAreIgnoredForASecondAndOnlySigintOrSigtermForce)
{
    KVR_SKIP_IF_EMULATED("death tests fork");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct SStep
    {
        int iSignal;
        int64_t llAtMs; // the clock when it is raised; the first stop signal comes at 1000
    };
    struct SCase
    {
        const char* szName;
        bool bDaemon;
        int iIgnoredAtStart; // 0: none
        std::vector<SStep> steps;
        int iStopSignal; // the one GetStopSignal names when the child lives to the end; 0: no stop
        int iExitCode;   // 0: lives to the end
        const char* szStderr;
    };
    const SCase cases[] = {
        {"SIGTERM requests a stop", false, 0, {{SIGTERM, 1000}}, SIGTERM, 0, ""},
        {"repeats within the second are ignored",
         false,
         0,
         {{SIGTERM, 1000}, {SIGTERM, 1001}, {SIGINT, 1999}, {SIGHUP, 1999}},
         SIGTERM,
         0,
         ""},
        {"SIGINT a second after the first forces the stop",
         false,
         0,
         {{SIGTERM, 1000}, {SIGINT, 2000}},
         SIGTERM,
         128 + SIGINT,
         "^SIGINT again during the stop: leaving at once, the mod's Shutdown has not finished.\n$"},
        {"SIGTERM after a hang-up forces it",
         false,
         0,
         {{SIGHUP, 1000}, {SIGHUP, 1001}, {SIGTERM, 3500}},
         SIGHUP,
         128 + SIGTERM,
         "^SIGTERM again during the stop"},
        {"SIGHUP never forces", false, 0, {{SIGHUP, 1000}, {SIGHUP, 1001}, {SIGHUP, 9000}}, SIGHUP, 0, ""},
        {"a daemon ignores SIGHUP", true, 0, {{SIGHUP, 1000}}, 0, 0, ""},
        {"a daemon stops on SIGTERM and ignores SIGHUP then",
         true,
         0,
         {{SIGTERM, 1000}, {SIGHUP, 5000}},
         SIGTERM,
         0,
         ""},
        {"SIGHUP ignored at start (nohup) stays ignored", false, SIGHUP, {{SIGHUP, 1000}}, 0, 0, ""},
        {"SIGINT ignored at start (background job) stays ignored",
         false,
         SIGINT,
         {{SIGINT, 1000}, {SIGINT, 3000}},
         0,
         0,
         ""},
        {"SIGTERM ignored at start stays ignored, SIGINT still stops",
         false,
         SIGTERM,
         {{SIGINT, 1000}, {SIGTERM, 3000}},
         SIGINT,
         0,
         ""},
        {"SIGPIPE, SIGUSR1 (reopens the log) and SIGUSR2 neither stop nor end it",
         false,
         0,
         {{SIGPIPE, 1000}, {SIGUSR1, 1000}, {SIGUSR2, 1000}},
         0,
         0,
         ""},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        auto Child = [&]
        {
            if (c.iIgnoredAtStart)
                signal(c.iIgnoredAtStart, SIG_IGN);
            SetStopSignalClock(&FakeNowNs);
            InstallSignalHandlers(c.bDaemon);
            for (const SStep& step : c.steps)
            {
                s_llFakeNowNs = step.llAtMs * 1000000;
                raise(step.iSignal);
            }
            _exit(IsStopRequested() == (c.iStopSignal != 0) && GetStopSignal() == c.iStopSignal
                      ? 0
                      : kStopFlagWrong);
        };
        EXPECT_EXIT(Child(), testing::ExitedWithCode(c.iExitCode), c.szStderr);
    }
}

TEST(StopSignals, EveryDispositionIsPutBackAsFound)
{
    KVR_SKIP_IF_EMULATED("death tests fork");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto Child = []
    {
        // What the process starts with: a handler of the launcher's own, an ignore, defaults.
        signal(SIGTERM, OtherHandler);
        signal(SIGHUP, SIG_IGN);
        signal(SIGWINCH, IgnoreAtStart);
        InstallSignalHandlers(false);
        InstallSignalHandlers(false); // a restart installs again
        // The console library changes these behind the core's back.
        signal(SIGWINCH, SIG_IGN);
        signal(SIGTSTP, SIG_IGN);
        RestoreSignalDispositions();

        struct SExpected
        {
            int iSignal;
            void (*pfnHandler)(int);
        };
        const SExpected expected[] = {
            {SIGTERM, OtherHandler}, {SIGHUP, SIG_IGN},  {SIGWINCH, IgnoreAtStart},
            {SIGINT, SIG_DFL},       {SIGQUIT, SIG_DFL}, {SIGPIPE, SIG_DFL},
            {SIGUSR1, SIG_DFL},      {SIGUSR2, SIG_DFL}, {SIGTSTP, SIG_DFL},
        };
        int iCode = 0;
        for (const SExpected& e : expected)
        {
            struct sigaction current = {};
            sigaction(e.iSignal, nullptr, &current);
            if (current.sa_handler != e.pfnHandler)
                iCode = 20 + e.iSignal;
        }
        _exit(iCode);
    };
    EXPECT_EXIT(Child(), testing::ExitedWithCode(0), "");
}
} // namespace
