// CModManagerImpl: loads the game mod, drives it for the main loop and offers it the mod
// manager services.
#include "modules/CModManagerImpl.h"

#include "CDynamicLibrary.h"
#include "CModInterface.h"
#include "console/Console.h"
#include "FramePacing.h"
#include "InstallLayout.h"
#include "InstancePaths.h"
#include "ZodavaRidi.Path.h"

CModManagerImpl::CModManagerImpl(CServerInterface* pServer)
    : m_pServer(pServer), m_pModLibrary(std::make_unique<CDynamicLibrary>())
{
}

CModManagerImpl::~CModManagerImpl()
{
    UnloadMod();
    m_pModLibrary->Unload();
}

bool CModManagerImpl::Reserved()
{
    return false;
}

void CModManagerImpl::SetInstancePaths(const SInstancePaths& paths)
{
    m_strBaseDirectory = paths.strBaseDirectory;
    m_strModDirectory = paths.strModDirectory;
}

const char* CModManagerImpl::GetBaseDirectory()
{
    // The pointer is into the manager's own string, so it must not be kept across another
    // SetInstancePaths.
    return m_strBaseDirectory.c_str();
}

const char* CModManagerImpl::GetModDirectory()
{
    return m_strModDirectory.c_str();
}

SString CModManagerImpl::MakeModPath(const char* szRelative)
{
    // The slash is added in every case: "a.cfg" gives "<mod directory>/a.cfg", while null or ""
    // gives the folder with a trailing slash.
    return SString("%s/%s", m_strModDirectory.c_str(), szRelative ? szRelative : "");
}

void CModManagerImpl::SetExitStatus(int iStatus)
{
    m_nExitStatus = iStatus;
}

int CModManagerImpl::GetExitStatus()
{
    return m_nExitStatus;
}

bool CModManagerImpl::LoadMod(const char* szName, int argc, char** argv)
{
    // The base directory is empty until SetInstancePaths has stored one; without it there is no
    // library path to build.
    if (m_strBaseDirectory.empty())
        return false;

    SString strLibraryPath = ZodavaRidi::JoinPaths(m_strBaseDirectory, InstallLayout::ModLibrary(szName));

    if (!m_pModLibrary->Load(strLibraryPath.c_str()))
    {
        PrintError("\nERROR: Loading mod (%s) failed!\n", strLibraryPath.c_str());
        return false;
    }

    // The cast is unchecked: the loader finds the function by name alone, so the mod's InitServer
    // must really have the signature of InitServerFn.
    auto pfnInitServer = reinterpret_cast<InitServerFn>(m_pModLibrary->GetProcedureAddress("InitServer"));
    if (!pfnInitServer)
    {
        m_pModLibrary->Unload();
        PrintError("\nERROR: Bad file: %s!\n", strLibraryPath.c_str());
        return false;
    }

    // From here on IsModRunning is true and the forwarding members reach the mod, even while its
    // Initialize is still running.
    m_pModInstance = pfnInitServer();
    // With no instance, UnloadMod would return at once and leave the library open, so it is closed
    // directly here.
    if (!m_pModInstance)
    {
        m_pModLibrary->Unload();
        PrintError("\nERROR: Failed initializing '%s'!\n", strLibraryPath.c_str());
        return false;
    }

    // The server is attached before Initialize, so the mod already has it while starting up.
    m_pModInstance->AttachServer(m_pServer);
    if (m_pModInstance->Initialize(argc, argv))
        return true;

    // The mod tells the operator why it refused; the core only tidies up.
    UnloadMod();
    return false;
}

void CModManagerImpl::UnloadMod()
{
    // This makes repeated calls harmless, such as the destructor's after the mod was already
    // unloaded.
    if (!m_pModInstance)
        return;
    // The order matters: Shutdown is code inside the library, so it must return before the library
    // is closed. The pointer is cleared in between, so no later Tick or command can call into
    // unloaded code. The instance is not deleted here.
    m_pModInstance->Shutdown();
    m_pModInstance = nullptr;
    m_pModLibrary->Unload();
}

void CModManagerImpl::Tick()
{
    if (m_pModInstance)
        m_pModInstance->Tick();
}

bool CModManagerImpl::HasFinished()
{
    // Without a mod the answer is true, so a caller waiting for the mod to finish is not kept
    // waiting.
    return m_pModInstance ? m_pModInstance->HasFinished() : true;
}

bool CModManagerImpl::HasPendingWork()
{
    return m_pModInstance ? m_pModInstance->HasPendingWork() : false;
}

bool CModManagerImpl::GetSleepTimes(int* piSleep, int* piMaxSleep, int* piFrameRateLimit)
{
    *piSleep = CFramePacer::kDefaultSleepMs;
    *piMaxSleep = CFramePacer::kDefaultMaxSleepMs;
    *piFrameRateLimit = CFramePacer::kNoFrameRateLimit;
    // The three pointers were written through unconditionally above, so none may be null. The
    // result is the mod's own answer.
    return m_pModInstance ? m_pModInstance->GetSleepTimes(piSleep, piMaxSleep, piFrameRateLimit) : false;
}

void CModManagerImpl::GetStatusText(char* szBuffer, int iSize)
{
    // Without a mod the buffer is left untouched, so the caller must give it valid contents
    // beforehand.
    if (m_pModInstance)
        m_pModInstance->GetStatusText(szBuffer, iSize);
}

void CModManagerImpl::ExecuteCommand(const char* szCommand)
{
    if (m_pModInstance)
        m_pModInstance->ExecuteCommand(szCommand);
}
