// How the core reports a module library that cannot be loaded.
#include "CDynamicLibrary.h"

#include <cstdio>

void ReportLibraryLoadFailure(const char* szPath, const char* szLoaderError)
{
    if (szLoaderError)
        std::printf("%s\n", szLoaderError);
    else
        std::printf("Loading %s failed\n", szPath);
}
