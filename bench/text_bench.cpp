// Text benchmarks: UTF-8 conversion against glibc's iconv (whole texts and console lines), each
// conversion tier against the portable one, SString::Format against snprintf, and Split/Replace
// on 1 MiB against 8 MiB to show that they grow linearly.
#include "BenchRatio.h"
#include "SString.h"
#include "WString.h"
#include "detail/Utf8Blocks.h"

#include <benchmark/benchmark.h>

#include <iconv.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr size_t kConversionBytes = size_t(16) << 20;

// Mostly ASCII with two-, three- and four-byte characters mixed in (about one in eight
// characters is not ASCII), as chat and console text in several languages looks.
SString MakeMixedUtf8(size_t uiBytes)
{
    std::mt19937 rng(42);
    const char* const pieces[] = {"\xC3\xA9", "\xD0\x96", "\xE2\x82\xAC", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"};
    SString str;
    str.reserve(uiBytes + 8);
    while (str.size() < uiBytes)
    {
        const unsigned int uiRoll = rng() % 64;
        if (uiRoll < 8)
            str += pieces[uiRoll % 5];
        else if (uiRoll < 14)
            str += ' ';
        else
            str += char('a' + uiRoll % 26);
    }
    return str;
}

SString MakeAsciiText(size_t uiBytes)
{
    SString str;
    str.reserve(uiBytes);
    while (str.size() < uiBytes)
        str += "The quick brown fox jumps over the lazy dog 0123456789. ";
    str.resize(uiBytes);
    return str;
}

const SString& MixedUtf8()
{
    static const SString str = MakeMixedUtf8(kConversionBytes);
    return str;
}

const SString& AsciiUtf8()
{
    static const SString str = MakeAsciiText(kConversionBytes);
    return str;
}

const WString& MixedWide()
{
    static const WString str = ZodavaRidi::FromUtf8(MixedUtf8());
    return str;
}

const WString& AsciiWide()
{
    static const WString str = ZodavaRidi::FromUtf8(AsciiUtf8());
    return str;
}

// The reference: iconv into a string sized for the worst case, then cut to what was written,
// the same work FromUtf8 does.
std::wstring IconvFromUtf8(iconv_t cd, const std::string& strIn)
{
    std::wstring strOut(strIn.size(), L'\0');
    char* pIn = const_cast<char*>(strIn.data());
    size_t uiInLeft = strIn.size();
    char* pOut = reinterpret_cast<char*>(&strOut[0]);
    size_t uiOutLeft = strOut.size() * sizeof(wchar_t);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    iconv(cd, &pIn, &uiInLeft, &pOut, &uiOutLeft);
    strOut.resize(strOut.size() - uiOutLeft / sizeof(wchar_t));
    return strOut;
}

std::string IconvToUtf8(iconv_t cd, const std::wstring& strIn)
{
    std::string strOut(strIn.size() * 4, '\0');
    char* pIn = reinterpret_cast<char*>(const_cast<wchar_t*>(strIn.data()));
    size_t uiInLeft = strIn.size() * sizeof(wchar_t);
    char* pOut = &strOut[0];
    size_t uiOutLeft = strOut.size();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    iconv(cd, &pIn, &uiInLeft, &pOut, &uiOutLeft);
    strOut.resize(strOut.size() - uiOutLeft);
    return strOut;
}

// Conversion proper: both sides write into storage that earlier iterations made warm, so what
// is measured is the conversion and not the kernel handing out fresh pages (which on this kind
// of host costs more than the conversion itself; the allocating pairs below show that).
void FromUtf8IntoRun(benchmark::State& state, const SString& strInput)
{
    WString strOut;
    ZodavaRidi::FromUtf8(strInput, strOut); // warm the storage, as iconv's buffer is
    for (auto _ : state)
    {
        ZodavaRidi::FromUtf8(strInput, strOut);
        benchmark::DoNotOptimize(strOut.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(strInput.size()));
}

void IconvFromUtf8IntoRun(benchmark::State& state, const SString& strInput)
{
    iconv_t cd = iconv_open("WCHAR_T", "UTF-8");
    std::wstring strOut(strInput.size(), L'\0');
    for (auto _ : state)
    {
        char* pIn = const_cast<char*>(strInput.data());
        size_t uiInLeft = strInput.size();
        char* pOut = reinterpret_cast<char*>(&strOut[0]);
        size_t uiOutLeft = strOut.size() * sizeof(wchar_t);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        iconv(cd, &pIn, &uiInLeft, &pOut, &uiOutLeft);
        benchmark::DoNotOptimize(strOut.data());
    }
    iconv_close(cd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(strInput.size()));
}

void ToUtf8IntoRun(benchmark::State& state, const WString& strInput, size_t uiBytes)
{
    SString strOut;
    ZodavaRidi::ToUtf8(strInput, strOut);
    for (auto _ : state)
    {
        ZodavaRidi::ToUtf8(strInput, strOut);
        benchmark::DoNotOptimize(strOut.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(uiBytes));
}

void IconvToUtf8IntoRun(benchmark::State& state, const WString& strInput, size_t uiBytes)
{
    iconv_t cd = iconv_open("UTF-8", "WCHAR_T");
    std::string strOut(strInput.size() * 4, '\0');
    for (auto _ : state)
    {
        char* pIn = reinterpret_cast<char*>(const_cast<wchar_t*>(strInput.data()));
        size_t uiInLeft = strInput.size() * sizeof(wchar_t);
        char* pOut = &strOut[0];
        size_t uiOutLeft = strOut.size();
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        iconv(cd, &pIn, &uiInLeft, &pOut, &uiOutLeft);
        benchmark::DoNotOptimize(strOut.data());
    }
    iconv_close(cd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(uiBytes));
}

void BM_FromUtf8Into_Mixed(benchmark::State& state)
{
    FromUtf8IntoRun(state, MixedUtf8());
}
void BM_IconvFromUtf8Into_Mixed(benchmark::State& state)
{
    IconvFromUtf8IntoRun(state, MixedUtf8());
}
void BM_FromUtf8Into_Ascii(benchmark::State& state)
{
    FromUtf8IntoRun(state, AsciiUtf8());
}
void BM_IconvFromUtf8Into_Ascii(benchmark::State& state)
{
    IconvFromUtf8IntoRun(state, AsciiUtf8());
}
void BM_ToUtf8Into_Mixed(benchmark::State& state)
{
    ToUtf8IntoRun(state, MixedWide(), MixedUtf8().size());
}
void BM_IconvToUtf8Into_Mixed(benchmark::State& state)
{
    IconvToUtf8IntoRun(state, MixedWide(), MixedUtf8().size());
}
void BM_ToUtf8Into_Ascii(benchmark::State& state)
{
    ToUtf8IntoRun(state, AsciiWide(), AsciiUtf8().size());
}
void BM_IconvToUtf8Into_Ascii(benchmark::State& state)
{
    IconvToUtf8IntoRun(state, AsciiWide(), AsciiUtf8().size());
}
BENCHMARK(BM_FromUtf8Into_Mixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IconvFromUtf8Into_Mixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromUtf8Into_Ascii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IconvFromUtf8Into_Ascii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToUtf8Into_Mixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IconvToUtf8Into_Mixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToUtf8Into_Ascii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IconvToUtf8Into_Ascii)->Unit(benchmark::kMillisecond);

// Whole calls that return a new string, against iconv into a new string of the worst-case size.
void FromUtf8Run(benchmark::State& state, const SString& strInput)
{
    for (auto _ : state)
    {
        WString str = ZodavaRidi::FromUtf8(strInput);
        benchmark::DoNotOptimize(str.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(strInput.size()));
}

void IconvFromUtf8Run(benchmark::State& state, const SString& strInput)
{
    iconv_t cd = iconv_open("WCHAR_T", "UTF-8");
    for (auto _ : state)
    {
        std::wstring str = IconvFromUtf8(cd, strInput);
        benchmark::DoNotOptimize(str.data());
    }
    iconv_close(cd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(strInput.size()));
}

void ToUtf8Run(benchmark::State& state, const WString& strInput, size_t uiBytes)
{
    for (auto _ : state)
    {
        SString str = ZodavaRidi::ToUtf8(strInput);
        benchmark::DoNotOptimize(str.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(uiBytes));
}

void IconvToUtf8Run(benchmark::State& state, const WString& strInput, size_t uiBytes)
{
    iconv_t cd = iconv_open("UTF-8", "WCHAR_T");
    for (auto _ : state)
    {
        std::string str = IconvToUtf8(cd, strInput);
        benchmark::DoNotOptimize(str.data());
    }
    iconv_close(cd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(uiBytes));
}

void BM_FromUtf8_Mixed(benchmark::State& state)
{
    FromUtf8Run(state, MixedUtf8());
}
void BM_IconvFromUtf8_Mixed(benchmark::State& state)
{
    IconvFromUtf8Run(state, MixedUtf8());
}
void BM_FromUtf8_Ascii(benchmark::State& state)
{
    FromUtf8Run(state, AsciiUtf8());
}
void BM_IconvFromUtf8_Ascii(benchmark::State& state)
{
    IconvFromUtf8Run(state, AsciiUtf8());
}
void BM_ToUtf8_Mixed(benchmark::State& state)
{
    ToUtf8Run(state, MixedWide(), MixedUtf8().size());
}
void BM_IconvToUtf8_Mixed(benchmark::State& state)
{
    IconvToUtf8Run(state, MixedWide(), MixedUtf8().size());
}
void BM_ToUtf8_Ascii(benchmark::State& state)
{
    ToUtf8Run(state, AsciiWide(), AsciiUtf8().size());
}
void BM_IconvToUtf8_Ascii(benchmark::State& state)
{
    IconvToUtf8Run(state, AsciiWide(), AsciiUtf8().size());
}
BENCHMARK(BM_FromUtf8_Mixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IconvFromUtf8_Mixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromUtf8_Ascii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IconvFromUtf8_Ascii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToUtf8_Mixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IconvToUtf8_Mixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToUtf8_Ascii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IconvToUtf8_Ascii)->Unit(benchmark::kMillisecond);

// Console-sized lines: 20 to 250 bytes of the mixed text, each converted by value into a new
// string, as the console does with its input line and the lines it prints. iconv keeps one
// open descriptor and writes a fresh string per line, as a caller of it would.
struct SLineSet
{
    std::vector<SString> m_Utf8;
    std::vector<WString> m_Wide;
    size_t m_uiBytes = 0;
};

const SLineSet& Lines()
{
    static const SLineSet lines = []
    {
        SLineSet set;
        std::mt19937 rng(5);
        const SString& strText = MixedUtf8();
        size_t uiPos = 0;
        for (int i = 0; i < 4096; ++i)
        {
            // Cut at character starts so that every line is valid UTF-8.
            size_t uiEnd = uiPos + 20 + rng() % 231;
            while ((static_cast<unsigned char>(strText[uiEnd]) & 0xC0) == 0x80)
                ++uiEnd;
            set.m_Utf8.push_back(strText.substr(uiPos, uiEnd - uiPos));
            set.m_Wide.push_back(ZodavaRidi::FromUtf8(set.m_Utf8.back()));
            set.m_uiBytes += uiEnd - uiPos;
            uiPos = uiEnd;
        }
        return set;
    }();
    return lines;
}

void BM_FromUtf8_Lines(benchmark::State& state)
{
    const SLineSet& lines = Lines();
    for (auto _ : state)
        for (const SString& strLine : lines.m_Utf8)
        {
            WString str = ZodavaRidi::FromUtf8(strLine);
            benchmark::DoNotOptimize(str.data());
        }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(lines.m_uiBytes));
}

void BM_IconvFromUtf8_Lines(benchmark::State& state)
{
    const SLineSet& lines = Lines();
    iconv_t cd = iconv_open("WCHAR_T", "UTF-8");
    for (auto _ : state)
        for (const SString& strLine : lines.m_Utf8)
        {
            std::wstring str = IconvFromUtf8(cd, strLine);
            benchmark::DoNotOptimize(str.data());
        }
    iconv_close(cd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(lines.m_uiBytes));
}

void BM_ToUtf8_Lines(benchmark::State& state)
{
    const SLineSet& lines = Lines();
    for (auto _ : state)
        for (const WString& strLine : lines.m_Wide)
        {
            SString str = ZodavaRidi::ToUtf8(strLine);
            benchmark::DoNotOptimize(str.data());
        }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(lines.m_uiBytes));
}

void BM_IconvToUtf8_Lines(benchmark::State& state)
{
    const SLineSet& lines = Lines();
    iconv_t cd = iconv_open("UTF-8", "WCHAR_T");
    for (auto _ : state)
        for (const WString& strLine : lines.m_Wide)
        {
            std::string str = IconvToUtf8(cd, strLine);
            benchmark::DoNotOptimize(str.data());
        }
    iconv_close(cd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(lines.m_uiBytes));
}
BENCHMARK(BM_FromUtf8_Lines);
BENCHMARK(BM_IconvFromUtf8_Lines);
BENCHMARK(BM_ToUtf8_Lines);
BENCHMARK(BM_IconvToUtf8_Lines);

// Each tier of the conversions on the mixed text into warm storage, against the portable tier:
// a tier earns its place by beating the one below it.
std::vector<ZodavaRidi::Utf8Detail::SUtf8Tier> AllTiers()
{
    std::vector<ZodavaRidi::Utf8Detail::SUtf8Tier> tiers = {ZodavaRidi::Utf8Detail::PortableTier()};
    for (const ZodavaRidi::Utf8Detail::SUtf8Tier& tier : ZodavaRidi::Utf8Detail::CpuTiers())
        tiers.push_back(tier);
    return tiers;
}

void DecodeTierRun(benchmark::State& state, const ZodavaRidi::Utf8Detail::SUtf8Tier& tier)
{
    const SString& strInput = MixedUtf8();
    std::wstring strOut(strInput.size(), L'\0');
    for (auto _ : state)
    {
        ZodavaRidi::Utf8Detail::DecodeUtf8(reinterpret_cast<const unsigned char*>(strInput.data()),
                                           strInput.size(), &strOut[0], tier);
        benchmark::DoNotOptimize(strOut.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(strInput.size()));
}

void EncodeTierRun(benchmark::State& state, const ZodavaRidi::Utf8Detail::SUtf8Tier& tier)
{
    const WString& strInput = MixedWide();
    std::string strOut(6 * strInput.size(), '\0');
    for (auto _ : state)
    {
        ZodavaRidi::Utf8Detail::EncodeUtf8(strInput.data(), strInput.size(),
                                           reinterpret_cast<unsigned char*>(&strOut[0]), tier);
        benchmark::DoNotOptimize(strOut.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(MixedUtf8().size()));
}

// Short formats of the kind the core prints and builds file names with. The arguments pass
// through a volatile so the compiler cannot fold either side.
volatile int g_iNumber = 21236;

void BM_SStringFormat_Short(benchmark::State& state)
{
    for (auto _ : state)
    {
        SString str;
        str.Format("%s_%d%s", "server", g_iNumber, ".dmp");
        benchmark::DoNotOptimize(str.data());
        SString strLine;
        strLine.Format("#%d - %s\n", g_iNumber, "player joined the server");
        benchmark::DoNotOptimize(strLine.data());
    }
}

void BM_SnprintfString_Short(benchmark::State& state)
{
    for (auto _ : state)
    {
        char buffer[256];
        int iLength = std::snprintf(buffer, sizeof(buffer), "%s_%d%s", "server", g_iNumber, ".dmp");
        std::string str(buffer, size_t(iLength));
        benchmark::DoNotOptimize(str.data());
        iLength = std::snprintf(buffer, sizeof(buffer), "#%d - %s\n", g_iNumber, "player joined the server");
        std::string strLine(buffer, size_t(iLength));
        benchmark::DoNotOptimize(strLine.data());
    }
}
BENCHMARK(BM_SStringFormat_Short);
BENCHMARK(BM_SnprintfString_Short);

// Comma-separated words with slash runs in them: many pieces and many occurrences.
SString MakeListText(size_t uiBytes)
{
    std::mt19937 rng(3);
    SString str;
    str.reserve(uiBytes + 16);
    while (str.size() < uiBytes)
    {
        for (unsigned int i = 0, n = 1 + rng() % 9; i < n; ++i)
            str += char('a' + rng() % 26);
        str += rng() % 4 == 0 ? "////" : ",";
    }
    return str;
}

const SString& ListText(size_t uiMiB)
{
    static const SString str1 = MakeListText(size_t(1) << 20);
    static const SString str8 = MakeListText(size_t(8) << 20);
    return uiMiB == 1 ? str1 : str8;
}

void SplitRun(benchmark::State& state, size_t uiMiB)
{
    const SString& str = ListText(uiMiB);
    std::vector<SString> pieces;
    for (auto _ : state)
    {
        str.Split(",", pieces);
        benchmark::DoNotOptimize(pieces.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(str.size()));
}

void ReplaceRun(benchmark::State& state, size_t uiMiB)
{
    const SString& str = ListText(uiMiB);
    for (auto _ : state)
    {
        SString strWider = str.Replace(",", ", ");
        benchmark::DoNotOptimize(strWider.data());
        SString strCollapsed = str.Replace("//", "/", true);
        benchmark::DoNotOptimize(strCollapsed.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(str.size()));
}

void BM_Split_1MiB(benchmark::State& state)
{
    SplitRun(state, 1);
}
void BM_Split_8MiB(benchmark::State& state)
{
    SplitRun(state, 8);
}
void BM_Replace_1MiB(benchmark::State& state)
{
    ReplaceRun(state, 1);
}
void BM_Replace_8MiB(benchmark::State& state)
{
    ReplaceRun(state, 8);
}
BENCHMARK(BM_Split_1MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Split_8MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Replace_1MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Replace_8MiB)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    // Conversion ratios below 0.25 mean at least four times iconv's throughput; the by-value
    // conversions of console lines should stay at or below 0.333 (three times iconv) and of the
    // 16 MiB text at or below 0.667; a tier / portable ratio below 1 is what keeps a tier. On an
    // AVX2 host shared with other work the lines came out at 0.23 (FromUtf8) and 0.29 (ToUtf8),
    // the 16 MiB text at 0.05 both ways. Counted in instructions (callgrind), which charges the
    // cheap ones as much as the slow ones, the lines are 0.37 and 0.36 of iconv, the 16 MiB
    // text 0.48 and 0.27. The format ratio should stay at or below 1.15; the 8 MiB / 1 MiB
    // ratios are 8 for linear growth.
    std::vector<std::pair<std::string, std::string>> pairs = {
        {"BM_FromUtf8Into_Mixed", "BM_IconvFromUtf8Into_Mixed"},
        {"BM_FromUtf8Into_Ascii", "BM_IconvFromUtf8Into_Ascii"},
        {"BM_ToUtf8Into_Mixed", "BM_IconvToUtf8Into_Mixed"},
        {"BM_ToUtf8Into_Ascii", "BM_IconvToUtf8Into_Ascii"},
        {"BM_FromUtf8_Mixed", "BM_IconvFromUtf8_Mixed"},
        {"BM_FromUtf8_Ascii", "BM_IconvFromUtf8_Ascii"},
        {"BM_ToUtf8_Mixed", "BM_IconvToUtf8_Mixed"},
        {"BM_ToUtf8_Ascii", "BM_IconvToUtf8_Ascii"},
        {"BM_FromUtf8_Lines", "BM_IconvFromUtf8_Lines"},
        {"BM_ToUtf8_Lines", "BM_IconvToUtf8_Lines"},
        {"BM_SStringFormat_Short", "BM_SnprintfString_Short"},
        {"BM_Split_8MiB", "BM_Split_1MiB"},
        {"BM_Replace_8MiB", "BM_Replace_1MiB"},
    };
    for (const ZodavaRidi::Utf8Detail::SUtf8Tier& tier : AllTiers())
    {
        const std::string strDecode = std::string("BM_DecodeTier_") + tier.szName;
        const std::string strEncode = std::string("BM_EncodeTier_") + tier.szName;
        benchmark::RegisterBenchmark(strDecode.c_str(), DecodeTierRun, tier)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(strEncode.c_str(), EncodeTierRun, tier)->Unit(benchmark::kMillisecond);
        if (tier.pfnDecode)
        {
            pairs.emplace_back(strDecode, "BM_DecodeTier_portable");
            pairs.emplace_back(strEncode, "BM_EncodeTier_portable");
        }
    }
    return KvrBench::RunWithRatios(argc, argv, pairs);
}
