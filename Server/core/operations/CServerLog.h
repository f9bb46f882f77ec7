// CServerLog: the server log on disk, a time-stamped copy of every console line.
//
// Design note. The log must never hold up a frame or stop the server. Lines go out with plain
// write(2) calls on a descriptor opened with O_APPEND: no buffered stream, no lock, nothing
// waits except the write itself. Outside the frame loop every line is its own write. Inside
// it, the lines of a frame are collected and written together at the frame's end, because a
// write to a journaling file system costs several microseconds, as much as a good part of
// drawing the line on the full-screen console; one write per frame keeps a burst of output
// from being slowed by the log. The collected lines sit in one fixed buffer whose filled
// length only ever covers whole lines, so the crash path can still write them out.
//
// Text is written whole or not at all: after a short write (a full disk, a file size limit)
// the file is cut back to where the write began, so a reader never sees half a line; lines
// that could not be written are counted, and the first write that works again starts with a
// line saying how many are missing. The file is rotated by size while the server runs
// (server.log -> server.log.1 ... .5) and reopened on request, for outside rotation tools.
//
// The file, its folder and the rotated names are opened and renamed without following links
// below the base directory (LinkSafeOpen.h); a refused path is reported once on standard error
// and the log is off from then on, while the server runs on. A log that is a terminal, a pipe or
// a socket (--logfile /dev/stdout) is only written: never renamed, truncated or reopened.
#pragma once

#include "operations/LinkSafeOpen.h"
#include "operations/LogTimeStamp.h"
#include "SString.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CServerLog
{
public:
    // Numbered backups kept by the rotation: ".1" (newest) to ".5" (oldest).
    static constexpr int kBackups = 5;
    // A print that never ends its line is written as a line of its own at this length, so
    // that the held text cannot grow without bound.
    static constexpr size_t kMaxHeldLength = 64 * 1024;
    // Room for the lines collected in one frame; a frame that prints more writes early.
    static constexpr size_t kBatchCapacity = 64 * 1024;

    using ClockFunction = SLogTime (*)();

    // pfnClock gives each line's time (tests pass a fixed clock). bPublishForCrashes makes
    // this log the one the crash line goes to (WriteCrashLogLine); only the process's own log
    // does that.
    explicit CServerLog(ClockFunction pfnClock = &ReadLogTime, bool bPublishForCrashes = false);
    ~CServerLog();
    CServerLog(const CServerLog&) = delete;
    CServerLog& operator=(const CServerLog&) = delete;

    // Starts logging to strPath, creating missing folders, and rotates once the file passes
    // ullRotateBytes (0: never). Closes a log open before (writing its held line). A file
    // that cannot be opened does not stop logging: its lines count as lost and opening is
    // tried again, at most once a second. Returns whether the file is open now.
    // Links below strBaseDirectory are refused (see above): then the log is off and the result
    // false, with IsRefused() true.
    bool Open(const SString& strPath, uint64_t ullRotateBytes, const SString& strBaseDirectory = SString());
    // Writes a held partial line (with a line end), then stops logging. Safe to repeat.
    void Close();
    bool IsActive() const { return m_bActive; }
    bool IsFileOpen() const { return m_iFd >= 0; }
    // Whether the file is a terminal, a pipe or a socket (never rotated or reopened).
    bool IsStream() const { return m_bStream; }
    // Whether the last open refused the path (a link, not a regular file); the log is off then.
    bool IsRefused() const { return m_eRefusal != EPathRefusal::None; }
    const SString& GetPath() const { return m_strPath; }

    // Console text as it was printed, in any pieces: each completed line is written with its
    // stamp and without colour codes; text after the last line end is held until its line is
    // completed (or the log is closed).
    //   Write("Loading... ", 11); Write("done\n", 5)  ->  one line "<stamp>Loading... done"
    void Write(const char* pText, size_t uiLength);
    // One whole line (no line end in szLine). A held partial line is written first, as its own
    // line, so that the two never run together.
    void WriteLine(const char* szLine);

    // While on, completed lines are collected and only written by Flush (or when the collection
    // is full); while off, each line is written at once. Turning it off flushes.
    void SetBatching(bool bBatching);
    // Writes the collected lines in one write.
    void Flush();

    // Closes the file and opens the path again: after an outside tool renamed the file, logging
    // continues in a new one. Lines are not held back meanwhile.
    void Reopen();

    // Lines that could not be written since the last successful write.
    uint64_t GetLostLineCount() const { return m_ullLostLines; }
    // The file's size as of the last write (or the opening).
    uint64_t GetKnownSize() const { return m_ullSize; }

private:
    void WriteStampedLine(const char* pText, size_t uiLength);
    // The stamp for now, in m_szStamp.
    void UpdateStamp(const SLogTime& now);
    // Writes uiLines whole lines: the count of lost lines first when there is one, the file
    // opened first when it is not (at most once a second), rotated afterwards when it grew past
    // the limit. Lines that cannot be written are counted as lost.
    void WriteLines(const char* pText, size_t uiLength, uint64_t ullLines, const SLogTime& now);
    // One write of the whole buffer, or none: true when every byte arrived.
    bool WriteWhole(const char* pBuffer, size_t uiLength);
    bool OpenFile();
    // The log is off after a refused path: one line on standard error says which and why.
    void Refuse(EPathRefusal eRefusal, int iError);
    void CloseFile();
    void Rotate();
    // Opens the file at its path and moves to it; keeps the old descriptor when that fails.
    void SwitchToNewFile();
    void PublishDescriptor();
    void PublishBatch();

    ClockFunction m_pfnClock;
    bool m_bPublishForCrashes;
    bool m_bActive = false;
    SString m_strPath;
    SString m_strBaseDirectory;
    uint64_t m_ullRotateBytes = 0;
    int m_iFd = -1;
    bool m_bStream = false;
    EPathRefusal m_eRefusal = EPathRefusal::None;
    uint64_t m_ullSize = 0;
    uint64_t m_ullLostLines = 0;
    int64_t m_llLastOpenAttempt = INT64_MIN;
    // The stamp of the last line, reused while the second and the offset stay the same.
    SLogTime m_StampTime = {INT64_MIN, 0, 0};
    char m_szStamp[kLogTimeStampCapacity] = {};
    size_t m_uiStampLength = 0;
    std::string m_strHeld;   // the printed start of a line not yet ended
    std::string m_strBuffer; // one stamped line being written
    bool m_bBatching = false;
    std::unique_ptr<char[]> m_pBatch; // kBatchCapacity bytes of collected whole lines
    size_t m_uiBatchLength = 0;
    uint64_t m_ullBatchLines = 0;
};

// The process's server log. Console output and the crash path use this one.
CServerLog& GetServerLog();

// Console text as printed, for the server log (see CServerLog::Write).
void LogConsoleText(const char* pText, size_t uiLength);
// One whole line for the server log, e.g. the echo "> status" of an entered command.
void LogConsoleLine(const SString& strLine);

// Asks for the server log to be reopened (after an outside rotation). Safe in a signal
// handler; the reopen happens with the next logged line or ServeLogReopenRequest.
void RequestServerLogReopen();
// Reopens the server log when that was requested. Called once per frame.
void ServeLogReopenRequest();

// Appends "<stamp><szText>\n" to the open server log, if any, after the lines the log had
// collected but not yet written, and writes the same line to standard error. For crash
// handling: no allocation, no lock, no buffered stream; the stamp uses the time zone offset of
// the last logged line. Lines longer than 1 KiB are cut.
void WriteCrashLogLine(const char* szText);
