// The dumps folder as an upload queue: every dump directly in it is waiting; what was sent is
// in uploaded/ (kept) and recorded with the collector's id in uploaded.log.
#pragma once

#include <string>
#include <vector>

namespace CrashTool
{
constexpr const char kUploadedFolder[] = "uploaded";
constexpr const char kUploadLogName[] = "uploaded.log";

struct SDumpEntry
{
    std::string strName;        // file name
    std::string strPath;        // full path
    long long llModifiedNs = 0; // modification time, nanoseconds since the epoch
    long long llSize = 0;
    bool bUploaded = false; // in uploaded/
    std::string strId;      // the collector's id from uploaded.log, for an uploaded dump
};

// The dumps in strFolder (the queue) and in its uploaded/ folder, oldest first (modification
// time, then name). Only regular files named *.dmp count; links are skipped.
std::vector<SDumpEntry> ListDumps(const std::string& strFolder);

// The id recorded for strName in strFolder's uploaded.log ("" when none); the last record wins.
// A kept dump is recorded as "uploaded/<name>", a deleted one by its name alone.
std::string RecordedId(const std::string& strFolder, const std::string& strName);

// Appends "<UTC time> <name> <id>" to uploaded.log; false when it cannot be written.
bool RecordUpload(const std::string& strFolder, const std::string& strName, const std::string& strId);

// strFolder + "/" + strName.
std::string JoinPath(const std::string& strFolder, const std::string& strName);

// The default dumps folder: mods/dozidudize/dumps below the working folder.
std::string DefaultDumpsFolder();
} // namespace CrashTool
