// What a listing shows of a minidump without walking its stacks: when it was written, the
// signal, the faulting address and the module the crashing thread was executing in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace CrashTool
{
struct SMinidumpSummary
{
    uint32_t uiTimeStamp = 0;           // when the dump was written, seconds since the epoch
    uint32_t uiSignal = 0;              // the crash signal (Linux dumps store it as the code)
    uint64_t ullFaultAddress = 0;       // the address the signal reports (si_addr)
    uint64_t ullInstructionAddress = 0; // the crashing thread's program counter; 0 if unknown
    std::string strCpu;                 // "amd64", "arm64" or "" when another or unknown
    std::string strCrashingModule;      // file name of the module holding the program counter, or ""
};

// Reads the header, the exception stream, the system information and the module list of a
// minidump. Returns false when the bytes are not a minidump or lack an exception stream (a
// dump cut short, another file); every read is bounds-checked, so any input is safe.
// A dump whose program counter lies outside every module gives an empty strCrashingModule.
bool ReadMinidumpSummary(std::string_view svDump, SMinidumpSummary& summary);

// "SIGSEGV" for 11 and so on; "signal N" for a number without a name.
std::string SignalName(uint32_t uiSignal);
} // namespace CrashTool
