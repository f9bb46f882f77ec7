// The dumps folder as an upload queue.
#include "CrashQueue.h"

#include "InstallLayout.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CrashTool
{
namespace
{
// Treats a folder of dumps as a queue, with an archive folder and a text log inside it. ListDumps
// gathers both folders through AddDumps into one sorted list, then fills in the ids of the
// archived dumps with RecordedId, which reads back the lines that RecordUpload appends. Those two
// must agree on four fields separated by blanks and on the uploaded/ prefix of a kept dump's name.
// Nothing here takes a lock.
bool EndsWith(const std::string& str, const std::string& strEnd)
{
    return str.size() >= strEnd.size() && str.compare(str.size() - strEnd.size(), strEnd.size(), strEnd) == 0;
}

void AddDumps(const std::string& strFolder, bool bUploaded, std::vector<SDumpEntry>& entries)
{
    DIR* pDir = opendir(strFolder.c_str());
    // A folder that cannot be opened adds nothing, so a queue that has no uploaded/ yet still
    // lists.
    if (!pDir)
        return;
    while (const dirent* pEntry = readdir(pDir))
    {
        const std::string strName = pEntry->d_name;
        if (!EndsWith(strName, ".dmp") || strName.size() <= 4)
            continue;
        struct stat info;
        const std::string strPath = JoinPath(strFolder, strName);
        // lstat looks at the link itself, so a symbolic link named like a dump fails the
        // regular-file test.
        if (lstat(strPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        SDumpEntry entry;
        entry.strName = strName;
        entry.strPath = strPath;
        entry.llModifiedNs = (long long)info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
        entry.llSize = info.st_size;
        entry.bUploaded = bUploaded;
        entries.push_back(entry);
    }
    closedir(pDir);
}
} // namespace

std::vector<SDumpEntry> ListDumps(const std::string& strFolder)
{
    std::vector<SDumpEntry> entries;
    AddDumps(strFolder, false, entries);
    AddDumps(strFolder + "/" + kUploadedFolder, true, entries);
    // The name breaks ties between equal times, so the order does not depend on what readdir
    // returned first.
    std::sort(entries.begin(), entries.end(),
              [](const SDumpEntry& a, const SDumpEntry& b) {
                  return a.llModifiedNs != b.llModifiedNs ? a.llModifiedNs < b.llModifiedNs
                                                          : a.strName < b.strName;
              });
    for (SDumpEntry& entry : entries)
    {
        if (entry.bUploaded)
            entry.strId = RecordedId(strFolder, std::string(kUploadedFolder) + "/" + entry.strName);
    }
    return entries;
}

std::string RecordedId(const std::string& strFolder, const std::string& strName)
{
    std::FILE* pLog = std::fopen((strFolder + "/" + kUploadLogName).c_str(), "re");
    if (!pLog)
        return "";
    std::string strId;
    char szLine[1024];
    while (std::fgets(szLine, sizeof(szLine), pLog))
    {
        // "<date> <time> <name> <id>"
        char szDate[64], szTime[64], szName[512], szId[256];
        // Each width is one less than its buffer, which leaves room for the closing null. The loop
        // runs on after a match so that a later record replaces an earlier one.
        if (std::sscanf(szLine, "%63s %63s %511s %255s", szDate, szTime, szName, szId) == 4 &&
            strName == szName)
            strId = szId;
    }
    std::fclose(pLog);
    return strId;
}

// An empty id is written as "-", because RecordedId accepts a line only when all four fields are
// there.
bool RecordUpload(const std::string& strFolder, const std::string& strName, const std::string& strId)
{
    const int iFile = open((strFolder + "/" + kUploadLogName).c_str(),
                           O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (iFile < 0)
        return false;
    char szTime[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(szTime, sizeof(szTime), "%Y-%m-%d %H:%M:%SZ", &utc);
    // One write per record, so that two writers never interleave inside a line.
    const std::string strLine =
        std::string(szTime) + " " + strName + " " + (strId.empty() ? "-" : strId) + "\n";
    const bool bOk = write(iFile, strLine.data(), strLine.size()) == ssize_t(strLine.size());
    // close stands first so that the file is closed even after a short write, which counts as a
    // failure.
    return close(iFile) == 0 && bOk;
}

std::string JoinPath(const std::string& strFolder, const std::string& strName)
{
    std::string strPath;
    strPath.reserve(strFolder.size() + 1 + strName.size());
    strPath.append(strFolder).append("/").append(strName);
    return strPath;
}

std::string DefaultDumpsFolder()
{
    return InstallLayout::DumpFolder();
}
} // namespace CrashTool
