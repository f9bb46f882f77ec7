// How the core reports a module library that cannot be loaded: on its own console.
#include "CDynamicLibrary.h"

#include "console/Console.h"

void ReportLibraryLoadFailure(const char* szPath, const char* szLoaderError)
{
    if (szLoaderError)
        PrintError("%s\n", szLoaderError);
    else
        PrintError("Loading %s failed\n", szPath);
}
