// The core's options: the console switches, the base directory and the unattended options,
// read from argv by one scanner.
#include "ServerOptions.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

bool g_bQuietMode = false;
bool g_bPlainConsole = false;
bool g_bNoStatusLine = false;
bool g_bRunAsDaemon = false;
bool g_bCrashDumpsOff = false;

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

// The options that take a value, and where the value goes. "--logsize" is read as a number.
SString* ValueTarget(SServerOptions& options, const char* szArg)
{
    if (std::strcmp(szArg, "--logfile") == 0)
        return &options.strLogFile;
    if (std::strcmp(szArg, "--pidfile") == 0)
        return &options.strPidFile;
    if (std::strcmp(szArg, "--adminsocket") == 0)
        return &options.strAdminSocket;
    return nullptr;
}

// A value that looks like an option is not taken: an empty variable in a start script drops
// the value, and the next option must not become a file name while its own value is lost.
bool IsValue(const char* szNext)
{
    return !szNext || szNext[0] != '-';
}

// A value as the console and the log show it: its control characters as "\xHH", so that a
// value from a start script cannot clear the screen or forge a line of its own.
//   "\x1b[2J5" -> "\\x1b[2J5"
SString ShownValue(const char* szValue)
{
    SString strShown;
    for (const char* p = szValue; *p; ++p)
    {
        auto ucByte = static_cast<unsigned char>(*p);
        if (ucByte < 0x20 || ucByte == 0x7f)
            strShown += SString("\\x%02x", ucByte);
        else
            strShown += *p;
    }
    return strShown;
}

void TakeLogSize(SServerOptions& options, const char* szValue)
{
    if (!ParseMebibytes(szValue, options.ullLogRotateBytes))
        options.problems.push_back(SString("--logsize takes a number of MiB such as 16 or 0.5 (0: never "
                                           "rotate), not \"%s\"; the log is rotated past %.6g MiB",
                                           ShownValue(szValue).c_str(),
                                           double(options.ullLogRotateBytes) / (1024 * 1024)));
}

void TakePath(SServerOptions& options, const char* szArg, const char* szValue, SString& strTarget)
{
    if (*szValue == '\0')
        options.problems.push_back(SString("%s needs a path; the option is ignored", szArg));
    else
        strTarget = szValue;
}
} // namespace

SServerOptions ScanServerOptions(int argc, char** argv)
{
    return ScanServerOptions(argc, argv, isatty(STDOUT_FILENO) != 0);
}

SServerOptions ScanServerOptions(int argc, char** argv, bool bStdoutIsTerminal)
{
    SServerOptions options;
    if (!bStdoutIsTerminal)
    {
        g_bPlainConsole = true;
        g_bNoStatusLine = true;
    }

    bool bUnbuffered = false;
    for (int i = 0; i < argc; ++i)
    {
        const char* szArg = argv[i];
        if (szArg == nullptr)
            continue;
        if (std::strcmp(szArg, "-D") == 0)
        {
            if (i + 1 >= argc)
                break;
            options.bBaseDirectoryGiven = true;
            options.strBaseDirectory = SString(argv[++i]);
        }
        else if (std::strcmp(szArg, "-s") == 0)
            g_bQuietMode = true;
        else if (std::strcmp(szArg, "-d") == 0)
            g_bRunAsDaemon = true;
        else if (std::strcmp(szArg, "-n") == 0)
        {
            g_bPlainConsole = true;
            g_bNoStatusLine = true;
        }
        else if (std::strcmp(szArg, "-t") == 0)
            g_bNoStatusLine = true;
        else if (std::strcmp(szArg, "-f") == 0)
        {
            g_bPlainConsole = false;
            g_bNoStatusLine = false;
        }
        else if (std::strcmp(szArg, "-u") == 0)
            bUnbuffered = true;
        else if (std::strcmp(szArg, "-x") == 0)
            g_bCrashDumpsOff = true;
        else if (std::strcmp(szArg, "--nolog") == 0)
            options.bLogEnabled = false;
        else if (std::strcmp(szArg, "--noagones") == 0)
            options.bAgonesOff = true;
        else if (SString* pTarget = ValueTarget(options, szArg);
                 pTarget || std::strcmp(szArg, "--logsize") == 0 || std::strcmp(szArg, "--agones") == 0)
        {
            if (i + 1 >= argc || !IsValue(argv[i + 1]))
            {
                options.missingValues.push_back(SString("Option %s needs a value", szArg));
                continue;
            }
            const char* szValue = argv[++i] ? argv[i] : "";
            if (pTarget)
                TakePath(options, szArg, szValue, *pTarget);
            else if (std::strcmp(szArg, "--agones") == 0)
            {
                // Judged where it is used, beside the environment's value.
                options.bAgonesPortGiven = true;
                options.strAgonesPort = szValue;
            }
            else
                TakeLogSize(options, szValue);
        }
    }

    if (bUnbuffered)
    {
        std::setbuf(stdout, nullptr);
        std::setbuf(stderr, nullptr);
    }
    else if (!bStdoutIsTerminal)
    {
        // A pipe, a file, journald or a container runtime would otherwise get block-buffered
        // output: nothing shows while the server runs, and a crash loses it all.
        std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    }

    options.bQuietMode = g_bQuietMode;
    options.bPlainConsole = g_bPlainConsole;
    options.bNoStatusLine = g_bNoStatusLine;
    options.bRunAsDaemon = g_bRunAsDaemon;
    options.bCrashDumpsOff = g_bCrashDumpsOff;
    return options;
}
