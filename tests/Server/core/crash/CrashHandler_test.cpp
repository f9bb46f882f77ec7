// Tests of the crash handler: where dumps go, and what a real crash leaves behind. Every test
// that installs the handler does so in a forked child, which then crashes for real; the parent
// checks how the child ended and reads the files.
#include "crash/CrashHandler.h"

#include "../../fixtures/CrashKinds.h"
#include "crash/CrashReport.h"
#include "CrashTestChild.h"
#include "InstancePaths.h"
#include "KvrTestSupport.h"
#include "MinidumpFixture.h"
#include "ServerOptions.h"

#include <client/linux/handler/minidump_descriptor.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
// The crash handler passes a crash on to the handler that was there before it, so that the
// process dies of its signal. Under AddressSanitizer that would be the sanitizer's own handler,
// which reports and exits with 1 instead: leave these signals to the program.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0";
}
#elif defined(__SANITIZE_THREAD__)
// The same for ThreadSanitizer, whose handler reports and exits with 66.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options()
{
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0";
}
#endif

namespace
{
// The paths a run decides for this base directory with no options; an empty base is the
// working folder of the moment.
SInstancePaths PathsFor(const std::string& strBase)
{
    return MakeInstancePaths(strBase, SServerOptions());
}

// The crash clock of the children: 3 March 2026, 14:05:30 UTC, moved on by the tests.
constexpr std::time_t kInstallTime = 1772546730;
std::time_t s_tNow = kInstallTime;
std::time_t ReadTestClock()
{
    return s_tNow;
}

// In a child: UTC and the test clock, so that file names are known in advance.
void UseTestClock(std::time_t tNow)
{
    setenv("TZ", "UTC", 1);
    tzset();
    s_tNow = tNow;
    CrashReport::SetClockForTesting(&ReadTestClock);
}

const std::string kDumpName1405 = "server_1.5.9_20260303_1405.dmp";
const std::string kLogName1405 = "server_custom_20260303_1405.log";

mode_t Umask()
{
    mode_t uiMask = umask(0);
    umask(uiMask);
    return uiMask;
}

std::set<std::string> ListFolder(const std::string& strPath)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(strPath, ec))
        names.insert(entry.path().filename().string());
    return names;
}

// One report as the crash path writes it; the frame lines are what the C library makes of
// the addresses. Returns the number of frames it announces, or -1 when it does not match.
int ParseReport(const std::string& strReport)
{
    static const std::regex kReport("KVR:DX Server v1\\.5\\.9-r21236-custom crash report\\.\n"
                                    "2026-03-03 14:(\\d\\d)\n"
                                    "Caught (\\d+) addresses \\.\\.\\.\n\n"
                                    "Backtrace:\n"
                                    "((?:#\\d+ - [^\n]+\n)*)"
                                    "-{80}\n");
    std::smatch match;
    if (!std::regex_match(strReport, match, kReport))
        return -1;
    int iCount = std::stoi(match[2]);
    // Every captured frame is listed, numbered from 0 in order.
    std::string strFrames = match[3];
    int iExpected = 0;
    for (size_t uiPos = 0; uiPos < strFrames.size(); uiPos = strFrames.find('\n', uiPos) + 1)
    {
        if (strFrames.compare(uiPos, std::to_string(iExpected).size() + 4,
                              "#" + std::to_string(iExpected) + " - ") != 0)
            return -1;
        ++iExpected;
    }
    return iExpected == iCount ? iCount : -1;
}

class CrashHandler : public ::testing::Test
{
protected:
    void SetUp() override { KVR_SKIP_IF_EMULATED("forks children that install crash handlers and crash"); }

    std::string DumpFolder() const { return m_base / "mods/dozidudize/dumps"; }
    std::string InDumps(const std::string& strName) const { return DumpFolder() + "/" + strName; }

    KvrTest::CTempDir m_base;
};

TEST_F(CrashHandler, DumpFolderFollowsTheBaseDirectory)
{
    struct
    {
        const char* szName;
        std::string strBase;   // passed to InstallCrashHandler
        const char* szWorkDir; // the child's working folder, below the temporary folder
        std::string strFolder; // the expected dump folder
    } cases[] = {
        {"plain base", m_base / "srv/game", "", m_base / "srv/game/mods/dozidudize/dumps"},
        {"trailing slash", m_base / "srv/game/", "", m_base / "srv/game/mods/dozidudize/dumps"},
        {"doubled slashes", m_base.Path() + "//srv//game", "", m_base / "srv/game/mods/dozidudize/dumps"},
        {"no base: the working folder", "", "cwd", m_base / "cwd/mods/dozidudize/dumps"},
        {"relative base", "rel/base", "cwd", "rel/base/mods/dozidudize/dumps"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        std::string strWorkDir = m_base / c.szWorkDir;
        fs::create_directories(strWorkDir);
        std::string strOut = m_base / "paths.txt";
        KvrTest::SChildOutcome outcome = KvrTest::RunInChild(
            [&]() -> int
            {
                if (chdir(strWorkDir.c_str()) != 0)
                    return 2;
                UseTestClock(kInstallTime);
                InstallCrashHandler(PathsFor(c.strBase));
                KvrTest::WriteTextFile(strOut, g_strDumpDirectory + "\n" + g_strDumpPath);
                return 0;
            });
        ASSERT_EQ(outcome.iExitCode, 0) << KvrTest::Describe(outcome);
        EXPECT_EQ(KvrTest::ReadTextFile(strOut), c.strFolder + "\n" + c.strFolder + "/" + kDumpName1405);
        std::string strMade = c.strFolder[0] == '/' ? c.strFolder : strWorkDir + "/" + c.strFolder;
        EXPECT_TRUE(fs::is_directory(strMade));
        EXPECT_TRUE(ListFolder(strMade).empty()) << "the dump file itself is not created";
    }
}

// Every kind of crash ends the process with its own signal, leaves the dump under its final
// name and the report in both logs, and names the dump in the marker file.
TEST_F(CrashHandler, RealCrashesLeaveDumpAndReport)
{
    for (const CrashKinds::SKind& kind : CrashKinds::kKinds)
    {
        SCOPED_TRACE(kind.szName);
        if (std::string(kind.szName) == "heap" && !CrashKinds::HeapCorruptionReachesTheAllocator())
        {
            std::printf(
                "[ crash    ] heap   not run: the sanitizer's allocator reports the corruption itself\n");
            continue;
        }
        KvrTest::CTempDir base;
        KvrTest::SChildOutcome outcome = KvrTest::RunInChild(
            [&]() -> int
            {
                UseTestClock(kInstallTime);
                InstallCrashHandler(PathsFor(base.Path()));
                kind.pfnCrash();
                return 0;
            });
        std::printf("[ crash    ] %-6s ended by signal %d after %.3f s (fork to exit)\n", kind.szName,
                    outcome.iSignal, outcome.dSeconds);
        EXPECT_FALSE(outcome.bTimedOut) << KvrTest::Describe(outcome);
        EXPECT_EQ(outcome.iSignal, kind.iSignal) << KvrTest::Describe(outcome);

        std::string strFolder = base / "mods/dozidudize/dumps";
        EXPECT_EQ(ListFolder(strFolder),
                  (std::set<std::string>{kDumpName1405, kLogName1405, "server_pending_upload.log",
                                         "server_pending_upload_filename"}));
        EXPECT_EQ(KvrTest::ReadTextFile(strFolder + "/" + kDumpName1405).substr(0, 4), "MDMP");
        std::string strReport = KvrTest::ReadTextFile(strFolder + "/" + kLogName1405);
        int iFrames = ParseReport(strReport);
        EXPECT_GT(iFrames, 0) << strReport;
        if (std::string(kind.szName) == "stack" || std::string(kind.szName) == "taskstack")
        {
            EXPECT_EQ(iFrames, CrashReport::kMaxBacktraceFrames) << "a deep stack lists the first 100 frames";
        }
        EXPECT_EQ(KvrTest::ReadTextFile(strFolder + "/server_pending_upload.log"), strReport);
        EXPECT_EQ(KvrTest::ReadTextFile(strFolder + "/server_pending_upload_filename"),
                  strFolder + "/" + kDumpName1405);
    }
}

// The dump is named after the crash's minute; the report's date and the log's name too.
// Crashes in the same minute keep every dump; the pending log gathers every report.
TEST_F(CrashHandler, LaterCrashesKeepEarlierDumps)
{
    struct
    {
        std::time_t tCrash;
        const char* szDump;
        const char* szLog;
    } crashes[] = {
        {kInstallTime + 150, "server_1.5.9_20260303_1408.dmp", "server_custom_20260303_1408.log"},
        {kInstallTime + 170, "server_1.5.9_20260303_1408_1.dmp", "server_custom_20260303_1408.log"},
        {kInstallTime + 175, "server_1.5.9_20260303_1408_2.dmp", "server_custom_20260303_1408.log"},
    };
    std::string strAllReports;
    for (const auto& c : crashes)
    {
        SCOPED_TRACE(c.szDump);
        KvrTest::SChildOutcome outcome = KvrTest::RunInChild(
            [&]() -> int
            {
                UseTestClock(kInstallTime);
                InstallCrashHandler(PathsFor(m_base.Path()));
                s_tNow = c.tCrash;
                CrashKinds::WriteThroughNull();
            });
        ASSERT_EQ(outcome.iSignal, SIGSEGV) << KvrTest::Describe(outcome);
        EXPECT_EQ(KvrTest::ReadTextFile(InDumps(c.szDump)).substr(0, 4), "MDMP");
        EXPECT_EQ(KvrTest::ReadTextFile(InDumps("server_pending_upload_filename")), InDumps(c.szDump));
        std::string strPending = KvrTest::ReadTextFile(InDumps("server_pending_upload.log"));
        ASSERT_EQ(strPending.compare(0, strAllReports.size(), strAllReports), 0) << "earlier reports kept";
        std::string strNewReport = strPending.substr(strAllReports.size());
        EXPECT_GT(ParseReport(strNewReport), 0) << strNewReport;
        EXPECT_NE(strNewReport.find("2026-03-03 14:08\n"), std::string::npos);
        strAllReports = strPending;
        EXPECT_EQ(KvrTest::ReadTextFile(InDumps(c.szLog)), strAllReports);
    }
    EXPECT_FALSE(fs::exists(InDumps(kDumpName1405))) << "the installation-time name is only a step";
}

// A restarted run installs again: the paths follow the new run (new time, possibly a new
// base), the Breakpad handler stays the one of the first run, and a crash gives one dump.
TEST_F(CrashHandler, ReinstallingKeepsOneHandler)
{
    std::string strOut = m_base / "paths.txt";
    std::string strSecondBase = m_base / "second";
    KvrTest::SChildOutcome outcome = KvrTest::RunInChild(
        [&]() -> int
        {
            UseTestClock(kInstallTime);
            InstallCrashHandler(PathsFor(m_base.Path()));
            s_tNow = kInstallTime + 120;
            InstallCrashHandler(PathsFor(strSecondBase));
            KvrTest::WriteTextFile(strOut, g_strDumpPath);
            CrashKinds::WriteThroughNull();
        });
    ASSERT_EQ(outcome.iSignal, SIGSEGV) << KvrTest::Describe(outcome);
    std::string strSecondFolder = strSecondBase + "/mods/dozidudize/dumps";
    EXPECT_EQ(KvrTest::ReadTextFile(strOut), strSecondFolder + "/server_1.5.9_20260303_1407.dmp");
    // Breakpad wrote into the first folder; the report moved the dump to the second.
    EXPECT_TRUE(ListFolder(DumpFolder()).empty());
    EXPECT_EQ(ListFolder(strSecondFolder),
              (std::set<std::string>{"server_1.5.9_20260303_1407.dmp", "server_custom_20260303_1407.log",
                                     "server_pending_upload.log", "server_pending_upload_filename"}));
    // The whole log parses as one report: one handler, one callback.
    EXPECT_GT(ParseReport(KvrTest::ReadTextFile(strSecondFolder + "/server_pending_upload.log")), 0);
}

// Only a dump that Breakpad reports as written and that is a whole minidump gets its final name
// and the marker. Any other is removed, and the crash log names the failure after the report;
// the pending log holds the bare report either way.
TEST_F(CrashHandler, OnlyGoodDumpsAreQueued)
{
    const std::string strWhole = KvrTest::MakeMinidumpBytes({40, 400});
    struct
    {
        const char* szName;
        bool bSucceeded;
        const char* szDumpBytes; // what Breakpad left in its file; null: no file
        const char* szNote;      // the line after the report in the crash log; null: a good dump
    } cases[] = {
        {"good dump", true, strWhole.c_str(), nullptr},
        {"failure, no file", false, nullptr, "Minidump not queued: writing it failed.\n"},
        {"failure, whole file", false, strWhole.c_str(),
         "Minidump not queued: writing it failed; the incomplete file was removed.\n"},
        {"success, header never written", true, "\0\0\0\0\0\0",
         "Minidump not queued: the file is not a complete minidump; it was removed.\n"},
        {"success, but cut short", true, "MDMP\x93\xa7",
         "Minidump not queued: the file is not a complete minidump; it was removed.\n"},
        {"success, but no file", true, nullptr, "Minidump not queued: the file is missing.\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        KvrTest::CTempDir base;
        std::string strFolder = base / "mods/dozidudize/dumps";
        KvrTest::SChildOutcome outcome = KvrTest::RunInChild(
            [&]() -> int
            {
                UseTestClock(kInstallTime);
                InstallCrashHandler(PathsFor(base.Path()));
                google_breakpad::MinidumpDescriptor descriptor(g_strDumpDirectory);
                descriptor.UpdatePath();
                if (c.szDumpBytes)
                {
                    size_t uiSize = c.szDumpBytes == strWhole.c_str() ? strWhole.size() : 6;
                    KvrTest::WriteTextFile(descriptor.path(), std::string(c.szDumpBytes, uiSize));
                }
                bool bHandled = OnMinidumpWritten(descriptor, nullptr, c.bSucceeded);
                alarm(0); // this child does not die of a crash: stop the watchdog
                return bHandled ? 1 : 0;
            });
        ASSERT_EQ(outcome.iExitCode, 0) << KvrTest::Describe(outcome);
        std::set<std::string> expected = {kLogName1405, "server_pending_upload.log"};
        if (!c.szNote)
            expected.insert({kDumpName1405, "server_pending_upload_filename"});
        EXPECT_EQ(ListFolder(strFolder), expected);
        std::string strReport = KvrTest::ReadTextFile(strFolder + "/server_pending_upload.log");
        EXPECT_GT(ParseReport(strReport), 0) << strReport;
        EXPECT_EQ(KvrTest::ReadTextFile(strFolder + "/" + kLogName1405),
                  strReport + (c.szNote ? c.szNote : ""));
        if (!c.szNote)
        {
            EXPECT_EQ(KvrTest::ReadTextFile(strFolder + "/server_pending_upload_filename"),
                      strFolder + "/" + kDumpName1405);
        }
    }
}

// Crashes in a dump folder that has been tampered with or is short of room: the process still
// dies of its crash signal, and every file that can be written is written whole.
TEST_F(CrashHandler, HostileConditions)
{
    const std::string kFailedNote =
        "Minidump not queued: writing it failed; the incomplete file was removed.\n";
    const std::string kFolderNote = "Minidump kept but not queued: a folder is in the file's place.\n";
    // Reports of earlier crashes, as far as this test cares: 5 KiB of text.
    const std::string kEarlierReports(5 * 1024, 'e');
    auto LimitFileSizes = []
    {
        rlimit limit{6 * 1024, 6 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
    };
    struct
    {
        const char* szName;
        std::function<void(const std::string& strFolder)> fnPrepare; // in the child, after installing
        bool bKept;                                                  // a readable dump under its final name
        bool bQueued;                                                // and the marker naming it
        const char* szNote;      // the crash log's line below the report, if any
        bool bPendingLogAtLimit; // the report does not fit into the pending log any more
    } cases[] = {
        {"dump folder removed while running",
         [](const std::string& strFolder)
         { fs::remove_all(fs::path(strFolder).parent_path().parent_path()); },
         true, true, nullptr, false},
        {"file size limit below the dump's size", [&](const std::string&) { LimitFileSizes(); }, false, false,
         kFailedNote.c_str(), false},
        {"file size limit reached by the pending log",
         [&](const std::string& strFolder)
         {
             KvrTest::WriteTextFile(strFolder + "/server_pending_upload.log", kEarlierReports);
             LimitFileSizes();
         },
         false, false, kFailedNote.c_str(), true},
        // The link itself is replaced by the marker; its target is never written.
        {"marker replaced by a link",
         [](const std::string& strFolder)
         {
             fs::create_symlink(fs::path(strFolder) / "../../../victim",
                                strFolder + "/server_pending_upload_filename");
         },
         true, true, nullptr, false},
        {"a folder in the marker's place",
         [](const std::string& strFolder)
         { fs::create_directories(strFolder + "/server_pending_upload_filename/x"); },
         true, false, kFolderNote.c_str(), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        KvrTest::CTempDir base;
        std::string strFolder = base / "mods/dozidudize/dumps";
        std::string strVictim = base / "victim";
        KvrTest::SChildOutcome outcome = KvrTest::RunInChild(
            [&]() -> int
            {
                UseTestClock(kInstallTime);
                InstallCrashHandler(PathsFor(base.Path()));
                KvrTest::WriteTextFile(strVictim, "precious");
                c.fnPrepare(strFolder);
                CrashKinds::WriteThroughNull();
            });
        EXPECT_EQ(outcome.iSignal, SIGSEGV) << KvrTest::Describe(outcome);
        std::set<std::string> expected = {kLogName1405, "server_pending_upload.log"};
        if (c.bKept)
            expected.insert({kDumpName1405, "server_pending_upload_filename"}); // a marker or a folder
        EXPECT_EQ(ListFolder(strFolder), expected);

        std::string strLog = KvrTest::ReadTextFile(strFolder + "/" + kLogName1405);
        std::string strReport = strLog;
        if (c.szNote)
        {
            std::string strNote = c.szNote;
            ASSERT_GE(strLog.size(), strNote.size());
            EXPECT_EQ(strLog.substr(strLog.size() - strNote.size()), strNote);
            strReport.resize(strLog.size() - strNote.size());
        }
        EXPECT_GT(ParseReport(strReport), 0) << strLog;
        // Whole reports only: the new one, or, where it did not fit, none of it.
        EXPECT_EQ(KvrTest::ReadTextFile(strFolder + "/server_pending_upload.log"),
                  c.bPendingLogAtLimit ? kEarlierReports : strReport);

        if (c.bKept)
        {
            EXPECT_EQ(KvrTest::ReadTextFile(strFolder + "/" + kDumpName1405).substr(0, 4), "MDMP");
            EXPECT_EQ(fs::status(strFolder + "/" + kDumpName1405).permissions() & fs::perms::all,
                      fs::perms(0640) & ~fs::perms(Umask()))
                << "the dump is not readable by the crash log's group";
        }
        if (c.bQueued)
        {
            EXPECT_FALSE(fs::is_symlink(strFolder + "/server_pending_upload_filename"));
            EXPECT_EQ(KvrTest::ReadTextFile(strFolder + "/server_pending_upload_filename"),
                      strFolder + "/" + kDumpName1405);
        }
        EXPECT_EQ(KvrTest::ReadTextFile(strVictim), "precious");
    }
}

// The report re-creates the dump folder when it vanished after installation.
TEST_F(CrashHandler, WriteBacktraceCrashLogReportsAndExits)
{
    KvrTest::SChildOutcome outcome = KvrTest::RunInChild(
        [&]() -> int
        {
            UseTestClock(kInstallTime);
            InstallCrashHandler(PathsFor(m_base.Path()));
            fs::remove_all(m_base / "mods");
            WriteBacktraceCrashLog();
        });
    EXPECT_EQ(outcome.iExitCode, 1) << KvrTest::Describe(outcome);
    EXPECT_EQ(ListFolder(DumpFolder()), (std::set<std::string>{kLogName1405, "server_pending_upload.log"}));
    std::string strReport = KvrTest::ReadTextFile(InDumps(kLogName1405));
    EXPECT_GT(ParseReport(strReport), 0) << strReport;
    EXPECT_EQ(KvrTest::ReadTextFile(InDumps("server_pending_upload.log")), strReport);
}
} // namespace
