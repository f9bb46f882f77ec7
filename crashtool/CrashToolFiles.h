// The files and programs of an installation that kvrdx-crash works with, and the small file
// and process helpers its commands share.
#pragma once

#include <string>
#include <vector>

namespace CrashTool
{
// The whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& strPath, std::string& strOut);

// The folder this program was started from (its real path), "." when unknown.
std::string OwnFolder();

bool IsFolder(const std::string& strPath);

// The stack walker beside this program (the staged installation) or in the package's
// library folder (/usr/bin/../lib/kvrdx); "" when neither exists.
std::string FindStackWalker();

// The symbol files that ship with the installation: symbols/ beside the staged program and
// the dbgsym package's folder, those that exist, in that order.
std::vector<std::string> InstalledSymbolFolders();

// Runs args[0] (a path) with standard input and error on /dev/null, returns its standard
// output in strOut and its wait status in iStatus; false when it cannot be started.
bool RunCapture(const std::vector<std::string>& args, std::string& strOut, int& iStatus);

// "a|b||c" split at '|' gives {"a", "b", "", "c"}; "" gives {""}.
std::vector<std::string> SplitFields(const std::string& strLine, char cSeparator);
} // namespace CrashTool
