// The upload configuration (/etc/kvrdx/crash-upload.conf) and the one way a collector's
// address is shown to anyone: its host only, since the rest may carry a key.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace CrashTool
{
// Where the configuration is read from unless --config names another file.
constexpr const char kDefaultConfigPath[] = "/etc/kvrdx/crash-upload.conf";

struct SCrashUploadConfig
{
    std::string strUrl;                                     // url=
    std::string strProduct = "KVR-DX-Server";               // product=
    std::vector<std::pair<std::string, std::string>> extra; // fields=NAME=VALUE NAME=VALUE ...
    bool bAttachLog = false;                                // attach-log=yes
    bool bKeep = true;                                      // keep=no deletes what was sent
    bool bGzip = false;                                     // gzip=yes: the collector takes gzip bodies
    std::string strCaFile;                                  // ca-file=: certificates to trust
    long lConnectTimeoutSeconds = 10;                       // connect-timeout=
    long lTimeoutSeconds = 120;                             // timeout=: the whole POST
};

// Reads "key=value" lines; blank lines and lines starting with '#' are skipped, blanks around
// key and value are dropped. Gives false and a message naming the line for an unknown key, a
// line without '=', a bad yes/no or number, and a missing url=.
// Example: "fields=sentry[release]=1.5.9 sentry[environment]=prod" gives two extra fields.
bool ParseCrashUploadConfig(const std::string& strText, SCrashUploadConfig& config, std::string& strError);

// Reads the file, refusing it when others may read it (it may hold a collector's key) or when
// it cannot be read; then parses it. strError starts with the file's path.
bool LoadCrashUploadConfig(const std::string& strPath, SCrashUploadConfig& config, std::string& strError);

// The part of a URL that may be shown: scheme, host and port. User, password, path and query
// are left out, since a collector's key or token sits in any of them.
// Examples: "https://k:s@o1.ingest.example/api/5/minidump/?sentry_key=abc" -> "https://o1.ingest.example",
//           "http://127.0.0.1:8080/submit" -> "http://127.0.0.1:8080", "not a url" -> "(the collector)".
std::string ShowableUrl(const std::string& strUrl);

// strText with every piece of strUrl that ShowableUrl leaves out (the URL itself, the part
// after the host, user and password, each query value, each path segment of 8 characters or
// more) replaced by "***": for texts from outside (an error message, an answer) that might
// quote the address back.
std::string HideUrlSecrets(std::string strText, const std::string& strUrl);
} // namespace CrashTool
