// The standard process figures of a metrics scrape, read from /proc at the moment of asking.
#include "metrics/ProcessFigures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace
{
// A whole small /proc file; empty when it cannot be read.
std::string ReadSmallFile(const char* szPath)
{
    std::string strText;
    // The "e" in the mode sets close-on-exec, so a program started while the file is open does not
    // inherit the descriptor.
    if (FILE* pFile = std::fopen(szPath, "re"))
    {
        char szBuffer[4096];
        size_t uiRead;
        // Files in /proc generally report a size of 0, so the length cannot be asked for
        // beforehand; reading goes on until nothing more comes.
        while ((uiRead = std::fread(szBuffer, 1, sizeof szBuffer, pFile)) > 0)
            strText.append(szBuffer, uiRead);
        std::fclose(pFile);
    }
    return strText;
}

// Returns 0 when /proc/stat cannot be read or has no btime line; the start time then counts from
// boot instead of the epoch.
uint64_t ReadBootTime()
{
    std::string strStat = ReadSmallFile("/proc/stat");
    // The leading line end ties the match to the start of a line. The 7 skipped below is the
    // length of "\nbtime ".
    size_t uiPos = strStat.find("\nbtime ");
    if (uiPos == std::string::npos)
        return 0;
    return std::strtoull(strStat.c_str() + uiPos + 7, nullptr, 10);
}
} // namespace

bool ParseProcessStat(std::string_view svStat, uint64_t ullBootTimeSeconds, long lTicksPerSecond,
                      long lPageSize, SProcessFigures& figures)
{
    size_t uiNameEnd = svStat.rfind(')');
    if (uiNameEnd == std::string_view::npos || lTicksPerSecond <= 0)
        return false;
    // The fields after the name, from the state (field 3) on.
    std::vector<std::string_view> fields;
    size_t uiPos = uiNameEnd + 1;
    // Runs of blanks and the final line end produce no empty entries, so fields[n] is field n + 3
    // of the stat line.
    while (uiPos < svStat.size())
    {
        while (uiPos < svStat.size() && (svStat[uiPos] == ' ' || svStat[uiPos] == '\n'))
            ++uiPos;
        size_t uiEnd = uiPos;
        while (uiEnd < svStat.size() && svStat[uiEnd] != ' ' && svStat[uiEnd] != '\n')
            ++uiEnd;
        if (uiEnd > uiPos)
            fields.push_back(svStat.substr(uiPos, uiEnd - uiPos));
        uiPos = uiEnd;
    }
    // utime and stime are fields 14 and 15, starttime 22, vsize 23, rss 24 (in pages).
    constexpr size_t kUserTime = 14 - 3, kSystemTime = 15 - 3, kStartTime = 22 - 3, kVirtual = 23 - 3,
                     kResident = 24 - 3;
    // The resident size has the highest index used, 21, so this one check covers every access
    // below. Nothing has been stored in figures yet.
    if (fields.size() <= kResident)
        return false;
    // A string_view has no terminating null, which strtoull needs, hence the temporary string.
    // Text that is not a number counts as 0.
    auto Number = [&](size_t uiField)
    { return std::strtoull(std::string(fields[uiField]).c_str(), nullptr, 10); };
    // With 100 ticks per second, a utime of 250 and an stime of 50 give 3.0 seconds.
    figures.dCpuSeconds = double(Number(kUserTime) + Number(kSystemTime)) / double(lTicksPerSecond);
    // starttime is in ticks since boot: 12345 ticks at 100 per second put the start 123.45 seconds
    // after the boot time.
    figures.dStartTimeSeconds =
        double(ullBootTimeSeconds) + double(Number(kStartTime)) / double(lTicksPerSecond);
    figures.ullVirtualBytes = Number(kVirtual);
    figures.ullResidentBytes = Number(kResident) * uint64_t(lPageSize);
    return true;
}

bool ReadProcessFigures(SProcessFigures& figures)
{
    rlimit limit = {};
    // An unlimited soft limit is stored as 0. If the call fails, ullMaxFds keeps the value it came
    // with.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0)
        figures.ullMaxFds = limit.rlim_cur == RLIM_INFINITY ? 0 : uint64_t(limit.rlim_cur);
    DIR* pDir = opendir("/proc/self/fd");
    if (!pDir)
        return false;
    uint64_t ullEntries = 0;
    while (dirent* pEntry = readdir(pDir))
        if (pEntry->d_name[0] != '.')
            ++ullEntries;
    closedir(pDir);
    // The directory being read was one of them.
    figures.ullOpenFds = ullEntries > 0 ? ullEntries - 1 : 0;
    // An unreadable stat file arrives as empty text, has no ")" and so gives false; the descriptor
    // figures above are already stored by then.
    return ParseProcessStat(ReadSmallFile("/proc/self/stat"), ReadBootTime(), sysconf(_SC_CLK_TCK),
                            sysconf(_SC_PAGESIZE), figures);
}
