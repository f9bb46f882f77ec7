// Console switches: the five process-wide flags and the parser that sets them.
#include "Switches.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

bool g_bQuietMode = false;
bool g_bPlainConsole = false;
bool g_bNoStatusLine = false;
bool g_bRunAsDaemon = false;
bool g_bCrashDumpsOff = false;

void ParseSwitches(int argc, char** argv, SString& strBaseDirectory)
{
    ParseSwitches(argc, argv, strBaseDirectory, isatty(STDOUT_FILENO) != 0);
}

void ParseSwitches(int argc, char** argv, SString& strBaseDirectory, bool bStdoutIsTerminal)
{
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
            strBaseDirectory = SString(argv[++i]);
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
}
