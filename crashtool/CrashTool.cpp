// kvrdx-crash: the command line, and the list of dumps.
#include "CrashTool.h"

#include "CrashCommands.h"
#include "CrashQueue.h"
#include "CrashToolFiles.h"
#include "MinidumpSummary.h"

#include <ctime>

namespace CrashTool
{
namespace
{
// Picks the command from the first argument and carries out the listing itself. Run strips the
// program name and the command, then hands the rest to one of the Command functions, whose return
// value becomes its own. CommandList joins two sources for each dump: the file's data from
// ListDumps and the summary read from its contents, with the file's data standing in where the
// contents cannot be read.
const char kUsage[] =
    "Usage: kvrdx-crash list [DUMPS-FOLDER]\n"
    "       kvrdx-crash show [--all-threads] [--raw] [--symbols FOLDER]... DUMP\n"
    "       kvrdx-crash upload [--config FILE] [DUMPS-FOLDER]\n"
    "       kvrdx-crash upload-symbols [SYMBOLS-FOLDER] --url URL [--ca-file FILE] [--timeout SECONDS]\n"
    "DUMPS-FOLDER defaults to mods/dozidudize/dumps below the working folder; the upload's\n"
    "configuration to /etc/kvrdx/crash-upload.conf.\n"
    "Exit status: 0 done, 1 failed (a dump left queued, an unreadable dump or configuration), 2 usage.\n";

std::string FormatLocalTime(long long llSeconds)
{
    const std::time_t t = std::time_t(llSeconds);
    std::tm local{};
    localtime_r(&t, &local);
    char sz[32];
    std::strftime(sz, sizeof(sz), "%Y-%m-%d %H:%M:%S", &local);
    return sz;
}
} // namespace

void PrintUsage(std::FILE* pOut)
{
    std::fputs(kUsage, pOut);
}

int CommandList(const std::vector<std::string>& args, std::FILE* pOut, std::FILE* pErr)
{
    if (args.size() > 1)
    {
        PrintUsage(pErr);
        return kExitUsage;
    }
    const std::string strFolder = args.empty() ? DefaultDumpsFolder() : args[0];
    // Checked here because ListDumps returns an empty list for a folder it cannot open, which
    // would make a mistyped path look like an empty queue.
    if (!IsFolder(strFolder))
    {
        std::fprintf(pErr, "kvrdx-crash: %s: no such folder\n", strFolder.c_str());
        return kExitFailed;
    }
    for (const SDumpEntry& entry : ListDumps(strFolder))
    {
        std::string strDump;
        SMinidumpSummary summary;
        // The summary may be used only when both steps succeed; every use below is guarded by
        // bReadable.
        const bool bReadable = ReadWholeFile(entry.strPath, strDump) && ReadMinidumpSummary(strDump, summary);
        // An unreadable dump is dated by its file, with nanoseconds cut down to whole seconds.
        const long long llTime = bReadable ? summary.uiTimeStamp : entry.llModifiedNs / 1000000000LL;
        // An uploaded dump keeps that state even if its contents are unreadable; then only the "-"
        // in the signal and module columns shows it.
        std::string strState = entry.bUploaded ? "uploaded " + (entry.strId.empty() ? "-" : entry.strId)
                                               : (bReadable ? "queued" : "unreadable");
        std::fprintf(
            pOut, "%s  %9lld  %-8s %-16s %-24s %s\n", FormatLocalTime(llTime).c_str(), entry.llSize,
            bReadable ? SignalName(summary.uiSignal).c_str() : "-",
            bReadable && !summary.strCrashingModule.empty() ? summary.strCrashingModule.c_str() : "-",
            strState.c_str(),
            (entry.bUploaded ? std::string(kUploadedFolder) + "/" + entry.strName : entry.strName).c_str());
    }
    return kExitOk;
}

int Run(const std::vector<std::string>& args, std::FILE* pOut, std::FILE* pErr)
{
    if (args.size() < 2)
    {
        PrintUsage(pErr);
        return kExitUsage;
    }
    const std::string& strCommand = args[1];
    // The size check above guarantees that begin() + 2 is at most end(), so a command without
    // arguments gives an empty list.
    const std::vector<std::string> rest(args.begin() + 2, args.end());
    if (strCommand == "list")
        return CommandList(rest, pOut, pErr);
    if (strCommand == "show")
        return CommandShow(rest, pOut, pErr);
    if (strCommand == "upload")
        return CommandUpload(rest, pOut, pErr);
    if (strCommand == "upload-symbols")
        return CommandUploadSymbols(rest, pOut, pErr);
    // Help that was asked for goes to pOut with success; the same text after an unknown command
    // goes to pErr as a usage error.
    if (strCommand == "-h" || strCommand == "--help")
    {
        PrintUsage(pOut);
        return kExitOk;
    }
    PrintUsage(pErr);
    return kExitUsage;
}
} // namespace CrashTool
