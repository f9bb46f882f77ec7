// The core's options: the console switches with their five process-wide flags, the base
// directory and the options for running unattended, read from argv by one scanner.
#pragma once

#include "SString.h"
#include "console/SwitchFlags.h"

#include <cstdint>
#include <vector>

// What one scan of argv found. Like every argument, the options also reach the mod, which
// ignores what it does not know.
struct SServerOptions
{
    static constexpr const char* kDefaultLogFile = "logs/server.log";
    static constexpr uint64_t kDefaultLogRotateBytes = 16 * 1024 * 1024;

    // The switches as the five flags stood after the scan.
    bool bQuietMode = false;
    bool bPlainConsole = false;
    bool bNoStatusLine = false;
    bool bRunAsDaemon = false;
    bool bCrashDumpsOff = false;
    // "-D PATH". Without one (or with "-D" last) the server keeps the base directory it has.
    bool bBaseDirectoryGiven = false;
    SString strBaseDirectory;

    bool bLogEnabled = true;              // "--nolog" turns the log off
    SString strLogFile = kDefaultLogFile; // "--logfile PATH", relative to the base folder
    // "--logsize MIB": rotate once the file is larger; 0 never. Fractions are allowed: "0.5".
    uint64_t ullLogRotateBytes = kDefaultLogRotateBytes;
    SString strPidFile;     // "--pidfile PATH"; empty: no pid file
    SString strAdminSocket; // "--adminsocket PATH"; empty: no admin socket
    // "--agones PORT": the Agones SDK server's port, read by the server (it wins over
    // AGONES_SDK_HTTP_PORT); "--noagones" turns Agones off whatever is given.
    bool bAgonesPortGiven = false;
    SString strAgonesPort;
    bool bAgonesOff = false;

    // One text per option value that could not be used (the default stays in force); the run
    // goes on and prints them.
    std::vector<SString> problems;
    // One text per option given without its value, "Option --logfile needs a value"; any of
    // them ends the run before anything starts.
    std::vector<SString> missingValues;
};

// Examines every element of argv in order, the program name included; each element must equal
// a switch or option exactly ("-sd", "-S" and "--LOGFILE" match nothing), and every other
// element is left to the mod. A value-taking option takes the element after it as its value,
// and that element is not examined itself, so a value is never also a switch:
//   "-D"                      the base directory; a null element gives "". "-D" as the last
//                             element ends the examination; its value may start with "-".
//   "--logfile", "--pidfile",
//   "--adminsocket", "--logsize",
//   "--agones"
//                             followed by nothing, or by an element that starts with "-", the
//                             value is missing: a missing-value text, and that next element
//                             keeps its own meaning. A file whose name starts with "-" is
//                             written "./-s". A repeated option takes the last value.
// The switches set the flags as they come, so later ones win for the console flags:
//   {"prog", "-D", "-s"}                   -> strBaseDirectory "-s", g_bQuietMode unchanged
//   {"prog", "--port", "-x"}               -> g_bCrashDumpsOff (the mod's options are unknown)
//   {"prog", "--logfile", "-s"}            -> "Option --logfile needs a value", g_bQuietMode
//   {"prog", "--logfile", "./-s"}          -> strLogFile "./-s"
//   {"prog", "--logsize", "0.25"}          -> ullLogRotateBytes 262144
//   {"prog", "--logsize", "lots"}          -> ullLogRotateBytes 16 MiB, one problem text
// When standard output is not a terminal the plain console without status line is chosen
// first, so a later "-f" can still force the full-screen console, and standard output becomes
// line-buffered. "-u" makes standard output and error unbuffered instead.
SServerOptions ScanServerOptions(int argc, char** argv);

// The same with the terminal test of standard output given by the caller.
SServerOptions ScanServerOptions(int argc, char** argv, bool bStdoutIsTerminal);
