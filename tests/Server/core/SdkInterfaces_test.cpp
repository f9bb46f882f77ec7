// The virtual slot order of the mod SDK's interfaces: mods built elsewhere call through these
// slots by position, so a reordered or inserted declaration must fail here.
#include "CModInterface.h"
#include "CModManager.h"
#include "CServerInterface.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace
{
// The vtable slot a pointer to a virtual member function designates (Itanium C++ ABI: the
// function field holds 1 + the byte offset; the ARM variant flags virtual in the adjustment
// and keeps the plain offset).
template <typename TMember> size_t SlotOf(TMember pMember)
{
    static_assert(sizeof(TMember) == 2 * sizeof(uintptr_t), "Itanium representation expected");
    uintptr_t rep[2];
    std::memcpy(rep, &pMember, sizeof rep);
#if defined(__aarch64__) || defined(__arm__)
    EXPECT_EQ(rep[1] & 1, 1u) << "not a virtual member";
    return rep[0] / sizeof(void*);
#else
    EXPECT_EQ(rep[0] & 1, 1u) << "not a virtual member";
    return (rep[0] - 1) / sizeof(void*);
#endif
}

// A manager with one more virtual function: it lands after the destructor's two slots.
class CExtendedManager : public CModManager
{
public:
    virtual void Extra() {}
};

TEST(SdkInterfaces, SlotOrderIsFixed)
{
    struct
    {
        const char* szName;
        size_t uiSlot;
        size_t uiExpected;
    } cases[] = {
        {"CServerInterface::GetNetInterface", SlotOf(&CServerInterface::GetNetInterface), 0},
        {"CServerInterface::GetMods", SlotOf(&CServerInterface::GetMods), 1},
        {"CServerInterface::GetXmlInterface", SlotOf(&CServerInterface::GetXmlInterface), 2},
        {"CServerInterface::GetModDirectory", SlotOf(&CServerInterface::GetModDirectory), 3},
        {"CServerInterface::MakeAbsolutePath", SlotOf(&CServerInterface::MakeAbsolutePath), 4},
        {"CServerInterface::ConsolePrintf", SlotOf(&CServerInterface::ConsolePrintf), 5},
        {"CServerInterface::IsQuitPending", SlotOf(&CServerInterface::IsQuitPending), 6},
        {"CServerInterface::ClearInputLine", SlotOf(&CServerInterface::ClearInputLine), 7},
        {"CServerInterface::CommitInputLine", SlotOf(&CServerInterface::CommitInputLine), 8},
        {"CModManager::Reserved", SlotOf(&CModManager::Reserved), 0},
        {"CModManager::GetBaseDirectory", SlotOf(&CModManager::GetBaseDirectory), 1},
        {"CModManager::GetModDirectory", SlotOf(&CModManager::GetModDirectory), 2},
        {"CModManager::MakeModPath", SlotOf(&CModManager::MakeModPath), 3},
        {"CModManager::SetExitStatus", SlotOf(&CModManager::SetExitStatus), 4},
        {"CModManager::GetExitStatus", SlotOf(&CModManager::GetExitStatus), 5},
        {"first slot after CModManager's destructor", SlotOf(&CExtendedManager::Extra), 8},
        {"CModInterface::AttachServer", SlotOf(&CModInterface::AttachServer), 0},
        {"CModInterface::Initialize", SlotOf(&CModInterface::Initialize), 1},
        {"CModInterface::Shutdown", SlotOf(&CModInterface::Shutdown), 2},
        {"CModInterface::Tick", SlotOf(&CModInterface::Tick), 3},
        {"CModInterface::ExecuteCommand", SlotOf(&CModInterface::ExecuteCommand), 4},
        {"CModInterface::GetStatusText", SlotOf(&CModInterface::GetStatusText), 5},
        {"CModInterface::HasFinished", SlotOf(&CModInterface::HasFinished), 6},
        {"CModInterface::HasPendingWork", SlotOf(&CModInterface::HasPendingWork), 7},
        {"CModInterface::GetSleepTimes", SlotOf(&CModInterface::GetSleepTimes), 8},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        EXPECT_EQ(c.uiSlot, c.uiExpected);
    }
}
} // namespace
