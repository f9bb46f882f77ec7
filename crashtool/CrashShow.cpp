// kvrdx-crash show: the crashing thread's stack through the installed symbol files.
#include "CrashCommands.h"
#include "CrashTool.h"
#include "CrashToolFiles.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace CrashTool
{
namespace
{

// Runs minidump_stackwalk on one dump and turns its output into a short report. CommandShow checks
// the arguments and the dump, builds the walker's command line with the symbol folders last, and
// captures everything it prints. With --raw that text is passed on as it is. Otherwise each line
// is split at '|', frames are collected per thread as SWalkFrame, and DescribeFrame words each one
// when the threads are printed.
struct SWalkFrame
{
    // The order matters: CommandShow fills these by position from fields 2 to 6 of a frame line.
    std::string strModule, strFunction, strFile, strLine, strOffset;
};

// Falls back step by step as the walker knows less: "a.so!Foo [foo.cpp:12]" with symbols, "a.so +
// 0x1a2b" with the module alone, and the bare offset when even the module is unknown.
std::string DescribeFrame(const SWalkFrame& frame)
{
    if (!frame.strFunction.empty())
    {
        std::string str = frame.strModule + "!" + frame.strFunction;
        if (!frame.strFile.empty())
            str += " [" + frame.strFile + ":" + frame.strLine + "]";
        return str;
    }
    if (!frame.strModule.empty())
        return frame.strModule + " + " + frame.strOffset;
    return frame.strOffset;
}

} // namespace

int CommandShow(const std::vector<std::string>& args, std::FILE* pOut, std::FILE* pErr)
{
    bool bAllThreads = false, bRaw = false;
    std::vector<std::string> symbolFolders;
    std::string strDump;
    for (size_t ui = 0; ui < args.size(); ++ui)
    {
        // An option without its value, an unknown option and a second dump name all fall through
        // to the usage text.
        if (args[ui] == "--all-threads")
            bAllThreads = true;
        else if (args[ui] == "--raw")
            bRaw = true;
        else if (args[ui] == "--symbols" && ui + 1 < args.size())
            symbolFolders.push_back(args[++ui]);
        else if (strDump.empty() && !args[ui].empty() && args[ui][0] != '-')
            strDump = args[ui];
        else
        {
            PrintUsage(pErr);
            return kExitUsage;
        }
    }
    if (strDump.empty())
    {
        PrintUsage(pErr);
        return kExitUsage;
    }
    if (access(strDump.c_str(), R_OK) != 0)
    {
        std::fprintf(pErr, "kvrdx-crash: %s: %s\n", strDump.c_str(), std::strerror(errno));
        return kExitFailed;
    }
    const std::string strWalker = FindStackWalker();
    if (strWalker.empty())
    {
        std::fprintf(pErr, "kvrdx-crash: minidump_stackwalk is not installed beside %s\n",
                     OwnFolder().c_str());
        return kExitFailed;
    }
    // The installed folders go after those from --symbols, so the user's folders stand first on
    // the walker's command line.
    for (const std::string& strFolder : InstalledSymbolFolders())
        symbolFolders.push_back(strFolder);

    std::vector<std::string> walkArgs = {strWalker};
    if (!bRaw)
        walkArgs.push_back("-m");
    walkArgs.push_back(strDump);
    walkArgs.insert(walkArgs.end(), symbolFolders.begin(), symbolFolders.end());
    std::string strWalk;
    int iStatus = 0;
    if (!RunCapture(walkArgs, strWalk, iStatus))
    {
        std::fprintf(pErr, "kvrdx-crash: %s could not be started\n", strWalker.c_str());
        return kExitFailed;
    }
    if (bRaw)
    {
        std::fwrite(strWalk.data(), 1, strWalk.size(), pOut);
        return WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0 ? kExitOk : kExitFailed;
    }

    // The machine-readable form: "Crash|REASON|ADDRESS|THREAD", "CPU|...", and one line per
    // frame, "THREAD|FRAME|MODULE|FUNCTION|FILE|LINE|OFFSET".
    std::string strReason, strAddress, strCpu;
    // -1 equals no thread index, so no thread is marked as crashed until a Crash line names one.
    long lCrashedThread = -1;
    std::vector<std::vector<SWalkFrame>> threads;
    size_t uiPos = 0;
    while (uiPos < strWalk.size())
    {
        // A last line without a newline is still parsed, since the end of the text then serves as
        // its end.
        size_t uiEnd = strWalk.find('\n', uiPos);
        if (uiEnd == std::string::npos)
            uiEnd = strWalk.size();
        const std::vector<std::string> fields = SplitFields(strWalk.substr(uiPos, uiEnd - uiPos), '|');
        uiPos = uiEnd + 1;
        if (fields.size() >= 4 && fields[0] == "Crash")
        {
            strReason = fields[1];
            strAddress = fields[2];
            lCrashedThread = std::strtol(fields[3].c_str(), nullptr, 10);
        }
        else if (fields.size() >= 2 && fields[0] == "CPU")
            strCpu = fields[1];
        else if (fields.size() == 7 && !fields[0].empty() &&
                 std::isdigit(static_cast<unsigned char>(fields[0][0])))
        {
            // For example "0|1|a.so|Foo|foo.cpp|12|0x4" adds a frame to thread 0. Its own frame
            // number is not kept: the printed number is the position in the vector, so the
            // walker's order must be preserved.
            const size_t uiThread = std::strtoul(fields[0].c_str(), nullptr, 10);
            // The thread number becomes a vector size below, so this bound keeps a garbled line
            // from asking for a huge allocation.
            if (uiThread > 100000)
                continue;
            if (threads.size() <= uiThread)
                threads.resize(uiThread + 1);
            threads[uiThread].push_back({fields[2], fields[3], fields[4], fields[5], fields[6]});
        }
    }
    // The walker's exit status is not looked at in this form; a missing crash reason is what
    // counts as failure.
    if (strReason.empty())
    {
        std::fprintf(pErr, "kvrdx-crash: %s: minidump_stackwalk found no crash in it\n", strDump.c_str());
        return kExitFailed;
    }
    std::fprintf(pOut, "Dump:          %s\nCrash reason:  %s\nCrash address: %s\nCPU:           %s\n",
                 strDump.c_str(), strReason.c_str(), strAddress.c_str(), strCpu.c_str());
    for (size_t uiThread = 0; uiThread < threads.size(); ++uiThread)
    {
        const bool bCrashed = long(uiThread) == lCrashedThread;
        if (!bCrashed && !bAllThreads)
            continue;
        std::fprintf(pOut, "\nThread %zu%s\n", uiThread, bCrashed ? " (crashed)" : "");
        for (size_t uiFrame = 0; uiFrame < threads[uiThread].size(); ++uiFrame)
            std::fprintf(pOut, "%3zu  %s\n", uiFrame, DescribeFrame(threads[uiThread][uiFrame]).c_str());
    }
    return kExitOk;
}
} // namespace CrashTool
