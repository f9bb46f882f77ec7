// Tests of the pid file: written and locked, refused while another holder has it, taken over
// from a dead process, removed only by the process that wrote it.
#include "operations/CPidFile.h"

#include "KvrTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using KvrTest::ReadTextFile;

TEST(PidFile, WrittenLockedAndRemovedOnRelease)
{
    KvrTest::CTempDir dir;
    std::string strPath = dir / "run/sub/server.pid";
    CPidFile pidFile;
    ASSERT_EQ(pidFile.Acquire(strPath), CPidFile::EAcquire::Acquired); // folders created
    ASSERT_TRUE(pidFile.WritePid());
    EXPECT_EQ(ReadTextFile(strPath), std::to_string(getpid()) + "\n");
    EXPECT_EQ(pidFile.Acquire(strPath), CPidFile::EAcquire::Acquired) << "a restarted run keeps its file";

    // A second holder (another open of the same file, as another server would make) is refused
    // and learns who holds it.
    CPidFile second;
    EXPECT_EQ(second.Acquire(strPath), CPidFile::EAcquire::Held);
    EXPECT_EQ(second.GetHolderPid(), getpid());
    EXPECT_FALSE(second.IsHeld());

    pidFile.Release();
    EXPECT_FALSE(std::filesystem::exists(strPath));
    EXPECT_EQ(second.Acquire(strPath), CPidFile::EAcquire::Acquired) << "free once released";
}

// What kill -9 leaves: a file with a number in it and no lock. It is taken over.
TEST(PidFile, FileOfADeadProcessIsTakenOver)
{
    KvrTest::CTempDir dir;
    std::string strPath = dir / "server.pid";
    KvrTest::WriteTextFile(strPath, "999999999\n");
    CPidFile pidFile;
    ASSERT_EQ(pidFile.Acquire(strPath), CPidFile::EAcquire::Acquired);
    ASSERT_TRUE(pidFile.WritePid());
    EXPECT_EQ(ReadTextFile(strPath), std::to_string(getpid()) + "\n");
}

// A lock taken before a fork stays with the child; the parent leaving does not remove the file
// or free it, and the child writes its own number (daemon mode).
TEST(PidFile, LockSurvivesTheForkAndStaysWithTheChild)
{
    KVR_SKIP_IF_EMULATED("fork");
    KvrTest::CTempDir dir;
    std::string strPath = dir / "server.pid";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // The "server": locks, forks, the parent leaves, the child writes and waits to be told.
        close(fds[1]);
        CPidFile pidFile;
        if (pidFile.Acquire(strPath) != CPidFile::EAcquire::Acquired)
            _exit(2);
        pid_t daemon = fork();
        if (daemon != 0)
            _exit(daemon > 0 ? 0 : 3); // the parent leaves without its destructor, as exit() would
        pidFile.WritePid();
        char c;
        (void)!read(fds[0], &c, 1);
        pidFile.Release();
        _exit(0);
    }
    close(fds[0]);
    int iStatus = 0;
    ASSERT_EQ(waitpid(child, &iStatus, 0), child);
    ASSERT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0);

    // Wait for the daemon's number, then check it holds the lock.
    std::string strPid;
    for (int i = 0; i < 500 && strPid.empty(); ++i, usleep(10000))
        strPid = ReadTextFile(strPath);
    ASSERT_FALSE(strPid.empty());
    pid_t daemon = pid_t(std::stol(strPid));
    EXPECT_NE(daemon, child);
    CPidFile other;
    EXPECT_EQ(other.Acquire(strPath), CPidFile::EAcquire::Held);
    EXPECT_EQ(other.GetHolderPid(), daemon);

    // Told to stop, the daemon removes the file.
    (void)!write(fds[1], "x", 1);
    close(fds[1]);
    for (int i = 0; i < 500 && std::filesystem::exists(strPath); ++i)
        usleep(10000);
    EXPECT_FALSE(std::filesystem::exists(strPath));
}

TEST(PidFile, UncreatableFileFails)
{
    KvrTest::CTempDir dir;
    KvrTest::WriteTextFile(dir / "blocker", "");
    CPidFile pidFile;
    EXPECT_EQ(pidFile.Acquire(dir / "blocker/server.pid"), CPidFile::EAcquire::Failed);
    EXPECT_NE(pidFile.GetError(), 0);
    EXPECT_FALSE(pidFile.IsHeld());
}
} // namespace

namespace
{
// Planted below the base directory: a link at the file or at its folder, or a FIFO, is refused
// and left as it was; nothing reaches what a link points to.
TEST(PidFile, RefusesLinksAndOtherKindsBelowTheBase)
{
    struct
    {
        const char* szName;
        void (*pfnPlant)(const std::string& strBase, const std::string& strTarget);
        EPathRefusal eRefusal;
    } cases[] = {
        {"a link at the file",
         [](const std::string& b, const std::string& t)
         {
             std::filesystem::create_directories(b + "/run");
             std::filesystem::create_symlink(t + "/secret", b + "/run/server.pid");
         },
         EPathRefusal::Link},
        {"a link at the folder",
         [](const std::string& b, const std::string& t)
         { std::filesystem::create_directory_symlink(t, b + "/run"); },
         EPathRefusal::Link},
        {"a FIFO",
         [](const std::string& b, const std::string&)
         {
             std::filesystem::create_directories(b + "/run");
             mkfifo((b + "/run/server.pid").c_str(), 0600);
         },
         EPathRefusal::NotRegular},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        KvrTest::CTempDir base, target;
        KvrTest::WriteTextFile(target / "secret", "keep");
        c.pfnPlant(base.Path(), target.Path());
        CPidFile pidFile;
        EXPECT_EQ(pidFile.Acquire(base / "run/server.pid", base.Path()), CPidFile::EAcquire::Failed);
        EXPECT_EQ(pidFile.GetRefusal(), c.eRefusal);
        EXPECT_EQ(ReadTextFile(target / "secret"), "keep");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.Path()),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

// What stands at the name when the server stops is removed only if it is still the file the
// server locked: a file put there meanwhile stays.
TEST(PidFile, ReleaseRemovesOnlyTheLockedFile)
{
    KvrTest::CTempDir dir;
    std::string strPath = dir / "server.pid";
    CPidFile pidFile;
    ASSERT_EQ(pidFile.Acquire(strPath, dir.Path()), CPidFile::EAcquire::Acquired);
    ASSERT_TRUE(pidFile.WritePid());
    std::filesystem::rename(strPath, dir / "moved.pid");
    KvrTest::WriteTextFile(strPath, "someone else's\n");
    pidFile.Release();
    EXPECT_EQ(ReadTextFile(strPath), "someone else's\n");
}
} // namespace
