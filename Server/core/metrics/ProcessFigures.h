// The standard process figures of a metrics scrape, read from /proc at the moment of asking.
#pragma once

#include <cstdint>
#include <string_view>

struct SProcessFigures
{
    double dCpuSeconds = 0; // user and system time
    uint64_t ullResidentBytes = 0;
    uint64_t ullVirtualBytes = 0;
    double dStartTimeSeconds = 0; // since the Unix epoch
    uint64_t ullOpenFds = 0;
    uint64_t ullMaxFds = 0; // the soft limit
};

// Fills figures from the contents of /proc/<pid>/stat (svStat), the boot time in seconds since
// the epoch (the "btime" of /proc/stat), the clock ticks per second and the page size. False
// when svStat is not a stat line (too few fields after the command name, which itself may hold
// blanks and parentheses): "1 (a) b) S ..." is read from after the last ")".
bool ParseProcessStat(std::string_view svStat, uint64_t ullBootTimeSeconds, long lTicksPerSecond,
                      long lPageSize, SProcessFigures& figures);

// The figures of this process: /proc/self/stat, /proc/stat, the entries of /proc/self/fd and the
// open-files limit. False when /proc cannot be read; the figures read until then stay.
bool ReadProcessFigures(SProcessFigures& figures);
