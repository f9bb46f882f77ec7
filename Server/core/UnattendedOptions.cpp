// The core's options for running unattended: the server log, the pid file and the admin socket.
#include "UnattendedOptions.h"

#include "ZodavaRidi.Path.h"

#include <cstring>

namespace
{
// A number of MiB, "16" or "0.25", as bytes. Read digit by digit rather than with strtod, whose
// decimal point depends on the locale. At most a TiB, at most six decimals.
bool ParseMebibytes(const char* szValue, uint64_t& ullBytesOut)
{
    constexpr uint64_t kMiB = 1024 * 1024;
    uint64_t ullWhole = 0, ullFraction = 0, ullScale = 1;
    const char* p = szValue;
    if (!p || *p < '0' || *p > '9')
        return false;
    for (; *p >= '0' && *p <= '9'; ++p)
    {
        ullWhole = ullWhole * 10 + uint64_t(*p - '0');
        if (ullWhole > kMiB)
            return false;
    }
    if (*p == '.')
    {
        for (++p; *p >= '0' && *p <= '9'; ++p)
        {
            if (ullScale == 1000000)
                return false;
            ullFraction = ullFraction * 10 + uint64_t(*p - '0');
            ullScale *= 10;
        }
    }
    if (*p != '\0')
        return false;
    ullBytesOut = ullWhole * kMiB + ullFraction * kMiB / ullScale;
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
            if (!ParseMebibytes(szValue, options.ullLogRotateBytes))
                options.problems.push_back(
                    SString("--logsize takes a number of MiB such as 16 or 0.5 (0: never "
                            "rotate), not \"%s\"; the log is rotated past %.6g MiB",
                            szValue, double(options.ullLogRotateBytes) / (1024 * 1024)));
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
