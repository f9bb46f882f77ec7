// Tests of the signal registry, each in a child process: SIGXFSZ as the server log and the crash
// path leave it and as the restore puts it back, the cleanups that run on the way out through a
// signal, and the difference between a change that respects an inherited ignore and a forced one.
#include "SignalRegistry.h"

#include "CrashTestChild.h"
#include "KvrTestSupport.h"
#include "SignalHandling.h"
#include "operations/CServerLog.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
void OwnHandler(int) {}

// What a disposition is, for the child's report: "default", "ignored", "own" or "other".
const char* DescribeDisposition(int iSignal)
{
    struct sigaction current = {};
    sigaction(iSignal, nullptr, &current);
    if (current.sa_flags & SA_SIGINFO)
        return "other";
    if (current.sa_handler == SIG_DFL)
        return "default";
    if (current.sa_handler == SIG_IGN)
        return "ignored";
    return current.sa_handler == OwnHandler ? "own" : "other";
}

void WriteToStandardError(const char* szText)
{
    ssize_t iIgnored = write(STDERR_FILENO, szText, std::strlen(szText));
    (void)iIgnored;
}

void CleanupA()
{
    WriteToStandardError("A");
}
void CleanupB()
{
    WriteToStandardError("B");
}

int64_t s_llFakeNowNs = 0;
int64_t FakeNowNs()
{
    return s_llFakeNowNs;
}

// The server log (published for the crash path) and the crash path both keep a file size limit
// from ending the process, and the restore at the end of Run gives SIGXFSZ back as it was found,
// whatever that was.
TEST(SignalRegistry, FileSizeSignalIsIgnoredWhileNeededAndPutBackAfterwards)
{
    KVR_SKIP_IF_EMULATED("forks a child");
    KvrTest::CTempDir dir;
    const std::string strLogPath = dir / "server.log";
    struct
    {
        const char* szName;
        void (*pfnStart)();
        bool bServerLog; // else the crash path's helper
        const char* szExpected;
    } cases[] = {
        {"log, default at start", [] {}, true, "during=ignored after=default"},
        {"log, ignored at start", [] { signal(SIGXFSZ, SIG_IGN); }, true, "during=ignored after=ignored"},
        {"log, a handler at start", [] { signal(SIGXFSZ, OwnHandler); }, true, "during=own after=own"},
        {"crash path, default at start", [] {}, false, "during=ignored after=default"},
        {"crash path, a handler at start", [] { signal(SIGXFSZ, OwnHandler); }, false,
         "during=own after=own"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        KvrTest::SChildOutcome outcome = KvrTest::RunInChild(
            [&]
            {
                c.pfnStart();
                if (c.bServerLog)
                {
                    CServerLog log(nullptr, true);
                    if (!log.Open(strLogPath, 0))
                        return 2;
                    WriteToStandardError("during=");
                    WriteToStandardError(DescribeDisposition(SIGXFSZ));
                }
                else
                {
                    IgnoreFileSizeLimitSignal();
                    WriteToStandardError("during=");
                    WriteToStandardError(DescribeDisposition(SIGXFSZ));
                }
                RestoreSignalDispositions();
                WriteToStandardError(" after=");
                WriteToStandardError(DescribeDisposition(SIGXFSZ));
                return 0;
            });
        EXPECT_EQ(outcome.iExitCode, 0) << KvrTest::Describe(outcome);
        EXPECT_EQ(outcome.strErr, c.szExpected);
    }
}

// Cleanups run once each, in the order added, before a fatal signal ends the process with the
// same signal; a handler in place before is never displaced, and after the restore the signal
// takes its default action without them.
TEST(SignalRegistry, CleanupsRunBeforeAFatalSignalEndsTheProcess)
{
    KVR_SKIP_IF_EMULATED("forks children that crash");
    struct
    {
        const char* szName;
        int iSignal;
        bool bOwnHandlerFirst;
        bool bRestoreFirst;
        int iExpectedSignal;
        int iExpectedExit;
        const char* szExpectedErr;
    } cases[] = {
        {"SIGSEGV", SIGSEGV, false, false, SIGSEGV, -1, "AB"},
        {"SIGABRT", SIGABRT, false, false, SIGABRT, -1, "AB"},
        {"SIGFPE", SIGFPE, false, false, SIGFPE, -1, "AB"},
        {"SIGBUS", SIGBUS, false, false, SIGBUS, -1, "AB"},
        {"a handler in place stays", SIGSEGV, true, false, 0, 3, "own"},
        {"after the restore", SIGILL, false, true, SIGILL, -1, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        KvrTest::SChildOutcome outcome = KvrTest::RunInChild(
            [&]
            {
                rlimit noCore{0, 0};
                setrlimit(RLIMIT_CORE, &noCore);
                if (c.bOwnHandlerFirst)
                    signal(c.iSignal,
                           [](int)
                           {
                               WriteToStandardError("own");
                               _exit(3);
                           });
                AddSignalCleanup(&CleanupA);
                AddSignalCleanup(&CleanupB);
                AddSignalCleanup(&CleanupA); // added once only
                if (c.bRestoreFirst)
                    RestoreSignalDispositions();
                raise(c.iSignal);
                return 0;
            });
        EXPECT_FALSE(outcome.bTimedOut);
        EXPECT_EQ(outcome.iSignal, c.iExpectedSignal) << KvrTest::Describe(outcome);
        EXPECT_EQ(outcome.iExitCode, c.iExpectedExit) << KvrTest::Describe(outcome);
        EXPECT_EQ(outcome.strErr, c.szExpectedErr);
    }
}

// The forced stop and SIGQUIT, which end the process from a signal handler, run the cleanups
// before anything else (the terminal is handed back before the forced stop's line).
TEST(SignalRegistry, ForcedStopAndQuitRunTheCleanups)
{
    KVR_SKIP_IF_EMULATED("forks a child");
    KvrTest::SChildOutcome forced = KvrTest::RunInChild(
        []
        {
            SetStopSignalClock(&FakeNowNs);
            InstallSignalHandlers(false);
            AddSignalCleanup(&CleanupA);
            s_llFakeNowNs = 1000000000;
            raise(SIGTERM);
            s_llFakeNowNs = 2000000000;
            raise(SIGINT);
            return 0;
        });
    EXPECT_EQ(forced.iExitCode, 128 + SIGINT) << KvrTest::Describe(forced);
    EXPECT_EQ(forced.strErr.substr(0, 20), "ASIGINT again during");

    KvrTest::SChildOutcome quit = KvrTest::RunInChild(
        []
        {
            rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            InstallSignalHandlers(false);
            AddSignalCleanup(&CleanupA);
            raise(SIGQUIT);
            return 0;
        });
    EXPECT_EQ(quit.iSignal, SIGQUIT) << KvrTest::Describe(quit);
    EXPECT_EQ(quit.strErr, "A");
}

// A signal the process was started with ignored stays ignored for the server's own handlers; the
// crash path's forced change takes it over all the same, and the restore gives back the ignore.
TEST(SignalRegistry, ForcedChangesOverrideAnInheritedIgnoreAndAreRestoredToo)
{
    KVR_SKIP_IF_EMULATED("forks a child");
    KvrTest::SChildOutcome outcome = KvrTest::RunInChild(
        []
        {
            signal(SIGUSR2, SIG_IGN);
            std::string strReport = SetSignalHandler(SIGUSR2, OwnHandler) ? "set" : "refused";
            strReport += std::string(" ") + DescribeDisposition(SIGUSR2);
            struct sigaction own = {};
            own.sa_handler = OwnHandler;
            sigemptyset(&own.sa_mask);
            ForceSignalDisposition(SIGUSR2, own);
            strReport += std::string(", forced ") + DescribeDisposition(SIGUSR2);
            RestoreSignalDispositions();
            strReport += std::string(", restored ") + DescribeDisposition(SIGUSR2);
            WriteToStandardError(strReport.c_str());
            return 0;
        });
    EXPECT_EQ(outcome.iExitCode, 0) << KvrTest::Describe(outcome);
    EXPECT_EQ(outcome.strErr, "refused ignored, forced own, restored ignored");
}
} // namespace
