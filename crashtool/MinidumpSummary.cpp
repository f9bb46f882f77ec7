// Reads the few fixed-layout records of a minidump that a listing needs. The layouts are the
// minidump format's own (little-endian, packed); the offsets below are of those records.
#include "MinidumpSummary.h"

#include <cstring>
#include <string.h>

namespace CrashTool
{
namespace
{
// Picks out of a minidump held in memory what identifies a crash. ReadMinidumpSummary checks the
// header, finds each stream through FindStream and takes single fields at fixed offsets through
// one CReader, which refuses reads past the end. The order matters: the CPU type decides where the
// program counter lies in the thread context, and that address then selects the module. A dump
// without a usable exception stream is rejected; what is missing after that just leaves its field
// empty or zero.
constexpr uint32_t kSignature = 0x504d444d; // "MDMP"
constexpr uint32_t kModuleListStream = 4;
constexpr uint32_t kExceptionStream = 6;
constexpr uint32_t kSystemInfoStream = 7;
constexpr uint16_t kCpuAmd64 = 9;
constexpr uint16_t kCpuArm64 = 12;
constexpr uint16_t kCpuArm64Breakpad = 0x8003; // the value older writers used for arm64
// Where the program counter sits in each CPU's thread context.
constexpr size_t kAmd64RipOffset = 0xf8;
// Eight bytes of flags and status, then 32 eight-byte registers (x0 to x30 and sp), which puts the
// counter at byte 264.
constexpr size_t kArm64PcOffset = 8 + 32 * 8;
constexpr size_t kModuleRecordSize = 108;
constexpr uint32_t kMaxModules = 100000;

class CReader
{
public:
    explicit CReader(std::string_view svData) : m_svData(svData) {}

    // Subtracts instead of adding offset and size, as that sum could wrap. With 100 bytes of data,
    // offset 96 and size 8 fail because only 4 bytes are left.
    bool Has(uint64_t ullOffset, uint64_t ullSize) const
    {
        return ullOffset <= m_svData.size() && ullSize <= m_svData.size() - ullOffset;
    }
    // Leaves value as it was on failure, so callers that ignore the result keep their zero for
    // "unknown".
    template <typename T> bool Read(uint64_t ullOffset, T& value) const
    {
        if (!Has(ullOffset, sizeof(T)))
            return false;
        // The format is little-endian, as are both CPUs this host runs on.
        std::memcpy(&value, m_svData.data() + ullOffset, sizeof(T));
        return true;
    }
    // A length-prefixed UTF-16 string, reduced to ASCII (module paths are ASCII here).
    bool ReadString(uint64_t ullOffset, std::string& strOut) const
    {
        uint32_t uiBytes = 0;
        if (!Read(ullOffset, uiBytes) || !Has(ullOffset + 4, uiBytes))
            return false;
        strOut.clear();
        // The prefix counts bytes, not characters, and an odd last byte is dropped: 5 bytes give 2
        // characters.
        for (uint32_t ui = 0; ui + 1 < uiBytes; ui += 2)
        {
            uint16_t usChar = 0;
            Read(ullOffset + 4 + ui, usChar);
            strOut += usChar < 0x80 && usChar != 0 ? char(usChar) : '?';
        }
        return true;
    }

private:
    std::string_view m_svData;
};

struct SLocation
{
    uint32_t uiSize = 0;
    uint32_t uiOffset = 0;
};

// Walks the directory of 12-byte entries (type, size, offset) and takes the first of the wanted
// type. With the directory at 32, the third entry starts at 56. True also promises that the whole
// stream lies inside the dump.
bool FindStream(const CReader& reader, uint32_t uiType, SLocation& location)
{
    uint32_t uiCount = 0, uiDirectory = 0;
    if (!reader.Read(8, uiCount) || !reader.Read(12, uiDirectory))
        return false;
    for (uint64_t ull = 0; ull < uiCount; ++ull)
    {
        const uint64_t ullEntry = uint64_t(uiDirectory) + ull * 12;
        uint32_t uiStreamType = 0;
        if (!reader.Read(ullEntry, uiStreamType))
            return false;
        if (uiStreamType == uiType)
            return reader.Read(ullEntry + 4, location.uiSize) &&
                   reader.Read(ullEntry + 8, location.uiOffset) &&
                   reader.Has(location.uiOffset, location.uiSize);
    }
    return false;
}

std::string BaseName(const std::string& strPath)
{
    const size_t uiSlash = strPath.find_last_of('/');
    return uiSlash == std::string::npos ? strPath : strPath.substr(uiSlash + 1);
}
} // namespace

bool ReadMinidumpSummary(std::string_view svDump, SMinidumpSummary& summary)
{
    summary = SMinidumpSummary();
    const CReader reader(svDump);
    uint32_t uiSignature = 0;
    if (!reader.Read(0, uiSignature) || uiSignature != kSignature || !reader.Read(20, summary.uiTimeStamp))
        return false;

    // The exception stream: thread id, alignment, then the exception record (code, flags,
    // nested record, address, ...), and the crashing thread's context at offset 160.
    SLocation exception;
    // The last field read below ends at byte 168, so with FindStream's range check these reads
    // cannot fail and go untested.
    if (!FindStream(reader, kExceptionStream, exception) || exception.uiSize < 168)
        return false;
    reader.Read(exception.uiOffset + 8, summary.uiSignal);
    reader.Read(exception.uiOffset + 24, summary.ullFaultAddress);
    SLocation context;
    reader.Read(exception.uiOffset + 160, context.uiSize);
    reader.Read(exception.uiOffset + 164, context.uiOffset);

    SLocation system;
    uint16_t usCpu = 0;
    if (FindStream(reader, kSystemInfoStream, system) && system.uiSize >= 2)
        reader.Read(system.uiOffset, usCpu);
    size_t uiPcOffset = 0;
    if (usCpu == kCpuAmd64)
    {
        summary.strCpu = "amd64";
        uiPcOffset = kAmd64RipOffset;
    }
    else if (usCpu == kCpuArm64 || usCpu == kCpuArm64Breakpad)
    {
        summary.strCpu = "arm64";
        uiPcOffset = kArm64PcOffset;
    }
    // A context too short for its CPU's counter, under 256 bytes for amd64, leaves the address 0,
    // which also skips the module search.
    if (uiPcOffset != 0 && context.uiSize >= uiPcOffset + 8 && reader.Has(context.uiOffset, context.uiSize))
        reader.Read(uint64_t(context.uiOffset) + uiPcOffset, summary.ullInstructionAddress);

    SLocation modules;
    uint32_t uiModules = 0;
    if (summary.ullInstructionAddress == 0 || !FindStream(reader, kModuleListStream, modules) ||
        !reader.Read(modules.uiOffset, uiModules) || uiModules > kMaxModules)
        return true;
    for (uint32_t ui = 0; ui < uiModules; ++ui)
    {
        const uint64_t ullRecord = uint64_t(modules.uiOffset) + 4 + uint64_t(ui) * kModuleRecordSize;
        uint64_t ullBase = 0;
        uint32_t uiSize = 0, uiName = 0;
        if (!reader.Read(ullRecord, ullBase) || !reader.Read(ullRecord + 8, uiSize) ||
            !reader.Read(ullRecord + 20, uiName))
            break;
        // Compares the distance from the base, as base plus size could wrap. A module at 0x1000 of
        // size 0x200 holds 0x11ff but not 0x1200.
        if (summary.ullInstructionAddress >= ullBase && summary.ullInstructionAddress - ullBase < uiSize)
        {
            std::string strName;
            if (reader.ReadString(uiName, strName))
                summary.strCrashingModule = BaseName(strName);
            break;
        }
    }
    return true;
}

std::string SignalName(uint32_t uiSignal)
{
    // The abbreviation comes without its prefix ("SEGV" for 11). The bound keeps large values from
    // turning negative as int; 200 gives "signal 200".
    const char* szAbbrev = uiSignal < 128 ? sigabbrev_np(int(uiSignal)) : nullptr;
    return szAbbrev ? std::string("SIG") + szAbbrev : "signal " + std::to_string(uiSignal);
}
} // namespace CrashTool
