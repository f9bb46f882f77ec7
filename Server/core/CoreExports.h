// The two C-linkage exports of core.so: the entry point and the version query.
#pragma once

#include <cstdint>

#define KVR_CORE_EXPORT extern "C" __attribute__((visibility("default")))

// Called once per process by the launcher. Answers "-v"/"--version" itself (exit code 1);
// otherwise runs the server, again and again while a run asks for a restart, and returns the
// process exit code: the last run's result, or the mod's exit status when that result is 0.
KVR_CORE_EXPORT int Run(int argc, char** argv);

// Writes the version text "1.5.9-1.21236.0" into szBuffer, truncated to uiBufferSize - 1
// characters and zero-filled to the buffer's end. A size of 0 leaves the buffer untouched.
KVR_CORE_EXPORT void GetLibKvrVersion(char* szBuffer, uint32_t uiBufferSize);
