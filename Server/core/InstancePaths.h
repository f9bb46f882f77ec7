// SInstancePaths: where one server instance keeps its files, decided once per run.
#pragma once

#include "SString.h"

struct SServerOptions;

// The base directory and every path derived from it, made by MakeInstancePaths at the start of
// a run and handed to the pid file, the server log, the admin socket, the crash handler and the
// mod manager, so that none of them decides again what an empty base means or where the mod's
// folder lies.
struct SInstancePaths
{
    // The base directory: "\" turned into "/", every trailing "/" removed; "" stands for the
    // root, not for the working folder.
    SString strBaseDirectory;
    // The mod's folder, the base directory as it is followed by "/mods/dozidudize": the text
    // the mod receives.
    SString strModDirectory;
    // The crash dump folder, conformed: "<base>/mods/dozidudize/dumps".
    SString strDumpDirectory;
    // The server log; empty when the options turn the log off.
    SString strLogFile;
    SString strPidFile;     // empty: no pid file
    SString strAdminSocket; // empty: no admin socket
};

// The paths for strBaseDirectory as the switches left it, where an empty base stands for the
// working folder (read here, and only here). The paths the options name are resolved against
// the base unless they are absolute, and conformed.
//   ("/srv/game/", defaults)  -> base "/srv/game", log "/srv/game/logs/server.log",
//                                mod folder "/srv/game/mods/dozidudize"
//   ("", "--pidfile /run/kvr.pid") -> base the working folder, pid file "/run/kvr.pid"
//   ("/", defaults)           -> base "", mod folder "/mods/dozidudize", log "/logs/server.log"
SInstancePaths MakeInstancePaths(const SString& strBaseDirectory, const SServerOptions& options);
