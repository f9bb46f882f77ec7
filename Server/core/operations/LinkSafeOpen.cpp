// Opening the server's own files without following planted links.
#include "operations/LinkSafeOpen.h"

#include "ZodavaRidi.Path.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool IsStreamMode(mode_t uiMode)
{
    return S_ISCHR(uiMode) || S_ISFIFO(uiMode) || S_ISSOCK(uiMode);
}

// Opens strName below iParent without following a link, making it when it is missing.
int OpenOrMakeFolder(int iParent, const std::string& strName, EPathRefusal& eRefusal, int& iError)
{
    for (int iAttempt = 0; iAttempt < 2; ++iAttempt)
    {
        int iFd = openat(iParent, strName.c_str(), kFolderFlags | O_NOFOLLOW);
        if (iFd >= 0)
            return iFd;
        iError = errno;
        if (iError != ENOENT || iAttempt > 0)
            break;
        if (mkdirat(iParent, strName.c_str(), 0775) != 0 && errno != EEXIST)
        {
            iError = errno;
            break;
        }
    }
    // O_NOFOLLOW | O_DIRECTORY on a link gives ELOOP or ENOTDIR: tell a link by looking at it.
    struct stat st = {};
    if (fstatat(iParent, strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        eRefusal = EPathRefusal::Link;
    else
        eRefusal = EPathRefusal::Failed;
    return -1;
}
} // namespace

SLinkSafeFolder OpenFolderOfPath(const SString& strBaseDirectory, const SString& strPath)
{
    SLinkSafeFolder folder;
    const SString strConformed = ZodavaRidi::ConformPath(strPath);
    const SString strBase = ZodavaRidi::ConformPath(strBaseDirectory).TrimEnd("/");
    size_t uiSlash = strConformed.rfind('/');
    folder.strName = uiSlash == SString::npos ? strConformed : SString(strConformed.substr(uiSlash + 1));
    const SString strFolder =
        uiSlash == SString::npos ? SString(".") : SString(strConformed.substr(0, uiSlash));

    // Below the base: the part after it, walked folder by folder. A ".." would climb out of the
    // base: such a path is the operator's text and is used as given.
    std::string strInside;
    bool bBelow = strConformed.size() > strBase.size() + 1 &&
                  strConformed.compare(0, strBase.size(), strBase) == 0 &&
                  strConformed[strBase.size()] == '/';
    if (bBelow)
    {
        strInside = strConformed.substr(strBase.size() + 1);
        std::string strCheck = "/" + strInside + "/";
        if (strCheck.find("/../") != std::string::npos)
            bBelow = false;
    }
    if (!bBelow)
    {
        ZodavaRidi::EnsureDirectoryExists(strConformed);
        folder.iFd = open(strFolder.empty() ? "/" : strFolder.c_str(), kFolderFlags);
        if (folder.iFd < 0)
        {
            folder.iError = errno;
            folder.eRefusal = EPathRefusal::Failed;
        }
        return folder;
    }

    folder.bBelowBase = true;
    int iFd = open(strBase.empty() ? "/" : strBase.c_str(), kFolderFlags);
    if (iFd < 0)
    {
        folder.iError = errno;
        folder.eRefusal = EPathRefusal::Failed;
        return folder;
    }
    size_t uiStart = 0;
    for (size_t uiEnd = strInside.find('/'); uiEnd != std::string::npos; uiEnd = strInside.find('/', uiStart))
    {
        std::string strPart = strInside.substr(uiStart, uiEnd - uiStart);
        uiStart = uiEnd + 1;
        if (strPart.empty() || strPart == ".")
            continue;
        int iNext = OpenOrMakeFolder(iFd, strPart, folder.eRefusal, folder.iError);
        close(iFd);
        if (iNext < 0)
            return folder;
        iFd = iNext;
    }
    folder.iFd = iFd;
    return folder;
}

SLinkSafeFile OpenInFolder(const SLinkSafeFolder& folder, int iFlags, mode_t uiMode, bool bStreamsAccepted)
{
    SLinkSafeFile file;
    if (folder.iFd < 0)
    {
        file.eRefusal = folder.eRefusal == EPathRefusal::None ? EPathRefusal::Failed : folder.eRefusal;
        file.iError = folder.iError;
        return file;
    }
    const char* szName = folder.strName.c_str();
    int iFd = openat(folder.iFd, szName, iFlags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, uiMode);
    if (iFd < 0)
    {
        file.iError = errno;
        struct stat st = {};
        bool bFound = fstatat(folder.iFd, szName, &st, AT_SYMLINK_NOFOLLOW) == 0;
        bool bLink = bFound && S_ISLNK(st.st_mode);
        if (!bLink)
        {
            // A FIFO without a reader fails the non-blocking open with ENXIO: it is refused for
            // what it is, not retried.
            bool bAccepted = !bFound || S_ISREG(st.st_mode) || (bStreamsAccepted && !folder.bBelowBase);
            file.eRefusal = bAccepted ? EPathRefusal::Failed : EPathRefusal::NotRegular;
            return file;
        }
        // The operator's own link to a stream, outside the base: /dev/stdout. It is opened
        // without creating anything, and kept only when it does lead to a stream.
        if (!bStreamsAccepted || folder.bBelowBase)
        {
            file.eRefusal = EPathRefusal::Link;
            return file;
        }
        iFd = openat(folder.iFd, szName, (iFlags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_CLOEXEC | O_NONBLOCK);
        if (iFd < 0)
        {
            file.iError = errno;
            file.eRefusal = EPathRefusal::Failed;
            return file;
        }
        if (fstat(iFd, &st) != 0 || !IsStreamMode(st.st_mode))
        {
            close(iFd);
            file.eRefusal = EPathRefusal::Link;
            return file;
        }
    }
    struct stat st = {};
    if (fstat(iFd, &st) != 0)
    {
        file.iError = errno;
        file.eRefusal = EPathRefusal::Failed;
        close(iFd);
        return file;
    }
    file.bStream = IsStreamMode(st.st_mode);
    if (!S_ISREG(st.st_mode) && !(file.bStream && bStreamsAccepted && !folder.bBelowBase))
    {
        close(iFd);
        file.eRefusal = EPathRefusal::NotRegular;
        return file;
    }
    // Blocking again: a full pipe must hold a line back, not lose it.
    int iStatusFlags = fcntl(iFd, F_GETFL);
    if (iStatusFlags >= 0)
        (void)fcntl(iFd, F_SETFL, iStatusFlags & ~O_NONBLOCK);
    file.iFd = iFd;
    return file;
}

SLinkSafeFile OpenLinkSafe(const SString& strBaseDirectory, const SString& strPath, int iFlags, mode_t uiMode,
                           bool bStreamsAccepted)
{
    SLinkSafeFolder folder = OpenFolderOfPath(strBaseDirectory, strPath);
    SLinkSafeFile file = OpenInFolder(folder, iFlags, uiMode, bStreamsAccepted);
    if (folder.iFd >= 0)
        close(folder.iFd);
    return file;
}

SString DescribePathRefusal(EPathRefusal eRefusal, int iError)
{
    switch (eRefusal)
    {
    case EPathRefusal::None:
        return "";
    case EPathRefusal::Link:
        return "a symbolic link is in its way (links are not followed there)";
    case EPathRefusal::NotRegular:
        return "it is not a regular file";
    case EPathRefusal::Failed:
        break;
    }
    return std::strerror(iError);
}
