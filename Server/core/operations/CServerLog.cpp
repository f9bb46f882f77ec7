// CServerLog: the server log on disk, a time-stamped copy of every console line.
#include "operations/CServerLog.h"

#include "operations/ConsoleText.h"
#include "operations/JournalStream.h"
#include "SignalRegistry.h"
#include "ZodavaRidi.File.h"
#include "ZodavaRidi.Path.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace
{
// The descriptor of the process's log for the crash path, which must not touch the object.
std::atomic<int> s_iCrashLogFd{-1};
// The collected lines of the process's log not yet written: their storage and the length that
// holds whole lines only.
std::atomic<const char*> s_pCrashBatch{nullptr};
std::atomic<size_t> s_uiCrashBatchLength{0};
std::atomic<bool> s_bReopenRequested{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "read and written from signal handlers");

SString LostLinesNotice(uint64_t ullLost)
{
    return SString("%llu line%s could not be written to this log and %s missing here",
                   static_cast<unsigned long long>(ullLost), ullLost == 1 ? "" : "s",
                   ullLost == 1 ? "is" : "are");
}
} // namespace

CServerLog::CServerLog(ClockFunction pfnClock, bool bPublishForCrashes)
    : m_pfnClock(pfnClock ? pfnClock : &ReadLogTime), m_bPublishForCrashes(bPublishForCrashes),
      m_pBatch(new char[kBatchCapacity])
{
    if (m_bPublishForCrashes)
        s_pCrashBatch.store(m_pBatch.get());
}

CServerLog::~CServerLog()
{
    Close();
    if (m_bPublishForCrashes)
        s_pCrashBatch.store(nullptr);
}

bool CServerLog::Open(const SString& strPath, uint64_t ullRotateBytes, const SString& strBaseDirectory)
{
    Close();
    m_bActive = true;
    m_eRefusal = EPathRefusal::None;
    m_strPath = strPath;
    m_strBaseDirectory = strBaseDirectory;
    m_ullRotateBytes = ullRotateBytes;
    m_ullLostLines = 0;
    m_llLastOpenAttempt = m_pfnClock().llSeconds;
    // A file that reaches the process's file size limit would otherwise end the process with
    // SIGXFSZ; for the log that is just one more write that failed.
    if (m_bPublishForCrashes)
        IgnoreFileSizeLimitSignal();
    return OpenFile();
}

void CServerLog::Close()
{
    if (!m_bActive)
        return;
    if (!m_strHeld.empty())
    {
        std::string strHeld;
        strHeld.swap(m_strHeld);
        WriteStampedLine(strHeld.data(), strHeld.size());
    }
    Flush();
    CloseFile();
    m_bActive = false;
}

void CServerLog::SetBatching(bool bBatching)
{
    if (!bBatching)
        Flush();
    m_bBatching = bBatching;
}

void CServerLog::Flush()
{
    if (m_uiBatchLength == 0)
        return;
    WriteLines(m_pBatch.get(), m_uiBatchLength, m_ullBatchLines, m_pfnClock());
    m_uiBatchLength = 0;
    m_ullBatchLines = 0;
    PublishBatch();
}

void CServerLog::Write(const char* pText, size_t uiLength)
{
    if (!m_bActive || !pText)
        return;
    const char* p = pText;
    const char* pEnd = pText + uiLength;
    while (p < pEnd)
    {
        const char* pLineEnd = static_cast<const char*>(std::memchr(p, '\n', size_t(pEnd - p)));
        if (!pLineEnd)
        {
            m_strHeld.append(p, size_t(pEnd - p));
            if (m_strHeld.size() >= kMaxHeldLength)
            {
                WriteStampedLine(m_strHeld.data(), m_strHeld.size());
                m_strHeld.clear();
            }
            return;
        }
        if (m_strHeld.empty())
            WriteStampedLine(p, size_t(pLineEnd - p));
        else
        {
            m_strHeld.append(p, size_t(pLineEnd - p));
            WriteStampedLine(m_strHeld.data(), m_strHeld.size());
            m_strHeld.clear();
        }
        p = pLineEnd + 1;
    }
}

void CServerLog::WriteLine(const char* szLine)
{
    if (!m_bActive)
        return;
    if (!m_strHeld.empty())
    {
        WriteStampedLine(m_strHeld.data(), m_strHeld.size());
        m_strHeld.clear();
    }
    const char* szText = szLine ? szLine : "";
    // A line end inside would start a line without a stamp; each part gets its own.
    Write(szText, std::strlen(szText));
    Write("\n", 1);
}

void CServerLog::Reopen()
{
    // A stream has no name to move away from: reopening /dev/stdout gains nothing.
    if (!m_bActive || m_bStream)
        return;
    SwitchToNewFile();
}

void CServerLog::WriteStampedLine(const char* pText, size_t uiLength)
{
    SLogTime now = m_pfnClock();
    UpdateStamp(now);
    m_strBuffer.assign(m_szStamp, m_uiStampLength);
    AppendWithoutColourCodes(m_strBuffer, pText, uiLength);
    m_strBuffer.push_back('\n');

    if (m_bBatching)
    {
        if (m_uiBatchLength + m_strBuffer.size() > kBatchCapacity)
            Flush();
        if (m_strBuffer.size() <= kBatchCapacity)
        {
            std::memcpy(m_pBatch.get() + m_uiBatchLength, m_strBuffer.data(), m_strBuffer.size());
            m_uiBatchLength += m_strBuffer.size();
            ++m_ullBatchLines;
            PublishBatch();
            return;
        }
    }
    WriteLines(m_strBuffer.data(), m_strBuffer.size(), 1, now);
}

void CServerLog::UpdateStamp(const SLogTime& now)
{
    // Within one second only the milliseconds change: "2026-12-15T17:20:03.123+01:00 " has them
    // at a fixed place as long as the year has four digits, which the stamp guarantees.
    constexpr size_t kMillisecondsAt = 20;
    if (now.llSeconds == m_StampTime.llSeconds && now.iUtcOffsetSeconds == m_StampTime.iUtcOffsetSeconds &&
        now.iMilliseconds >= 0 && now.iMilliseconds <= 999 && m_uiStampLength > kMillisecondsAt + 3)
    {
        m_szStamp[kMillisecondsAt] = char('0' + now.iMilliseconds / 100);
        m_szStamp[kMillisecondsAt + 1] = char('0' + now.iMilliseconds / 10 % 10);
        m_szStamp[kMillisecondsAt + 2] = char('0' + now.iMilliseconds % 10);
        return;
    }
    m_uiStampLength = FormatLogTimeStamp(now, m_szStamp);
    m_StampTime = now;
}

void CServerLog::WriteLines(const char* pText, size_t uiLength, uint64_t ullLines, const SLogTime& now)
{
    if (m_iFd < 0 && now.llSeconds != m_llLastOpenAttempt)
    {
        m_llLastOpenAttempt = now.llSeconds;
        OpenFile();
    }
    if (m_ullLostLines > 0)
    {
        char szStamp[kLogTimeStampCapacity];
        std::string strNotice(szStamp, FormatLogTimeStamp(now, szStamp));
        strNotice += LostLinesNotice(m_ullLostLines);
        strNotice.push_back('\n');
        if (!WriteWhole(strNotice.data(), strNotice.size()))
        {
            m_ullLostLines += ullLines;
            return;
        }
        m_ullLostLines = 0;
    }
    if (!WriteWhole(pText, uiLength))
    {
        m_ullLostLines += ullLines;
        return;
    }
    if (m_ullRotateBytes > 0 && m_ullSize > m_ullRotateBytes && !m_bStream)
        Rotate();
}

bool CServerLog::WriteWhole(const char* pBuffer, size_t uiLength)
{
    if (m_iFd < 0)
        return false;
    // A pipe takes a long text in pieces, and has no end to cut back to.
    if (m_bStream)
        return ZodavaRidi::File::WriteAll(m_iFd, pBuffer, uiLength);
    ssize_t iWritten = ZodavaRidi::File::RetryOnEintr(-1, write, m_iFd, pBuffer, uiLength);
    if (iWritten == ssize_t(uiLength))
    {
        // O_APPEND leaves the offset at the file's end: the true size, also after an outside
        // tool emptied the file (copytruncate) or another writer appended.
        off_t llEnd = lseek(m_iFd, 0, SEEK_CUR);
        m_ullSize = llEnd >= 0 ? uint64_t(llEnd) : m_ullSize + uiLength;
        return true;
    }
    if (iWritten > 0)
    {
        // Cut back to where this write began, wherever other writers had put the end before it.
        off_t llEnd = lseek(m_iFd, 0, SEEK_CUR);
        if (llEnd >= iWritten)
            (void)ftruncate(m_iFd, llEnd - iWritten);
    }
    return false;
}

bool CServerLog::OpenFile()
{
    SLinkSafeFile file =
        OpenLinkSafe(m_strBaseDirectory, m_strPath, O_WRONLY | O_CREAT | O_APPEND, 0644, true);
    if (file.iFd < 0)
    {
        if (file.eRefusal == EPathRefusal::Link || file.eRefusal == EPathRefusal::NotRegular)
            Refuse(file.eRefusal, file.iError);
        errno = file.iError;
        return false;
    }
    struct stat st = {};
    m_bStream = file.bStream;
    m_ullSize = !m_bStream && fstat(file.iFd, &st) == 0 ? uint64_t(st.st_size) : 0;
    m_iFd = file.iFd;
    PublishDescriptor();
    return true;
}

void CServerLog::Refuse(EPathRefusal eRefusal, int iError)
{
    m_eRefusal = eRefusal;
    std::string strLine = SString("%sThe server log %s is refused: %s; the server runs on without its log.\n",
                                  JournalStream::StderrPrefix(LOG_ERR), m_strPath.c_str(),
                                  DescribePathRefusal(eRefusal, iError).c_str());
    ZodavaRidi::File::WriteAll(STDERR_FILENO, strLine.data(), strLine.size());
    // Off: the lines held or collected have no file to go to. The old descriptor, if any, is
    // closed by the caller.
    m_strHeld.clear();
    m_uiBatchLength = 0;
    m_ullBatchLines = 0;
    PublishBatch();
    m_bActive = false;
}

void CServerLog::CloseFile()
{
    int iFd = m_iFd;
    m_iFd = -1;
    PublishDescriptor();
    if (iFd >= 0)
        close(iFd);
}

void CServerLog::Rotate()
{
    // The open descriptor follows the file through the renames, so until the new file is open
    // every line (the crash line too) still has a place to go. The names are moved inside the
    // folder opened without links, so a link put at the folder meanwhile moves nothing else.
    SLinkSafeFolder folder = OpenFolderOfPath(m_strBaseDirectory, m_strPath);
    if (folder.iFd < 0)
    {
        if (folder.eRefusal == EPathRefusal::Link)
        {
            Refuse(folder.eRefusal, folder.iError);
            CloseFile();
        }
        return;
    }
    const SString& strName = folder.strName;
    for (int i = kBackups - 1; i >= 0; --i)
    {
        SString strSource = i == 0 ? strName : SString("%s.%d", strName.c_str(), i);
        SString strTarget("%s.%d", strName.c_str(), i + 1);
        (void)renameat(folder.iFd, strSource.c_str(), folder.iFd, strTarget.c_str());
    }
    close(folder.iFd);
    // Writing on into the renamed file is better than losing lines; the size is not reset, so
    // the next line tries again.
    SwitchToNewFile();
}

void CServerLog::SwitchToNewFile()
{
    int iOldFd = m_iFd;
    m_iFd = -1;
    if (!OpenFile())
    {
        if (!m_bActive)
        {
            // Refused: the link's target must not get the lines, nor the old file under its name.
            if (iOldFd >= 0)
                close(iOldFd);
            PublishDescriptor();
            return;
        }
        // Nothing new to write to: the old file, wherever it now is, still takes the lines.
        m_iFd = iOldFd;
        PublishDescriptor();
        return;
    }
    if (iOldFd >= 0)
        close(iOldFd);
}

void CServerLog::PublishDescriptor()
{
    if (m_bPublishForCrashes)
        s_iCrashLogFd.store(m_iFd);
}

void CServerLog::PublishBatch()
{
    // Stored after the bytes it covers, so a crash never writes a line that is half copied.
    if (m_bPublishForCrashes)
        s_uiCrashBatchLength.store(m_uiBatchLength, std::memory_order_release);
}

CServerLog& GetServerLog()
{
    static CServerLog s_Log(&ReadLogTime, true);
    return s_Log;
}

void LogConsoleText(const char* pText, size_t uiLength)
{
    CServerLog& log = GetServerLog();
    if (!log.IsActive())
        return;
    ServeLogReopenRequest();
    log.Write(pText, uiLength);
}

void LogConsoleLine(const SString& strLine)
{
    CServerLog& log = GetServerLog();
    if (!log.IsActive())
        return;
    ServeLogReopenRequest();
    log.WriteLine(strLine.c_str());
}

void RequestServerLogReopen()
{
    s_bReopenRequested.store(true);
}

void ServeLogReopenRequest()
{
    if (s_bReopenRequested.load(std::memory_order_relaxed) && s_bReopenRequested.exchange(false))
        GetServerLog().Reopen();
}

void WriteCrashLogLine(const char* szText)
{
    // Static: crash handling may run on a small alternate signal stack.
    static char s_szLine[kLogTimeStampCapacity + 1024 + 1];
    size_t uiLength = FormatLogTimeStamp(ReadLogTimeSignalSafe(), s_szLine);
    const char* szSource = szText ? szText : "";
    while (*szSource && uiLength < sizeof s_szLine - 1)
        s_szLine[uiLength++] = *szSource++;
    s_szLine[uiLength++] = '\n';
    int iFd = s_iCrashLogFd.load();
    if (iFd >= 0)
    {
        const char* pBatch = s_pCrashBatch.load();
        size_t uiBatchLength = s_uiCrashBatchLength.load(std::memory_order_acquire);
        if (pBatch && uiBatchLength > 0)
            (void)!write(iFd, pBatch, uiBatchLength);
        (void)!write(iFd, s_szLine, uiLength);
    }
    // Under systemd the line is the crash: journald files it as critical.
    const char* szPrefix = JournalStream::StderrPrefix(LOG_CRIT);
    if (*szPrefix)
        (void)!write(STDERR_FILENO, szPrefix, std::strlen(szPrefix));
    (void)!write(STDERR_FILENO, s_szLine, uiLength);
}
