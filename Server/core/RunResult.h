// RunResult: what one run of the server returns to the restart loop in Run, and the line that
// ends the message of a failed start.
#pragma once

namespace RunResult
{
constexpr int kStopped = 0;          // "quit", "exit", a finished mod, a stop signal
constexpr int kModuleNotLoaded = 1;  // the network or XML module cannot be loaded
constexpr int kModuleUnsuitable = 2; // incompatible, or an initialiser missing or failing
constexpr int kModFailed = 3;        // the mod failed to load or to start
constexpr int kAdminSocketTaken = 4; // another server listens on the admin socket, or it cannot be made
constexpr int kPidFileTaken = 4;     // another server holds the pid file, or it cannot be made
constexpr int kValueMissing = 4;     // an option that takes a value is given none
constexpr int kRestart = 500;        // "reset": Run starts the next run on the same server

// Printed after the reason of a failed start; the full-screen console then waits for q.
constexpr const char* kPressQToShutDown = "Press Q to shut down the server!\n";
} // namespace RunResult
