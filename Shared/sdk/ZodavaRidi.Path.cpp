// Path utilities: conforming, joining, splitting, directory chains and listings.
#include "ZodavaRidi.Path.h"

#include "ZodavaRidi.Assert.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>

namespace ZodavaRidi
{
namespace
{
// Squeezes every run of "/" at or after uiFrom into a single "/". The part before uiFrom is
// left alone, and a run that starts exactly at uiFrom is squeezed on its own. Linear time.
void CollapseSlashRuns(std::string& str, size_t uiFrom)
{
    size_t uiWrite = uiFrom;
    for (size_t uiRead = uiFrom; uiRead < str.size(); ++uiRead)
    {
        if (str[uiRead] == '/' && uiWrite > uiFrom && str[uiWrite - 1] == '/')
            continue;
        str[uiWrite++] = str[uiRead];
    }
    str.resize(uiWrite);
}

bool IsDirectoryPath(const std::string& strPath)
{
    struct stat info;
    return stat(strPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool EqualsIgnoringAsciiCase(const char* pA, const char* pB, size_t uiLength)
{
    for (size_t i = 0; i < uiLength; ++i)
    {
        unsigned char a = static_cast<unsigned char>(pA[i]);
        unsigned char b = static_cast<unsigned char>(pB[i]);
        if (a >= 'A' && a <= 'Z')
            a = static_cast<unsigned char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<unsigned char>(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}
} // namespace

SString ConformPath(const SString& strPath)
{
    std::string str = strPath;
    for (char& c : str)
    {
        if (c == '\\')
            c = '/';
    }
    const size_t uiPos = str.find("//");
    if (uiPos == std::string::npos)
        return SString(std::move(str));

    size_t uiKeep = 0; // characters left alone in front of the collapsed part
    if (uiPos == 0)
        uiKeep = 1; // network share: the result keeps exactly two leading slashes
    else if (uiPos == 2 && str[1] == ':')
        uiKeep = 0; // "C://dir" is a drive, not a scheme
    else if (str[uiPos - 1] == ':' && str.find('/') == uiPos)
        uiKeep = uiPos + 1; // "res://pack//x": keep the scheme's "//"
    CollapseSlashRuns(str, uiKeep);
    return SString(std::move(str));
}

SString JoinPaths(const SString& strFirst, const SString& strSecond)
{
    return ConformPath(strFirst + "/" + strSecond);
}

SString JoinPaths(const SString& strFirst, const SString& strSecond, const SString& strThird,
                  const SString& strFourth, const SString& strFifth)
{
    std::string str = strFirst + "/" + strSecond + "/" + strThird;
    if (!strFourth.empty())
        str += "/" + strFourth;
    if (!strFifth.empty())
        str += "/" + strFifth;
    return ConformPath(str);
}

SString GetCurrentDirectoryPath()
{
    char szBuffer[4096];
    if (getcwd(szBuffer, sizeof(szBuffer)))
        return szBuffer;
    // A working directory deeper than the buffer is legal; grow until it fits.
    for (size_t uiSize = 2 * sizeof(szBuffer); errno == ERANGE && uiSize <= (1u << 24); uiSize *= 2)
    {
        std::string strBuffer(uiSize, '\0');
        if (getcwd(&strBuffer[0], strBuffer.size()))
            return strBuffer.c_str();
    }
    return ".";
}

bool IsRootedPath(const SString& strPath)
{
    // Conforming never changes the first character other than turning "\" into "/".
    return !strPath.empty() && (strPath[0] == '/' || strPath[0] == '\\');
}

SString StripBaseDirectory(const SString& strBaseDirectory, const SString& strPath)
{
    const SString strBase = ConformPath(strBaseDirectory);
    SString strResult = ConformPath(strPath);
    const size_t uiLength = strBase.size();
    if (strResult.size() < uiLength || !EqualsIgnoringAsciiCase(strResult.data(), strBase.data(), uiLength))
        return strResult;
    // Only strip whole components: "/srv/game" is no base of "/srv/gamedata".
    const bool bAtBoundary = uiLength == 0 || strBase[uiLength - 1] == '/' || strResult.size() == uiLength ||
                             strResult[uiLength] == '/';
    if (!bAtBoundary)
        return strResult;
    const size_t uiStart = strResult.find_first_not_of('/', uiLength);
    return uiStart == std::string::npos ? SString() : SString(strResult.substr(uiStart));
}

bool SplitAtLast(const SString& strText, const SString& strDelimiter, SString* pstrLeft, SString* pstrRight)
{
    // Both parts are made before either out parameter is written: one may be the text itself.
    const size_t uiPos = strDelimiter.empty() ? std::string::npos : strText.rfind(strDelimiter);
    const bool bFound = uiPos != std::string::npos;
    std::string strLeft = bFound ? strText.substr(0, uiPos) : std::string();
    std::string strRight = bFound ? strText.substr(uiPos + strDelimiter.size()) : std::string(strText);
    if (pstrLeft)
        *pstrLeft = std::move(strLeft);
    if (pstrRight)
        *pstrRight = std::move(strRight);
    return bFound;
}

bool SplitFileExtension(const SString& strFileName, SString* pstrName, SString* pstrExtension)
{
    return SplitAtLast(strFileName, ".", pstrName, pstrExtension);
}

void SplitPath(const SString& strPath, SString* pstrDirectory, SString* pstrFileName)
{
    SplitAtLast(ConformPath(strPath), "/", pstrDirectory, pstrFileName);
}

SString GetDirectoryPart(const SString& strPath)
{
    SString strDirectory;
    SplitPath(strPath, &strDirectory, nullptr);
    return strDirectory;
}

SString GetFileNamePart(const SString& strPath)
{
    SString strFileName;
    SplitPath(strPath, nullptr, &strFileName);
    return strFileName;
}

SString GetExtensionPart(const SString& strText)
{
    SString strExtension;
    SplitAtLast(strText, ".", nullptr, &strExtension);
    return strExtension;
}

SString GetPartBeforeExtension(const SString& strText)
{
    SString strName;
    SplitAtLast(strText, ".", &strName, nullptr);
    return strName;
}

void EnsureDirectoryExists(const SString& strPath)
{
    // The parts between slashes, empty ones included; the first k parts joined with "/" are
    // exactly the text before the k-th slash, so keep the slash positions only.
    const std::string str = ConformPath(strPath);
    std::vector<size_t> partEnds; // partEnds[k - 1]: length of the first k parts joined
    for (size_t uiPos = str.find('/'); uiPos != std::string::npos; uiPos = str.find('/', uiPos + 1))
        partEnds.push_back(uiPos);
    partEnds.push_back(str.size());
    const int iParts = static_cast<int>(partEnds.size());
    auto firstParts = [&](int k) { return k == 0 ? std::string() : str.substr(0, partEnds[k - 1]); };

    // Walk up from the directory that should hold the last component to the deepest one that
    // exists, then create downwards from there. The last component is a file name: not created.
    int iExisting = iParts - 1;
    while (iExisting >= 0 && !IsDirectoryPath(firstParts(iExisting)))
        --iExisting;
    for (int j = iExisting + 1; j <= iParts - 1; ++j)
        mkdir(firstParts(j).c_str(), 0775);
}

bool MakeDirectory(const SString& strPath)
{
    const SString strDirectory = ConformPath(strPath);
    EnsureDirectoryExists(strDirectory + "/");
    return IsDirectoryPath(strDirectory);
}

SString FindFreePath(const SString& strPath)
{
    const SString strConformed = ConformPath(strPath);
    SString strExtension;
    const bool bHasExtension = SplitFileExtension(GetFileNamePart(strConformed), nullptr, &strExtension);
    // The stem is the path without the ".ext" of its file name, so a file directly below the
    // root keeps its leading "/" and its numbered variants stay beside it.
    const SString strSuffix = bHasExtension ? SString("." + strExtension) : SString();
    const SString strStem = strConformed.substr(0, strConformed.size() - strSuffix.size());

    SString strCandidate = strConformed;
    struct stat info;
    for (int iCounter = 1; stat(strCandidate.c_str(), &info) == 0; ++iCounter)
        strCandidate.Format("%s_%d%s", strStem.c_str(), iCounter, strSuffix.c_str());
    return strCandidate;
}

bool WildcardMatch(const char* szPattern, const char* szText)
{
    if (!(szPattern && szText))
        AssertionFailed("wild && string", "ZodavaRidi.Misc", __LINE__, __PRETTY_FUNCTION__);

    const char* pWild = szPattern;
    const char* pText = szText;
    // Up to the first "*" every pattern character must match one text character.
    while (*pText && *pWild != '*')
    {
        if (*pWild != *pText && *pWild != '?')
            return false;
        ++pWild;
        ++pText;
    }
    // Greedy with backtracking to the last "*" only: each "*" restarts from one text position
    // further, and an earlier "*" never needs revisiting, so the work is bounded by
    // text length x pattern length.
    const char* pStarWild = nullptr;
    const char* pStarText = nullptr;
    while (*pText)
    {
        if (*pWild == '*')
        {
            if (!*++pWild)
                return true;
            pStarWild = pWild;
            pStarText = pText + 1;
        }
        else if (*pWild == *pText || *pWild == '?')
        {
            ++pWild;
            ++pText;
        }
        else
        {
            pWild = pStarWild;
            pText = pStarText++;
        }
    }
    while (*pWild == '*')
        ++pWild;
    return !*pWild;
}

std::vector<SString> ListDirectoryEntries(const SString& strPathWithPattern, bool bIncludeFiles,
                                          bool bIncludeDirectories, bool bSortByDate)
{
    std::vector<SString> result;
    SString strDirectory, strPattern;
    SplitAtLast(ConformPath(strPathWithPattern), "/", &strDirectory, &strPattern);
    const SString strReadDirectory = JoinPaths(strDirectory, "/"); // ends in "/"; "" gives "//"

    DIR* pDir = opendir(strReadDirectory.c_str());
    if (!pDir)
        return result;

    std::multimap<uint64_t, SString> byTime; // multimap keeps equal times in insertion order
    while (const dirent* pEntry = readdir(pDir))
    {
        const char* szName = pEntry->d_name;
        if (std::strcmp(szName, ".") == 0 || std::strcmp(szName, "..") == 0)
            continue;
        if (!strPattern.empty() && !WildcardMatch(strPattern.c_str(), szName))
            continue;

        const SString strFullPath = JoinPaths(strReadDirectory, szName);
        struct stat info;
        const bool bIsDirectory = lstat(strFullPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        if (bIsDirectory ? !bIncludeDirectories : !bIncludeFiles)
            continue;

        if (bSortByDate)
        {
            // An entry that vanished since readdir sorts as oldest.
            const uint64_t ullTime =
                stat(strFullPath.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_mtime) : 0;
            byTime.emplace(ullTime, szName);
        }
        else
        {
            result.emplace_back(szName);
        }
    }
    closedir(pDir);

    for (const auto& entry : byTime)
        result.push_back(entry.second);
    return result;
}

SString ShortenPathForDisplay(const char* szPath)
{
    std::string str = szPath ? szPath : "";
    for (char& c : str)
    {
        if (c == '\\')
            c = '/';
    }
    static const char* const s_Markers[] = {"/resources/", "/resource-cache/unzipped/",
                                            "/http-client-files-no-client-cache/", "/dozidudize/"};
    for (const char* szMarker : s_Markers)
    {
        const size_t uiPos = str.find(szMarker);
        if (uiPos != std::string::npos)
            return SString(str.substr(uiPos + std::strlen(szMarker)));
    }
    if (str.compare(0, 3, "...") == 0)
    {
        const size_t uiSlash = str.find('/');
        if (uiSlash != std::string::npos)
            return SString(str.substr(uiSlash + 1));
    }
    return SString(std::move(str));
}
} // namespace ZodavaRidi
