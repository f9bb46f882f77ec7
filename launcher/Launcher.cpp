// The launcher: finds the core library relative to itself, loads it and hands it the command line.
#include "Launcher.h"

#include "CDynamicLibrary.h"
#include "InstallLayout.h"

#include <cstring>
#include <unistd.h>

namespace
{
using RunFunction = int (*)(int, char**);

int FailureExit()
{
    std::printf("Press enter to continue...\n");
    std::fflush(stdout);
    // One character, or end of input, ends the wait.
    std::getc(stdin);
    return 1;
}
} // namespace

void ReportLibraryLoadFailure(const char* /*szPath*/, const char* szLoaderError)
{
    std::printf("%s\n", szLoaderError ? szLoaderError : "");
}

FILE* ZodavaRidi::File::Fopen(const char* szPath, const char* szMode)
{
    return std::fopen(szPath, szMode);
}

namespace Launcher
{
SProgramName SplitProgramName(const char* szArgv0)
{
    std::string strName = szArgv0 ? szArgv0 : "";
    for (char& c : strName)
    {
        if (c == '\\')
            c = '/';
    }
    SProgramName result;
    size_t uiSlash = strName.rfind('/');
    if (uiSlash == std::string::npos)
    {
        result.strFile = strName;
    }
    else
    {
        result.strDirectory = strName.substr(0, uiSlash);
        result.strFile = strName.substr(uiSlash + 1);
    }
    return result;
}

void PrintUsage(const char* szFilePart)
{
    std::printf("Usage: %s [OPTION]\n\n", szFilePart);
    std::printf("  -v                   Shows the program version\n");
    std::printf("  -s                   Run server in silent mode\n");
    std::printf("  -d                   Run server daemonized\n");
    std::printf("  -t                   Run server with a simple console\n");
    std::printf("  -f                   Run server with a standard console (Default)\n");
    std::printf("  -n                   Disable the usage of ncurses (For screenlog)\n");
    std::printf(
        "  -u                   Disable output buffering and flush instantly (useful for screenlog)\n");
    std::printf("  -x                   Disable simplified crash reports (To allow core dumps)\n");
    std::printf("  -D [PATH]            Use as base directory\n");
    std::printf("  --config [FILE]      Alternate kvrserver.conf file\n");
    std::printf("  --ip [ADDR]          Set IP address\n");
    std::printf("  --port [PORT]        Set port\n");
    std::printf("  --httpport [PORT]    Set http port\n");
    std::printf("  --maxplayers [max]   Set maxplayers\n");
    std::printf("  --novoice            Disable voice communication\n");
}

int LauncherMain(int argc, char** argv)
{
    SProgramName name = SplitProgramName(argc > 0 ? argv[0] : "");

    if (argc > 1 && (std::strcmp(argv[1], "/?") == 0 || std::strcmp(argv[1], "--help") == 0 ||
                     std::strcmp(argv[1], "-h") == 0))
    {
        PrintUsage(name.strFile.c_str());
        return 1;
    }

    // Started from another folder: move to the launcher's own, where the platform folder lives.
    const std::string strCoreLibraryPath = InstallLayout::CoreLibraryPath();
    const char* szCoreLibraryPath = strCoreLibraryPath.c_str();
    if (FILE* pProbe = ZodavaRidi::File::Fopen(szCoreLibraryPath, "r"))
    {
        std::fclose(pProbe);
    }
    else
    {
        // An empty directory part fails harmlessly and leaves the working directory as it was.
        [[maybe_unused]] int iIgnored = chdir(name.strDirectory.c_str());
    }

    CDynamicLibrary core;
    if (!core.Load(szCoreLibraryPath))
    {
        std::printf("ERROR: Could not load %s\n", szCoreLibraryPath);
        std::printf("* Check installed data files.\n");
        return FailureExit();
    }
    auto pfnRun = reinterpret_cast<RunFunction>(core.GetProcedureAddress("Run"));
    if (!pfnRun)
    {
        std::printf("ERROR: Bad file: %s\n", szCoreLibraryPath);
        return FailureExit();
    }
    // The core owns stdout from here on; flush what the launcher wrote so far.
    std::fflush(stdout);
    return pfnRun(argc, argv);
}
} // namespace Launcher
