// Crash-dump handling: installing the Breakpad handler and the report written after a dump.
//
// Everything after the dump runs inside the crash signal's handling, so it goes through the
// allocation-free pieces of CrashReport.h and static buffers (see the design note there), and
// it starts by arming a watchdog: if the report ever gets stuck on a lock the crash left held,
// the process still ends, with the crash signal, two seconds later. The terminal is given back
// before anything is written, so that even a report ended by the watchdog leaves the operator
// a usable shell. The minidump itself is written by Breakpad before the report; just before
// that, the dump folder is walked from the base directory without following a link (and made
// again in case it was removed while the server ran), and a file size limit is made to fail
// writes rather than kill the process half way. A folder that a link leads to gets nothing:
// the crash line says so and the process dies of its signal.
//
// Only a dump that Breakpad reports as written and that is a whole minidump is given its final
// name and queued for upload (the marker file). Anything else (a dump cut off
// by a full disk or the file size limit) is removed, and the crash log says why there is none.
#include "crash/CrashHandler.h"

#include "operations/CServerLog.h"
#include "crash/CrashReport.h"
#include "InstallLayout.h"
#include "InstancePaths.h"
#include "operations/JournalStream.h"
#include "SignalRegistry.h"
#include "ZodavaRidi.Path.h"

#include <client/linux/handler/exception_handler.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

SString g_strDumpDirectory;
SString g_strDumpPath;

namespace
{
using namespace CrashReport;

constexpr const char* kPendingUploadLogName = "server_pending_upload.log";
constexpr const char* kPendingUploadMarkerName = "server_pending_upload_filename";
// Long enough for a report on a slow disk, short enough that a stuck one is noticed quickly.
constexpr unsigned kWatchdogSeconds = 2;

// The signal being handled, recorded before Breakpad starts its dump, so that the watchdog can
// end the process with it.
volatile sig_atomic_t s_iCrashSignal = 0;

// Storage of the crash path. Static because the crash path must not allocate and may run on
// the small alternate signal stack; used once per process, by the one crashing thread.
void* s_ppFrames[kMaxBacktraceFrames];
char s_szReport[kReportCapacity];
char s_szLogPath[kPathCapacity];
char s_szPendingPath[kPathCapacity];
char s_szDumpPath[kPathCapacity];
char s_szFinalDumpPath[kPathCapacity];
char s_szMovedPath[kPathCapacity];
char s_szCrashLine[kPathCapacity + 128];
char s_szNote[128];
// The mode of a kept dump: that of the other crash files (0640) under the umask the server was
// started with, read when the handler is installed because reading it means setting it.
mode_t s_uiCrashFileMode = 0640;
// The base directory of the first installation, opened then, and the dump folder below it
// ("mods/dozidudize/dumps"): the crash path walks from the one to the other without following
// a link before anything is written there.
int s_iBaseFolderFd = -1;
// The mode of the folders the crash path makes, that of EnsureParentDirectories.
constexpr mode_t kCrashFolderMode = 0750;
char s_szDumpFolderBelowBase[kPathCapacity];
char s_szWalkScratch[kPathCapacity];

const char* CrashSignalName(int iSignal)
{
    switch (iSignal)
    {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGABRT:
        return "SIGABRT";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGBUS:
        return "SIGBUS";
    case SIGTRAP:
        return "SIGTRAP";
    case SIGSYS:
        return "SIGSYS";
    default:
        return nullptr;
    }
}

// The crash line's start, shared by every outcome: "The server crashed with SIGSEGV".
void AppendCrashedWith(CFixedText& line, int iSignal)
{
    line.Append("The server crashed with ");
    if (const char* szName = CrashSignalName(iSignal))
        line.Append(szName);
    else
        line.Append("signal ").AppendNumber(iSignal);
}

// One line where an operator looks first, the server log and the terminal, instead of only
// the shell's "Segmentation fault": what ended the server and where its dump is.
void ReportCrashLine(int iSignal, bool bDumpWritten, const CFixedText& dumpPath)
{
    CFixedText line(s_szCrashLine, sizeof s_szCrashLine);
    AppendCrashedWith(line, iSignal);
    if (bDumpWritten)
        line.Append("; crash dump: ").Append(dumpPath.CStr());
    else
        line.Append("; no crash dump could be written");
    WriteCrashLogLine(line.CStr());
}

// The first steps of both reports: nothing may keep the process alive, a file size limit must
// not kill it half way, and the operator gets the terminal back whatever happens next.
void BeginCrashReport(int iEndSignal)
{
    ArmWatchdog(kWatchdogSeconds, iEndSignal);
    IgnoreFileSizeLimitSignal();
    // The console's cleanup only ends the screen mode: deleting the windows would free memory.
    RunSignalCleanups();
}

// Whether the dump folder can be reached from the base one folder at a time with no symbolic
// link on the way, making missing folders. The dump and the reports are written by path, so a
// folder that is a link (planted before the start or swapped in while the server runs) would
// send them wherever it leads. Async-signal-safe: openat, mkdirat, fstatat and close only.
bool IsDumpFolderFreeOfLinks()
{
    if (s_iBaseFolderFd < 0)
        return true; // no base to walk from: the folder is the operator's path as given
    CFixedText walk(s_szWalkScratch, sizeof s_szWalkScratch);
    walk.Append(s_szDumpFolderBelowBase);
    int iFd = s_iBaseFolderFd;
    bool bFree = true;
    char* pPart = s_szWalkScratch;
    while (*pPart)
    {
        char* pEnd = pPart;
        while (*pEnd && *pEnd != '/')
            ++pEnd;
        bool bLast = *pEnd == 0;
        *pEnd = 0;
        if (*pPart)
        {
            // A link at the name makes mkdirat fail with EEXIST; openat then refuses it.
            (void)mkdirat(iFd, pPart, kCrashFolderMode);
            int iNext = openat(iFd, pPart, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // Only a link is refused here; a folder that cannot be made or opened for another
            // reason (no permission, a file in its place) fails the writes by path as well.
            struct stat st;
            if (iNext < 0)
                bFree = !(fstatat(iFd, pPart, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode));
            if (iFd != s_iBaseFolderFd)
                close(iFd);
            iFd = iNext;
            if (iFd < 0)
                break;
        }
        pPart = bLast ? pEnd : pEnd + 1;
    }
    if (iFd >= 0 && iFd != s_iBaseFolderFd)
        close(iFd);
    return bFree;
}

// The crash line when the dump folder is refused: no dump and no report files, because every
// one of them would land in the link's target.
void ReportRefusedDumpFolder(int iSignal)
{
    CFixedText line(s_szCrashLine, sizeof s_szCrashLine);
    AppendCrashedWith(line, iSignal);
    line.Append("; no crash dump or report written: a symbolic link is in the way of the dump folder ")
        .Append(g_strDumpDirectory.c_str())
        .Append(" (links are not followed there)");
    WriteCrashLogLine(line.CStr());
}

bool RecordCrashSignal(int iSignal, siginfo_t*, void*)
{
    if (s_iCrashSignal == 0)
        s_iCrashSignal = iSignal;
    return false; // not handled here: Breakpad goes on and writes the dump
}

// Runs on the crashing thread just before Breakpad writes the dump.
bool PrepareDumpFolder(void*)
{
    // Breakpad writes from a child process that inherits this disposition.
    IgnoreFileSizeLimitSignal();
    if (!IsDumpFolderFreeOfLinks())
    {
        // No dump: Breakpad leaves the signal to end the process, and the callback below
        // never runs, so this is the whole report.
        BeginCrashReport(s_iCrashSignal != 0 ? int(s_iCrashSignal) : SIGKILL);
        ReportRefusedDumpFolder(s_iCrashSignal);
        return false;
    }
    return true; // go on and write the dump
}

// szName inside the dump folder, as JoinPaths would join it: the folder is already conformed
// and never ends in '/', and the names have no '/'.
void AppendInDumpDirectory(CFixedText& path, const char* szName)
{
    if (!g_strDumpDirectory.empty())
        path.Append(g_strDumpDirectory.c_str()).Append('/');
    path.Append(szName);
}

// Steps shared by both reports: the report text from the given frames, appended to the crash
// log (followed by szCrashLogNote, if any) and to the pending-upload log. Whether the crash log
// got it; its path stays in s_szLogPath.
bool WriteReportFiles(void* const* ppFrames, int iFrameCount, const char* szCrashLogNote)
{
    std::tm when = ReadLocalTime();
    CFixedTextBuffer<64> logName;
    AppendCrashFileName(logName, kBuildTypeText, when, ".log");
    CFixedText logPath(s_szLogPath, sizeof s_szLogPath);
    AppendInDumpDirectory(logPath, logName.CStr());

    CFixedText report(s_szReport, sizeof s_szReport);
    {
        CFrameSymbolizer symbolizer;
        FormatCrashReport(report, when, ppFrames, iFrameCount, symbolizer);
    }
    // The note goes to the crash log only: the pending log holds nothing but whole reports.
    size_t uiReportLength = report.Length();
    report.Append(szCrashLogNote);

    File::EnsureParentDirectories(logPath.CStr());
    bool bCrashLogWritten = File::AppendText(logPath.CStr(), report.CStr(), report.Length());
    CFixedText pendingPath(s_szPendingPath, sizeof s_szPendingPath);
    AppendInDumpDirectory(pendingPath, kPendingUploadLogName);
    File::AppendText(pendingPath.CStr(), report.CStr(), uiReportLength);
    return bCrashLogWritten;
}

// Why the dump Breakpad wrote is not kept, as a line for the crash log; null when it is good.
// A rejected dump file is removed: it cannot be read, and on a full disk its space is what the
// report needs.
const char* JudgeDump(const char* szDumpPath, bool bSucceeded)
{
    if (bSucceeded && File::IsCompleteMinidump(szDumpPath))
        return nullptr;
    bool bRemoved = unlink(szDumpPath) == 0;
    if (bSucceeded)
        return bRemoved ? "Minidump not queued: the file is not a complete minidump; it was removed.\n"
                        : "Minidump not queued: the file is missing.\n";
    if (bRemoved)
        return "Minidump not queued: writing it failed; the incomplete file was removed.\n";
    return "Minidump not queued: writing it failed.\n";
}
} // namespace

void InstallCrashHandler(const SInstancePaths& paths)
{
    g_strDumpDirectory = paths.strDumpDirectory;
    mode_t uiMask = umask(0);
    umask(uiMask);
    s_uiCrashFileMode = 0640 & ~uiMask;

    CFixedTextBuffer<64> dumpName;
    AppendDumpFileName(dumpName, ReadLocalTime());
    g_strDumpPath = ZodavaRidi::JoinPaths(g_strDumpDirectory, dumpName.CStr());
    // The base of this run: the operator's path, made and opened as given.
    ZodavaRidi::MakeDirectory(paths.strBaseDirectory.empty() ? SString("/") : paths.strBaseDirectory);
    int iOldBaseFd = s_iBaseFolderFd;
    s_iBaseFolderFd = open(paths.strBaseDirectory.empty() ? "/" : paths.strBaseDirectory.c_str(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (iOldBaseFd >= 0)
        close(iOldBaseFd);
    CFixedText(s_szDumpFolderBelowBase, sizeof s_szDumpFolderBelowBase)
        .Append(InstallLayout::DumpFolder().c_str());
    if (!IsDumpFolderFreeOfLinks())
        std::fprintf(stderr,
                     "%sThe crash dump folder %s is refused: a symbolic link is in its way (links are not "
                     "followed there); a crash leaves no dump or report.\n",
                     JournalStream::StderrPrefix(LOG_WARNING), g_strDumpDirectory.c_str());

    // Load what the crash path would otherwise load on first use, with allocations.
    PrepareBacktrace();

    google_breakpad::MinidumpDescriptor descriptor(g_strDumpDirectory);
    static google_breakpad::ExceptionHandler s_handler(descriptor, &PrepareDumpFolder, &OnMinidumpWritten,
                                                       nullptr, true, -1);
    static const bool s_bSignalRecorded =
        (google_breakpad::SetFirstChanceExceptionHandler(&RecordCrashSignal), true);
    (void)s_bSignalRecorded;
}

bool OnMinidumpWritten(const google_breakpad::MinidumpDescriptor& descriptor, void*, bool bSucceeded)
{
    BeginCrashReport(s_iCrashSignal != 0 ? int(s_iCrashSignal) : SIGKILL);

    const char* szRejected = JudgeDump(descriptor.path(), bSucceeded);

    // Breakpad's own file name, then the installation-time name, then the crash-time name. The
    // moves never replace an existing dump (a second crash in the same minute gets "_1"), and
    // each move starts from wherever the dump actually is.
    CFixedText dumpPath(s_szDumpPath, sizeof s_szDumpPath);
    dumpPath.Append(descriptor.path());
    CFixedText movedPath(s_szMovedPath, sizeof s_szMovedPath);
    if (!szRejected)
    {
        if (File::MoveWithoutReplacing(dumpPath.CStr(), g_strDumpPath.c_str(), movedPath))
            dumpPath.Clear().Append(movedPath.CStr());
        CFixedTextBuffer<64> finalName;
        AppendDumpFileName(finalName, ReadLocalTime());
        CFixedText finalPath(s_szFinalDumpPath, sizeof s_szFinalDumpPath);
        AppendInDumpDirectory(finalPath, finalName.CStr());
        if (File::MoveWithoutReplacing(dumpPath.CStr(), finalPath.CStr(), movedPath))
            dumpPath.Clear().Append(movedPath.CStr());
    }

    int iFrameCount = CaptureBacktrace(s_ppFrames);
    bool bCrashLogWritten = WriteReportFiles(s_ppFrames, iFrameCount, szRejected);

    // The marker queues the dump where it now lies; a rejected one is not queued at all. It is
    // replaced whole or not at all, so on a full disk the dump queued earlier stays queued, and
    // the crash log says below its report why this one is not.
    if (!szRejected)
    {
        // Readable by the group that may read the crash log and use the admin socket.
        (void)chmod(dumpPath.CStr(), s_uiCrashFileMode);
        CFixedText markerPath(s_szPendingPath, sizeof s_szPendingPath);
        AppendInDumpDirectory(markerPath, kPendingUploadMarkerName);
        File::EnsureParentDirectories(markerPath.CStr());
        int iError = 0;
        if (!File::ReplaceText(markerPath.CStr(), dumpPath.CStr(), dumpPath.Length(), iError) &&
            bCrashLogWritten)
        {
            CFixedText note(s_szNote, sizeof s_szNote);
            note.Append("Minidump kept but not queued: ")
                .Append(File::DescribeWriteError(iError))
                .Append(".\n");
            File::AppendText(s_szLogPath, note.CStr(), note.Length());
        }
    }
    ReportCrashLine(s_iCrashSignal, !szRejected, dumpPath);
    return false;
}

void WriteBacktraceCrashLog()
{
    // Not necessarily in signal handling, but typically called when things have gone wrong:
    // the same allocation-free path, and the same guarantee that the process ends.
    BeginCrashReport(0);
    if (!IsDumpFolderFreeOfLinks())
    {
        ReportRefusedDumpFolder(SIGABRT);
        std::exit(1);
    }
    int iFrameCount = CaptureBacktrace(s_ppFrames);
    WriteReportFiles(s_ppFrames, iFrameCount, nullptr);
    std::exit(1);
}
