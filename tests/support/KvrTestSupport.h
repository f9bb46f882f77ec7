// Helpers shared by the test suites: emulation skips, temporary folders, child processes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace KvrTest
{
// True when the tests run under qemu-user (set by the build through KVR_EMULATED=1), where
// fork, a second thread and crash dumps do not work.
bool RunningUnderEmulation();

// A fresh folder below $TMPDIR, removed with everything in it when the object goes.
class CTempDir
{
public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;
    const std::string& Path() const { return m_strPath; }
    // Path() + "/" + strRelative
    std::string operator/(const std::string& strRelative) const { return m_strPath + "/" + strRelative; }

private:
    std::string m_strPath;
};

void WriteTextFile(const std::string& strPath, const std::string& strText);
std::string ReadTextFile(const std::string& strPath);
void CopyFile(const std::string& strFrom, const std::string& strTo);

struct SProcessResult
{
    int iExitCode = -1; // exit status, or -1 when killed by a signal
    int iSignal = 0;    // the signal that ended it, or 0
    bool bTimedOut = false;
    std::string strOut; // standard output
    std::string strErr; // standard error
};

// Runs argv[0] (a path) with its arguments in szWorkDir (current folder when null), feeds
// strInput on standard input and closes it, and collects both outputs. A child still
// running after iTimeoutMs is killed with SIGKILL and reported as timed out. extraEnv adds
// "NAME=value" entries; szExecPath, when given, is the file run while args[0] stays the name.
SProcessResult RunProcess(const std::vector<std::string>& args, const std::string& strInput = "",
                          const char* szWorkDir = nullptr, int iTimeoutMs = 20000,
                          const std::vector<std::string>& extraEnv = {}, const char* szExecPath = nullptr);
} // namespace KvrTest

// Skips the current test in a ThreadSanitizer build, printing why. ThreadSanitizer holds
// asynchronous signals back until the thread next passes through one of its interceptors, so
// tests that count on a signal reaching a stuck thread cannot run there.
#if defined(__SANITIZE_THREAD__)
#define KVR_SKIP_UNDER_THREAD_SANITIZER(reason) GTEST_SKIP() << "skipped under ThreadSanitizer: " << (reason)
#else
#define KVR_SKIP_UNDER_THREAD_SANITIZER(reason) static_cast<void>(0)
#endif

// Skips the current test under qemu-user, printing why.
#define KVR_SKIP_IF_EMULATED(reason)                                                                         \
    do                                                                                                       \
    {                                                                                                        \
        if (::KvrTest::RunningUnderEmulation())                                                              \
            GTEST_SKIP() << "skipped under emulation: " << (reason);                                         \
    } while (0)
