// InstallLayout: where the parts of a server installation lie, for the launcher and the core.
//
// Design note. Every path the programs derive from the installation is built here and nowhere
// else: the launcher finds the core library by it, the core its modules, the mod's library,
// the mod's folder and the crash dump folder. It uses only standard types, so the launcher,
// which carries neither the utility library nor the core, links it as well. Paths that the
// core joins to its base directory are given relative; the core joins them with JoinPaths,
// which conforms the result.
#pragma once

#include <string>

namespace InstallLayout
{
// The platform folder below the base directory: the core library, the two modules and the
// mod's library.
constexpr const char* kPlatformFolder = "arm64";
// The game mod the server runs.
constexpr const char* kModName = "dozidudize";

// The core library as the launcher opens it, relative to the launcher's folder.
//   CoreLibraryPath() == "./arm64/core.so"
std::string CoreLibraryPath();

// A library of the platform folder, relative to the base directory.
//   PlatformLibrary("net.so") == "arm64/net.so"
std::string PlatformLibrary(const std::string& strFileName);

// The library of a mod, relative to the base directory.
//   ModLibrary("dozidudize") == "arm64/dozidudize.so"
std::string ModLibrary(const std::string& strModName);

// The folder of a mod below the base directory, joined as it is, without conforming: the
// base directory is already normalised, and the mod receives this text.
//   ModDirectory("/srv/game", "dozidudize") == "/srv/game/mods/dozidudize"
//   ModDirectory("", "dozidudize")          == "/mods/dozidudize"
std::string ModDirectory(const std::string& strBaseDirectory, const std::string& strModName);

// The crash dump folder of the server's mod, relative to the base directory.
//   DumpFolder() == "mods/dozidudize/dumps"
std::string DumpFolder();
} // namespace InstallLayout
