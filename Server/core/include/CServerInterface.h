// CServerInterface: how the game mod reaches the core.
#pragma once

#include "SString.h"

class CNetInterface;
class CXmlInterface;
class CModManager;

// Handed to the mod through CModInterface::AttachServer; valid while the mod is loaded. Call
// it only from the thread that calls the mod. Every pointer it hands out stays owned by the
// core. Because SString crosses this boundary by value, a mod is built against the SString
// of the same SDK.
// The virtual slots are part of the mod ABI; their order never changes.
class CServerInterface
{
public:
    // Slot 0. The network module's object; null before the modules are initialised.
    virtual CNetInterface* GetNetInterface() = 0;
    // Slot 1. The mod manager (directories, exit status).
    virtual CModManager* GetMods() = 0;
    // Slot 2. The XML module's object; null before the modules are initialised.
    virtual CXmlInterface* GetXmlInterface() = 0;
    // Slot 3. The base directory followed by "/mods/dozidudize"; valid until the next restart.
    virtual const char* GetModDirectory() = 0;
    // Slot 4. szRelative joined to the base directory with "/" and conformed:
    //   MakeAbsolutePath("maps/a.map") == "/srv/game/maps/a.map"
    //   MakeAbsolutePath(nullptr)      == "/srv/game/"
    virtual SString MakeAbsolutePath(const char* szRelative) = 0;
    // Slot 5. printf-style output on the server console; nothing in silent mode.
    virtual void ConsolePrintf(const char* szFormat, ...) __attribute__((format(printf, 2, 3))) = 0;
    // Slot 6. True once a stop or restart has been asked for, or the mod has finished.
    virtual bool IsQuitPending() = 0;
    // Slot 7. Empties the console input line. False (and nothing done) when it is empty.
    virtual bool ClearInputLine() = 0;
    // Slot 8. Shows the input line up to the cursor in the log area and empties it; the text
    // is neither run as a command nor added to the history. False when the line is empty.
    virtual bool CommitInputLine() = 0;

protected:
    // The core owns the server object; a mod never deletes it.
    ~CServerInterface() = default;
};
