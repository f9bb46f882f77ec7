// Stop signals: Ctrl-C, "systemctl stop" and a lost terminal stop the server the way "quit"
// does, so the mod's Shutdown runs and its data is saved.
#pragma once

// SIGINT and SIGTERM request a stop; so does SIGHUP, except for a daemon, which has no
// terminal to lose and ignores it. SIGPIPE is ignored, so a closed output pipe cannot kill
// the server. A second stop signal while a stop is pending returns the terminal to normal
// mode and ends the process at once by the signal's default action. Safe to call again.
void InstallStopSignalHandlers(bool bRunAsDaemon);

// True once a stop signal has arrived. Never cleared: the process is on its way out.
bool IsStopRequested();
