// Tests of the stop signals, each in a child process: which signals request a stop, which are
// ignored, and that a second stop signal ends the process at once.
#include "SignalHandling.h"

#include "KvrTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace
{
// Child exit codes that tell what went wrong.
constexpr int kStopFlagWrong = 10;
constexpr int kSurvivedSecondSignal = 11;

TEST(StopSignals, FirstSignalRequestsAStopSecondEndsTheProcess)
{
    KVR_SKIP_IF_EMULATED("death tests fork");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct SCase
    {
        const char* szName;
        bool bDaemon;
        int iFirst;
        int iSecond; // 0: none; the child then exits 0 if it is still alive
        bool bStops;
    };
    const SCase cases[] = {
        {"SIGTERM, then SIGTERM", false, SIGTERM, SIGTERM, true},
        {"SIGINT, then SIGTERM", false, SIGINT, SIGTERM, true},
        {"SIGHUP with a terminal, then SIGINT", false, SIGHUP, SIGINT, true},
        {"SIGTERM in a daemon, then SIGHUP is ignored", true, SIGTERM, 0, true},
        {"SIGHUP in a daemon is ignored", true, SIGHUP, 0, false},
        {"SIGPIPE is ignored", false, SIGPIPE, 0, false},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        auto Child = [&]
        {
            InstallStopSignalHandlers(c.bDaemon);
            raise(c.iFirst);
            if (IsStopRequested() != c.bStops)
                _exit(kStopFlagWrong);
            if (c.bDaemon && c.bStops)
                raise(SIGHUP); // a daemon ignores it even during a stop
            if (c.iSecond == 0)
                _exit(0);
            raise(c.iSecond);
            _exit(kSurvivedSecondSignal);
        };
        if (c.iSecond != 0)
            EXPECT_EXIT(Child(), testing::KilledBySignal(c.iSecond), "");
        else
            EXPECT_EXIT(Child(), testing::ExitedWithCode(0), "");
    }
}
} // namespace
