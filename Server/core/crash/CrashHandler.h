// Crash-dump handling: the Breakpad handler, where dumps go, and the report written after one.
#pragma once

#include "SString.h"

struct SInstancePaths;

namespace google_breakpad
{
class MinidumpDescriptor;
}

// The dump folder of the instance paths, "<base>/mods/dozidudize/dumps". Empty until the first
// InstallCrashHandler; refreshed by every call.
extern SString g_strDumpDirectory;
// The dump path for the moment of the last installation:
// g_strDumpDirectory + "/server_1.5.9_YYYYMMDD_HHMM.dmp".
extern SString g_strDumpPath;

// Points crash dumps at the dump folder of the instance paths, creates that folder, and on the
// first call installs the one Breakpad handler of the process, which stays until exit. Later
// calls (one per restarted run) refresh the two paths and re-create the folder; Breakpad keeps
// writing into the folder of the first call and the report moves the dump from there.
//   base "/srv/game/"  ->  g_strDumpDirectory == "/srv/game/mods/dozidudize/dumps"
void InstallCrashHandler(const SInstancePaths& paths);

// Breakpad's minidump callback. Restores the terminal first, then, if Breakpad reports success
// and the file is a complete minidump, gives the dump its final time-stamped name
// in the dump folder (mode 0640, like the other crash files); appends the crash report to
// "server_custom_YYYYMMDD_HHMM.log" and to "server_pending_upload.log"; and queues the dump by
// replacing "server_pending_upload_filename" with the dump's path (no line end), whole or not
// at all. A dump that failed is removed instead of named and queued, and the crash log says so
// below the report; so it does when a kept dump could not be queued (the marker then still
// names the dump queued before). An existing dump
// is never overwritten: a second dump in the same minute gets the name "..._HHMM_1.dmp". Nothing here
// allocates, and a watchdog ends the process two seconds after the callback starts if it is still running
// then. Always returns false, so the crash stays unhandled and the process dies of its signal.
bool OnMinidumpWritten(const google_breakpad::MinidumpDescriptor& descriptor, void* pContext,
                       bool bSucceeded);

// Restores the terminal and writes the same report (crash log, pending-upload log) without a
// minidump, then ends the process with exit status 1.
[[noreturn]] void WriteBacktraceCrashLog();
