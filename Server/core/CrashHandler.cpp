// Crash-dump handling: installing the Breakpad handler and the report written after a dump.
//
// Everything after the dump runs inside the crash signal's handling, so it goes through the
// allocation-free pieces of CrashReport.h and static buffers (see the design note there), and
// it starts by arming a watchdog: if the report ever gets stuck on a lock the crash left held,
// the process still ends, with the crash signal, two seconds later. The minidump itself is
// written by Breakpad before any of this runs.
#include "CrashHandler.h"

#include "Console.h"
#include "CrashReport.h"
#include "InstallLayout.h"
#include "ZodavaRidi.Path.h"

#include <client/linux/handler/exception_handler.h>

#include <csignal>
#include <cstdlib>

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

bool RecordCrashSignal(int iSignal, siginfo_t*, void*)
{
    if (s_iCrashSignal == 0)
        s_iCrashSignal = iSignal;
    return false; // not handled here: Breakpad goes on and writes the dump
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
// log and the pending-upload log, then the terminal given back.
void WriteReportFiles(void* const* ppFrames, int iFrameCount)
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

    File::EnsureParentDirectories(logPath.CStr());
    File::AppendText(logPath.CStr(), report.CStr(), report.Length());
    CFixedText pendingPath(s_szPendingPath, sizeof s_szPendingPath);
    AppendInDumpDirectory(pendingPath, kPendingUploadLogName);
    File::AppendText(pendingPath.CStr(), report.CStr(), report.Length());

    // endwin only: deleting the windows would free memory.
    RestoreTerminal();
}
} // namespace

void InstallCrashHandler(const SString& strBaseDirectory)
{
    SString strBase = strBaseDirectory;
    if (strBase.empty())
        strBase = ZodavaRidi::GetCurrentDirectoryPath();
    g_strDumpDirectory = ZodavaRidi::JoinPaths(strBase, InstallLayout::DumpFolder());

    CFixedTextBuffer<64> dumpName;
    AppendDumpFileName(dumpName, ReadLocalTime());
    g_strDumpPath = ZodavaRidi::JoinPaths(g_strDumpDirectory, dumpName.CStr());
    ZodavaRidi::EnsureDirectoryExists(g_strDumpPath);

    // Load what the crash path would otherwise load on first use, with allocations.
    PrepareBacktrace();

    google_breakpad::MinidumpDescriptor descriptor(g_strDumpDirectory);
    static google_breakpad::ExceptionHandler s_handler(descriptor, nullptr, &OnMinidumpWritten, nullptr, true,
                                                       -1);
    static const bool s_bSignalRecorded =
        (google_breakpad::SetFirstChanceExceptionHandler(&RecordCrashSignal), true);
    (void)s_bSignalRecorded;
}

bool OnMinidumpWritten(const google_breakpad::MinidumpDescriptor& descriptor, void*, bool)
{
    // First of all, so that nothing below can keep the process alive.
    ArmWatchdog(kWatchdogSeconds, s_iCrashSignal != 0 ? int(s_iCrashSignal) : SIGKILL);

    // Breakpad's own file name, then the installation-time name, then the crash-time name. The
    // moves never replace an existing dump (a second crash in the same minute gets "_1"), and
    // each move starts from wherever the dump actually is.
    CFixedText dumpPath(s_szDumpPath, sizeof s_szDumpPath);
    dumpPath.Append(descriptor.path());
    CFixedText movedPath(s_szMovedPath, sizeof s_szMovedPath);
    bool bMoved = false;
    if (File::MoveWithoutReplacing(dumpPath.CStr(), g_strDumpPath.c_str(), movedPath))
    {
        dumpPath.Clear().Append(movedPath.CStr());
        bMoved = true;
    }
    CFixedTextBuffer<64> finalName;
    AppendDumpFileName(finalName, ReadLocalTime());
    CFixedText finalPath(s_szFinalDumpPath, sizeof s_szFinalDumpPath);
    AppendInDumpDirectory(finalPath, finalName.CStr());
    if (File::MoveWithoutReplacing(dumpPath.CStr(), finalPath.CStr(), movedPath))
    {
        dumpPath.Clear().Append(movedPath.CStr());
        bMoved = true;
    }

    int iFrameCount = CaptureBacktrace(s_ppFrames);
    WriteReportFiles(s_ppFrames, iFrameCount);

    // The marker names the dump where it now lies; if it could not be moved at all (no dump was
    // written), the name it should have had.
    const CFixedText& marker = bMoved ? dumpPath : finalPath;
    CFixedText markerPath(s_szPendingPath, sizeof s_szPendingPath);
    AppendInDumpDirectory(markerPath, kPendingUploadMarkerName);
    File::EnsureParentDirectories(markerPath.CStr());
    File::SaveText(markerPath.CStr(), marker.CStr(), marker.Length());
    return false;
}

void WriteBacktraceCrashLog()
{
    // Not necessarily in signal handling, but typically called when things have gone wrong:
    // the same allocation-free path, and the same guarantee that the process ends.
    ArmWatchdog(kWatchdogSeconds, 0);
    int iFrameCount = CaptureBacktrace(s_ppFrames);
    WriteReportFiles(s_ppFrames, iFrameCount);
    std::exit(1);
}
