// Fuzzes FromUtf8 and ToUtf8: every tier (the portable one and this CPU's), on the text, on a
// copy padded with zeros and on one padded with spaces, against character-by-character
// decoding, the string-reusing form against the returning one, and re-encoding as a prefix of the
// input; then the same bytes read as wide characters, once as any 32-bit values and once cut to
// values of one to four bytes, which the block paths take, encoded against character-by-character
// encoding.
#include "WString.h"
#include "detail/Utf8Blocks.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace ZodavaRidi;

namespace
{
const std::vector<Utf8Detail::SUtf8Tier>& Tiers()
{
    static const std::vector<Utf8Detail::SUtf8Tier> tiers = []
    {
        std::vector<Utf8Detail::SUtf8Tier> all = {Utf8Detail::PortableTier()};
        for (const Utf8Detail::SUtf8Tier& tier : Utf8Detail::CpuTiers())
            all.push_back(tier);
        return all;
    }();
    return tiers;
}

void CheckEncoding(const WString& strWide)
{
    SString strEncodedSlow;
    for (wchar_t c : strWide)
    {
        unsigned char buffer[6];
        const int iLength = Utf8EncodeChar(buffer, uint32_t(c), 6);
        if (iLength > 0)
            strEncodedSlow.append(reinterpret_cast<const char*>(buffer), size_t(iLength));
    }
    SString strEncodedReused("y");
    ToUtf8(strWide, strEncodedReused);
    if (ToUtf8(strWide) != strEncodedSlow || strEncodedReused != strEncodedSlow)
        std::abort();
    for (const Utf8Detail::SUtf8Tier& tier : Tiers())
    {
        std::string strTier(6 * strWide.size(), '\0');
        auto* pBase = reinterpret_cast<unsigned char*>(&strTier[0]);
        strTier.resize(size_t(Utf8Detail::EncodeUtf8(strWide.data(), strWide.size(), pBase, tier) - pBase));
        if (strTier != strEncodedSlow)
            std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    const SString strInput(std::string(reinterpret_cast<const char*>(pData), uiSize));
    const WString strWide = FromUtf8(strInput);

    WString strSlow;
    for (size_t uiPos = 0; uiPos < uiSize && pData[uiPos] != 0;)
    {
        wchar_t c;
        const int iUsed = Utf8DecodeChar(&c, pData + uiPos, int(uiSize - uiPos));
        if (iUsed <= 0)
            break;
        strSlow += c;
        uiPos += size_t(iUsed);
    }
    if (strWide != strSlow)
        std::abort();
    std::vector<unsigned char> padded(pData, pData + uiSize);
    padded.resize(uiSize + 64, 0);
    std::vector<unsigned char> spaced(pData, pData + uiSize);
    spaced.resize(uiSize + Utf8Detail::kShortTextPadding, ' ');
    for (const Utf8Detail::SUtf8Tier& tier : Tiers())
    {
        std::wstring strTier(uiSize, L'\0');
        strTier.resize(Utf8Detail::DecodeUtf8(pData, uiSize, &strTier[0], tier).uiWritten);
        if (strTier != strSlow)
            std::abort();
        strTier.assign(padded.size(), L'\0');
        strTier.resize(Utf8Detail::DecodeUtf8(padded.data(), padded.size(), &strTier[0], tier).uiWritten);
        if (strTier != strSlow)
            std::abort();
        strTier.assign(spaced.size(), L'\0');
        strTier.resize(Utf8Detail::DecodePaddedUtf8(spaced.data(), uiSize, &strTier[0], tier).uiWritten);
        if (strTier != strSlow)
            std::abort();
    }

    WString strReused(L"previous content");
    FromUtf8(strInput, strReused);
    if (strReused != strWide || FromUtf8(strInput.c_str()) != strWide)
        std::abort();

    // Only valid sequences were decoded, so encoding them again yields the input's first bytes.
    const SString strBack = ToUtf8(strWide);
    if (strInput.compare(0, strBack.size(), strBack) != 0)
        std::abort();
    SString strBackReused("x");
    ToUtf8(strWide, strBackReused);
    if (strBackReused != strBack || ToUtf8(strWide.c_str()) != strBack)
        std::abort();

    WString strAnyWide(uiSize / sizeof(wchar_t), L'\0');
    if (!strAnyWide.empty())
        std::memcpy(&strAnyWide[0], pData, strAnyWide.size() * sizeof(wchar_t));
    CheckEncoding(strAnyWide);
    // The top two bits pick the length.
    static const uint32_t kValueBits[4] = {0x7F, 0x7FF, 0xFFFF, 0x1FFFFF};
    for (wchar_t& c : strAnyWide)
        c = wchar_t(uint32_t(c) & kValueBits[uint32_t(c) >> 30]);
    CheckEncoding(strAnyWide);
    return 0;
}
