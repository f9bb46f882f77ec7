// Daemon mode: detach from the terminal that started the server.
#pragma once

#include <sys/types.h>

// Forks once; the parent ends with exit code 0, the child returns with its standard input,
// output and error on the null device. A failed fork prints the reason on standard error and
// ends the process with exit code 1.
void Daemonize();

// The same with the fork supplied by the caller (a seam for tests).
void Daemonize(pid_t (*pfnFork)());
