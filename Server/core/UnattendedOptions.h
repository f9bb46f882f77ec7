// The core's options for running unattended: the server log, the pid file and the admin
// socket. Like every argument they also reach the mod, which ignores what it does not know.
#pragma once

#include "SString.h"

#include <cstdint>
#include <vector>

struct SUnattendedOptions
{
    static constexpr const char* kDefaultLogFile = "logs/server.log";
    static constexpr uint64_t kDefaultLogRotateBytes = 16 * 1024 * 1024;

    bool bLogEnabled = true;              // "--nolog" turns the log off
    SString strLogFile = kDefaultLogFile; // "--logfile PATH", relative to the base folder
    // "--logsize MIB": rotate once the file is larger; 0 never. Fractions are allowed: "0.5".
    uint64_t ullLogRotateBytes = kDefaultLogRotateBytes;
    SString strPidFile;     // "--pidfile PATH"; empty: no pid file
    SString strAdminSocket; // "--adminsocket PATH"; empty: no admin socket
    // One text per option value that could not be used (the default stays in force).
    std::vector<SString> problems;
};

// Examines every element of argv like the switch parser does: an option takes the element
// after it as its value (that element is not examined itself, nor is the value of "-D"); an
// option as the last element is ignored; a repeated option takes the last value.
//   {"prog", "--logsize", "2", "--nolog"}  ->  ullLogRotateBytes 2 MiB, bLogEnabled false
//   {"prog", "--logsize", "0.25"}          ->  ullLogRotateBytes 262144
//   {"prog", "--logsize", "lots"}          ->  ullLogRotateBytes 16 MiB, one problem text
SUnattendedOptions ParseUnattendedOptions(int argc, char** argv);

// A path given on the command line, resolved against the base folder unless it is absolute;
// an empty base folder stands for the working folder.
//   ("/srv/game", "logs/a.log") -> "/srv/game/logs/a.log";  ("/srv/game", "/var/log/a") -> "/var/log/a"
SString ResolveAgainstBaseDirectory(const SString& strBaseDirectory, const SString& strPath);
