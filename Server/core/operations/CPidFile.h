// CPidFile: the pid file that tells supervisors and scripts which process is the server, and
// keeps a second server from starting on the same one.
//
// Design note. The file is locked with flock for the whole life of the process. The lock, not
// the number in the file, decides whether a server is running: a file left behind by a process
// that died (kill -9, a crash) is unlocked and simply taken over, while a pid number that the
// system has since given to another process can never block a start. The lock belongs to the
// open file description, so it survives the fork of daemon mode: it is taken before the fork,
// where a refusal can still be seen at the terminal, and the number is written after it, by
// the process that stays.
//
// The file is opened without following links (LinkSafeOpen.h): below the base directory a
// link at the file or at a folder on its way is refused, and anything but a regular file is.
#pragma once

#include "operations/LinkSafeOpen.h"
#include "SString.h"

#include <sys/types.h>

class CPidFile
{
public:
    enum class EAcquire
    {
        Acquired, // the lock is this process's now
        Held,     // another process holds it; GetHolderPid() tells which (0 when unreadable)
        Failed    // the file cannot be created or locked; GetError() has the errno value and
                  // GetRefusal() whether a link or a file of another kind is the reason
    };

    CPidFile() = default;
    // Removes the file when this process wrote it (a clean exit), then releases the lock.
    ~CPidFile();
    CPidFile(const CPidFile&) = delete;
    CPidFile& operator=(const CPidFile&) = delete;

    // Creates strPath (and its missing folders) if needed and locks it without waiting. Holding
    // it already (the same path, a restarted run) counts as acquired. Links below
    // strBaseDirectory are not followed (LinkSafeOpen.h).
    EAcquire Acquire(const SString& strPath, const SString& strBaseDirectory = SString());
    // Writes this process's id and a line end into the locked file, replacing what was there.
    bool WritePid();
    // Removes the file if this process wrote it, and releases the lock. Safe to repeat.
    void Release();

    bool IsHeld() const { return m_iFd >= 0; }
    const SString& GetPath() const { return m_strPath; }
    pid_t GetHolderPid() const { return m_iHolderPid; }
    int GetError() const { return m_iError; }
    EPathRefusal GetRefusal() const { return m_eRefusal; }

private:
    int m_iFd = -1;
    // The folder that holds the file, kept open so that the file is removed from the folder it
    // was made in, whatever is put at the folder's path meanwhile.
    int m_iFolderFd = -1;
    SString m_strName;
    SString m_strPath;
    pid_t m_iHolderPid = 0;
    pid_t m_iWrittenBy = 0;
    int m_iError = 0;
    EPathRefusal m_eRefusal = EPathRefusal::None;
};
