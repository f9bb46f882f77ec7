// CModManagerImpl: loads the game mod, drives it for the main loop and offers it the mod
// manager services.
#pragma once

#include "CModManager.h"
#include "SString.h"

#include <memory>

class CDynamicLibrary;
class CModInterface;
class CServerInterface;
struct SInstancePaths;

// Created and owned by the server object. Holds at most one running mod; every forwarding
// member is safe to call without one and then gives the stated default.
class CModManagerImpl final : public CModManager
{
public:
    // pServer is what a loaded mod is attached to.
    explicit CModManagerImpl(CServerInterface* pServer);
    // Shuts down and unloads a mod that is still running (Shutdown always before the library
    // is closed), then closes the library if it is still open.
    ~CModManagerImpl() override;
    CModManagerImpl(const CModManagerImpl&) = delete;
    CModManagerImpl& operator=(const CModManagerImpl&) = delete;

    // CModManager
    bool Reserved() override;
    const char* GetBaseDirectory() override;
    const char* GetModDirectory() override;
    SString MakeModPath(const char* szRelative) override;
    // The exit status the mod set; 0 unless set, never reset (it outlives restarts and mods).
    void SetExitStatus(int iStatus) override;
    int GetExitStatus() override;

    // Set by the run sequence before LoadMod: the base directory (no trailing "/") and the mod's
    // folder, as the instance paths give them.
    void SetInstancePaths(const SInstancePaths& paths);

    // Loads <base>/arm64/<szName>.so, creates the mod through "InitServer", attaches the
    // server and starts it with the process's arguments. False when any step fails: the
    // failure is printed (nothing for an empty base directory or a refused Initialize, after
    // which the mod's Shutdown has run) and the library is closed again.
    bool LoadMod(const char* szName, int argc, char** argv);
    // The mod's Shutdown, then the library is closed; nothing when no mod is running.
    void UnloadMod();

    // Forwarding to the running mod, with the defaults that apply without one.
    void Tick();
    bool HasFinished();    // true without a mod
    bool HasPendingWork(); // false without a mod
    // Stores the pacing defaults (CFramePacer) first, then lets the mod overwrite them; false
    // without a mod.
    bool GetSleepTimes(int* piSleep, int* piMaxSleep, int* piFrameRateLimit);
    void GetStatusText(char* szBuffer, int iSize);
    void ExecuteCommand(const char* szCommand);

    bool IsModRunning() const { return m_pModInstance != nullptr; }

private:
    CServerInterface* m_pServer = nullptr;
    int m_nExitStatus = 0;
    CModInterface* m_pModInstance = nullptr;
    // Held apart so that the loader stays out of this header.
    std::unique_ptr<CDynamicLibrary> m_pModLibrary;
    SString m_strBaseDirectory;
    SString m_strModDirectory;
};
