// The core's options for running unattended: the server log, the pid file and the admin socket.
#include "UnattendedOptions.h"

#include "ZodavaRidi.Path.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace
{
// Whole MiB up to a limit that keeps the byte count far from overflowing.
bool ParseMebibytes(const char* szValue, uint64_t& ullOut)
{
    if (!szValue || *szValue < '0' || *szValue > '9')
        return false;
    char* pEnd = nullptr;
    errno = 0;
    unsigned long long ullValue = std::strtoull(szValue, &pEnd, 10);
    if (errno != 0 || *pEnd != '\0' || ullValue > 1024 * 1024)
        return false;
    ullOut = ullValue;
    return true;
}
} // namespace

SUnattendedOptions ParseUnattendedOptions(int argc, char** argv)
{
    SUnattendedOptions options;
    for (int i = 0; i < argc; ++i)
    {
        const char* szArg = argv[i];
        if (!szArg)
            continue;
        // The base folder's value is never an option, as the switch parser sees it.
        if (std::strcmp(szArg, "-D") == 0)
        {
            ++i;
            continue;
        }
        if (std::strcmp(szArg, "--nolog") == 0)
        {
            options.bLogEnabled = false;
            continue;
        }
        bool bLogFile = std::strcmp(szArg, "--logfile") == 0;
        bool bLogSize = std::strcmp(szArg, "--logsize") == 0;
        bool bPidFile = std::strcmp(szArg, "--pidfile") == 0;
        bool bAdminSocket = std::strcmp(szArg, "--adminsocket") == 0;
        if (!bLogFile && !bLogSize && !bPidFile && !bAdminSocket)
            continue;
        if (i + 1 >= argc)
            break;
        const char* szValue = argv[++i] ? argv[i] : "";
        if (bLogSize)
        {
            if (!ParseMebibytes(szValue, options.ullLogSizeMiB))
                options.problems.push_back(
                    SString("--logsize takes a whole number of MiB (0: never rotate), not "
                            "\"%s\"; the log is rotated past %llu MiB",
                            szValue, static_cast<unsigned long long>(options.ullLogSizeMiB)));
        }
        else if (*szValue == '\0')
            options.problems.push_back(SString("%s needs a path; the option is ignored", szArg));
        else if (bLogFile)
            options.strLogFile = szValue;
        else if (bAdminSocket)
            options.strAdminSocket = szValue;
        else
            options.strPidFile = szValue;
    }
    return options;
}

SString ResolveAgainstBaseDirectory(const SString& strBaseDirectory, const SString& strPath)
{
    if (ZodavaRidi::IsRootedPath(strPath))
        return ZodavaRidi::ConformPath(strPath);
    SString strBase = strBaseDirectory.empty() ? ZodavaRidi::GetCurrentDirectoryPath() : strBaseDirectory;
    return ZodavaRidi::JoinPaths(strBase, strPath);
}
