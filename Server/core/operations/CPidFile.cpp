// CPidFile: the locked pid file of the server process.
#include "operations/CPidFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
pid_t ReadPid(int iFd)
{
    char szBuffer[32] = {};
    ssize_t iRead = pread(iFd, szBuffer, sizeof szBuffer - 1, 0);
    if (iRead <= 0)
        return 0;
    long lPid = std::strtol(szBuffer, nullptr, 10);
    return lPid > 0 ? pid_t(lPid) : 0;
}
} // namespace

CPidFile::~CPidFile()
{
    Release();
}

CPidFile::EAcquire CPidFile::Acquire(const SString& strPath, const SString& strBaseDirectory)
{
    if (m_iFd >= 0 && strPath == m_strPath)
        return EAcquire::Acquired;
    Release();
    m_iHolderPid = 0;
    m_iError = 0;
    m_eRefusal = EPathRefusal::None;
    SLinkSafeFolder folder = OpenFolderOfPath(strBaseDirectory, strPath);
    if (folder.iFd < 0)
    {
        m_eRefusal = folder.eRefusal;
        m_iError = folder.iError;
        return EAcquire::Failed;
    }
    // A server that exits removes its file while it still holds the lock. If that happens
    // between our open and our lock, we lock a file that no longer has a name (and a third
    // server may already have made a new one): open and lock again until the locked file is
    // the one at the path.
    for (int iAttempt = 0; iAttempt < 100; ++iAttempt)
    {
        SLinkSafeFile file = OpenInFolder(folder, O_RDWR | O_CREAT, 0644, false);
        int iFd = file.iFd;
        if (iFd < 0)
        {
            m_eRefusal = file.eRefusal;
            m_iError = file.iError;
            close(folder.iFd);
            return EAcquire::Failed;
        }
        if (flock(iFd, LOCK_EX | LOCK_NB) != 0)
        {
            int iError = errno;
            if (iError == EWOULDBLOCK)
                m_iHolderPid = ReadPid(iFd);
            close(iFd);
            close(folder.iFd);
            if (iError == EWOULDBLOCK)
                return EAcquire::Held;
            m_iError = iError;
            return EAcquire::Failed;
        }
        struct stat locked = {}, current = {};
        if (fstat(iFd, &locked) == 0 &&
            fstatat(folder.iFd, folder.strName.c_str(), &current, AT_SYMLINK_NOFOLLOW) == 0 &&
            locked.st_dev == current.st_dev && locked.st_ino == current.st_ino)
        {
            m_iFd = iFd;
            m_iFolderFd = folder.iFd;
            m_strName = folder.strName;
            m_strPath = strPath;
            return EAcquire::Acquired;
        }
        close(iFd);
    }
    close(folder.iFd);
    m_iError = EAGAIN;
    return EAcquire::Failed;
}

bool CPidFile::WritePid()
{
    if (m_iFd < 0)
        return false;
    char szText[32];
    int iLength = std::snprintf(szText, sizeof szText, "%ld\n", long(getpid()));
    if (ftruncate(m_iFd, 0) != 0 || pwrite(m_iFd, szText, size_t(iLength), 0) != iLength)
        return false;
    m_iWrittenBy = getpid();
    return true;
}

void CPidFile::Release()
{
    if (m_iFd < 0)
        return;
    // Only the process that wrote its number removes the file: after daemon mode's fork the
    // parent leaves through exit() with the same object, and must leave the file to the child.
    // Removing before unlocking keeps a starting server from locking a file that is about to go.
    // Only the file this process locked: whatever else stands at its name now stays.
    struct stat locked = {}, current = {};
    if (m_iWrittenBy == getpid() && fstat(m_iFd, &locked) == 0 &&
        fstatat(m_iFolderFd, m_strName.c_str(), &current, AT_SYMLINK_NOFOLLOW) == 0 &&
        locked.st_dev == current.st_dev && locked.st_ino == current.st_ino)
        unlinkat(m_iFolderFd, m_strName.c_str(), 0);
    close(m_iFd);
    close(m_iFolderFd);
    m_iFd = -1;
    m_iFolderFd = -1;
    m_iWrittenBy = 0;
}
