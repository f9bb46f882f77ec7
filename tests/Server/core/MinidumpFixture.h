// Small hand-made minidumps for the crash tests: a header, a stream directory and the streams'
// bytes, whole or cut off as a full disk or a file size limit would leave them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KvrTest
{
// A minidump of one stream per entry of streamSizes (each filled with its own index), laid out
// as a writer lays it out: header, directory, then the streams one after the other.
inline std::string MakeMinidumpBytes(const std::vector<uint32_t>& streamSizes)
{
    std::string strBytes;
    auto Put32 = [&strBytes](uint32_t uiValue)
    {
        for (int i = 0; i < 4; ++i)
            strBytes.push_back(char(uiValue >> (8 * i)));
    };
    strBytes = "MDMP";
    Put32(0xa793);                       // version
    Put32(uint32_t(streamSizes.size())); // number of streams
    Put32(32);                           // directory right after the header
    Put32(0);                            // checksum
    Put32(0x69a6ed2a);                   // time stamp
    Put32(0);                            // flags, 64 bits
    Put32(0);
    uint32_t uiOffset = uint32_t(32 + 12 * streamSizes.size());
    for (size_t i = 0; i < streamSizes.size(); ++i)
    {
        Put32(uint32_t(3 + i)); // stream type
        Put32(streamSizes[i]);
        Put32(uiOffset);
        uiOffset += streamSizes[i];
    }
    for (size_t i = 0; i < streamSizes.size(); ++i)
        strBytes.append(streamSizes[i], char(i));
    return strBytes;
}
} // namespace KvrTest
