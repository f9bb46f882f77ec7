// Tests of the allocation-free crash report pieces: fixed text, file names, the report text,
// symbol texts, the crash-path file operations and the watchdog.
#include "crash/CrashReport.h"

#include "CrashTestChild.h"
#include "KvrTestSupport.h"
#include "MinidumpFixture.h"
#include "SString.h"
#include "SignalRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <execinfo.h>
#include <fcntl.h>
#include <filesystem>
#include <pthread.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

using namespace CrashReport;

namespace
{
// Exercises the building blocks of a crash report from the bottom up: bounded text first, then the
// names and reports formatted into it, then symbol lookup, file operations and the watchdog.
// MakeTime turns calendar values into the std::tm the formatters take, so the expected texts do
// not depend on the machine's clock or time zone. Steps that lower resource limits or hang on
// purpose run through RunInChild, and the parent judges the exit code or signal. The value a
// child's function returns is its exit code, so small distinct numbers tell which step failed.
std::tm MakeTime(int iYear, int iMonth, int iDay, int iHour, int iMinute, int iSecond = 0)
{
    std::tm when{};
    // std::tm counts years from 1900 and months from 0: 2026 and 3 become 126 and 2. The weekday
    // and day of the year stay 0, so the result suits only code that reads the date and time
    // fields.
    when.tm_year = iYear - 1900;
    when.tm_mon = iMonth - 1;
    when.tm_mday = iDay;
    when.tm_hour = iHour;
    when.tm_min = iMinute;
    when.tm_sec = iSecond;
    return when;
}

TEST(CrashReportFixedText, NumbersArePaddedAndSigned)
{
    struct
    {
        long long iValue;
        // Counts digits without the sign, and is a minimum only: -5 with 3 gives "-005", while
        // 12345 with 2 keeps all five digits.
        int iMinDigits;
        const char* szExpected;
    } cases[] = {
        {0, 1, "0"},
        {0, 4, "0000"},
        {7, 2, "07"},
        {2026, 4, "2026"},
        {12345, 2, "12345"},
        {-5, 3, "-005"},
        {LLONG_MAX, 1, "9223372036854775807"},
        {LLONG_MIN, 1, "-9223372036854775808"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szExpected);
        CFixedTextBuffer<32> text;
        // LLONG_MIN has no positive counterpart in long long, so simply negating a negative value
        // before printing would overflow on the last case. Its 20 characters are the longest text
        // here and fit the 32 bytes, so no case may report a cut.
        text.AppendNumber(c.iValue, c.iMinDigits);
        EXPECT_STREQ(text.CStr(), c.szExpected);
        EXPECT_FALSE(text.IsTruncated());
    }
}

TEST(CrashReportFixedText, HexMatchesPrintfPointers)
{
    for (unsigned long long uiValue : {0x1ULL, 0xdeadbeefULL, 0x7fffffffffffULL, ~0ULL})
    {
        char szExpected[32];
        // The C library's %p prints a pointer as "0x" and lowercase hex digits without padding,
        // and AppendHex has to give the same. Zero is not among the values because glibc prints a
        // null pointer as "(nil)".
        std::snprintf(szExpected, sizeof szExpected, "%p", reinterpret_cast<void*>(uiValue));
        SCOPED_TRACE(szExpected);
        CFixedTextBuffer<32> text;
        text.AppendHex(uiValue);
        EXPECT_STREQ(text.CStr(), szExpected);
    }
}

TEST(CrashReportFixedText, CutsAtCapacityAndStaysTerminated)
{
    // Two bytes larger than the capacity announced below and filled with '#', so a write past the
    // sixth byte shows up in storage[6].
    char storage[8];
    std::memset(storage, '#', sizeof storage);
    CFixedText text(storage, 6); // room for 5 bytes and the zero
    // "abc" leaves room for two of the three characters of "042", so the number is cut after "04"
    // and the text counts as truncated.
    text.Append("abc").AppendNumber(42, 3);
    EXPECT_STREQ(text.CStr(), "abc04");
    EXPECT_TRUE(text.IsTruncated());
    // Appending to a full text changes nothing, and a null string is accepted as well.
    text.Append('x').Append(nullptr);
    EXPECT_EQ(text.Length(), 5u);
    EXPECT_EQ(storage[6], '#') << "written beyond the capacity";
    // Cutting frees room again: two bytes stay and "Z" follows them. CutTo only shortens, so the
    // later call with 10 leaves the three bytes alone.
    text.CutTo(2).Append("Z");
    EXPECT_STREQ(text.CStr(), "abZ");
    text.CutTo(10);
    EXPECT_STREQ(text.CStr(), "abZ");
}

TEST(CrashReportFileName, ExamplesOfBothKinds)
{
    struct
    {
        // Seconds are dropped, not rounded: 14:05:59 is named 1405. The year is padded to four
        // digits but not limited to them, so 999 becomes 0999 and 10000 keeps all five.
        std::tm when;
        const char* szDump;
        const char* szLog;
    } cases[] = {
        {MakeTime(2026, 3, 3, 14, 5, 59), "server_1.5.9_20260303_1405.dmp",
         "server_custom_20260303_1405.log"},
        {MakeTime(2027, 1, 1, 0, 0), "server_1.5.9_20270101_0000.dmp", "server_custom_20270101_0000.log"},
        {MakeTime(2026, 12, 31, 23, 59), "server_1.5.9_20261231_2359.dmp", "server_custom_20261231_2359.log"},
        {MakeTime(999, 7, 9, 8, 7), "server_1.5.9_09990709_0807.dmp", "server_custom_09990709_0807.log"},
        {MakeTime(10000, 10, 10, 10, 10), "server_1.5.9_100001010_1010.dmp",
         "server_custom_100001010_1010.log"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szDump);
        CFixedTextBuffer<64> dump, log;
        // The two names differ in their label: the dump carries the version, the log the build
        // type. AppendCrashFileName takes label and extension as arguments, while
        // AppendDumpFileName brings its own.
        AppendDumpFileName(dump, c.when);
        AppendCrashFileName(log, kBuildTypeText, c.when, ".log");
        EXPECT_STREQ(dump.CStr(), c.szDump);
        EXPECT_STREQ(log.CStr(), c.szLog);
    }
}

// The hand-written formatting against printf-style formatting of the same pattern, over many
// local times.
TEST(CrashReportFileName, AgreesWithPrintfFormatting)
{
    // The fixed seed gives the same sequence of times on each run with the same standard library,
    // so a failure can be repeated.
    std::mt19937_64 random(20261215);
    std::uniform_int_distribution<long long> seconds(0, 4102444800LL); // 1970 to 2100
    for (int i = 0; i < 2000; ++i)
    {
        std::time_t t = std::time_t(seconds(random));
        std::tm when{};
        // Both sides format this one std::tm, so the machine's time zone shifts which local times
        // are tried but cannot make the two texts differ.
        localtime_r(&t, &when);
        SString strExpected("server_%s_%04d%02d%02d_%02d%02d.dmp", "1.5.9", when.tm_year + 1900,
                            when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min);
        CFixedTextBuffer<64> name;
        AppendDumpFileName(name, when);
        ASSERT_EQ(std::string(name.CStr()), strExpected) << "time " << t;
    }
}

// Frame texts chosen by the test: "fn<i>" for the address i, nothing for the ones listed.
class CScriptedFrameTexts : public IFrameTextSource
{
public:
    explicit CScriptedFrameTexts(std::vector<int> missing) : m_missing(std::move(missing)) {}
    bool AppendFrameText(void* pAddress, CFixedText& out) override
    {
        // The address is the frame's index in disguise and is never dereferenced: address 3 gives
        // "fn3".
        int i = int(reinterpret_cast<intptr_t>(pAddress));
        // Looked up before the first Append, so a frame without text leaves the output as it was
        // and the formatter learns of it only from the false result.
        for (int iMissing : m_missing)
            if (iMissing == i)
                return false;
        out.Append("fn").AppendNumber(i);
        return true;
    }

private:
    std::vector<int> m_missing;
};

// The closing line of a report, shared by the layout tests.
const std::string kDashLine = std::string(80, '-') + "\n";

TEST(CrashReportText, ExactLayout)
{
    const std::string strHead = "KVR:DX Server v1.5.9-r21236-custom crash report.\n2026-03-03 14:05\n";
    struct
    {
        const char* szName;
        int iCount;
        // Indices of the frames whose text source returns false. They still count as caught: with
        // 0 and 2 missing out of 4, the head says 4 and the list holds #1 and #3.
        std::vector<int> missing;
        std::string strExpected;
    } cases[] = {
        {"no frames", 0, {}, strHead + "Caught 0 addresses ...\n\nBacktrace:\n" + kDashLine},
        {"two frames",
         2,
         {},
         strHead + "Caught 2 addresses ...\n\nBacktrace:\n#0 - fn0\n#1 - fn1\n" + kDashLine},
        {"frames without text keep the numbering",
         4,
         {0, 2},
         strHead + "Caught 4 addresses ...\n\nBacktrace:\n#1 - fn1\n#3 - fn3\n" + kDashLine},
        {"no frame has text", 2, {0, 1}, strHead + "Caught 2 addresses ...\n\nBacktrace:\n" + kDashLine},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        std::vector<void*> addresses;
        // Frame 0 gets a null address, so the expected "#0 - fn0" also shows that a null address
        // does not end the list.
        for (int i = 0; i < c.iCount; ++i)
            addresses.push_back(reinterpret_cast<void*>(intptr_t(i)));
        CScriptedFrameTexts texts(c.missing);
        // Static storage keeps the previous case's bytes. The new CFixedText over it has to start
        // empty, or the exact comparison would fail from the second case on.
        static char storage[kReportCapacity];
        CFixedText report(storage, sizeof storage);
        FormatCrashReport(report, MakeTime(2026, 3, 3, 14, 5, 30), addresses.data(), c.iCount, texts);
        EXPECT_EQ(std::string(report.CStr()), c.strExpected);
    }
}

// The longest possible frame texts still leave room for the closing line.
TEST(CrashReportText, HundredLongestFramesFit)
{
    // The address is ignored, so a list of null addresses is enough for this source.
    class CLongTexts : public IFrameTextSource
    {
    public:
        bool AppendFrameText(void*, CFixedText& out) override
        {
            // Uses up the whole allowance for one frame. kReportCapacity must hold
            // kMaxBacktraceFrames of these, each with its number and line end, besides the head
            // and the dashes.
            out.Append(std::string(kMaxFrameTextLength, 'x').c_str());
            return true;
        }
    } texts;
    std::vector<void*> addresses(kMaxBacktraceFrames, nullptr);
    static char storage[kReportCapacity];
    CFixedText report(storage, sizeof storage);
    FormatCrashReport(report, MakeTime(2026, 3, 3, 14, 5), addresses.data(), kMaxBacktraceFrames, texts);
    EXPECT_FALSE(report.IsTruncated());
    std::string strReport = report.CStr();
    // The end is checked as well as the flag: the dashes must come last, and #99 is the last of a
    // hundred frames counted from 0.
    EXPECT_EQ(strReport.substr(strReport.size() - kDashLine.size()), kDashLine);
    EXPECT_NE(strReport.find("#99 - x"), std::string::npos);
}

// The pipe-based texts against the C library's own backtrace_symbols on real addresses of
// this process, and an address that belongs to no module.
TEST(CrashReportSymbols, SameTextsAsBacktraceSymbols)
{
    // backtrace is asked for at most 16 addresses and four more are added by hand, so the iCount++
    // below reaches 20 at most and stays within the 24 slots.
    void* addresses[24];
    int iCount = backtrace(addresses, 16);
    ASSERT_GT(iCount, 2);
    // A symbol's first byte (offset zero is printed differently), one byte in, and addresses
    // that belong to no module.
    void* pPrintf = reinterpret_cast<void*>(&std::printf);
    addresses[iCount++] = pPrintf;
    addresses[iCount++] = static_cast<char*>(pPrintf) + 1;
    addresses[iCount++] = reinterpret_cast<void*>(0x10);
    // With 64-bit pointers this is 0xfffffffffff, a high counterpart to the very low address
    // before it.
    addresses[iCount++] = reinterpret_cast<void*>(~uintptr_t(0) >> 20);
    // The result is a single malloc block holding both the pointers and the strings, so the one
    // free at the end releases everything, and no pSymbols entry may be used after it.
    char** pSymbols = backtrace_symbols(addresses, iCount);
    ASSERT_NE(pSymbols, nullptr);
    CFrameSymbolizer symbolizer;
    ASSERT_TRUE(symbolizer.HasSymbols());
    for (int i = 0; i < iCount; ++i)
    {
        SCOPED_TRACE(pSymbols[i]);
        // One byte more than the longest frame text, for the terminating zero.
        CFixedTextBuffer<kMaxFrameTextLength + 1> text;
        EXPECT_TRUE(symbolizer.AppendFrameText(addresses[i], text));
        EXPECT_STREQ(text.CStr(), pSymbols[i]);
    }
    std::free(pSymbols);
}

// With no file descriptor left for the pipe, every frame still gets its bare address.
TEST(CrashReportSymbols, NoDescriptorsLeftGivesBareAddresses)
{
    KVR_SKIP_IF_EMULATED("forks a child");
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer runtime needs file descriptors of its own for its checks";
#endif
    KvrTest::SChildOutcome outcome = KvrTest::RunInChild(
        []
        {
            // A low limit lets the loop below finish quickly. dup(0) takes one free descriptor
            // after another until it fails, and from then on the symbolizer cannot get a pipe. The
            // loop depends on descriptor 0 being open; otherwise the first dup would fail with
            // descriptors still free.
            rlimit limit{16, 16};
            setrlimit(RLIMIT_NOFILE, &limit);
            while (dup(0) >= 0)
            {
            }
            CFrameSymbolizer symbolizer;
            // False means the symbolizer noticed that it has no pipe. Exit code 2 reports a
            // failure here and 3 a wrong text below, so the parent can tell the two apart.
            if (symbolizer.HasSymbols())
                return 2;
            CFixedTextBuffer<64> text;
            symbolizer.AppendFrameText(reinterpret_cast<void*>(0x55d0c0ffee12), text);
            if (!text.Equals("[0x55d0c0ffee12]"))
            {
                std::fprintf(stderr, "%s", text.CStr());
                return 3;
            }
            return 0;
        });
    EXPECT_EQ(outcome.iExitCode, 0) << KvrTest::Describe(outcome);
}

class CrashReportFiles : public ::testing::Test
{
protected:
    // GoogleTest makes a new fixture object for each test, so files do not carry over from one
    // test to the next. The cases within one test do share the folder.
    KvrTest::CTempDir m_dir;
    std::string Path(const std::string& strRelative) const { return m_dir / strRelative; }
};

TEST_F(CrashReportFiles, ParentDirectoriesAreMadeButNotTheLeaf)
{
    struct
    {
        const char* szRelative;
        // The deepest folder that must exist afterwards; empty stands for the temporary folder
        // itself. In "g/h/" the leaf after the last slash is empty, so h counts as a parent and is
        // made.
        const char* szMade;
    } cases[] = {
        {"a/b/c.log", "a/b"},
        {"d//e///f", "d/e"},
        {"g/h/", "g/h"},
        {"plain", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szRelative);
        std::string strPath = Path(c.szRelative);
        EXPECT_TRUE(File::EnsureParentDirectories(strPath.c_str()));
        EXPECT_TRUE(std::filesystem::is_directory(Path(c.szMade)));
        // A path ending in a slash names the folder that was just made, so the check that the leaf
        // is absent applies only to the others.
        if (strPath.back() != '/')
        {
            EXPECT_FALSE(std::filesystem::exists(strPath));
        }
        // A second call finds everything in place and succeeds again.
        EXPECT_TRUE(File::EnsureParentDirectories(strPath.c_str()));
    }
    // A regular file stands where a folder is needed, so the path below it cannot be made and the
    // call has to say so.
    KvrTest::WriteTextFile(Path("blocker"), "x");
    EXPECT_FALSE(File::EnsureParentDirectories(Path("blocker/sub/file").c_str()));
}

TEST_F(CrashReportFiles, AppendAccumulatesAndReplaceReplaces)
{
    std::string strLog = Path("report.log");
    // The first append creates the file. The length counts the bytes to write, without a
    // terminating zero.
    EXPECT_TRUE(File::AppendText(strLog.c_str(), "one\n", 4));
    EXPECT_TRUE(File::AppendText(strLog.c_str(), "two\n", 4));
    EXPECT_EQ(KvrTest::ReadTextFile(strLog), "one\ntwo\n");
    // Starts at a value that is neither success nor an errno code, so the check for 0 shows that
    // ReplaceText sets it on success too.
    int iError = -1;
    EXPECT_TRUE(File::ReplaceText(strLog.c_str(), "/x/y.dmp", 8, iError));
    EXPECT_EQ(iError, 0);
    EXPECT_EQ(KvrTest::ReadTextFile(strLog), "/x/y.dmp");
    // Neither function makes missing folders, so a caller that cannot rely on the folder has to
    // call EnsureParentDirectories first. ReplaceText passes out the errno value, which
    // DescribeWriteError turns into words.
    EXPECT_FALSE(File::AppendText(Path("missing/report.log").c_str(), "x", 1));
    EXPECT_FALSE(File::ReplaceText(Path("missing/marker").c_str(), "x", 1, iError));
    EXPECT_EQ(iError, ENOENT);
    EXPECT_STREQ(File::DescribeWriteError(iError), "the folder is missing");

    // A leftover new file of an earlier crash of this process id is taken over, never followed.
    std::string strMarker = Path("marker");
    // ReplaceText writes to a new file beside the target, named after the target, the process id
    // and ".new". The test runs in the same process, so it can put a link at exactly that name.
    // The link's target does not exist, so "victim" appearing would show that the link was
    // followed.
    std::string strLeftover = strMarker + "." + std::to_string(getpid()) + ".new";
    std::filesystem::create_symlink(Path("victim"), strLeftover);
    EXPECT_TRUE(File::ReplaceText(strMarker.c_str(), "/d.dmp", 6, iError));
    EXPECT_EQ(KvrTest::ReadTextFile(strMarker), "/d.dmp");
    EXPECT_FALSE(std::filesystem::exists(Path("victim")));
    EXPECT_FALSE(std::filesystem::is_symlink(strLeftover)) << "the new file is left behind";
}

// A link, a FIFO or a folder in a crash file's place is never written through and never
// blocks; a plain file is written with owner and group access only.
TEST_F(CrashReportFiles, OnlyRegularFilesAreWrittenAndNoLinkIsFollowed)
{
    std::string strVictim = Path("victim");
    KvrTest::WriteTextFile(strVictim, "precious");
    std::filesystem::create_symlink(strVictim, Path("link"));
    std::filesystem::create_symlink(Path("nowhere"), Path("dangling"));
    // This FIFO has no reader. A blocking open for writing would wait for one and hang the test,
    // so AppendText has to refuse without waiting.
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(Path("fifo-read").c_str(), 0600), 0);
    // A reader that never reads: opening for writing would succeed and a write could block.
    int iReader = open(Path("fifo-read").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(iReader, 0);
    std::filesystem::create_directory(Path("folder"));
    struct
    {
        const char* szName;
        bool bWritable;
    } cases[] = {
        {"link", false},      {"dangling", false}, {"fifo", false},
        {"fifo-read", false}, {"folder", false},   {"new", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        std::string strPath = Path(c.szName);
        EXPECT_EQ(File::AppendText(strPath.c_str(), "report\n", 7), c.bWritable);
        // Runs after the append, so "new" is by now a regular file of seven bytes that is no
        // minidump. For the FIFOs the check must also return without waiting for data.
        EXPECT_FALSE(File::IsCompleteMinidump(strPath.c_str()));
    }
    // A replacement takes the place of a link or a FIFO instead of writing through it; a folder
    // stays.
    struct
    {
        const char* szName;
        bool bReplaced;
    } replacements[] = {
        {"link", true}, {"dangling", true}, {"fifo", true}, {"fifo-read", true}, {"folder", false},
    };
    for (const auto& c : replacements)
    {
        SCOPED_TRACE(c.szName);
        std::string strPath = Path(c.szName);
        int iError = 0;
        EXPECT_EQ(File::ReplaceText(strPath.c_str(), "/x.dmp", 6, iError), c.bReplaced);
        if (c.bReplaced)
        {
            // Reading through a link would give the same text, so this alone does not prove that
            // the link was replaced. The checks of "victim" and "nowhere" after the loop do that.
            EXPECT_EQ(KvrTest::ReadTextFile(strPath), "/x.dmp");
        }
        else
        {
            EXPECT_TRUE(std::filesystem::is_directory(strPath));
        }
    }
    // Kept open through both loops, so that "fifo-read" has a reader whenever a write to it is
    // tried.
    close(iReader);
    EXPECT_EQ(KvrTest::ReadTextFile(strVictim), "precious");
    EXPECT_FALSE(std::filesystem::exists(Path("nowhere"))) << "a dangling link made its target";

    // With the mask cleared, the modes on disk are exactly the ones asked for. Under a common mask
    // such as 022, a file requested with 0660 would also end up as 0640 and the difference would
    // go unseen. The mask belongs to the whole process, so it is restored before the checks.
    mode_t oldMask = umask(0);
    EXPECT_TRUE(File::AppendText(Path("fresh.log").c_str(), "x", 1));
    EXPECT_TRUE(File::EnsureParentDirectories(Path("made/sub/file").c_str()));
    umask(oldMask);
    EXPECT_EQ(std::filesystem::status(Path("fresh.log")).permissions(), std::filesystem::perms(0640));
    EXPECT_EQ(std::filesystem::status(Path("made/sub")).permissions(), std::filesystem::perms(0750));
}

TEST_F(CrashReportFiles, OnlyWholeMinidumpsAreComplete)
{
    // The cuts below follow this layout: 32 bytes of header, a directory of 12 bytes for each of
    // the three streams, then the streams. Cutting at 32 + 36 + 40 + 500 = 608 keeps the first
    // stream and half of the second; cutting at 40 ends 8 bytes into the directory.
    const std::string strWhole = KvrTest::MakeMinidumpBytes({40, 1000, 24});
    std::string strBadVersion = strWhole;
    // Byte 4 is the first byte of the version, right after the four of the signature. Everything
    // else stays whole, so only the version can cause the refusal.
    strBadVersion[4] = 0x12;
    std::string strNoStreams = KvrTest::MakeMinidumpBytes({});
    // Keeps the full size and the stream data and blanks only the header, so a check of the file
    // size alone would not notice it.
    std::string strZeroHeader = std::string(32, '\0') + strWhole.substr(32);
    struct
    {
        const char* szName;
        std::string strBytes;
        bool bComplete;
    } cases[] = {
        {"whole", strWhole, true},
        {"whole with bytes after the last stream", strWhole + "tail", true},
        {"last stream cut short", strWhole.substr(0, strWhole.size() - 1), false},
        {"cut inside the second stream", strWhole.substr(0, 32 + 36 + 40 + 500), false},
        {"cut inside the directory", strWhole.substr(0, 40), false},
        {"header only", strWhole.substr(0, 32), false},
        {"cut signature", "MDM", false},
        {"header never written", strZeroHeader, false},
        {"unknown version", strBadVersion, false},
        {"no streams", strNoStreams, false},
        {"empty", "", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        KvrTest::WriteTextFile(Path("d.dmp"), c.strBytes);
        EXPECT_EQ(File::IsCompleteMinidump(Path("d.dmp").c_str()), c.bComplete);
    }
    EXPECT_FALSE(File::IsCompleteMinidump(Path("missing.dmp").c_str()));
    // The last case left d.dmp empty. It has to be whole again here, or link.dmp would be refused
    // for its content and not for being a link.
    KvrTest::WriteTextFile(Path("d.dmp"), strWhole);
    std::filesystem::create_symlink(Path("d.dmp"), Path("link.dmp"));
    EXPECT_FALSE(File::IsCompleteMinidump(Path("link.dmp").c_str()));
}

// Under a file size limit an append is whole or absent, a replacement whole or absent (the old
// file stays, and no new file is left beside it), and the limit costs the process nothing but the
// failed write.
TEST_F(CrashReportFiles, WritesPastTheSizeLimitLeaveNoPartialRecord)
{
    KVR_SKIP_IF_EMULATED("forks a child");
    std::string strLog = Path("pending.log");
    std::string strMarker = Path("marker");
    KvrTest::WriteTextFile(strMarker, "/old/dump.dmp");
    KvrTest::SChildOutcome outcome = KvrTest::RunInChild(
        [&]
        {
            // By default, a write past the limit ends the process with SIGXFSZ. Once the signal is
            // ignored, the write fails with EFBIG instead, and the functions below can clean up
            // and report it.
            IgnoreFileSizeLimitSignal();
            // Of the 100 bytes the first record takes 60. The second would reach 120, so the
            // system can accept 40 bytes of it before refusing the rest; the append must take
            // those back for the log to stay at 60.
            rlimit limit{100, 100};
            setrlimit(RLIMIT_FSIZE, &limit);
            std::string strRecord(60, 'r');
            bool bFirst = File::AppendText(strLog.c_str(), strRecord.c_str(), strRecord.size());
            bool bSecond = File::AppendText(strLog.c_str(), strRecord.c_str(), strRecord.size());
            // Longer than the limit on its own, so even a new empty file cannot hold it.
            std::string strLong(150, 'm');
            int iError = 0;
            bool bSave = File::ReplaceText(strMarker.c_str(), strLong.c_str(), strLong.size(), iError);
            // Packs the four results into the bits of one exit code. The expected 1 | 8 = 9 means
            // that the first append worked, the second append and the replacement failed, and the
            // error was EFBIG.
            return (bFirst ? 1 : 0) | (bSecond ? 2 : 0) | (bSave ? 4 : 0) | (iError == EFBIG ? 8 : 0);
        });
    EXPECT_EQ(outcome.iExitCode, 1 | 8) << KvrTest::Describe(outcome);
    EXPECT_EQ(KvrTest::ReadTextFile(strLog), std::string(60, 'r'));
    EXPECT_EQ(KvrTest::ReadTextFile(strMarker), "/old/dump.dmp");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Path("")))
        names.push_back(entry.path().filename().string());
    // The directory iterator promises no order, so the names are sorted before the comparison. An
    // extra name here would be a new file left behind by the failed replacement.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"marker", "pending.log"}));
}

// Another process holding the file's lock is waited for, but only briefly: the append goes
// ahead after half a second, so the rest of the report is not lost to the watchdog. The holder
// here appends a line of its own just before it lets go, so the order of the lines tells
// whether the crash path waited.
TEST_F(CrashReportFiles, AppendsWaitBrieflyForTheLock)
{
    KVR_SKIP_IF_EMULATED("forks a child");
    struct
    {
        const char* szName;
        int iHoldMs; // how long this process keeps the lock after the child starts
        const char* szExpected;
    } cases[] = {
        {"released soon: waited for", 200, "earlier\nholder\nreport\n"},
        {"held for seconds: not waited for", 3000, "earlier\nreport\nholder\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        std::string strLog = Path(std::string("locked-") + std::to_string(c.iHoldMs) + ".log");
        KvrTest::WriteTextFile(strLog, "earlier\n");
        // With O_APPEND the holder's line goes to the end of the file as it is at that moment.
        // Without it, the write would start at offset 0 and overwrite "earlier".
        int fd = open(strLog.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // fcntl record locks belong to a process: the holder thread can release this one, while a
        // forked child does not inherit it and has to compete for it. Start and length stay 0,
        // which covers the whole file however far it grows.
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
        // Started before RunInChild, which keeps this thread busy until the child has ended.
        // Another thread has to release the lock in the meantime, or the first case could never
        // see it freed.
        std::thread holder(
            [&]
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.iHoldMs));
                EXPECT_EQ(write(fd, "holder\n", 7), 7);
                struct flock unlock = {};
                unlock.l_type = F_UNLCK;
                unlock.l_whence = SEEK_SET;
                fcntl(fd, F_SETLK, &unlock);
            });
        KvrTest::SChildOutcome outcome =
            KvrTest::RunInChild([&] { return File::AppendText(strLog.c_str(), "report\n", 7) ? 0 : 1; });
        // Joined before the file is closed or read. The thread still uses fd, and in the 3000 ms
        // case its line is written long after the append. Closing any descriptor of this file
        // would also drop the process's lock early.
        holder.join();
        close(fd);
        EXPECT_EQ(outcome.iExitCode, 0) << KvrTest::Describe(outcome);
        EXPECT_EQ(KvrTest::ReadTextFile(strLog), c.szExpected);
    }
}

TEST_F(CrashReportFiles, MovesNeverReplaceAnExistingFile)
{
    struct
    {
        const char* szName;
        std::vector<std::string> existing; // files present before, each holding its own name
        const char* szFrom;
        const char* szTo;
        bool bResult;
        const char* szNewName; // where the moved file is afterwards (when moved)
    } cases[] = {
        {"free target", {"new.dmp"}, "new.dmp", "s_1405.dmp", true, "s_1405.dmp"},
        {"taken target", {"new.dmp", "s_1405.dmp"}, "new.dmp", "s_1405.dmp", true, "s_1405_1.dmp"},
        {"taken twice",
         {"new.dmp", "s_1405.dmp", "s_1405_1.dmp"},
         "new.dmp",
         "s_1405.dmp",
         true,
         "s_1405_2.dmp"},
        {"already there", {"s_1405.dmp"}, "s_1405.dmp", "s_1405.dmp", true, "s_1405.dmp"},
        {"already at a numbered name",
         {"s_1405.dmp", "s_1405_1.dmp"},
         "s_1405_1.dmp",
         "s_1405.dmp",
         true,
         "s_1405_1.dmp"},
        {"no extension", {"new", "marker"}, "new", "marker", true, "marker_1"},
        {"dot in a folder only", {"new", "v1.5/m"}, "new", "v1.5/m", true, "v1.5/m_1"},
        {"source missing", {"s_1405.dmp"}, "gone.dmp", "s_1405.dmp", false, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        KvrTest::CTempDir dir;
        for (const auto& strName : c.existing)
        {
            std::filesystem::create_directories(std::filesystem::path(dir / strName).parent_path());
            // Each file holds its own original name, so its content later shows which file ended
            // up where: "new.dmp" read from s_1405_1.dmp proves the move.
            KvrTest::WriteTextFile(dir / strName, strName);
        }
        CFixedTextBuffer<kPathCapacity> newPath;
        // A taken name gets a number before its extension: s_1405.dmp, then s_1405_1.dmp, then
        // s_1405_2.dmp. A dot in a folder name does not start an extension, so v1.5/m becomes
        // v1.5/m_1. A source that already has one of the candidate names stays there and does not
        // move on to the next number.
        bool bResult = File::MoveWithoutReplacing((dir / c.szFrom).c_str(), (dir / c.szTo).c_str(), newPath);
        EXPECT_EQ(bResult, c.bResult);
        if (c.bResult)
        {
            EXPECT_EQ(std::string(newPath.CStr()), dir / c.szNewName);
            EXPECT_EQ(KvrTest::ReadTextFile(dir / c.szNewName), c.szFrom);
        }
        // Every file that was there keeps its content, apart from the one that moved.
        for (const auto& strName : c.existing)
        {
            // The moved file was already checked at its new name. When the source is missing,
            // szFrom matches none of the existing files, so all of them are compared.
            if (strName != c.szFrom)
            {
                EXPECT_EQ(KvrTest::ReadTextFile(dir / strName), strName) << strName << " was overwritten";
            }
        }
    }
}

// The watchdog ends a stuck process with the requested signal, whatever state the stuck
// thread is in.
TEST(CrashReportWatchdog, EndsAStuckProcess)
{
    KVR_SKIP_IF_EMULATED("forks children that hang on purpose");
    KVR_SKIP_UNDER_THREAD_SANITIZER("the watchdog's alarm never reaches the stuck child");
    // The parent never locks it, so each forked child starts with its own unlocked copy. Being
    // static, it can be used by lambdas without a capture.
    static pthread_mutex_t s_mutex = PTHREAD_MUTEX_INITIALIZER;
    // Locks a plain mutex twice: the thread waits for itself for ever.
    static auto Deadlock = []
    {
        pthread_mutex_lock(&s_mutex);
        pthread_mutex_lock(&s_mutex);
    };
    struct
    {
        const char* szName;
        int iEndSignal;
        // Runs in the child before the watchdog is armed and sets up the signal state that
        // ArmWatchdog has to overcome.
        void (*pfnPrepare)();
        bool bInsideSignalHandler;
        // A child ended by a signal is expected to show that signal and exit code -1; one that
        // exits by itself shows signal 0 and its status.
        int iExpectedSignal;
        int iExpectedExit;
    } cases[] = {
        {"plain code", SIGSEGV, [] {}, false, SIGSEGV, -1},
        {"inside a handler that blocks every signal", SIGABRT, [] {}, true, SIGABRT, -1},
        {"alarm ignored before", SIGFPE, [] { signal(SIGALRM, SIG_IGN); }, false, SIGFPE, -1},
        {"the end signal has a handler that ignores it", SIGSEGV, [] { signal(SIGSEGV, [](int) {}); }, false,
         SIGSEGV, -1},
        {"SIGALRM blocked on the thread", SIGBUS,
         []
         {
             // A blocked SIGALRM would stay pending while the thread hangs, so this case passes
             // only if arming the watchdog also gets the signal delivered.
             sigset_t set;
             sigemptyset(&set);
             sigaddset(&set, SIGALRM);
             pthread_sigmask(SIG_BLOCK, &set, nullptr);
         },
         false, SIGBUS, -1},
        {"no signal: exit status 1", 0, [] {}, false, 0, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        // Static because the signal handler below must be a lambda without captures to convert to
        // a function pointer, so it cannot reach c. It is set before the fork, and the child sees
        // the copied value.
        static int s_iEndSignal;
        s_iEndSignal = c.iEndSignal;
        KvrTest::SChildOutcome outcome = KvrTest::RunInChild(
            [&c]
            {
                c.pfnPrepare();
                if (!c.bInsideSignalHandler)
                {
                    // Armed before the thread gets stuck, with one second to run. The return after
                    // Deadlock would be reached only if the second lock came back, and its exit
                    // code 0 fits none of the cases.
                    ArmWatchdog(1, s_iEndSignal);
                    Deadlock();
                    return 0;
                }
                struct sigaction action
                {
                };
                action.sa_handler = [](int)
                {
                    ArmWatchdog(1, s_iEndSignal);
                    Deadlock();
                };
                // A full mask blocks every signal that can be blocked while the handler runs,
                // SIGALRM and the end signal included. ArmWatchdog is called under that mask and
                // has to work in spite of it.
                sigfillset(&action.sa_mask);
                sigaction(SIGUSR1, &action, nullptr);
                // raise runs the handler on this thread before it returns, so the child hangs
                // inside the handler and not after it.
                raise(SIGUSR1);
                return 0;
            });
        EXPECT_FALSE(outcome.bTimedOut) << KvrTest::Describe(outcome);
        EXPECT_EQ(outcome.iSignal, c.iExpectedSignal) << KvrTest::Describe(outcome);
        EXPECT_EQ(outcome.iExitCode, c.iExpectedExit) << KvrTest::Describe(outcome);
    }
}
} // namespace
