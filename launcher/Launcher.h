// The launcher's steps, apart from main() so that tests can drive them.
#pragma once

#include <cstdio>
#include <string>

namespace ZodavaRidi::File
{
// Opens a file exactly as fopen does.
FILE* Fopen(const char* szPath, const char* szMode);
} // namespace ZodavaRidi::File

namespace Launcher
{
// The program name split at its last '/', after every '\' became '/'.
//   "bin\launcher" -> directory "bin", file "launcher"; "launcher" -> directory "", file "launcher"
struct SProgramName
{
    std::string strDirectory;
    std::string strFile;
};
SProgramName SplitProgramName(const char* szArgv0);

// The usage text, its first line naming szFilePart.
void PrintUsage(const char* szFilePart);

// main(): help, probe and change of directory, load the core and call its Run.
int LauncherMain(int argc, char** argv);
} // namespace Launcher
