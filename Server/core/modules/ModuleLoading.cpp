// The module phase of a run: loading and checking the network and XML modules.
#include "modules/ModuleLoading.h"

#include "CDynamicLibrary.h"
#include "CNetInterface.h"
#include "CXmlInterface.h"
#include "console/Console.h"
#include "InstallLayout.h"
#include "RunResult.h"
#include "ZodavaRidi.Path.h"

#include <cstdint>

namespace
{
using RunResult::kPressQToShutDown;

SString ModulePath(const SString& strBaseDirectory, const char* szFileName)
{
    return ZodavaRidi::JoinPaths(strBaseDirectory, InstallLayout::PlatformLibrary(szFileName));
}

// True when the module speaks our version. Otherwise uiModuleVersion is what it reports
// about itself (0 when it has no check at all).
bool CheckNetCompatibility(CDynamicLibrary& netLibrary, uint32_t& uiModuleVersion)
{
    // Cleared first, so a module without the check function is reported as "got 0x0".
    uiModuleVersion = 0;
    auto pfnCheck =
        reinterpret_cast<CheckCompatibilityFn>(netLibrary.GetProcedureAddress("CheckCompatibility"));
    if (!pfnCheck)
        return false;
    // The function is used in two ways. Given our version and 1, it answers whether the module
    // accepts that version; given 1 and an address, as below, it is asked to store its own version
    // there.
    if (pfnCheck(kNetInterfaceVersion, 1))
        return true;
    // Starting at 0 keeps the report defined even if the module stores nothing. The variable is 64
    // bits wide, and only its low 32 bits are passed on.
    uint64_t ullVersion = 0;
    // The return value is ignored, since the module has already been found incompatible and only
    // the number for the message is wanted.
    pfnCheck(1, reinterpret_cast<uintptr_t>(&ullVersion));
    uiModuleVersion = uint32_t(ullVersion);
    return false;
}
} // namespace

int LoadServerModules(const SModuleSlots& modules, const SString& strBaseDirectory,
                      const SString& strModDirectory)
{
    // The network module is loaded and checked before the XML library is touched, so a version
    // mismatch ends the phase with only net.so open.
    if (!modules.netLibrary.Load(ModulePath(strBaseDirectory, "net.so").c_str()))
    {
        PrintError("ERROR: Loading network library (%s) failed!\n", "net.so");
        PrintError("%s", kPressQToShutDown);
        return RunResult::kModuleNotLoaded;
    }

    uint32_t uiModuleVersion = 0;
    if (!CheckNetCompatibility(modules.netLibrary, uiModuleVersion))
    {
        // Both versions are printed in hexadecimal: an expected version of 171 appears as 0xab.
        PrintError("Network module not compatible! (Expected 0x%x, got 0x%x)\n",
                   unsigned(kNetInterfaceVersion), unsigned(uiModuleVersion));
        PrintError("%s", kPressQToShutDown);
        PrintError("\n\n\n(If this is a custom build,\n");
        PrintError(" 1. Update source to latest\n");
        PrintError(" 2. Get latest net module (run install-data)\n");
        PrintError(" 3. Check KVRDX_VERSION_TYPE in version is set correctly)\n");
        return RunResult::kModuleUnsuitable;
    }

    if (!modules.xmlLibrary.Load(ModulePath(strBaseDirectory, "xmll.so").c_str()))
    {
        PrintError("ERROR: Loading XML library (%s) failed!\n", "xmll.so");
        PrintError("%s", kPressQToShutDown);
        return RunResult::kModuleNotLoaded;
    }

    // Both entry points are looked up before either is called, so when one is missing, neither
    // module has been initialised.
    auto pfnInitNet = reinterpret_cast<InitNetServerInterfaceFn>(
        modules.netLibrary.GetProcedureAddress("InitNetServerInterface"));
    auto pfnInitXml =
        reinterpret_cast<InitXMLInterfaceFn>(modules.xmlLibrary.GetProcedureAddress("InitXMLInterface"));
    // One message serves both modules, so it does not tell which of the two lacks its function.
    if (!pfnInitNet || !pfnInitXml)
    {
        PrintError("ERROR: No suitable initialization functions found!\n");
        PrintError("%s", kPressQToShutDown);
        return RunResult::kModuleUnsuitable;
    }

    // Both initialisers run before either result is judged, the network module's first.
    modules.pNetInterface = pfnInitNet();
    // The slots are references, so both assignments write straight into the caller's pointers.
    // When only one initialiser fails, the other slot still holds its object after the error
    // return.
    modules.pXmlInterface = pfnInitXml(strModDirectory.c_str());
    if (!modules.pNetInterface || !modules.pXmlInterface)
    {
        PrintError("ERROR: Initialization functions failed!\n");
        PrintError("%s", kPressQToShutDown);
        return RunResult::kModuleUnsuitable;
    }
    return 0;
}
