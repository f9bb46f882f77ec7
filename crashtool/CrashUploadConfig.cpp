// The upload configuration and the collector's address as it may be shown.
#include "CrashUploadConfig.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CrashTool
{
namespace
{
// Turns the text of a configuration file into a filled SCrashUploadConfig and masks the
// collector's address in messages. LoadCrashUploadConfig checks the file's mode, reads it and
// hands the text to ParseCrashUploadConfig, which goes line by line and stops at the first bad
// one. SplitUrl is the common cut through a URL: parsing uses it to accept url=, ShowableUrl to
// keep scheme and host, HideUrlSecrets to find the pieces to mask. No state is kept between calls.
std::string Trim(const std::string& str)
{
    const size_t uiStart = str.find_first_not_of(" \t\r");
    if (uiStart == std::string::npos)
        return "";
    return str.substr(uiStart, str.find_last_not_of(" \t\r") - uiStart + 1);
}

bool ReadYesNo(const std::string& strValue, bool& bOut)
{
    if (strValue == "yes")
        bOut = true;
    else if (strValue == "no")
        bOut = false;
    else
        return false;
    return true;
}

// Writes lOut only on success, so a rejected value leaves the default in place.
bool ReadSeconds(const std::string& strValue, long& lOut)
{
    char* szEnd = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    const long lValue = std::strtol(strValue.c_str(), &szEnd, 10);
    // *szEnd catches trailing text: "10s" stops at the 's'. The limits must agree with the message
    // in ParseCrashUploadConfig.
    if (strValue.empty() || *szEnd != '\0' || errno != 0 || lValue < 1 || lValue > 86400)
        return false;
    lOut = lValue;
    return true;
}

// The URL split at its host: ("https://", "user:pw@", "host:port", "/path?query").
struct SUrlPieces
{
    std::string strScheme, strUserInfo, strHost, strRest;
};

// Expects fresh pieces: strUserInfo is written only when there is an '@', and a false result can
// leave some members filled. The scheme's name is not checked here; PostBody limits it to http and
// https.
bool SplitUrl(const std::string& strUrl, SUrlPieces& pieces)
{
    const size_t uiScheme = strUrl.find("://");
    if (uiScheme == std::string::npos || uiScheme == 0)
        return false;
    pieces.strScheme = strUrl.substr(0, uiScheme + 3);
    const size_t uiHostStart = uiScheme + 3;
    size_t uiHostEnd = strUrl.find_first_of("/?#", uiHostStart);
    if (uiHostEnd == std::string::npos)
        uiHostEnd = strUrl.size();
    std::string strAuthority = strUrl.substr(uiHostStart, uiHostEnd - uiHostStart);
    // The last '@' counts, so a password containing one stays whole: "u:p@w@host" gives "u:p@w@"
    // and "host".
    const size_t uiAt = strAuthority.rfind('@');
    if (uiAt != std::string::npos)
    {
        pieces.strUserInfo = strAuthority.substr(0, uiAt + 1);
        strAuthority.erase(0, uiAt + 1);
    }
    pieces.strHost = strAuthority;
    pieces.strRest = strUrl.substr(uiHostEnd);
    return !pieces.strHost.empty();
}

void ReplaceAll(std::string& strText, const std::string& strSecret)
{
    // An empty string is found at every position, so the loop would keep inserting "***" without
    // end.
    if (strSecret.empty())
        return;
    // Searching resumes 3 characters on, behind the "***" just written, so a secret that itself
    // consists of asterisks cannot match its own replacement forever.
    for (size_t ui = strText.find(strSecret); ui != std::string::npos; ui = strText.find(strSecret, ui + 3))
        strText.replace(ui, strSecret.size(), "***");
}
} // namespace

bool ParseCrashUploadConfig(const std::string& strText, SCrashUploadConfig& config, std::string& strError)
{
    // Starts from the defaults, so nothing from an earlier parse survives. After a failure config
    // holds what was read up to the bad line.
    config = SCrashUploadConfig();
    size_t uiLineNumber = 0;
    size_t uiPos = 0;
    // With <= the empty text and the piece after a final newline count as one blank line, which is
    // skipped. The loop ends because uiPos becomes size() + 1 after the last line.
    while (uiPos <= strText.size())
    {
        size_t uiEnd = strText.find('\n', uiPos);
        if (uiEnd == std::string::npos)
            uiEnd = strText.size();
        const std::string strLine = Trim(strText.substr(uiPos, uiEnd - uiPos));
        uiPos = uiEnd + 1;
        ++uiLineNumber;
        if (strLine.empty() || strLine[0] == '#')
            continue;
        const std::string strWhere = "line " + std::to_string(uiLineNumber) + ": ";
        const size_t uiEquals = strLine.find('=');
        if (uiEquals == std::string::npos)
        {
            strError = strWhere + "expected key=value";
            return false;
        }
        const std::string strKey = Trim(strLine.substr(0, uiEquals));
        const std::string strValue = Trim(strLine.substr(uiEquals + 1));
        bool bOk = true;
        // A repeated key overwrites the earlier value, except for fields, whose entries add up
        // over several lines.
        if (strKey == "url")
            config.strUrl = strValue;
        else if (strKey == "product")
            config.strProduct = strValue;
        else if (strKey == "fields")
        {
            size_t uiField = 0;
            while ((uiField = strValue.find_first_not_of(" \t", uiField)) != std::string::npos)
            {
                // npos is the largest size_t, so std::min turns "no blank found" into the end of
                // the value.
                const size_t uiFieldEnd = std::min(strValue.find_first_of(" \t", uiField), strValue.size());
                const std::string strField = strValue.substr(uiField, uiFieldEnd - uiField);
                const size_t uiFieldEquals = strField.find('=');
                // The name must not be empty, but the value may be: "a=" gives the pair ("a", "").
                if (uiFieldEquals == std::string::npos || uiFieldEquals == 0)
                {
                    strError = strWhere;
                    strError.append("a field is NAME=VALUE, not \"").append(strField).append("\"");
                    return false;
                }
                config.extra.emplace_back(strField.substr(0, uiFieldEquals),
                                          strField.substr(uiFieldEquals + 1));
                uiField = uiFieldEnd;
            }
        }
        else if (strKey == "attach-log")
            bOk = ReadYesNo(strValue, config.bAttachLog);
        else if (strKey == "keep")
            bOk = ReadYesNo(strValue, config.bKeep);
        else if (strKey == "gzip")
            bOk = ReadYesNo(strValue, config.bGzip);
        else if (strKey == "ca-file")
            config.strCaFile = strValue;
        else if (strKey == "connect-timeout")
            bOk = ReadSeconds(strValue, config.lConnectTimeoutSeconds);
        else if (strKey == "timeout")
            bOk = ReadSeconds(strValue, config.lTimeoutSeconds);
        else
        {
            strError = strWhere;
            strError.append("unknown key \"").append(strKey).append("\"");
            return false;
        }
        if (!bOk)
        {
            strError = strWhere;
            strError.append("bad value for ").append(strKey).append(" (yes or no; seconds from 1 to 86400)");
            return false;
        }
    }
    // The pieces are thrown away; the split only proves that the URL has a scheme and a host.
    SUrlPieces pieces;
    if (config.strUrl.empty() || !SplitUrl(config.strUrl, pieces))
    {
        strError = "no url=SCHEME://HOST/... of a collector";
        return false;
    }
    return true;
}

bool LoadCrashUploadConfig(const std::string& strPath, SCrashUploadConfig& config, std::string& strError)
{
    const int iFile = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    // fstat looks at the opened descriptor, so the mode checked below belongs to the very file
    // that is read, even if the path is replaced meanwhile. The message is built before close,
    // which may change errno.
    if (iFile < 0 || fstat(iFile, &info) != 0)
    {
        strError = strPath + ": " + std::strerror(errno);
        if (iFile >= 0)
            close(iFile);
        return false;
    }
    // Only the read bit for others counts: mode 0640 passes, 0644 is refused.
    if (info.st_mode & S_IROTH)
    {
        close(iFile);
        strError = strPath +
                   " is readable by everyone, but it may hold a collector's key: "
                   "refused (chmod o-r " +
                   strPath + ")";
        return false;
    }
    std::string strText;
    char buffer[4096];
    for (;;)
    {
        const ssize_t iRead = read(iFile, buffer, sizeof(buffer));
        // A signal can interrupt read before it delivers data; that is no end of file, so the call
        // is repeated.
        if (iRead < 0 && errno == EINTR)
            continue;
        if (iRead <= 0)
            break;
        strText.append(buffer, size_t(iRead));
        // Checked after the append, so strText can grow past 1 MiB by at most one buffer.
        if (strText.size() > 1 << 20)
            break;
    }
    close(iFile);
    if (!ParseCrashUploadConfig(strText, config, strError))
    {
        strError = strPath + ": " + strError;
        return false;
    }
    return true;
}

std::string ShowableUrl(const std::string& strUrl)
{
    SUrlPieces pieces;
    if (!SplitUrl(strUrl, pieces))
        return "(the collector)";
    return pieces.strScheme + pieces.strHost;
}

std::string HideUrlSecrets(std::string strText, const std::string& strUrl)
{
    // The whole URL goes first, so that a full quotation becomes a single "***". This step also
    // works for a URL that cannot be split.
    ReplaceAll(strText, strUrl);
    SUrlPieces pieces;
    if (!SplitUrl(strUrl, pieces))
        return strText;
    std::vector<std::string> secrets;
    // A rest of just "/" is left out, or every slash in the message would be masked.
    if (pieces.strRest.size() > 1)
        secrets.push_back(pieces.strRest);
    if (!pieces.strUserInfo.empty())
    {
        // Drops the '@' that SplitUrl keeps, so the login is also found where a message quotes it
        // without one.
        const std::string strUserInfo = pieces.strUserInfo.substr(0, pieces.strUserInfo.size() - 1);
        secrets.push_back(strUserInfo);
        const size_t uiColon = strUserInfo.find(':');
        if (uiColon != std::string::npos)
        {
            secrets.push_back(strUserInfo.substr(0, uiColon));
            // "user:" gives an empty password here, which ReplaceAll ignores.
            secrets.push_back(strUserInfo.substr(uiColon + 1));
        }
    }
    // Query values and long path segments: keys and tokens.
    size_t uiPos = 0;
    const std::string& strRest = pieces.strRest;
    while (uiPos < strRest.size())
    {
        // uiPos stands on a delimiter, so the search starts one further and each round advances.
        // "/api/minidump/?k=abcd" is cut into "/api", "/minidump", "/" and "?k=abcd".
        const size_t uiEnd = std::min(strRest.find_first_of("/?&#", uiPos + 1), strRest.size());
        std::string strPiece = strRest.substr(uiPos, uiEnd - uiPos);
        if (!strPiece.empty() &&
            (strPiece[0] == '/' || strPiece[0] == '?' || strPiece[0] == '&' || strPiece[0] == '#'))
            strPiece.erase(0, 1);
        // The first test below needs a value of at least 4 characters: "key=abcd" gives 8 - 3 = 5,
        // so "abcd" is masked. "sentry_key=abc" gives 14 - 10 = 4 and fails, but with 14
        // characters the whole piece is masked by the second test.
        const size_t uiEquals = strPiece.find('=');
        // A value of a few characters (a page number, "1") is no secret, and hiding it would
        // blank out every digit of a message.
        if (uiEquals != std::string::npos && strPiece.size() - uiEquals > 4)
            secrets.push_back(strPiece.substr(uiEquals + 1));
        else if (strPiece.size() >= 8)
            secrets.push_back(strPiece);
        uiPos = uiEnd;
    }
    // Longest first, so that a piece is not left half replaced by a shorter one inside it.
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& strSecret : secrets)
        ReplaceAll(strText, strSecret);
    return strText;
}
} // namespace CrashTool
