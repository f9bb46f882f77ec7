// InstallLayout: where the parts of a server installation lie, for the launcher and the core.
#include "InstallLayout.h"

namespace
{
constexpr const char* kCoreLibraryFile = "core.so";
constexpr const char* kModLibrarySuffix = ".so";
constexpr const char* kModsFolder = "mods";
constexpr const char* kDumpsFolder = "dumps";
} // namespace

namespace InstallLayout
{
std::string CoreLibraryPath()
{
    return "./" + PlatformLibrary(kCoreLibraryFile);
}

std::string PlatformLibrary(const std::string& strFileName)
{
    return std::string(kPlatformFolder) + "/" + strFileName;
}

std::string ModLibrary(const std::string& strModName)
{
    return PlatformLibrary(strModName + kModLibrarySuffix);
}

std::string ModDirectory(const std::string& strBaseDirectory, const std::string& strModName)
{
    return strBaseDirectory + "/" + kModsFolder + "/" + strModName;
}

std::string DumpFolder()
{
    return std::string(kModsFolder) + "/" + kModName + "/" + kDumpsFolder;
}
} // namespace InstallLayout
