// A tiny mod built against the staged SDK: one include gives the whole utility library.
#include "ZodavaRidi.h"

extern "C" __attribute__((visibility("default"))) int OutOfTreeModVersion(char* szBuffer, unsigned int uiSize)
{
    SString strText("%s %d", "mod", 1);
    if (uiSize <= strText.length())
        return -1;
    strText.copy(szBuffer, strText.length());
    szBuffer[strText.length()] = '\0';
    return int(strText.length());
}

// The interface headers of the core come with the SDK: a complete (if idle) game mod.
#include "CModInterface.h"
#include "CModManager.h"
#include "CServerInterface.h"

namespace
{
class COutOfTreeMod final : public CModInterface
{
public:
    void AttachServer(CServerInterface* pServer) override { m_pServer = pServer; }
    bool Initialize(int, char**) override
    {
        m_pServer->ConsolePrintf("out-of-tree mod in %s\n", m_pServer->GetMods()->GetModDirectory());
        return true;
    }
    void Shutdown() override {}
    void Tick() override {}
    void ExecuteCommand(const char*) override {}
    void GetStatusText(char*, int) override {}
    bool HasFinished() override { return false; }
    bool HasPendingWork() override { return false; }
    bool GetSleepTimes(int*, int*, int*) override { return false; }

private:
    CServerInterface* m_pServer = nullptr;
};
} // namespace

extern "C" __attribute__((visibility("default"))) CModInterface* InitServer()
{
    static COutOfTreeMod s_Mod;
    return &s_Mod;
}
