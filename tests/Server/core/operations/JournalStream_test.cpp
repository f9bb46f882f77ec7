// Tests of the journal stream detection: JOURNAL_STREAM values against real descriptors (a
// file, a pipe), malformed values, and the level prefixes.
#include "operations/JournalStream.h"

#include "KvrTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace
{
// Gives the descriptor's identity as decimal device and inode joined by a colon, the form the
// tests put into JOURNAL_STREAM. The descriptor must be open, because the numbers come from fstat.
std::string StreamName(int iFd)
{
    struct stat st;
    EXPECT_EQ(fstat(iFd, &st), 0);
    // The widths of dev_t and ino_t depend on the platform; the casts settle on one to_string
    // overload and keep both numbers unsigned.
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
}

TEST(JournalStream, OnlyTheNamedStreamIsTheJournal)
{
    KvrTest::CTempDir dir;
    int iFile = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(iFile, 0);
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    std::string strFile = StreamName(iFile);
    std::string strPipe = StreamName(pipeFds[1]);
    // For a name such as "2049:77" this is "2049". It lets the table build values whose device is
    // right and whose inode is wrong or absent.
    std::string strDevice = strFile.substr(0, strFile.find(':'));
    struct
    {
        std::string strValue;
        int iFd;
        bool bJournal;
    } cases[] = {
        {strFile, iFile, true},
        {strPipe, pipeFds[1], true},
        {strPipe, iFile, false},          // another file's name
        {strDevice + ":0", iFile, false}, // the same device, another inode
        {strFile + "x", iFile, false},
        {" " + strFile, iFile, false},
        {strDevice, iFile, false},       // no inode
        {":" + strDevice, iFile, false}, // no device
        {"", iFile, false},
        {"99999999999999999999999:1", iFile, false}, // too large
        {strFile, 9999, false},                      // not open
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.strValue);
        EXPECT_EQ(JournalStream::IsNamedStream(c.strValue.c_str(), c.iFd), c.bJournal);
    }
    // A null pointer is what getenv returns for an unset variable, so it must be accepted and
    // match nothing.
    EXPECT_FALSE(JournalStream::IsNamedStream(nullptr, iFile));
    close(iFile);
    close(pipeFds[0]);
    close(pipeFds[1]);
}

TEST(JournalStream, DetectLooksAtStandardOutputAndError)
{
    std::string strStdout = StreamName(STDOUT_FILENO);
    const char* szOld = getenv("JOURNAL_STREAM");
    // The text is copied now because the setenv below may invalidate the pointer getenv returned.
    std::string strOld = szOld ? szOld : "";
    setenv("JOURNAL_STREAM", strStdout.c_str(), 1);
    JournalStream::Detect();
    EXPECT_TRUE(JournalStream::IsStdoutJournal());
    // Whether both descriptors lead to the same file depends on how the tests are started, for
    // instance with 2>&1, so the expected answer is computed rather than fixed.
    EXPECT_EQ(JournalStream::IsStderrJournal(), StreamName(STDERR_FILENO) == strStdout);
    unsetenv("JOURNAL_STREAM");
    // The two queries answer from what the last Detect found, so a second run without the variable
    // has to clear the earlier match.
    JournalStream::Detect();
    EXPECT_FALSE(JournalStream::IsStdoutJournal());
    EXPECT_FALSE(JournalStream::IsStderrJournal());
    if (szOld)
        setenv("JOURNAL_STREAM", strOld.c_str(), 1);
}

TEST(JournalStream, LevelPrefixes)
{
    // A prefix is the syslog number in angle brackets, so LOG_ERR, which is 3, gives "<3>".
    // Informational and debug levels and the unknown -1 give an empty string, not a null pointer.
    struct
    {
        int iLevel;
        const char* szPrefix;
    } cases[] = {
        {LOG_CRIT, "<2>"}, {LOG_ERR, "<3>"}, {LOG_WARNING, "<4>"}, {LOG_NOTICE, "<5>"}, {LOG_INFO, ""},
        {LOG_DEBUG, ""},   {-1, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.iLevel);
        EXPECT_STREQ(JournalStream::LevelPrefix(c.iLevel), c.szPrefix);
    }
}
} // namespace
