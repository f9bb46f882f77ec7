// CModManager: what the game mod sees of the core's mod manager.
#pragma once

#include "SString.h"

// Reached through CServerInterface::GetMods(). Owned by the core: a mod never deletes it.
// The virtual slots are part of the mod ABI; their order never changes:
//   0 Reserved, 1 GetBaseDirectory, 2 GetModDirectory, 3 MakeModPath, 4 SetExitStatus,
//   5 GetExitStatus, 6 and 7 the destructor (complete and deleting).
class CModManager
{
public:
    // Always false; kept so that the slots after it stay where mods expect them.
    virtual bool Reserved() = 0;
    // The server's base directory without a trailing "/", e.g. "/srv/game".
    virtual const char* GetBaseDirectory() = 0;
    // The mod directory, e.g. "/srv/game/mods/dozidudize"; empty before the mod is loaded.
    virtual const char* GetModDirectory() = 0;
    // The mod directory, "/" and szRelative, not conformed:
    //   MakeModPath("maps")  == "/srv/game/mods/dozidudize/maps"
    //   MakeModPath("/maps") == "/srv/game/mods/dozidudize//maps"
    virtual SString MakeModPath(const char* szRelative) = 0;
    // The process exit code when the server stops normally ("quit", or the mod finished).
    // It survives a restart; the last value set wins.
    virtual void SetExitStatus(int iStatus) = 0;
    // The exit status set so far, 0 unless set.
    virtual int GetExitStatus() = 0;

protected:
    // Only the core destroys the manager.
    virtual ~CModManager() = default;
};
