// Tests of the launcher: the program name, the usage text, and every start-up path of the real
// launcher run from a temporary installation.
#include "Launcher.h"

#include "CDynamicLibrary.h"
#include "KvrTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace
{
using KvrTest::CTempDir;
using KvrTest::RunProcess;

const std::string kDist = KVR_DIST_DIR;
const std::string kFixtures = KVR_FIXTURE_DIR;

TEST(LauncherProgramName, SplitsAtTheLastSlashAfterBackslashes)
{
    struct
    {
        const char* szArgv0;
        const char* szDirectory;
        const char* szFile;
    } cases[] = {
        {"bin\\launcher", "bin", "launcher"},
        {"launcher", "", "launcher"},
        {"/srv/game/launcher", "/srv/game", "launcher"},
        {"./launcher", ".", "launcher"},
        {"a\\b/c\\launcher", "a/b/c", "launcher"},
        {"dir/", "dir", ""},
        {"", "", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szArgv0);
        Launcher::SProgramName name = Launcher::SplitProgramName(c.szArgv0);
        EXPECT_EQ(name.strDirectory, c.szDirectory);
        EXPECT_EQ(name.strFile, c.szFile);
    }
}

const char* const kUsageAfterFirstLine =
    "  -v                   Shows the program version\n"
    "  -s                   Run server in silent mode\n"
    "  -d                   Run server daemonized\n"
    "  -t                   Run server with a simple console\n"
    "  -f                   Run server with a standard console (Default)\n"
    "  -n                   Disable the usage of ncurses (For screenlog)\n"
    "  -u                   Disable output buffering and flush instantly (useful for screenlog)\n"
    "  -x                   Disable simplified crash reports (To allow core dumps)\n"
    "  -D [PATH]            Use as base directory\n"
    "  --config [FILE]      Alternate kvrserver.conf file\n"
    "  --ip [ADDR]          Set IP address\n"
    "  --port [PORT]        Set port\n"
    "  --httpport [PORT]    Set http port\n"
    "  --maxplayers [max]   Set maxplayers\n"
    "  --novoice            Disable voice communication\n";

TEST(CDynamicLibrary, LookupWithoutALibraryAndReload)
{
    CDynamicLibrary lib;
    EXPECT_FALSE(lib.IsLoaded());
    EXPECT_EQ(lib.GetProcedureAddress("Run"), nullptr);

    ASSERT_TRUE(lib.Load((kDist + "/arm64/core.so").c_str()));
    EXPECT_NE(lib.GetProcedureAddress("Run"), nullptr);
    EXPECT_EQ(lib.GetProcedureAddress("NoSuchSymbol"), nullptr);

    // A failing Load still closes the library held before.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(lib.Load("/nonexistent/lib.so"));
    std::string strOut = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(lib.IsLoaded());
    EXPECT_EQ(lib.GetProcedureAddress("Run"), nullptr);
    EXPECT_NE(strOut.find("/nonexistent/lib.so"), std::string::npos) << strOut;
    EXPECT_EQ(strOut.back(), '\n');
}

// A temporary installation: the launcher, and in arm64/ whichever core the case wants.
class LauncherRun : public testing::Test
{
protected:
    void SetUp() override
    {
        KVR_SKIP_IF_EMULATED("starts the launcher as a child process");
        std::filesystem::create_directories(m_Install / "arm64");
        KvrTest::CopyFile(kDist + "/launcher", m_Install / "launcher");
        chmod((m_Install / "launcher").c_str(), 0755);
    }
    void InstallCore(const std::string& strFrom) { KvrTest::CopyFile(strFrom, m_Install / "arm64/core.so"); }
    // The real core with test modules: a compatible network module, an XML module and the
    // scriptable mod, which the cases steer through its options on the command line.
    void InstallServer()
    {
        InstallCore(kDist + "/arm64/core.so");
        KvrTest::CopyFile(kFixtures + "/net_compatible.so", m_Install / "arm64/net.so");
        KvrTest::CopyFile(kFixtures + "/xml_ok.so", m_Install / "arm64/xmll.so");
        KvrTest::CopyFile(kFixtures + "/mod_scripted.so", m_Install / "arm64/dozidudize.so");
    }

    CTempDir m_Install;
};

TEST_F(LauncherRun, HelpOnlyAsFirstArgument)
{
    InstallServer();
    for (const char* szHelp : {"--help", "-h", "/?"})
    {
        SCOPED_TRACE(szHelp);
        auto result = RunProcess({m_Install / "launcher", szHelp});
        EXPECT_EQ(result.iExitCode, 1);
        EXPECT_EQ(result.strOut, std::string("Usage: launcher [OPTION]\n\n") + kUsageAfterFirstLine);
    }
    // "/?x" and a help switch after the first argument go to the core.
    for (std::vector<std::string> args : {std::vector<std::string>{"/?x"}, {"-x", "-h"}})
    {
        args.insert(args.begin(), m_Install / "launcher");
        args.insert(args.end(), {"--finish-after", "1"});
        auto result = RunProcess(args);
        EXPECT_EQ(result.strOut.find("Usage:"), std::string::npos) << result.strOut;
        EXPECT_EQ(result.iExitCode, 0) << result.strOut;
    }
}

TEST_F(LauncherRun, VersionIsAnsweredByTheCore)
{
    InstallCore(kDist + "/arm64/core.so");
    for (const char* szSwitch : {"-v", "--version"})
    {
        auto result = RunProcess({m_Install / "launcher", szSwitch});
        EXPECT_EQ(result.iExitCode, 1);
        EXPECT_EQ(result.strOut, "KVR:DX Server v1.5.9\n");
    }
    for (std::vector<std::string> args : {std::vector<std::string>{"-vv"}, {"-V"}, {"-x", "-v"}})
    {
        args.insert(args.begin(), m_Install / "launcher");
        auto result = RunProcess(args);
        EXPECT_EQ(result.strOut.find("KVR:DX Server v1.5.9"), std::string::npos) << args[1];
    }
}

TEST_F(LauncherRun, MissingCoreLibrary)
{
    auto result = RunProcess({m_Install / "launcher"}, "\n", m_Install.Path().c_str());
    EXPECT_EQ(result.iExitCode, 1);
    std::string strExpectedTail = "\nERROR: Could not load ./arm64/core.so\n* Check installed data files.\n"
                                  "Press enter to continue...\n";
    ASSERT_GE(result.strOut.size(), strExpectedTail.size()) << result.strOut;
    EXPECT_EQ(result.strOut.substr(result.strOut.size() - strExpectedTail.size()), strExpectedTail);
    EXPECT_NE(result.strOut.find("arm64/core.so"), std::string::npos);
}

TEST_F(LauncherRun, CoreWithoutRunIsABadFile)
{
    InstallCore(kFixtures + "/core_without_run.so");
    // End of input also ends the wait for a key.
    auto result = RunProcess({m_Install / "launcher"}, "", m_Install.Path().c_str());
    EXPECT_EQ(result.iExitCode, 1);
    EXPECT_EQ(result.strOut, "ERROR: Bad file: ./arm64/core.so\nPress enter to continue...\n");
}

TEST_F(LauncherRun, NotAnElfFile)
{
    KvrTest::WriteTextFile(m_Install / "arm64/core.so", "this is not a library");
    auto result = RunProcess({m_Install / "launcher"}, "x", m_Install.Path().c_str());
    EXPECT_EQ(result.iExitCode, 1);
    EXPECT_NE(result.strOut.find("ERROR: Could not load ./arm64/core.so\n"), std::string::npos)
        << result.strOut;
}

TEST_F(LauncherRun, ChangesToItsOwnFolderWhenStartedFromElsewhere)
{
    InstallServer();
    CTempDir elsewhere;
    std::string strRecord = elsewhere / "record.txt";
    // Two restarts typed on the console, then the mod finishes in the third run; its exit
    // status, set in every run, is the exit code.
    auto result = RunProcess(
        {m_Install / "launcher", "--record", strRecord, "--exit-status", "7", "--finish-after", "30"},
        "reset\nreset\n", elsewhere.Path().c_str());
    EXPECT_EQ(result.iExitCode, 7) << result.strOut;
    std::string strRecorded = KvrTest::ReadTextFile(strRecord);
    // The base directory is the launcher's own folder, in every run.
    std::string strBase = "mods.base=" + m_Install.Path() + "\n";
    size_t uiRuns = 0;
    for (size_t uiAt = strRecorded.find(strBase); uiAt != std::string::npos;
         uiAt = strRecorded.find(strBase, uiAt + 1))
        ++uiRuns;
    EXPECT_EQ(uiRuns, 3u) << strRecorded;
}

TEST_F(LauncherRun, ARunFailureIsTheExitCode)
{
    InstallServer();
    // The mod sets exit status 7 and then refuses to start: the run's result 3 wins.
    auto result = RunProcess({m_Install / "launcher", "--exit-status", "7", "--init-fail"}, "",
                             m_Install.Path().c_str());
    EXPECT_EQ(result.iExitCode, 3) << result.strOut;
    EXPECT_EQ(result.strOut, "KVR:ORBA Server for KVR:DX\n\nPress Q to shut down the server!\n");
}

TEST_F(LauncherRun, NameWithoutSlashInAFolderWithoutCore)
{
    // The change of directory to "" fails silently and the load is tried where we are.
    CTempDir elsewhere;
    KvrTest::CopyFile(m_Install / "launcher", elsewhere / "launcher");
    chmod((elsewhere / "launcher").c_str(), 0755);
    CTempDir cwd;
    std::string strExec = elsewhere / "launcher";
    auto result = RunProcess({"launcher"}, "", cwd.Path().c_str(), 20000, {}, strExec.c_str());
    EXPECT_EQ(result.iExitCode, 1);
    EXPECT_NE(result.strOut.find("ERROR: Could not load ./arm64/core.so"), std::string::npos);
}
} // namespace
