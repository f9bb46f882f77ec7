// The installation's files and the process helpers of kvrdx-crash.
#include "CrashToolFiles.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace CrashTool
{
// Wraps the system calls the commands need: reading a file whole, finding what is installed
// relative to the running program, and running a child process while capturing its output.
// OwnFolder is the base from which FindStackWalker and InstalledSymbolFolders build their
// candidates. Reads interrupted by a signal are retried, and descriptors are opened close-on-exec
// so that a spawned child does not inherit them.
bool ReadWholeFile(const std::string& strPath, std::string& strOut)
{
    const int iFile = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (iFile < 0)
        return false;
    strOut.clear();
    char buffer[65536];
    ssize_t iRead;
    while ((iRead = read(iFile, buffer, sizeof(buffer))) != 0)
    {
        if (iRead < 0 && errno == EINTR)
            continue;
        if (iRead < 0)
        {
            // strOut may hold the part read so far, so callers must go by the return value.
            close(iFile);
            return false;
        }
        strOut.append(buffer, size_t(iRead));
    }
    close(iFile);
    return true;
}

std::string OwnFolder()
{
    char szPath[PATH_MAX];
    // readlink writes no closing null, so the string is built from the returned length.
    const ssize_t iLength = readlink("/proc/self/exe", szPath, sizeof(szPath) - 1);
    if (iLength <= 0)
        return ".";
    std::string strPath(szPath, size_t(iLength));
    return strPath.substr(0, strPath.find_last_of('/'));
}

bool IsFolder(const std::string& strPath)
{
    struct stat info;
    return stat(strPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string FindStackWalker()
{
    const std::string strOwn = OwnFolder();
    for (const std::string& strCandidate :
         {strOwn + "/minidump_stackwalk", strOwn + "/../lib/kvrdx/minidump_stackwalk"})
    {
        if (access(strCandidate.c_str(), X_OK) == 0)
            return strCandidate;
    }
    return "";
}

std::vector<std::string> InstalledSymbolFolders()
{
    std::vector<std::string> folders;
    // Both elements must be std::string for the braced list to have one type, hence the explicit
    // conversion of the literal.
    for (const std::string& strCandidate :
         {OwnFolder() + "/symbols", std::string("/usr/lib/debug/kvrdx/breakpad")})
    {
        if (IsFolder(strCandidate))
            folders.push_back(strCandidate);
    }
    return folders;
}

bool RunCapture(const std::vector<std::string>& args, std::string& strOut, int& iStatus)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copy made as descriptor 1 does not carry the close-on-exec flag, so it outlives the exec
    // while both original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& str : args)
        argv.push_back(const_cast<char*>(str.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int iSpawn = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading, or the loop below would never see the
    // end of the output.
    close(pipeFds[1]);
    if (iSpawn != 0)
    {
        close(pipeFds[0]);
        return false;
    }
    strOut.clear();
    char buffer[65536];
    ssize_t iRead;
    while ((iRead = read(pipeFds[0], buffer, sizeof(buffer))) != 0)
    {
        if (iRead < 0 && errno == EINTR)
            continue;
        if (iRead < 0)
            break;
        strOut.append(buffer, size_t(iRead));
    }
    close(pipeFds[0]);
    // The child is reaped only after its output is drained; waiting first could block forever once
    // the pipe is full.
    while (waitpid(pid, &iStatus, 0) < 0 && errno == EINTR)
    {
    }
    return true;
}

std::vector<std::string> SplitFields(const std::string& strLine, char cSeparator)
{
    std::vector<std::string> fields;
    size_t uiStart = 0;
    for (;;)
    {
        const size_t uiEnd = strLine.find(cSeparator, uiStart);
        // For the last field uiEnd is npos, and the oversized count makes substr take the rest. A
        // separator at the end therefore gives a final empty field.
        fields.push_back(strLine.substr(uiStart, uiEnd - uiStart));
        if (uiEnd == std::string::npos)
            return fields;
        uiStart = uiEnd + 1;
    }
}
} // namespace CrashTool
