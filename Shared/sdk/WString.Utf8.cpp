// The conversions between wide text, UTF-8 and the locale's encoding: the character codec, the
// portable block codec, the drivers that hand the long middle parts of a text to the fastest
// tier this CPU has, and the by-value forms the callers use.
//
// Design note. The console converts a line of 20 to 250 bytes at a time, and tools convert
// whole files, so both ends count. A short text is converted into a buffer on the stack and the
// result built from it in one exact-size allocation; for decoding, the text is first copied
// there with spaces after it, so the block code, which reads ahead, runs to the end instead of
// handing the last bytes to the character loop, and the characters the spaces made are dropped.
// A long text is converted a chunk at a time through a stack buffer and
// appended to a string reserved once, so its storage is never zero-filled before being written.
#include "WString.h"

#include "detail/Utf8Blocks.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <sys/mman.h>

namespace ZodavaRidi::Utf8Detail
{
namespace
{
static_assert(sizeof(wchar_t) == 4, "wide characters are 32-bit values");

bool IsContinuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// The 16-unit operations of the block step in plain C++: the portable tier, and the step that
// takes over wherever a faster tier stops.
struct SPortableUnits
{
    static SByteBlockMasks ClassifyBytes(const unsigned char* p)
    {
        SByteBlockMasks masks = {0, 0};
        for (unsigned k = 0; k < 16; ++k)
        {
            masks.m_uiSpecial |= unsigned(p[k] >= 0x80 || p[k] == 0) << k;
            masks.m_uiStarts |= unsigned(!IsContinuation(p[k])) << k;
        }
        return masks;
    }
    static void WidenBlock(const unsigned char* p, wchar_t* pOut)
    {
        for (int k = 0; k < 16; ++k)
            pOut[k] = wchar_t(p[k]);
    }
    static unsigned ClassifyWide(const wchar_t* p)
    {
        unsigned uiWide = 0;
        for (unsigned k = 0; k < 16; ++k)
            uiWide |= unsigned(uint32_t(p[k]) >= 0x80) << k;
        return uiWide;
    }
    static void NarrowBlock(const wchar_t* p, unsigned char* pOut)
    {
        for (int k = 0; k < 16; ++k)
            pOut[k] = static_cast<unsigned char>(p[k]);
    }
};

int EncodedLength(uint32_t uiValue)
{
    if (uiValue < 0x80)
        return 1;
    if (uiValue < 0x800)
        return 2;
    if (uiValue < 0x10000)
        return 3;
    if (uiValue < 0x200000)
        return 4;
    if (uiValue < 0x4000000)
        return 5;
    if (uiValue < 0x80000000)
        return 6;
    return 0;
}

// Writes the sequence of a value below 0x80000000 whose length is iLength.
unsigned char* EncodeUnchecked(unsigned char* pOut, uint32_t uiValue, int iLength)
{
    static const unsigned char kLeadMarks[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    for (int i = iLength - 1; i > 0; --i)
    {
        pOut[i] = static_cast<unsigned char>(0x80 | (uiValue & 0x3F));
        uiValue >>= 6;
    }
    pOut[0] = static_cast<unsigned char>(kLeadMarks[iLength] | uiValue);
    return pOut + iLength;
}

// One character by the full decoder. Returns false when decoding ends there: a zero byte, or
// an invalid or truncated sequence.
bool DecodeOneCharacter(const unsigned char*& p, const unsigned char* pEnd, wchar_t*& pOut)
{
    wchar_t cValue;
    const int iUsed = Utf8DecodeChar(&cValue, p, int(std::min<ptrdiff_t>(pEnd - p, INT_MAX)));
    if (iUsed <= 0 || cValue == 0)
        return false;
    *pOut++ = cValue;
    p += iUsed;
    return true;
}

// One character by the full encoder; values of 0x80000000 and up write nothing.
unsigned char* EncodeOneCharacter(unsigned char* pOut, wchar_t c)
{
    // A negative wchar_t becomes a value above every code point.
    const uint32_t uiValue = uint32_t(c); // NOLINT(bugprone-signed-char-misuse)
    if (uiValue < 0x80)
    {
        *pOut = static_cast<unsigned char>(uiValue);
        return pOut + 1;
    }
    return EncodeUnchecked(pOut, uiValue, EncodedLength(uiValue)); // length 0 writes nothing
}

const SUtf8Tier kPortableTier = {"portable", nullptr, nullptr};
} // namespace

// While 32 bytes are left, a block and the 16 bytes after it may be read, and 16 characters may
// be written at any point up to the block's end: every character written so far used at least
// one input byte.
SProgress DecodeUtf8(const unsigned char* pIn, size_t uiLength, wchar_t* pOut, const SUtf8Tier& tier)
{
    const unsigned char* p = pIn;
    const unsigned char* const pEnd = pIn + uiLength;
    wchar_t* o = pOut;
    while (pEnd - p >= 32)
    {
        if (tier.pfnDecode)
        {
            const SProgress progress = tier.pfnDecode(p, size_t(pEnd - p), o);
            p += progress.uiRead;
            o += progress.uiWritten;
            if (pEnd - p < 32)
                break;
            // A tier stops at a zero byte, which ends the text.
            if (*p == 0)
                return {size_t(p - pIn), size_t(o - pOut)};
        }
        if (!DecodeBlockStep<SPortableUnits>(p, o) && !DecodeOneCharacter(p, pEnd, o))
            return {size_t(p - pIn), size_t(o - pOut)};
    }
    while (p < pEnd)
    {
        if (*p - 1u < 0x7Fu)
            *o++ = wchar_t(*p++);
        else if (!DecodeOneCharacter(p, pEnd, o))
            break;
    }
    return {size_t(p - pIn), size_t(o - pOut)};
}

namespace
{
// The rest of a padded text after the tier stopped in it: at a zero byte, which ends it, or at
// something for the full decoder.
__attribute__((noinline)) SProgress DecodeAfterTier(const unsigned char* pIn, size_t uiLength, wchar_t* pOut,
                                                    const SUtf8Tier& tier, SProgress progress)
{
    if (pIn[progress.uiRead] == 0)
        return progress;
    const SProgress rest =
        DecodeUtf8(pIn + progress.uiRead, uiLength - progress.uiRead, pOut + progress.uiWritten, tier);
    return {progress.uiRead + rest.uiRead, progress.uiWritten + rest.uiWritten};
}
} // namespace

SProgress DecodePaddedUtf8(const unsigned char* pIn, size_t uiLength, wchar_t* pOut, const SUtf8Tier& tier)
{
    if (!tier.pfnDecode)
        return DecodeUtf8(pIn, uiLength, pOut, tier);
    // Every block the tier takes starts before the end of the text.
    const SProgress progress = tier.pfnDecode(pIn, uiLength + kWidestBlockReach - 1, pOut);
    if (progress.uiRead >= uiLength)
        return {uiLength, progress.uiWritten - (progress.uiRead - uiLength)};
    return DecodeAfterTier(pIn, uiLength, pOut, tier, progress);
}

namespace
{
// The characters after the last group a tier could take, mostly ASCII at the end of a line.
unsigned char* EncodeTail(const wchar_t* p, const wchar_t* pEnd, unsigned char* pOut)
{
    for (; p < pEnd; ++p)
    {
        const uint32_t uiValue = uint32_t(*p); // NOLINT(bugprone-signed-char-misuse)
        if (uiValue < 0x80)
            *pOut++ = static_cast<unsigned char>(uiValue);
        else
            pOut = EncodeOneCharacter(pOut, *p);
    }
    return pOut;
}

// The tier is asked again after every step it could not take, and also near the end, where
// some tiers still take groups smaller than a block.
__attribute__((noinline)) unsigned char* EncodeWithSteps(const wchar_t* p, const wchar_t* pEnd,
                                                         unsigned char* pOut, const SUtf8Tier& tier)
{
    for (;;)
    {
        if (tier.pfnEncode)
        {
            const SProgress progress = tier.pfnEncode(p, size_t(pEnd - p), pOut);
            p += progress.uiRead;
            pOut += progress.uiWritten;
        }
        if (pEnd - p < 32)
            break;
        if (!EncodeBlockStep<SPortableUnits>(p, pOut))
            pOut = EncodeOneCharacter(pOut, *p++);
    }
    return EncodeTail(p, pEnd, pOut);
}
} // namespace

// Where the tier takes all but the last few characters, as it does with every line that has
// no value it leaves out, the block-step loop and the registers it needs are not set up.
unsigned char* EncodeUtf8(const wchar_t* pIn, size_t uiLength, unsigned char* pOut, const SUtf8Tier& tier)
{
    const wchar_t* p = pIn;
    const wchar_t* const pEnd = pIn + uiLength;
    if (tier.pfnEncode)
    {
        const SProgress progress = tier.pfnEncode(p, uiLength, pOut);
        p += progress.uiRead;
        pOut += progress.uiWritten;
        if (pEnd - p < 32)
            return EncodeTail(p, pEnd, pOut);
    }
    return EncodeWithSteps(p, pEnd, pOut, tier);
}

const SUtf8Tier& PortableTier()
{
    return kPortableTier;
}

const SUtf8Tier& SelectedTier()
{
    static const SUtf8Tier tier = []
    {
        const std::vector<SUtf8Tier> tiers = CpuTiers();
        return tiers.empty() ? kPortableTier : tiers.front();
    }();
    return tier;
}

#if !defined(__x86_64__) && !defined(__aarch64__)
// No CPU-specific code for other targets.
std::vector<SUtf8Tier> CpuTiers()
{
    return {};
}
#endif
} // namespace ZodavaRidi::Utf8Detail

namespace
{
using namespace ZodavaRidi;
using namespace ZodavaRidi::Utf8Detail;

// Texts shorter than this (in input units) are converted on the stack.
constexpr size_t kStackConversionLimit = 1000;

// Large results: asks the kernel for huge pages, so that the first touch of the storage costs
// one page fault per 2 MiB instead of one per 4 KiB; on a virtual machine those faults are most
// of the time a large conversion takes. A hint only: where it is refused nothing changes.
void AdviseHugePages(const void* pData, size_t uiBytes)
{
    constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
    const uintptr_t uiStart = (uintptr_t(pData) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t uiEnd = (uintptr_t(pData) + uiBytes) & ~(kHugePage - 1);
    if (uiEnd > uiStart)
        madvise(const_cast<char*>(static_cast<const char*>(pData)) + (uiStart - uintptr_t(pData)),
                uiEnd - uiStart, MADV_HUGEPAGE);
}

// A text of kStackConversionLimit bytes or more. Kept out of line, so that the conversion of a
// short one does not set up this one's stack frame.
__attribute__((noinline)) WString DecodeLongToString(const unsigned char* pIn, size_t uiLength)
{
    const SUtf8Tier& tier = SelectedTier();
    // Never more characters than bytes. Pages of the reservation that the text does not need
    // are never touched.
    WString result;
    result.reserve(uiLength);
    AdviseHugePages(result.data(), uiLength * sizeof(wchar_t));
    wchar_t buffer[kChunkUnits];
    for (size_t uiPos = 0; uiPos < uiLength;)
    {
        size_t uiTake = std::min(kChunkUnits, uiLength - uiPos);
        if (uiTake < uiLength - uiPos)
        {
            // Cut before a character's lead so that no sequence is split. Where the six bytes
            // before the cut are all continuation bytes, no valid sequence spans it and the
            // decoding stops at an orphan one on either side of the cut, as it does uncut.
            for (size_t uiBack = 0; uiBack < 6; ++uiBack)
                if (!IsContinuation(pIn[uiPos + uiTake - uiBack]))
                {
                    uiTake -= uiBack;
                    break;
                }
        }
        const SProgress progress = DecodeUtf8(pIn + uiPos, uiTake, buffer, tier);
        result.append(buffer, progress.uiWritten);
        if (progress.uiRead < uiTake)
            break;
        uiPos += uiTake;
    }
    return result;
}

WString DecodeToString(const unsigned char* pIn, size_t uiLength)
{
    if (uiLength >= kStackConversionLimit)
        return DecodeLongToString(pIn, uiLength);
    unsigned char input[kStackConversionLimit + kShortTextPadding];
    std::memcpy(input, pIn, uiLength);
    std::memset(input + uiLength, ' ', kShortTextPadding);
    wchar_t buffer[kStackConversionLimit + kShortTextPadding];
    const SProgress progress = DecodePaddedUtf8(input, uiLength, buffer, SelectedTier());
    return WString(std::wstring(buffer, progress.uiWritten));
}

// A text of kStackConversionLimit characters or more, kept out of line as above.
__attribute__((noinline)) SString EncodeLongToString(const wchar_t* pIn, size_t uiLength)
{
    const SUtf8Tier& tier = SelectedTier();
    // Sized once from the first chunk's bytes per character, with a sixteenth more: a text of
    // one kind throughout is allocated once, and reading all of it first to count the bytes
    // exactly would cost more than the conversion.
    std::string result;
    unsigned char buffer[6 * kChunkUnits];
    for (size_t i = 0; i < uiLength; i += kChunkUnits)
    {
        const size_t uiCount = std::min(kChunkUnits, uiLength - i);
        const unsigned char* pEnd = EncodeUtf8(pIn + i, uiCount, buffer, tier);
        const size_t uiBytes = size_t(pEnd - buffer);
        if (i == 0)
        {
            const double dRest = double(uiBytes) / double(uiCount) * double(uiLength - uiCount);
            result.reserve(uiBytes + size_t(dRest * 1.0625) + 64);
            AdviseHugePages(result.data(), result.capacity());
        }
        result.append(reinterpret_cast<const char*>(buffer), uiBytes);
    }
    return SString(std::move(result));
}

SString EncodeToString(const wchar_t* pIn, size_t uiLength)
{
    if (uiLength >= kStackConversionLimit)
        return EncodeLongToString(pIn, uiLength);
    unsigned char buffer[6 * kStackConversionLimit];
    const unsigned char* pEnd = EncodeUtf8(pIn, uiLength, buffer, SelectedTier());
    return SString(std::string(reinterpret_cast<const char*>(buffer), size_t(pEnd - buffer)));
}

// Encodes into strOut in one pass, reusing its storage: the string is sized for one byte per
// character up front and grown, by the proportion seen so far, only when a block of characters
// might not fit. Counting the exact size first would read the whole input twice.
void EncodeInto(const wchar_t* pIn, size_t uiLength, SString& strOut)
{
    constexpr size_t kBlock = 4096;
    constexpr size_t kBlockRoom = 6 * kBlock;
    if (strOut.size() < uiLength + kBlockRoom)
        strOut.resize(uiLength + kBlockRoom);
    size_t uiWritten = 0;
    for (size_t i = 0; i < uiLength; i += kBlock)
    {
        const size_t uiCount = std::min(kBlock, uiLength - i);
        if (strOut.size() - uiWritten < 6 * uiCount)
        {
            // uiWritten bytes for i characters: expect the same for the rest, with an eighth more.
            const double dPerCharacter = double(uiWritten) / double(i);
            const size_t uiExpected = size_t(dPerCharacter * double(uiLength - i) * 1.125);
            strOut.resize(uiWritten + uiExpected + kBlockRoom);
        }
        auto* pBase = reinterpret_cast<unsigned char*>(&strOut[0]);
        uiWritten = size_t(EncodeUtf8(pIn + i, uiCount, pBase + uiWritten, SelectedTier()) - pBase);
    }
    strOut.resize(uiWritten);
}
} // namespace

namespace ZodavaRidi
{
int Utf8DecodeChar(wchar_t* pOut, const unsigned char* pIn, int iAvailable)
{
    if (!pOut)
        return 0;
    // Not even the lead byte is there: it cannot be read, and whatever it is, more is needed.
    if (iAvailable < 1)
        return -1;
    if (!pIn)
        return 0;
    const unsigned char b0 = pIn[0];
    if (b0 < 0x80)
    {
        *pOut = wchar_t(b0);
        return 1;
    }
    int iLength;
    unsigned char uiLowestSecond = 0x80;
    if (b0 < 0xC2)
        return 0;
    else if (b0 < 0xE0)
        iLength = 2;
    else if (b0 < 0xF0)
        iLength = 3, uiLowestSecond = b0 == 0xE0 ? 0xA0 : 0x80;
    else if (b0 < 0xF8)
        iLength = 4, uiLowestSecond = b0 == 0xF0 ? 0x90 : 0x80;
    else if (b0 < 0xFC)
        iLength = 5, uiLowestSecond = b0 == 0xF8 ? 0x88 : 0x80;
    else if (b0 < 0xFE)
        iLength = 6, uiLowestSecond = b0 == 0xFC ? 0x84 : 0x80;
    else
        return 0;
    if (iAvailable < iLength)
        return -1;
    if (pIn[1] < uiLowestSecond)
        return 0;
    // The lead keeps 7 - iLength value bits.
    uint32_t uiValue = b0 & (0x7Fu >> iLength);
    for (int i = 1; i < iLength; ++i)
    {
        if ((pIn[i] & 0xC0) != 0x80)
            return 0;
        uiValue = (uiValue << 6) | (pIn[i] & 0x3Fu);
    }
    *pOut = wchar_t(uiValue);
    return iLength;
}

int Utf8EncodeChar(unsigned char* pOut, unsigned int uiValue, int iRoom)
{
    if (!pOut)
        return 0;
    const int iLength = EncodedLength(uiValue);
    if (iLength == 0)
        return 0;
    if (iRoom < iLength)
        return -1;
    EncodeUnchecked(pOut, uiValue, iLength);
    return iLength;
}

WString FromUtf8(const SString& strUtf8)
{
    return DecodeToString(reinterpret_cast<const unsigned char*>(strUtf8.data()), strUtf8.size());
}

void FromUtf8(const SString& strUtf8, WString& strOut)
{
    const auto* pIn = reinterpret_cast<const unsigned char*>(strUtf8.data());
    strOut.resize(strUtf8.size());
    strOut.resize(DecodeUtf8(pIn, strUtf8.size(), &strOut[0], SelectedTier()).uiWritten);
}

WString FromUtf8(const char* szUtf8)
{
    if (!szUtf8)
        return WString();
    return DecodeToString(reinterpret_cast<const unsigned char*>(szUtf8), std::strlen(szUtf8));
}

SString ToUtf8(const WString& strWide)
{
    return EncodeToString(strWide.data(), strWide.size());
}

void ToUtf8(const WString& strWide, SString& strOut)
{
    EncodeInto(strWide.data(), strWide.size(), strOut);
}

SString ToUtf8(const wchar_t* szWide)
{
    if (!szWide)
        return SString();
    return EncodeToString(szWide, std::wcslen(szWide));
}

WString AnsiToWide(const SString& strText)
{
    const size_t uiCount = std::mbstowcs(nullptr, strText.c_str(), 0);
    if (uiCount == size_t(-1))
        return WString(L"?");
    std::wstring buffer(uiCount + 1, L'\0');
    std::mbstowcs(&buffer[0], strText.c_str(), uiCount + 1);
    buffer[uiCount] = L'\0';
    return WString(buffer.c_str());
}

int GetUtf8Confidence(const unsigned char* pData, int iLength)
{
    if (!pData || iLength <= 0)
        return 10;
    const bool bMark = HasUtf8Bom(pData, unsigned(iLength));
    int iGood = 0;
    int iBad = 0;
    int i = 0;
    auto verdict = [&](bool bFinished)
    {
        if (bFinished && iBad == 0 && bMark)
            return 100;
        if (bMark && iGood > 10 * iBad)
            return 80;
        if (bFinished && iBad == 0)
            return iGood > 3 ? 100 : iGood >= 1 ? 80 : 10;
        return iGood > 10 * iBad ? 25 : 0;
    };
    while (i < iLength)
    {
        const unsigned char b = pData[i];
        if (b < 0x80)
        {
            ++i;
            continue;
        }
        int iExpected = 0;
        if ((b & 0xE0) == 0xC0)
            iExpected = 1;
        else if ((b & 0xF0) == 0xE0)
            iExpected = 2;
        else if ((b & 0xF8) == 0xF0)
            iExpected = 3;
        ++i;
        if (iExpected == 0)
        {
            if (++iBad > 5)
                return verdict(false);
            while (i < iLength && Utf8Detail::IsContinuation(pData[i]))
                ++i;
            if (i < iLength)
            {
                ++iBad;
                ++i;
            }
            continue;
        }
        int iConsumed = 0;
        while (i < iLength)
        {
            if (!Utf8Detail::IsContinuation(pData[i]))
            {
                ++iBad;
                ++i;
                break;
            }
            ++i;
            if (++iConsumed == iExpected)
            {
                ++iGood;
                break;
            }
        }
    }
    return verdict(true);
}

bool HasUtf8Bom(const void* pData, unsigned int uiLength)
{
    const auto* p = static_cast<const unsigned char*>(pData);
    return p && uiLength >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF;
}

bool HasEscapeMarker(const void* pData, unsigned int uiLength)
{
    const auto* p = static_cast<const unsigned char*>(pData);
    if (!p)
        return false;
    if (uiLength > 2 && p[0] == 0xEF)
    {
        if (!HasUtf8Bom(p, uiLength))
            return false;
        p += 3;
        uiLength -= 3;
    }
    return uiLength >= 1 && p[0] == 0x1B;
}

bool HasFileSeparatorMarker(const void* pData, unsigned int uiLength)
{
    const auto* p = static_cast<const unsigned char*>(pData);
    return p && uiLength != 0 && p[0] == 0x1C;
}
} // namespace ZodavaRidi
