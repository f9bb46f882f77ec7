// kvrdx-crash: lists, reads and uploads the server's crash dumps, and uploads symbol files.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace CrashTool
{
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1; // a dump left queued, an unreadable dump or configuration, ...
constexpr int kExitUsage = 2;

// kvrdx-crash COMMAND ...: args[0] is the program's own name. Results go to pOut, messages
// to pErr. A collector's URL is only ever shown by its host.
int Run(const std::vector<std::string>& args, std::FILE* pOut, std::FILE* pErr);

// The fields of a dump's upload besides the dump itself: "prod", "ver" (from the dump's
// name, server_<version>_..., else this program's version), "guid" (made from the dump's
// bytes, so that a dump sent twice carries the same one), "ptime", then the extra fields.
// Exposed for the tests.
std::string VersionFromDumpName(const std::string& strName);
std::string GuidOfDump(const std::string& strDump);
} // namespace CrashTool
