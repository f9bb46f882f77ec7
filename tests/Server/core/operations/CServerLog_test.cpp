// Tests of the server log writer: stamped and cleaned lines, held partial lines, rotation,
// reopening, whole-or-nothing lines on a failing file with the lost-line count, and the crash
// line.
#include "operations/CServerLog.h"

#include "KvrTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace
{
using KvrTest::CTempDir;
using KvrTest::ReadTextFile;

// The clock of the log under test: 2026-12-15 17:20:03.123 at UTC+01:00 until moved.
SLogTime s_Now{1797351603, 123, 3600};
SLogTime FixedClock()
{
    return s_Now;
}
const std::string kStamp = "2026-12-15T17:20:03.123+01:00 ";

std::vector<std::string> Lines(const std::string& strText)
{
    std::vector<std::string> lines;
    std::istringstream in(strText);
    for (std::string strLine; std::getline(in, strLine);)
        lines.push_back(strLine);
    return lines;
}

class ServerLogTest : public testing::Test
{
protected:
    void SetUp() override { s_Now = {1797351603, 123, 3600}; }
    std::string Path() const { return m_Dir / "logs/sub/server.log"; }
    std::string Content() const { return ReadTextFile(Path()); }

    CTempDir m_Dir;
};

TEST_F(ServerLogTest, LinesAreStampedCleanedAndHeldUntilTheirEnd)
{
    CServerLog log(&FixedClock);
    ASSERT_TRUE(log.Open(Path(), 0)); // creates the missing folders
    log.Write("Loading... ", 11);
    EXPECT_EQ(Content(), "") << "an unfinished line waits for its end";
    log.Write("done\nsecond\nthi", 15);
    log.Write("rd \x82red#00FF00 end\n", 19);
    log.Write("held", 4);
    log.WriteLine("> status");
    log.Write("at stop", 7);
    log.Close();
    EXPECT_EQ(Content(), kStamp + "Loading... done\n" + kStamp + "second\n" + kStamp + "third red end\n" +
                             kStamp + "held\n" + kStamp + "> status\n" + kStamp + "at stop\n");

    // Closed: nothing more is written, and opening again appends.
    log.Write("ignored\n", 8);
    ASSERT_TRUE(log.Open(Path(), 0));
    log.WriteLine("again");
    log.Close();
    EXPECT_EQ(Lines(Content()).back(), kStamp + "again");
    EXPECT_EQ(Lines(Content()).size(), 7u);
}

TEST_F(ServerLogTest, EndlessLineIsWrittenAtTheHoldLimit)
{
    CServerLog log(&FixedClock);
    ASSERT_TRUE(log.Open(Path(), 0));
    std::string strChunk(1000, 'x');
    for (size_t uiWritten = 0; uiWritten < CServerLog::kMaxHeldLength; uiWritten += strChunk.size())
        log.Write(strChunk.data(), strChunk.size());
    std::vector<std::string> lines = Lines(Content());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_GE(lines[0].size(), kStamp.size() + CServerLog::kMaxHeldLength);
}

// In the frame loop the lines of a frame go out together; outside it each at once.
TEST_F(ServerLogTest, BatchedLinesWaitForTheFlush)
{
    CServerLog log(&FixedClock);
    ASSERT_TRUE(log.Open(Path(), 0));
    log.SetBatching(true);
    log.WriteLine("one");
    log.Write("two\nthr", 8);
    EXPECT_EQ(Content(), "");
    log.Flush();
    EXPECT_EQ(Content(), kStamp + "one\n" + kStamp + "two\n");
    log.Write("ee\n", 3);
    log.SetBatching(false); // flushes
    EXPECT_EQ(Lines(Content()).size(), 3u);
    log.WriteLine("four");
    EXPECT_EQ(Lines(Content()).back(), kStamp + "four") << "written at once again";

    // A frame that prints more than the collection holds writes what it has early, losing
    // nothing and keeping the order.
    log.SetBatching(true);
    std::string strLong(1000, 'x');
    size_t uiLines = 2 * CServerLog::kBatchCapacity / strLong.size();
    for (size_t i = 0; i < uiLines; ++i)
        log.WriteLine((std::to_string(i) + strLong).c_str());
    EXPECT_GT(Lines(Content()).size(), 4u);
    log.Close(); // flushes
    std::vector<std::string> lines = Lines(Content());
    ASSERT_EQ(lines.size(), 4 + uiLines);
    for (size_t i = 0; i < uiLines; ++i)
        ASSERT_EQ(lines[4 + i], kStamp + std::to_string(i) + strLong);
}

// Many rotations: every file stays near the limit, the backups run .1 (newest) to .5, and the
// kept lines follow each other without a gap across every cut.
TEST_F(ServerLogTest, RotatesPastTheLimitWithoutLosingLines)
{
    constexpr uint64_t kLimit = 2000;
    constexpr int kLines = 400;
    CServerLog log(&FixedClock);
    ASSERT_TRUE(log.Open(Path(), kLimit));
    for (int i = 0; i < kLines; ++i)
        log.WriteLine(SString("line %04d of the rotation test", i).c_str());
    log.Close();

    std::vector<std::string> kept;
    for (int iBackup = CServerLog::kBackups; iBackup >= 0; --iBackup)
    {
        std::string strFile = iBackup == 0 ? Path() : Path() + "." + std::to_string(iBackup);
        SCOPED_TRACE(strFile);
        ASSERT_TRUE(std::filesystem::exists(strFile));
        std::string strContent = ReadTextFile(strFile);
        EXPECT_LE(strContent.size(), kLimit + 64) << "rotated only once past the limit";
        if (iBackup > 0)
        {
            EXPECT_GT(strContent.size(), kLimit);
        }
        for (const std::string& strLine : Lines(strContent))
            kept.push_back(strLine);
    }
    EXPECT_FALSE(std::filesystem::exists(Path() + "." + std::to_string(CServerLog::kBackups + 1)));
    ASSERT_FALSE(kept.empty());
    int iFirst = kLines - int(kept.size());
    EXPECT_GT(iFirst, 0) << "the oldest files were dropped";
    for (size_t i = 0; i < kept.size(); ++i)
        ASSERT_EQ(kept[i], kStamp + std::string(SString("line %04d of the rotation test", iFirst + int(i))))
            << "line " << i << " of what was kept";
}

TEST_F(ServerLogTest, ZeroLimitNeverRotates)
{
    CServerLog log(&FixedClock);
    ASSERT_TRUE(log.Open(Path(), 0));
    for (int i = 0; i < 200; ++i)
        log.WriteLine("a line long enough to pass a small limit several times over");
    log.Close();
    EXPECT_EQ(Lines(Content()).size(), 200u);
    EXPECT_FALSE(std::filesystem::exists(Path() + ".1"));
}

// An outside tool that copies the file and empties it in place (copytruncate) is followed:
// the size that decides the rotation is the file's, not a count of what was written.
TEST_F(ServerLogTest, RotationFollowsAFileEmptiedFromOutside)
{
    CServerLog log(&FixedClock);
    ASSERT_TRUE(log.Open(Path(), 1000));
    for (int i = 0; i < 10; ++i)
        log.WriteLine("a line of some thirty bytes...");
    std::filesystem::resize_file(Path(), 0);
    for (int i = 0; i < 10; ++i)
        log.WriteLine("a line of some thirty bytes...");
    log.Close();
    EXPECT_FALSE(std::filesystem::exists(Path() + ".1"));
    EXPECT_EQ(Lines(Content()).size(), 10u);
    EXPECT_EQ(log.GetKnownSize(), Content().size());
}

TEST_F(ServerLogTest, ReopenAfterAnOutsideRenameContinuesInANewFile)
{
    CServerLog log(&FixedClock);
    ASSERT_TRUE(log.Open(Path(), 0));
    log.WriteLine("before");
    std::filesystem::rename(Path(), Path() + ".old");
    log.WriteLine("still into the renamed file");
    log.Reopen();
    log.WriteLine("after");
    log.Close();
    EXPECT_EQ(ReadTextFile(Path() + ".old"), kStamp + "before\n" + kStamp + "still into the renamed file\n");
    EXPECT_EQ(Content(), kStamp + "after\n");
}

// A file size limit makes the system write part of a line and then nothing: the file keeps only
// whole lines, the rest is counted, and the first line written afterwards is preceded by the count.
TEST_F(ServerLogTest, FailingWritesLeaveWholeLinesAndReportTheLoss)
{
    CServerLog log(&FixedClock);
    ASSERT_TRUE(log.Open(Path(), 0));
    log.WriteLine("first");

    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit saved = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = rlim_t(Content().size() + 50); // room for part of the next line
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

    log.WriteLine("this line is longer than the fifty bytes that are left before the limit");
    // Short enough to fit, but the count of the lost line has to go first, and that does not.
    log.WriteLine("x");
    log.WriteLine("y");
    uint64_t ullLost = log.GetLostLineCount();
    std::string strDuring = Content();

    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_EQ(ullLost, 3u);
    EXPECT_EQ(strDuring, kStamp + "first\n") << "a cut line was left in the file";
    log.WriteLine("writable again");
    log.Close();
    EXPECT_EQ(Content(), strDuring + kStamp +
                             "3 lines could not be written to this log and are missing here\n" + kStamp +
                             "writable again\n");
    EXPECT_EQ(log.GetLostLineCount(), 0u);
}

// A path that cannot be opened (a file stands where a folder should be) costs only the lines;
// opening is tried again once a second, not for every line.
TEST_F(ServerLogTest, UnopenableFileCountsLinesAndRetriesOnceASecond)
{
    std::string strBlocker = m_Dir / "blocker";
    KvrTest::WriteTextFile(strBlocker, "a file, not a folder");
    std::string strPath = strBlocker + "/server.log";
    CServerLog log(&FixedClock);
    EXPECT_FALSE(log.Open(strPath, 0));
    EXPECT_TRUE(log.IsActive());
    log.WriteLine("one");
    std::filesystem::remove(strBlocker);
    log.WriteLine("two"); // the same second: no new attempt
    EXPECT_EQ(log.GetLostLineCount(), 2u);
    EXPECT_FALSE(std::filesystem::exists(strPath));

    s_Now.llSeconds += 1;
    log.WriteLine("three");
    log.Close();
    EXPECT_EQ(ReadTextFile(strPath),
              "2026-12-15T17:20:04.123+01:00 2 lines could not be written to this log and are "
              "missing here\n"
              "2026-12-15T17:20:04.123+01:00 three\n");
}

// The process's own log takes the crash line, and standard error gets the same line.
TEST(ServerLogCrashLine, GoesToTheOpenLogAndStandardError)
{
    CTempDir dir;
    std::string strPath = dir / "server.log";
    CServerLog& log = GetServerLog();
    ASSERT_TRUE(log.Open(strPath, 0));
    LogConsoleLine("before the crash");
    // Lines of the frame that crashed, collected but not yet written, still reach the file.
    log.SetBatching(true);
    LogConsoleLine("in the crashing frame");
    testing::internal::CaptureStderr();
    WriteCrashLogLine("SIGSEGV: crash dump written to /srv/game/dumps/server_1.5.9_20261215_1720.dmp");
    std::string strErr = testing::internal::GetCapturedStderr();
    std::string strContent = ReadTextFile(strPath);
    log.SetBatching(false);
    log.Close();

    std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d SIGSEGV: crash dump written to )"
                    R"(/srv/game/dumps/server_1\.5\.9_20261215_1720\.dmp\n)");
    EXPECT_TRUE(std::regex_match(strErr, line)) << strErr;
    std::vector<std::string> lines = Lines(strContent);
    ASSERT_EQ(lines.size(), 3u) << strContent;
    EXPECT_EQ(lines[1].substr(kStamp.size()), "in the crashing frame");
    EXPECT_TRUE(std::regex_match(lines[2] + "\n", line)) << lines[2];
    // Same stamp format as every other line: the two lines differ only after the stamps.
    EXPECT_EQ(lines[0].substr(kStamp.size()), "before the crash");
    EXPECT_EQ(lines[0][kStamp.size() - 1], ' ');
}

TEST(ServerLogCrashLine, WithoutALogOnlyStandardError)
{
    testing::internal::CaptureStderr();
    WriteCrashLogLine("SIGABRT");
    std::string strErr = testing::internal::GetCapturedStderr();
    EXPECT_EQ(strErr.substr(kStamp.size()), "SIGABRT\n");
}

// A reopen request (from the signal handler) is served with the next console line.
TEST(ServerLogReopen, RequestIsServedWithTheNextLine)
{
    CTempDir dir;
    std::string strPath = dir / "server.log";
    CServerLog& log = GetServerLog();
    ASSERT_TRUE(log.Open(strPath, 0));
    LogConsoleText("one\n", 4);
    std::filesystem::rename(strPath, strPath + ".1");
    RequestServerLogReopen();
    LogConsoleText("two\n", 4);
    log.Close();
    EXPECT_EQ(Lines(ReadTextFile(strPath + ".1")).size(), 1u);
    std::vector<std::string> lines = Lines(ReadTextFile(strPath));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(kStamp.size()), "two");
}
} // namespace

namespace
{
// A log that is a pipe (the operator's "/dev/stdout"): every line reaches the pipe, and a size
// limit far exceeded and a reopen never rename, truncate or make anything.
TEST_F(ServerLogTest, AStreamIsOnlyWritten)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string strPipePath = "/proc/self/fd/" + std::to_string(fds[1]);
    CServerLog log(&FixedClock);
    ASSERT_TRUE(log.Open(strPipePath, 10, m_Dir.Path()));
    EXPECT_TRUE(log.IsStream());
    for (int i = 0; i < 20; ++i)
        log.WriteLine(("line " + std::to_string(i)).c_str());
    log.Reopen();
    log.WriteLine("after the reopen");
    log.Close();
    close(fds[1]);
    std::string strRead;
    char buffer[4096];
    for (ssize_t iRead; (iRead = read(fds[0], buffer, sizeof buffer)) > 0;)
        strRead.append(buffer, size_t(iRead));
    close(fds[0]);
    std::vector<std::string> lines = Lines(strRead);
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[0], kStamp + "line 0");
    EXPECT_EQ(lines[20], kStamp + "after the reopen");
    EXPECT_TRUE(std::filesystem::is_empty(m_Dir.Path())) << "no rotated names made anywhere";
}

// Below the base a link at the log is refused: the log is off, nothing reaches the target, and
// a later reopen or line changes nothing.
TEST_F(ServerLogTest, ALinkBelowTheBaseTurnsTheLogOff)
{
    std::string strTarget = m_Dir / "target.txt";
    KvrTest::WriteTextFile(strTarget, "keep\n");
    std::filesystem::create_directories(m_Dir / "logs");
    std::filesystem::create_symlink(strTarget, m_Dir / "logs/server.log");
    CServerLog log(&FixedClock);
    EXPECT_FALSE(log.Open(m_Dir / "logs/server.log", 0, m_Dir.Path()));
    EXPECT_TRUE(log.IsRefused());
    EXPECT_FALSE(log.IsActive());
    log.WriteLine("not written");
    log.Reopen();
    EXPECT_EQ(ReadTextFile(strTarget), "keep\n");
}
} // namespace
