// Opening the files the server writes at paths that others may have prepared (the pid file, the
// server log and its rotated names) without following a symbolic link planted on the way.
//
// Design note. The server often runs as root in a base directory that an unprivileged user owns.
// Opening "<base>/logs/server.log" by its path would follow a link that user put at "logs" or at
// "server.log" and write wherever it leads. So a path below the base directory is walked one
// folder at a time from the base, each folder opened with O_NOFOLLOW | O_DIRECTORY (and made
// when missing), and the file is opened relative to the last folder with O_NOFOLLOW. A path
// outside the base directory is the operator's own choice (/run/kvrdx/x.pid, /dev/stdout): its
// folders are used as given, and only the file itself is opened with O_NOFOLLOW, except that a
// caller may accept a link there that leads to a terminal, a pipe or a socket (/dev/stdout).
// Every open uses O_NONBLOCK, cleared afterwards, so that a FIFO at the path never blocks.
#pragma once

#include "SString.h"

#include <sys/types.h>

// Why a path was not opened.
enum class EPathRefusal
{
    None,       // opened
    Link,       // a symbolic link at the file or at a folder below the base directory
    NotRegular, // not a regular file (a FIFO, a device, a folder), and none is accepted here
    Failed      // the system refused: SLinkSafeFile::iError has the errno value
};

// A folder opened for the files in it, and the name of the file there.
struct SLinkSafeFolder
{
    int iFd = -1;    // -1 when the walk failed
    SString strName; // the last component of the path
    bool bBelowBase = false;
    EPathRefusal eRefusal = EPathRefusal::None;
    int iError = 0;
};

// An opened file.
struct SLinkSafeFile
{
    int iFd = -1;
    bool bStream = false; // a terminal, a pipe or a socket: never to be renamed or truncated
    EPathRefusal eRefusal = EPathRefusal::None;
    int iError = 0;
};

// Opens the folder that holds strPath, making missing folders (mode 0775). Below
// strBaseDirectory (an empty base stands for the root) the walk starts at the base and refuses
// a link at any folder after it; elsewhere the folder is opened as given. The caller closes iFd.
//   ("/srv/game", "/srv/game/logs/server.log") -> "/srv/game/logs" walked, strName "server.log"
//   ("/srv/game", "/run/kvrdx/x.pid")          -> "/run/kvrdx" as given, strName "x.pid"
SLinkSafeFolder OpenFolderOfPath(const SString& strBaseDirectory, const SString& strPath);

// Opens strName in the folder with iFlags (O_CLOEXEC and O_NOFOLLOW added; O_CREAT creates
// with uiMode). A regular file is always accepted. With bStreamsAccepted a terminal, a pipe or
// a socket is accepted too, and outside the base directory also through a link at strName.
SLinkSafeFile OpenInFolder(const SLinkSafeFolder& folder, int iFlags, mode_t uiMode, bool bStreamsAccepted);

// OpenFolderOfPath and OpenInFolder in one; the folder is closed again.
SLinkSafeFile OpenLinkSafe(const SString& strBaseDirectory, const SString& strPath, int iFlags, mode_t uiMode,
                           bool bStreamsAccepted);

// Why a file was refused, for a message that names it:
//   Link       -> "a symbolic link is in its way (links are not followed there)"
//   NotRegular -> "it is not a regular file"
//   Failed     -> strerror(iError)
SString DescribePathRefusal(EPathRefusal eRefusal, int iError);
