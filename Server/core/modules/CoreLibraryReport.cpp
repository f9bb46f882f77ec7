// How the core reports a module library that cannot be loaded: on its own console.
#include "CDynamicLibrary.h"

#include "console/Console.h"

void ReportLibraryLoadFailure(const char* szPath, const char* szLoaderError)
{
    if (szLoaderError)
        Print("%s\n", szLoaderError);
    else
        Print("Loading %s failed\n", szPath);
}
