// Crash report building blocks that are safe inside crash-signal handling.
#include "crash/CrashReport.h"

#include "CoreVersion.h"
#include "SignalRegistry.h"
#include "ZodavaRidi.File.h"

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CrashReport
{
static_assert(kReportCapacity > kMaxBacktraceFrames * (kMaxFrameTextLength + 32) + 1024,
              "a report of the longest frame texts must fit, closing line included");

CFixedText::CFixedText(char* pStorage, size_t uiCapacity) : m_pStorage(pStorage), m_uiCapacity(uiCapacity)
{
    m_pStorage[0] = '\0';
}

CFixedText& CFixedText::Clear()
{
    m_uiLength = 0;
    m_bTruncated = false;
    m_pStorage[0] = '\0';
    return *this;
}

CFixedText& CFixedText::CutTo(size_t uiLength)
{
    if (uiLength < m_uiLength)
    {
        m_uiLength = uiLength;
        m_pStorage[m_uiLength] = '\0';
    }
    return *this;
}

CFixedText& CFixedText::Append(const char* pText, size_t uiLength)
{
    size_t uiRoom = m_uiCapacity - 1 - m_uiLength;
    if (uiLength > uiRoom)
    {
        uiLength = uiRoom;
        m_bTruncated = true;
    }
    std::memcpy(m_pStorage + m_uiLength, pText, uiLength);
    m_uiLength += uiLength;
    m_pStorage[m_uiLength] = '\0';
    return *this;
}

CFixedText& CFixedText::Append(const char* szText)
{
    return szText ? Append(szText, std::strlen(szText)) : *this;
}

CFixedText& CFixedText::Append(char c)
{
    return Append(&c, 1);
}

CFixedText& CFixedText::AppendNumber(long long iValue, int iMinDigits)
{
    // Work on the magnitude as unsigned so that the most negative value needs no special case.
    unsigned long long uiMagnitude =
        iValue < 0 ? 0ULL - static_cast<unsigned long long>(iValue) : static_cast<unsigned long long>(iValue);
    char digits[24];
    int iCount = 0;
    do
    {
        digits[iCount++] = char('0' + uiMagnitude % 10);
        uiMagnitude /= 10;
    } while (uiMagnitude != 0);
    if (iValue < 0)
        Append('-');
    for (int i = iCount; i < iMinDigits; ++i)
        Append('0');
    while (iCount > 0)
        Append(digits[--iCount]);
    return *this;
}

CFixedText& CFixedText::AppendHex(unsigned long long uiValue)
{
    char digits[16];
    int iCount = 0;
    do
    {
        digits[iCount++] = "0123456789abcdef"[uiValue & 0xF];
        uiValue >>= 4;
    } while (uiValue != 0);
    Append("0x");
    while (iCount > 0)
        Append(digits[--iCount]);
    return *this;
}

bool CFixedText::Equals(const char* szOther) const
{
    return szOther && std::strcmp(m_pStorage, szOther) == 0;
}

void AppendVersion(CFixedText& text)
{
    text.AppendNumber(CoreVersion::kMajor).Append('.').AppendNumber(CoreVersion::kMinor).Append('.');
    text.AppendNumber(CoreVersion::kMaintenance);
}

void AppendCrashFileName(CFixedText& text, const char* szTag, const std::tm& when, const char* szExtension)
{
    text.Append("server_").Append(szTag).Append('_');
    text.AppendNumber(when.tm_year + 1900, 4).AppendNumber(when.tm_mon + 1, 2).AppendNumber(when.tm_mday, 2);
    text.Append('_').AppendNumber(when.tm_hour, 2).AppendNumber(when.tm_min, 2).Append(szExtension);
}

void AppendDumpFileName(CFixedText& text, const std::tm& when)
{
    CFixedTextBuffer<32> version;
    AppendVersion(version);
    AppendCrashFileName(text, version.CStr(), when, ".dmp");
}

namespace
{
std::time_t (*s_pfnClock)() = nullptr;
}

std::tm ReadLocalTime()
{
    std::time_t now = s_pfnClock ? s_pfnClock() : std::time(nullptr);
    std::tm when{};
    localtime_r(&now, &when);
    return when;
}

void SetClockForTesting(std::time_t (*pfnNow)())
{
    s_pfnClock = pfnNow;
}

CFrameSymbolizer::CFrameSymbolizer()
{
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0)
    {
        m_iReadFd = fds[0];
        m_iWriteFd = fds[1];
    }
}

CFrameSymbolizer::~CFrameSymbolizer()
{
    if (m_iReadFd >= 0)
        close(m_iReadFd);
    if (m_iWriteFd >= 0)
        close(m_iWriteFd);
}

namespace
{
// One frame's line as backtrace_symbols_fd wrote it, before it is rewritten.
char s_szFrameLine[kMaxFrameTextLength + 1];

// backtrace_symbols_fd and backtrace_symbols describe an address slightly differently:
//   fd form:  "lib.so(fn+0x1a)[0x7f00]"   "lib.so(fn+0x0)[0x7f00]"   "[0x10]"
//   list:     "lib.so(fn+0x1a) [0x7f00]"  "lib.so(fn+0) [0x7f00]"    "[0x10]"
// (the list form prints the offset with "%#tx", which writes a zero offset as plain 0).
// Reports carry the list form.
void AppendInListForm(const char* pLine, size_t uiLength, CFixedText& out)
{
    const char* pBracket = static_cast<const char*>(memrchr(pLine, '[', uiLength));
    if (!pBracket || pBracket == pLine || pBracket[-1] != ')')
    {
        out.Append(pLine, uiLength);
        return;
    }
    const char* pClose = pBracket - 1;
    size_t uiHead = size_t(pClose - pLine);
    if (uiHead >= 4 && (std::memcmp(pClose - 4, "+0x0", 4) == 0 || std::memcmp(pClose - 4, "-0x0", 4) == 0))
        uiHead -= 2; // keep "+0", drop "x0"
    out.Append(pLine, uiHead).Append(") ").Append(pBracket, uiLength - size_t(pBracket - pLine));
}
} // namespace

bool CFrameSymbolizer::AppendFrameText(void* pAddress, CFixedText& out)
{
    if (!HasSymbols())
    {
        out.Append('[').AppendHex(reinterpret_cast<uintptr_t>(pAddress)).Append(']');
        return true;
    }
    // One address at a time: its line is far below the pipe's capacity, so the write never
    // blocks (and the pipe is non-blocking in case it ever would), and it is read back whole
    // before the next address is written.
    backtrace_symbols_fd(&pAddress, 1, m_iWriteFd);
    CFixedText line(s_szFrameLine, sizeof s_szFrameLine);
    char chunk[256];
    for (;;)
    {
        ssize_t iRead = ZodavaRidi::File::RetryOnEintr(-1, read, m_iReadFd, chunk, sizeof chunk);
        if (iRead <= 0)
            break;
        line.Append(chunk, size_t(iRead)); // an overlong line is cut, the rest still drained
    }
    size_t uiLength = line.Length();
    // Drop the line end that backtrace_symbols_fd adds; the report adds its own.
    if (uiLength > 0 && s_szFrameLine[uiLength - 1] == '\n')
        --uiLength;
    if (uiLength == 0)
        return false;
    size_t uiStart = out.Length();
    AppendInListForm(s_szFrameLine, uiLength, out);
    out.CutTo(uiStart + kMaxFrameTextLength);
    return true;
}

void FormatCrashReport(CFixedText& out, const std::tm& when, void* const* ppAddresses, int iCount,
                       IFrameTextSource& frameTexts)
{
    out.Append("KVR:DX Server v");
    AppendVersion(out);
    out.Append("-r").AppendNumber(CoreVersion::kBuildNumber).Append('-').Append(kBuildTypeText);
    out.Append(" crash report.\n");
    out.AppendNumber(when.tm_year + 1900, 4).Append('-').AppendNumber(when.tm_mon + 1, 2).Append('-');
    out.AppendNumber(when.tm_mday, 2).Append(' ').AppendNumber(when.tm_hour, 2).Append(':');
    out.AppendNumber(when.tm_min, 2).Append('\n');
    out.Append("Caught ").AppendNumber(iCount).Append(" addresses ...\n\n");
    out.Append("Backtrace:\n");
    for (int i = 0; i < iCount; ++i)
    {
        size_t uiLineStart = out.Length();
        out.Append('#').AppendNumber(i).Append(" - ");
        size_t uiTextStart = out.Length();
        if (!frameTexts.AppendFrameText(ppAddresses[i], out) || out.Length() == uiTextStart)
        {
            out.CutTo(uiLineStart);
            continue;
        }
        out.Append('\n');
    }
    static const char kDashes[] =
        "--------------------------------------------------------------------------------";
    static_assert(sizeof kDashes == 81, "the closing line is 80 dashes");
    out.Append(kDashes).Append('\n');
}

int CaptureBacktrace(void** ppAddresses)
{
    return backtrace(ppAddresses, kMaxBacktraceFrames);
}

void PrepareBacktrace()
{
    void* pFrame[1];
    backtrace(pFrame, 1);
    // The first reading of the local time loads the time zone data, which allocates too.
    ReadLocalTime();
}

namespace File
{
namespace
{
// Scratch for building paths. Crash reporting runs once per process, on one thread, so one
// static buffer serves; it keeps paths off the alternate signal stack, which is small.
char s_szScratchPath[kPathCapacity];

constexpr uint32_t kMinidumpVersion = 0xa793;
constexpr uint64_t kDirectoryEntrySize = 12;

uint32_t ReadLittle32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

constexpr mode_t kFolderMode = 0750;
// Tries of 10 ms each to get the lock of a file to append to.
constexpr int kLockTries = 50;
constexpr mode_t kFileMode = 0640;

// Opens a crash file for writing, or -1. O_NOFOLLOW refuses a link planted in the file's place;
// O_NONBLOCK keeps a FIFO without a reader from blocking the open, and a FIFO with one, or a
// device, is refused once it is open.
int OpenForWriting(const char* szPath, int iFlags)
{
    int fd = open(szPath, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | iFlags, kFileMode);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        close(fd);
        return -1;
    }
    return fd;
}

// Holds a write lock on the whole file while it lives, so that crashes of several processes
// in one folder append one after the other and each cut-back only removes its own bytes.
// Another crashing process holds the lock for a moment only; anything that holds it longer
// (another program reading the file under a lock, a holder that is stuck) is not waited for
// beyond half a second, so that the rest of the report still gets written before the watchdog
// ends the process. The append then goes ahead without the lock.
class CWholeFileLock
{
public:
    explicit CWholeFileLock(int fd) : m_fd(fd)
    {
        struct flock lock;
        std::memset(&lock, 0, sizeof lock);
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        const timespec pause = {0, 10 * 1000 * 1000};
        for (int iTry = 0; iTry < kLockTries; ++iTry)
        {
            if (fcntl(m_fd, F_SETLK, &lock) == 0)
                return;
            if (errno != EACCES && errno != EAGAIN && errno != EINTR)
                return; // no locks on this file system
            nanosleep(&pause, nullptr);
        }
    }
    ~CWholeFileLock()
    {
        struct flock lock;
        std::memset(&lock, 0, sizeof lock);
        lock.l_type = F_UNLCK;
        lock.l_whence = SEEK_SET;
        fcntl(m_fd, F_SETLK, &lock);
    }
    CWholeFileLock(const CWholeFileLock&) = delete;
    CWholeFileLock& operator=(const CWholeFileLock&) = delete;

private:
    int m_fd;
};

enum class EMove
{
    Moved,
    Taken,
    Failed
};

EMove TryMove(const char* szFrom, const char* szTo)
{
    if (renameat2(AT_FDCWD, szFrom, AT_FDCWD, szTo, RENAME_NOREPLACE) == 0)
        return EMove::Moved;
    if (errno == EEXIST)
        return EMove::Taken;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return EMove::Failed;
    // A file system without no-replace renames: check first. Another process could still take
    // the name in between, which is no worse than a plain rename.
    struct stat st;
    if (lstat(szTo, &st) == 0)
        return EMove::Taken;
    return rename(szFrom, szTo) == 0 ? EMove::Moved : EMove::Failed;
}
} // namespace

bool EnsureParentDirectories(const char* szPath)
{
    CFixedText path(s_szScratchPath, sizeof s_szScratchPath);
    path.Append(szPath);
    if (path.IsTruncated())
        return false;
    char* p = s_szScratchPath;
    bool bOk = true;
    // Stop at every '/' after the first character; the last component is never made.
    for (char* pSlash = std::strchr(p + 1, '/'); pSlash; pSlash = std::strchr(pSlash + 1, '/'))
    {
        if (pSlash[-1] == '/')
            continue;
        *pSlash = '\0';
        if (mkdir(p, kFolderMode) != 0 && errno != EEXIST)
            bOk = false;
        *pSlash = '/';
    }
    return bOk;
}

bool AppendText(const char* szPath, const char* pText, size_t uiLength)
{
    int fd = OpenForWriting(szPath, O_APPEND);
    if (fd < 0)
        return false;
    bool bWritten = false;
    {
        CWholeFileLock lock(fd);
        struct stat st;
        if (fstat(fd, &st) == 0)
        {
            bWritten = ZodavaRidi::File::WriteAll(fd, pText, uiLength);
            // A short append would leave a cut record that glues onto the next one.
            if (!bWritten)
                (void)ftruncate(fd, st.st_size);
        }
    }
    return close(fd) == 0 && bWritten;
}

bool ReplaceText(const char* szPath, const char* pText, size_t uiLength, int& iError)
{
    // The process id keeps two servers crashing at once in one folder off each other's new file.
    CFixedText newPath(s_szScratchPath, sizeof s_szScratchPath);
    newPath.Append(szPath).Append('.').AppendNumber(getpid()).Append(".new");
    if (newPath.IsTruncated())
    {
        iError = ENAMETOOLONG;
        return false;
    }
    // O_EXCL: whatever lies under the new name (a link, a leftover of a crash ended half way) is
    // never opened; it is removed, and the name made afresh once.
    errno = 0;
    int fd = OpenForWriting(newPath.CStr(), O_EXCL);
    if (fd < 0 && errno == EEXIST && unlink(newPath.CStr()) == 0)
        fd = OpenForWriting(newPath.CStr(), O_EXCL);
    if (fd < 0)
    {
        iError = errno != 0 ? errno : EIO;
        return false;
    }
    errno = 0;
    bool bWritten = ZodavaRidi::File::WriteAll(fd, pText, uiLength);
    // A write of nothing on a regular file means there is no room left.
    iError = bWritten ? 0 : (errno != 0 ? errno : ENOSPC);
    if (close(fd) != 0 && bWritten)
    {
        bWritten = false;
        iError = errno;
    }
    if (bWritten && rename(newPath.CStr(), szPath) != 0)
    {
        bWritten = false;
        iError = errno;
    }
    if (!bWritten)
        unlink(newPath.CStr());
    return bWritten;
}

const char* DescribeWriteError(int iError)
{
    switch (iError)
    {
    case ENOSPC:
        return "the disk is full";
    case EDQUOT:
        return "the disk quota is used up";
    case EFBIG:
        return "the file size limit was reached";
    case EROFS:
        return "the file system is read-only";
    case EACCES:
    case EPERM:
        return "permission denied";
    case EISDIR:
        return "a folder is in the file's place";
    case ENOENT:
    case ENOTDIR:
        return "the folder is missing";
    case ENAMETOOLONG:
        return "the path is too long";
    case EIO:
        return "an input/output error";
    default:
        return "the file could not be written";
    }
}

bool IsCompleteMinidump(const char* szPath)
{
    int fd = open(szPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    bool bComplete = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    uint64_t ullSize = bComplete ? uint64_t(st.st_size) : 0;
    // The header: signature, version (its low half is the format's), number of streams and the
    // offset of their directory, then a checksum, a time stamp and flags; all little-endian.
    unsigned char header[32];
    bComplete = bComplete && pread(fd, header, sizeof header, 0) == ssize_t(sizeof header) &&
                std::memcmp(header, "MDMP", 4) == 0 && ReadLittle32(header + 4) % 0x10000 == kMinidumpVersion;
    uint64_t ullStreams = bComplete ? ReadLittle32(header + 8) : 0;
    uint64_t ullDirectory = bComplete ? ReadLittle32(header + 12) : 0;
    bComplete = bComplete && ullStreams > 0 && ullDirectory + ullStreams * kDirectoryEntrySize <= ullSize;
    // Each directory entry: stream type, data size, data offset. A dump cut off by a full disk or
    // a size limit has entries that point past its end.
    unsigned char entries[16 * kDirectoryEntrySize];
    for (uint64_t i = 0; bComplete && i < ullStreams; i += 16)
    {
        uint64_t ullCount = ullStreams - i < 16 ? ullStreams - i : 16;
        size_t uiBytes = size_t(ullCount * kDirectoryEntrySize);
        if (pread(fd, entries, uiBytes, off_t(ullDirectory + i * kDirectoryEntrySize)) != ssize_t(uiBytes))
        {
            bComplete = false;
            break;
        }
        for (uint64_t j = 0; j < ullCount; ++j)
        {
            const unsigned char* pEntry = entries + j * kDirectoryEntrySize;
            if (uint64_t(ReadLittle32(pEntry + 8)) + ReadLittle32(pEntry + 4) > ullSize)
                bComplete = false;
        }
    }
    close(fd);
    return bComplete;
}

bool MoveWithoutReplacing(const char* szFrom, const char* szTo, CFixedText& newPath)
{
    // Split szTo into stem and extension for the numbered alternatives.
    const char* szName = std::strrchr(szTo, '/');
    szName = szName ? szName + 1 : szTo;
    const char* szExtension = std::strrchr(szName, '.');
    size_t uiStemLength = szExtension ? size_t(szExtension - szTo) : std::strlen(szTo);
    if (!szExtension)
        szExtension = "";

    CFixedText candidate(s_szScratchPath, sizeof s_szScratchPath);
    for (int iNumber = 0; iNumber < 1000; ++iNumber)
    {
        candidate.Clear().Append(szTo, uiStemLength);
        if (iNumber > 0)
            candidate.Append('_').AppendNumber(iNumber);
        candidate.Append(szExtension);
        if (candidate.IsTruncated())
            return false;
        if (candidate.Equals(szFrom))
        {
            newPath.Clear().Append(szFrom);
            return true;
        }
        switch (TryMove(szFrom, candidate.CStr()))
        {
        case EMove::Moved:
            newPath.Clear().Append(candidate.CStr());
            return true;
        case EMove::Taken:
            continue;
        case EMove::Failed:
            return false;
        }
    }
    return false;
}
} // namespace File

namespace
{
volatile sig_atomic_t s_iWatchdogSignal = 0;

// Sets the action for iSignal and unblocks it in the calling thread; both steps are
// async-signal-safe. bMaskAll blocks every other signal while the handler runs.
void SetActionAndUnblock(int iSignal, void (*pHandler)(int), bool bMaskAll, int iFlags)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = pHandler;
    if (bMaskAll)
        sigfillset(&action.sa_mask);
    else
        sigemptyset(&action.sa_mask);
    action.sa_flags = iFlags;
    ForceSignalDisposition(iSignal, action);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, iSignal);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
}

void OnWatchdogExpired(int)
{
    int iSignal = s_iWatchdogSignal;
    if (iSignal <= 0)
        _exit(1);
    // End with the crash signal's default action, so the exit status tells what happened.
    SetActionAndUnblock(iSignal, SIG_DFL, false, 0);
    raise(iSignal);
    // Still here: the signal does not end a process by default. Nothing else must keep it alive.
    raise(SIGKILL);
}
} // namespace

void ArmWatchdog(unsigned uiSeconds, int iEndSignal)
{
    s_iWatchdogSignal = iEndSignal;
    SetActionAndUnblock(SIGALRM, OnWatchdogExpired, true, SA_ONSTACK);
    alarm(uiSeconds);
}
} // namespace CrashReport
