// Tests of the whole-file operations on real temporary directories, including sparse files at
// the size limits and /dev/full for writes that cannot complete.
#include "ZodavaRidi.File.h"

#include "KvrTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace ZodavaRidi;

// W_OK asks for write access, so a missing device and one this user may not write to both give
// false, and the tests leave those checks out.
bool HaveDevFull()
{
    return access("/dev/full", W_OK) == 0;
}

class FileTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture object for each TEST_F, so short names such as "data" or
    // "source" can recur from test to test.
    KvrTest::CTempDir m_TempDir;
    std::string Path(const std::string& strRelative) const { return m_TempDir / strRelative; }

    // 100 bytes 0, 1, ..., 99: every slice is recognisable, and it holds a zero byte.
    static std::string Pattern(size_t uiSize = 100)
    {
        std::string str(uiSize, '\0');
        // The period of 251 keeps values within a byte and does not divide a power-of-two block
        // size. Byte 65536 is 25 rather than 0, for example, so a block that is repeated or
        // misplaced shows up in a comparison.
        for (size_t i = 0; i < uiSize; ++i)
            str[i] = static_cast<char>(i % 251);
        return str;
    }
    std::string MakeFile(const std::string& strRelative, const std::string& strContent)
    {
        KvrTest::WriteTextFile(Path(strRelative), strContent);
        return Path(strRelative);
    }
    // A file of the given size that takes no disk space.
    std::string MakeSparseFile(const std::string& strRelative, off_t size)
    {
        const std::string strPath = MakeFile(strRelative, "");
        // Growing a file with truncate leaves a hole that reads back as zero bytes. The check is
        // an EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(truncate(strPath.c_str(), size), 0);
        return strPath;
    }
};

TEST_F(FileTest, ExistenceAndSize)
{
    MakeFile("file", "12345");
    MakeFile("empty", "");
    ASSERT_EQ(mkdir(Path("dir").c_str(), 0775), 0);
    ASSERT_EQ(symlink(Path("file").c_str(), Path("link-to-file").c_str()), 0);
    ASSERT_EQ(symlink(Path("dir").c_str(), Path("link-to-dir").c_str()), 0);
    // symlink does not check its target, so the dangling link is created successfully. The table
    // then expects it to count as neither a file nor a directory.
    ASSERT_EQ(symlink(Path("missing").c_str(), Path("dangling").c_str()), 0);
    // 3 GiB is 3,221,225,472 bytes, more than a signed 32-bit integer holds, so the size has to
    // come through in 64 bits.
    MakeSparseFile("big", off_t(3) << 30);

    struct
    {
        std::string strPath;
        bool bFile;
        bool bDirectory;
        uint64_t ullSize;
    } cases[] = {
        {Path("file"), true, false, 5},        {Path("empty"), true, false, 0},
        {Path("dir"), false, true, 0},         {Path("link-to-file"), true, false, 5},
        {Path("link-to-dir"), false, true, 0}, {Path("dangling"), false, false, 0},
        {Path("missing"), false, false, 0},    {Path("big"), true, false, uint64_t(3) << 30},
        {"/dev/null", true, false, 0},         {"", false, false, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.strPath);
        EXPECT_EQ(DoesFileExist(c.strPath), c.bFile);
        EXPECT_EQ(DoesDirectoryExist(c.strPath), c.bDirectory);
        // What stat reports as the size of a directory depends on the file system, so the 0 in the
        // directory rows is a filler that is not compared.
        if (!c.bDirectory)
        {
            EXPECT_EQ(GetFileSize(c.strPath), c.ullSize);
        }
    }
}

TEST_F(FileTest, RemoveAndRename)
{
    const std::string strFile = MakeFile("a", "content");
    int iError = 0;
    EXPECT_TRUE(RenameFile(strFile, Path("b"), &iError));
    EXPECT_EQ(KvrTest::ReadTextFile(Path("b")), "content");
    EXPECT_FALSE(DoesFileExist(strFile));

    EXPECT_FALSE(RenameFile(Path("missing"), Path("c"), &iError));
    EXPECT_EQ(iError, ENOENT);
    EXPECT_FALSE(RenameFile(Path("missing"), Path("c"))) << "a null error pointer is fine";
    // Here the source exists and the target's directory does not. The error is ENOENT, as for a
    // missing source, so the code alone does not tell which path was at fault. The failed rename
    // leaves "b" in place for the removal below.
    EXPECT_FALSE(RenameFile(Path("b"), Path("no/such/dir/c"), &iError));
    EXPECT_EQ(iError, ENOENT);

    EXPECT_TRUE(RemoveFile(Path("b")));
    EXPECT_FALSE(RemoveFile(Path("b")));

    // These calls depend on their order: the second Mkdir fails because the first made the
    // directory, and Chdir and Fopen fail because Rmdir has removed it again. A Chdir that
    // succeeded would move the working directory of the whole test process.
    EXPECT_EQ(File::Mkdir(Path("d").c_str()), 0);
    EXPECT_EQ(File::Mkdir(Path("d").c_str()), -1);
    EXPECT_EQ(File::Rmdir(Path("d").c_str()), 0);
    EXPECT_EQ(File::Chdir(Path("d").c_str()), -1);
    EXPECT_EQ(File::Fopen(Path("d/x").c_str(), "rb"), nullptr);
}

TEST_F(FileTest, SizedLoadFile)
{
    const std::string strFile = MakeFile("data", Pattern());
    struct
    {
        uint64_t ullMax;
        uint64_t ullOffset;
        bool bOk;
        // Rows that expect nothing use 0, 0 even when the offset lies past the end, because substr
        // throws std::out_of_range for a start beyond the string's size.
        size_t uiFrom, uiLength; // the expected slice of the pattern
    } cases[] = {
        {~0ull, 0, true, 0, 100},         {10, 0, true, 0, 10},
        {10, 20, true, 20, 10},           {1000, 95, true, 95, 5},
        {~0ull, 100, true, 0, 0}, // offset at the end: empty, and fine
        {~0ull, 101, true, 0, 0},         {~0ull, 0x40000000, true, 0, 0}, // the largest offset allowed
        {~0ull, 0x40000001, false, 0, 0}, {0, 0, true, 0, 0},
    };
    // The offset limit applies regardless of the file's size: offset 101 in a 100-byte file
    // succeeds with an empty result, while 0x40000001, one more than 1 GiB, fails.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "max " << c.ullMax << " offset " << c.ullOffset);
        // The old content shows that a load replaces the string rather than appending to it.
        SString str = "stale";
        EXPECT_EQ(LoadFile(strFile, str, c.ullMax, c.ullOffset), c.bOk);
        if (c.bOk)
        {
            EXPECT_EQ(str, Pattern().substr(c.uiFrom, c.uiLength));
        }
    }
    SString str = "stale";
    // The cast keeps both counts unsigned and 64 bits wide. A plain 0 is an int, which would match
    // the overload with int counts better in that position.
    EXPECT_FALSE(LoadFile(Path("missing"), str, ~0ull, uint64_t(0)));
    EXPECT_EQ(str, "");
}

TEST_F(FileTest, SizedLoadFileAtTheOneGibLimit)
{
    // The limit is inclusive: a file of exactly 1,073,741,824 bytes loads, and one byte more is
    // refused although the call asks for just 10 bytes.
    const std::string strLimit = MakeSparseFile("limit", off_t(1) << 30);
    const std::string strOver = MakeSparseFile("over", (off_t(1) << 30) + 1);
    SString str;
    EXPECT_TRUE(LoadFile(strLimit, str, uint64_t(10), uint64_t(1000)));
    EXPECT_EQ(str, std::string(10, '\0'));
    EXPECT_FALSE(LoadFile(strOver, str, uint64_t(10), uint64_t(0)));
}

TEST_F(FileTest, BufferLoadFile)
{
    const std::string strFile = MakeFile("data", Pattern());
    ASSERT_EQ(mkdir(Path("dir").c_str(), 0775), 0);
    struct
    {
        std::string strPath;
        // A maximum of zero or below is a successful load of nothing, whereas a negative offset is
        // an error.
        int iMax;
        int iOffset;
        bool bOk;
        size_t uiFrom, uiLength;
    } cases[] = {
        {strFile, INT_MAX, 0, true, 0, 100},
        {strFile, 10, 0, true, 0, 10},
        {strFile, 10, 50, true, 50, 10},
        {strFile, 10, 95, true, 95, 5},
        {strFile, INT_MAX, 100, true, 0, 0},
        {strFile, INT_MAX, 101, true, 0, 0},
        {strFile, 0, 10, true, 0, 0},
        {strFile, -5, 10, true, 0, 0},
        {strFile, INT_MAX, -1, false, 0, 0},
        {strFile, INT_MAX, INT_MIN, false, 0, 0},
        {Path("missing"), INT_MAX, 0, false, 0, 0},
        {Path("dir"), INT_MAX, 0, false, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.strPath << " max " << c.iMax << " offset " << c.iOffset);
        // The same row runs against the vector and the string overload, each starting with old
        // content. After a failure the string must be empty; what the vector then holds is not
        // checked.
        std::vector<char> buffer = {'s'};
        EXPECT_EQ(LoadFile(c.strPath, buffer, c.iMax, c.iOffset), c.bOk);
        SString str = "stale";
        EXPECT_EQ(LoadFile(c.strPath, str, c.iMax, c.iOffset), c.bOk);
        if (c.bOk)
        {
            const std::string strExpected = Pattern().substr(c.uiFrom, c.uiLength);
            EXPECT_EQ(std::string(buffer.begin(), buffer.end()), strExpected);
            EXPECT_EQ(str, strExpected);
        }
        else
        {
            EXPECT_EQ(str, "");
        }
    }
}

TEST_F(FileTest, BufferLoadFileLimitCountsTheBytesAfterTheOffset)
{
    const std::string strAtLimit = MakeSparseFile("at-limit", 999999999);
    const std::string strOver = MakeSparseFile("over", 1000000000);
    // Cut down to a 32-bit int, 3,221,225,472 becomes -1,073,741,824, which would pass a plain
    // "greater than the limit" test.
    const std::string strHuge = MakeSparseFile("huge", off_t(3) << 30); // negative as an int
    struct
    {
        std::string strPath;
        int iMax;
        int iOffset;
        bool bOk;
        size_t uiLength;
    } cases[] = {
        {strAtLimit, 10, 0, true, 10},
        {strOver, 10, 0, false, 0}, // the limit applies whatever the maximum
        {strOver, 10, 1, true, 10}, // 999,999,999 bytes after the offset are fine
        {strHuge, 10, 0, false, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.strPath << " offset " << c.iOffset);
        std::vector<char> buffer;
        EXPECT_EQ(LoadFile(c.strPath, buffer, c.iMax, c.iOffset), c.bOk);
        EXPECT_EQ(buffer.size(), c.uiLength);
        // front and back are undefined on an empty vector, and the refused rows leave it empty.
        if (!buffer.empty())
        {
            EXPECT_EQ(buffer.front(), '\0');
            EXPECT_EQ(buffer.back(), '\0');
        }
    }
}

TEST_F(FileTest, BufferLoadFileReadsAFileOfExactlyTheLimit)
{
    KVR_SKIP_IF_EMULATED("a whole gigabyte through an emulated CPU takes minutes");
    const std::string strAtLimit = MakeSparseFile("at-limit", 999999999);
    std::vector<char> buffer;
    // Leaving out the maximum and offset loads the whole file. The file takes no disk space, but
    // the buffer really holds 999,999,999 bytes, so the test needs about a gigabyte of memory.
    // ASSERT stops the test before back() could be called on an empty buffer.
    ASSERT_TRUE(LoadFile(strAtLimit, buffer));
    EXPECT_EQ(buffer.size(), 999999999u);
    EXPECT_EQ(buffer.back(), '\0');
}

TEST_F(FileTest, SaveFile)
{
    // 300 bytes run past the period of 251, so the content has zero bytes at positions 0 and 251
    // and would come back short if it were handled as a C string.
    const std::string strBinary = Pattern(300);
    // No last argument is given and the parent directories still appear, so creating them is the
    // default.
    EXPECT_TRUE(SaveFile(Path("new/deep/file.bin"), strBinary));
    EXPECT_EQ(KvrTest::ReadTextFile(Path("new/deep/file.bin")), strBinary);
    EXPECT_FALSE(SaveFile(Path("absent/file"), SString("x"), false)) << "no directories unless asked";
    EXPECT_FALSE(DoesDirectoryExist(Path("absent")));

    MakeFile("existing", "old longer content");
    // The new content is shorter than the old, so a save that did not truncate would leave the
    // tail of the old text behind.
    EXPECT_TRUE(SaveFile(Path("existing"), SString("new"), false));
    EXPECT_EQ(KvrTest::ReadTextFile(Path("existing")), "new");
    EXPECT_TRUE(SaveFile(Path("existing"), SString(), false));
    EXPECT_TRUE(DoesFileExist(Path("existing")));
    EXPECT_EQ(GetFileSize(Path("existing")), 0u);
    // The length decides how much is written, not the terminating zero: 2 of the 3 characters
    // arrive.
    EXPECT_TRUE(SaveFile(Path("from-buffer"), "abc", 2, false));
    EXPECT_EQ(KvrTest::ReadTextFile(Path("from-buffer")), "ab");
    // A null buffer is an error only when the length says there is something to read from it.
    EXPECT_FALSE(SaveFile(Path("null-buffer"), nullptr, 5, false));
    EXPECT_TRUE(SaveFile(Path("null-empty"), nullptr, 0, false));

    ASSERT_EQ(mkdir(Path("dir").c_str(), 0775), 0);
    EXPECT_FALSE(SaveFile(Path("dir"), SString("x")));
}

TEST_F(FileTest, AppendToFile)
{
    EXPECT_TRUE(AppendToFile(Path("log"), SString()));
    EXPECT_TRUE(DoesFileExist(Path("log"))) << "empty content still creates the file";
    EXPECT_TRUE(AppendToFile(Path("log"), SString("one\n")));
    // The explicit length of 4 keeps the bytes after the embedded zero. The temporary string lives
    // until the end of the full expression, so its data stays valid during the call.
    EXPECT_TRUE(AppendToFile(Path("log"), std::string("t\0o\n", 4).data(), 4));
    EXPECT_EQ(KvrTest::ReadTextFile(Path("log")), std::string("one\nt\0o\n", 8));
    EXPECT_FALSE(AppendToFile(Path("missing-dir/log"), SString("x"))) << "no directories are created";
    EXPECT_FALSE(AppendToFile(Path("log"), nullptr, 3));
}

TEST_F(FileTest, CopyFile)
{
    const std::string strContent = Pattern(3 * 65536 + 17); // several blocks and a partial one
    const std::string strSource = MakeFile("source", strContent);
    struct
    {
        std::string strSource;
        std::string strDestination;
        bool bCreateDirectories;
        bool bOk;
    } cases[] = {
        {strSource, Path("copy"), false, true},
        {strSource, Path("a/b/copy"), true, true},
        {strSource, Path("x/y/copy"), false, false},
        {Path("missing"), Path("never-created"), true, false},
        {MakeFile("empty", ""), Path("empty-copy"), false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.strDestination);
        EXPECT_EQ(CopyFile(c.strSource, c.strDestination, c.bCreateDirectories), c.bOk);
        // The destination must exist exactly when the copy succeeded, so a missing source may not
        // leave an empty file behind, even where directories may be created.
        EXPECT_EQ(DoesFileExist(c.strDestination), c.bOk);
        if (c.bOk)
        {
            EXPECT_EQ(KvrTest::ReadTextFile(c.strDestination), KvrTest::ReadTextFile(c.strSource));
        }
    }
}

TEST_F(FileTest, WritesThatCannotCompleteFail)
{
    if (!HaveDevFull())
        GTEST_SKIP() << "no /dev/full";
    // /dev/full accepts the open and refuses every byte: small writes only fail at the flush.
    const std::string strSource = MakeFile("source", Pattern(200000));
    EXPECT_FALSE(SaveFile("/dev/full", SString("x"), false));
    EXPECT_FALSE(SaveFile("/dev/full", Pattern(200000).data(), 200000, false));
    EXPECT_FALSE(AppendToFile("/dev/full", SString("x")));
    // The source is readable here, so the failure has to come from the writing side.
    EXPECT_FALSE(CopyFile(strSource, "/dev/full", false));
    EXPECT_TRUE(SaveFile("/dev/full", SString(), false)) << "nothing to write, nothing lost";
}

TEST_F(FileTest, RotateFileAtTheSizeLimit)
{
    // The boundaries fit a size counted in whole KiB with the remainder dropped: 103,423 bytes
    // count as 100 and stay, 103,424 count as 101 and rotate. Limits 0 and 1 are special: 0 turns
    // rotation off even at 5 MiB, and 1 rotates even an empty file.
    struct
    {
        const char* szName;
        size_t uiSize;
        unsigned int uiLimitKb;
        bool bRotates;
    } cases[] = {
        {"100 KiB + 1023 bytes is not over 100", 100 * 1024 + 1023, 100, false},
        {"101 KiB is", 101 * 1024, 100, true},
        {"limit 0 never rotates", 5 * 1024 * 1024, 0, false},
        {"limit 1 always rotates", 0, 1, true},
        {"limit 2 looks at the size", 2 * 1024 + 1023, 2, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        const std::string strLog = MakeFile("server.log", std::string(c.uiSize, 'L'));
        RotateFile(strLog, c.uiLimitKb, 2);
        EXPECT_EQ(DoesFileExist(strLog), !c.bRotates);
        EXPECT_EQ(DoesFileExist(strLog + ".1"), c.bRotates);
        if (c.bRotates)
        {
            EXPECT_EQ(GetFileSize(strLog + ".1"), c.uiSize);
        }
        // Each row needs a clean start, since a ".1" left by a rotating row would look like a
        // rotation in the next one. One of the two files is absent each time, so the results are
        // ignored.
        RemoveFile(strLog);
        RemoveFile(strLog + ".1");
    }
    RotateFile(Path("missing.log"), 100, 2); // nothing to open: nothing happens
    EXPECT_FALSE(DoesFileExist(Path("missing.log.1")));
}

TEST_F(FileTest, RotateFileShiftsTheBackups)
{
    struct
    {
        // The count bounds which backups take part. With 3, "three" drops off the end; with 1,
        // only .1 is replaced and .2 and .3 stay as they were. With 0 or less the backups are
        // untouched and the current log is simply gone.
        int iBackups;
        std::vector<const char*> expected; // content of .1, .2, .3, .4 afterwards ("" = absent)
    } cases[] = {
        {3, {"current", "one", "two", ""}},      {1, {"current", "two", "three", ""}},
        {0, {"one", "two", "three", ""}},        {-2, {"one", "two", "three", ""}},
        {4, {"current", "one", "two", "three"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.iBackups);
        const std::string strLog = MakeFile("r.log", "current");
        MakeFile("r.log.1", "one");
        MakeFile("r.log.2", "two");
        MakeFile("r.log.3", "three");
        // Limit 1 forces the rotation although the log holds just 7 bytes.
        RotateFile(strLog, 1, c.iBackups);
        EXPECT_FALSE(DoesFileExist(strLog));
        // The loop goes one past the three files created, because four backups push "three" into
        // .4 and the other rows must not produce that file.
        for (int i = 1; i <= 4; ++i)
        {
            const std::string strBackup = strLog + "." + std::to_string(i);
            const std::string strExpected = c.expected[size_t(i - 1)];
            EXPECT_EQ(DoesFileExist(strBackup), !strExpected.empty()) << strBackup;
            if (!strExpected.empty())
            {
                EXPECT_EQ(KvrTest::ReadTextFile(strBackup), strExpected) << strBackup;
            }
            // MakeFile rewrites .1 to .3 for each row but not .4, so removing the backups here
            // lets the rows stand in any order.
            RemoveFile(strBackup);
        }
    }
}
// RetryOnEintr calls again only while the call fails with EINTR; any other result, and any other
// failure, comes back at once with its errno.
TEST(RetryOnEintr, RetriesOnlyInterruptedFailures)
{
    struct
    {
        const char* szName;
        std::vector<int> errnos; // the errno of each try that fails; the try after them succeeds
        int iExpectedResult;
        int iExpectedErrno;
        int iExpectedTries;
    } cases[] = {
        {"success at once", {}, 7, 0, 1},
        {"two interruptions, then success", {EINTR, EINTR}, 7, 0, 3},
        {"another failure comes back at once", {EAGAIN}, -1, EAGAIN, 1},
        {"an interruption, then another failure", {EINTR, EBADF}, -1, EBADF, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        int iTries = 0;
        // The first argument is the result that means failure. For {EINTR, EBADF} the first try is
        // repeated, the second returns -1 with EBADF, and iTries ends at 2.
        int iResult = File::RetryOnEintr(-1,
                                         [&]
                                         {
                                             int iTry = iTries++;
                                             if (iTry < int(c.errnos.size()))
                                             {
                                                 errno = c.errnos[size_t(iTry)];
                                                 return -1;
                                             }
                                             return 7;
                                         });
        EXPECT_EQ(iResult, c.iExpectedResult);
        EXPECT_EQ(iTries, c.iExpectedTries);
        // A successful call does not reset errno, which may still hold EINTR from an earlier try,
        // so it is compared only where a failure is expected.
        if (c.iExpectedErrno != 0)
        {
            EXPECT_EQ(errno, c.iExpectedErrno);
        }
    }
    // The arguments reach the call on every try.
    char szBuffer[8] = {};
    int iInterruptions = 2;
    // The return type is spelled out because the two returns, an int and an ssize_t, would
    // otherwise deduce different types.
    auto fnFill = [&](char* pOut, size_t uiSize) -> ssize_t
    {
        // The post-decrement sees 2, 1 and then 0, so two tries fail and the third fills the
        // buffer.
        if (iInterruptions-- > 0)
        {
            errno = EINTR;
            return -1;
        }
        std::memset(pOut, 'x', uiSize);
        return ssize_t(uiSize);
    };
    EXPECT_EQ(File::RetryOnEintr(-1, fnFill, szBuffer, size_t(3)), 3);
    // The buffer starts zeroed and just three bytes are filled, so the string is terminated.
    EXPECT_STREQ(szBuffer, "xxx");
}

// WriteAll delivers every byte through a pipe that holds less than it is given, and fails on a
// full device and a closed descriptor.
TEST(WriteAll, WritesEveryByteOrFails)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string strData(1 << 20, '\0');
    for (size_t i = 0; i < strData.size(); ++i)
        strData[i] = char(i * 7 % 251);
    std::string strReceived;
    // The reader has to run before the write starts: 1 MiB does not fit in a pipe of the usual 64
    // KiB, and without someone draining it WriteAll would block forever.
    std::thread reader(
        [&]
        {
            char buffer[4096];
            ssize_t iRead;
            while ((iRead = read(fds[0], buffer, sizeof buffer)) > 0)
                strReceived.append(buffer, size_t(iRead));
        });
    bool bWritten = File::WriteAll(fds[1], strData.data(), strData.size());
    // read returns 0 only once the write end is closed, so closing must come before join or both
    // threads would wait for good. After the join strReceived can be read without a race.
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_TRUE(bWritten);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two megabyte-long strings.
    EXPECT_TRUE(strReceived == strData) << "received " << strReceived.size() << " bytes";

    // With a size of zero the invalid descriptor does not matter, while a single byte is enough to
    // bring out EBADF.
    EXPECT_TRUE(File::WriteAll(-1, "", 0)) << "nothing to write";
    errno = 0;
    EXPECT_FALSE(File::WriteAll(-1, "x", 1));
    EXPECT_EQ(errno, EBADF);
    if (HaveDevFull())
    {
        int iFull = open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(iFull, 0);
        // Clearing errno first ensures that the ENOSPC seen afterwards was set by this write.
        errno = 0;
        EXPECT_FALSE(File::WriteAll(iFull, "x", 1));
        EXPECT_EQ(errno, ENOSPC);
        close(iFull);
    }
}
} // namespace
