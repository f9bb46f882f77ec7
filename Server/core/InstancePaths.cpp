// SInstancePaths: where one server instance keeps its files, decided once per run.
#include "InstancePaths.h"

#include "InstallLayout.h"
#include "ServerOptions.h"
#include "ZodavaRidi.Path.h"

namespace
{
// Empty stays empty: that option is not in use.
SString ResolveAgainstBase(const SString& strBaseDirectory, const SString& strPath)
{
    if (strPath.empty())
        return strPath;
    if (ZodavaRidi::IsRootedPath(strPath))
        return ZodavaRidi::ConformPath(strPath);
    return ZodavaRidi::JoinPaths(strBaseDirectory, strPath);
}
} // namespace

SInstancePaths MakeInstancePaths(const SString& strBaseDirectory, const SServerOptions& options)
{
    SInstancePaths paths;
    // Emptiness is tested before the trimming below, so a base of "/", which trims to "", still
    // means the root and not the working folder.
    SString strBase = strBaseDirectory.empty() ? ZodavaRidi::GetCurrentDirectoryPath() : strBaseDirectory;
    // Backslashes are turned first so that a trailing one is trimmed too: "/srv/game\" becomes
    // "/srv/game/", then "/srv/game". Every path below builds on this result.
    paths.strBaseDirectory = strBase.Replace("\\", "/").TrimEnd("/");
    paths.strModDirectory = InstallLayout::ModDirectory(paths.strBaseDirectory, InstallLayout::kModName);
    paths.strDumpDirectory = ZodavaRidi::JoinPaths(paths.strBaseDirectory, InstallLayout::DumpFolder());
    // The log option has a non-empty default, so only this check leaves strLogFile empty under
    // "--nolog", even when "--logfile" names a path.
    if (options.bLogEnabled)
        paths.strLogFile = ResolveAgainstBase(paths.strBaseDirectory, options.strLogFile);
    paths.strPidFile = ResolveAgainstBase(paths.strBaseDirectory, options.strPidFile);
    paths.strAdminSocket = ResolveAgainstBase(paths.strBaseDirectory, options.strAdminSocket);
    return paths;
}
