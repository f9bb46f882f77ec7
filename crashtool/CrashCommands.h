// The commands of kvrdx-crash, each given the arguments after its name.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace CrashTool
{
// The usage text, for a wrong command line and for --help.
void PrintUsage(std::FILE* pOut);

int CommandList(const std::vector<std::string>& args, std::FILE* pOut, std::FILE* pErr);
int CommandShow(const std::vector<std::string>& args, std::FILE* pOut, std::FILE* pErr);
int CommandUpload(const std::vector<std::string>& args, std::FILE* pOut, std::FILE* pErr);
int CommandUploadSymbols(const std::vector<std::string>& args, std::FILE* pOut, std::FILE* pErr);
} // namespace CrashTool
