// Tests of the listing's reading of a minidump, on small dumps built here record by record.
#include "MinidumpSummary.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace CrashTool;

namespace
{
// A minidump with a header, a stream directory, an exception stream, the system information,
// the crashing thread's context and a module list, laid out as the format defines them.
class CDumpBuilder
{
public:
    struct SModule
    {
        uint64_t ullBase;
        uint32_t uiSize;
        std::string strPath;
    };

    std::string Build(uint16_t usCpu, uint32_t uiSignal, uint64_t ullFault, uint64_t ullPc,
                      const std::vector<SModule>& modules, bool bWithException = true)
    {
        m_strData.clear();
        const uint32_t uiStreams = bWithException ? 3 : 2;
        Put32(0x504d444d);
        Put32(0xa793);
        Put32(uiStreams);
        Put32(32);
        Put32(0);
        Put32(1766000000);
        Put64(0);
        const size_t uiDirectory = m_strData.size();
        m_strData.resize(m_strData.size() + uiStreams * 12);
        size_t uiEntry = uiDirectory;
        const bool bArm = usCpu != 9;
        const uint32_t uiContextSize = bArm ? 912 : 1232;
        if (bWithException)
        {
            const uint32_t uiOffset = uint32_t(m_strData.size());
            Put32(7); // thread id
            Put32(0);
            Put32(uiSignal);
            Put32(0);
            Put64(0);
            Put64(ullFault);
            m_strData.resize(uiOffset + 160);
            Put32(uiContextSize);
            Put32(uiOffset + 168 + 56); // the context follows the system information
            Entry(uiEntry, 6, 168, uiOffset);
        }
        const uint32_t uiSystem = uint32_t(m_strData.size());
        Put16(usCpu);
        m_strData.resize(uiSystem + 56);
        Entry(uiEntry, 7, 56, uiSystem);
        const uint32_t uiContext = uint32_t(m_strData.size());
        m_strData.resize(uiContext + uiContextSize);
        Place64(uiContext + (bArm ? 8 + 32 * 8 : 0xf8), ullPc);

        const uint32_t uiList = uint32_t(m_strData.size());
        Put32(uint32_t(modules.size()));
        m_strData.resize(uiList + 4 + modules.size() * 108);
        Entry(uiEntry, 4, uint32_t(4 + modules.size() * 108), uiList);
        for (size_t ui = 0; ui < modules.size(); ++ui)
        {
            const size_t uiRecord = uiList + 4 + ui * 108;
            Place64(uiRecord, modules[ui].ullBase);
            Place32(uiRecord + 8, modules[ui].uiSize);
            Place32(uiRecord + 20, uint32_t(m_strData.size()));
            Put32(uint32_t(modules[ui].strPath.size() * 2));
            for (char c : modules[ui].strPath)
                Put16(uint16_t(c));
            Put16(0);
        }
        return m_strData;
    }

private:
    void Put16(uint16_t us) { m_strData.append(reinterpret_cast<const char*>(&us), 2); }
    void Put32(uint32_t ui) { m_strData.append(reinterpret_cast<const char*>(&ui), 4); }
    void Put64(uint64_t ull) { m_strData.append(reinterpret_cast<const char*>(&ull), 8); }
    void Place32(size_t uiAt, uint32_t ui) { std::memcpy(&m_strData[uiAt], &ui, 4); }
    void Place64(size_t uiAt, uint64_t ull) { std::memcpy(&m_strData[uiAt], &ull, 8); }
    void Entry(size_t& uiEntry, uint32_t uiType, uint32_t uiSize, uint32_t uiOffset)
    {
        Place32(uiEntry, uiType);
        Place32(uiEntry + 4, uiSize);
        Place32(uiEntry + 8, uiOffset);
        uiEntry += 12;
    }

    std::string m_strData;
};

const std::vector<CDumpBuilder::SModule> kModules = {
    {0x400000, 0x2000, "/usr/lib/kvrdx/launcher"},
    {0x7f0000001000, 0x100000, "/usr/lib/kvrdx/arm64/core.so"}};
} // namespace

TEST(MinidumpSummary, SignalAddressAndModule)
{
    const struct
    {
        uint16_t usCpu;
        uint32_t uiSignal;
        uint64_t ullPc;
        const char* szCpu;
        const char* szModule;
    } cases[] = {
        {9, 11, 0x7f0000001000 + 0x1234, "amd64", "core.so"},
        {9, 6, 0x400000, "amd64", "launcher"},
        {9, 8, 0x401fff, "amd64", "launcher"},
        {9, 11, 0x402000, "amd64", ""}, // just past the launcher
        {12, 11, 0x7f00000fffff, "arm64", "core.so"},
        {0x8003, 7, 0x400010, "arm64", "launcher"},
        {5, 11, 0x400010, "", ""}, // a CPU whose context is not read
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.usCpu) + " " + std::to_string(c.ullPc));
        CDumpBuilder builder;
        SMinidumpSummary summary;
        ASSERT_TRUE(
            ReadMinidumpSummary(builder.Build(c.usCpu, c.uiSignal, 0x10, c.ullPc, kModules), summary));
        EXPECT_EQ(summary.uiTimeStamp, 1766000000u);
        EXPECT_EQ(summary.uiSignal, c.uiSignal);
        EXPECT_EQ(summary.ullFaultAddress, 0x10u);
        EXPECT_EQ(summary.strCpu, c.szCpu);
        EXPECT_EQ(summary.strCrashingModule, c.szModule);
    }
}

TEST(MinidumpSummary, EveryCutIsSafeAndNoneBeforeTheExceptionIsReadable)
{
    CDumpBuilder builder;
    const std::string strDump = builder.Build(9, 11, 0, 0x7f0000001000 + 8, kModules);
    // Header, directory of three entries, then the exception stream's 168 bytes.
    const size_t uiExceptionEnd = 32 + 36 + 168;
    for (size_t uiLength = 0; uiLength < strDump.size(); ++uiLength)
    {
        SCOPED_TRACE(uiLength);
        SMinidumpSummary summary;
        EXPECT_EQ(ReadMinidumpSummary(std::string_view(strDump.data(), uiLength), summary),
                  uiLength >= uiExceptionEnd);
    }
    SMinidumpSummary summary;
    EXPECT_TRUE(ReadMinidumpSummary(strDump, summary));
    EXPECT_EQ(summary.strCrashingModule, "core.so");
}

TEST(MinidumpSummary, NotADump)
{
    CDumpBuilder builder;
    SMinidumpSummary summary;
    EXPECT_FALSE(ReadMinidumpSummary(builder.Build(9, 11, 0, 0x400000, kModules, false), summary));
    std::string strDump = builder.Build(9, 11, 0, 0x400000, kModules);
    strDump[0] = 'X';
    EXPECT_FALSE(ReadMinidumpSummary(strDump, summary));
    EXPECT_FALSE(ReadMinidumpSummary("", summary));
    // A directory that claims more entries than there are bytes.
    strDump = builder.Build(9, 11, 0, 0x400000, kModules);
    strDump[8] = '\xff';
    strDump[9] = '\xff';
    EXPECT_TRUE(ReadMinidumpSummary(strDump, summary)) << "the exception stream comes first and is found";
}

TEST(MinidumpSummary, SignalNames)
{
    EXPECT_EQ(SignalName(11), "SIGSEGV");
    EXPECT_EQ(SignalName(6), "SIGABRT");
    EXPECT_EQ(SignalName(7), "SIGBUS");
    EXPECT_EQ(SignalName(1000), "signal 1000");
}
