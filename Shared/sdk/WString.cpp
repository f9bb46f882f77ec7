// WString operations and the conversions between wide text, UTF-8 and the locale's encoding.
//
// Design note. FromUtf8 and ToUtf8 carry the console input line and, in tools, whole files, so
// they are written for throughput. Both work in blocks of 16 units: the ASCII run at the front
// of a block is converted with vector instructions, and the sequences of one to four bytes that
// interrupt it are decoded and encoded without branching on their length. Only the rare forms
// (five and six bytes, bad sequences, the zero byte) go through the character functions.
// Decoding sizes its output once, one wide character per input byte; encoding makes one pass
// and grows its output only when a block might not fit. Texts below 1000 units are converted
// on the stack so the result is the only allocation.
#include "WString.h"

#include "detail/Utf8Blocks.h"
#include "ZodavaRidi.Assert.h"
#include "ZodavaRidi.Format.h"
#include "ZodavaRidi.StringOps.inl"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace
{
using namespace ZodavaRidi;

// toupper/tolower are defined for the values of unsigned char only; every other character is
// left as it is.
wchar_t WideToUpper(wchar_t c)
{
    // wchar_t is signed on x86-64 and unsigned on aarch64: compare as unsigned on both.
    return uint32_t(c) <= 255 ? wchar_t(std::toupper(int(c))) : c;
}

wchar_t WideToLower(wchar_t c)
{
    return uint32_t(c) <= 255 ? wchar_t(std::tolower(int(c))) : c;
}

struct SWideNoCaseMatch
{
    bool operator()(wchar_t a, wchar_t b) const { return WideToUpper(a) == WideToUpper(b); }
};

bool IsWideDigit(wchar_t c)
{
    return std::iswdigit(wint_t(c)) != 0;
}

constexpr size_t kStackConversionLimit = 1000;

bool IsContinuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

static_assert(sizeof(wchar_t) == 4, "wide characters are 32-bit values");

// Blocks of 16 units for the conversions. A block is classified at once into bit masks (bit k
// for unit k), and the loops walk the special units through the masks, so finding the next one
// costs a shift and a bit scan instead of a reload that waits on the previous sequence's length.
// Stores always write the whole block (the output has room for it) and whatever lies past the
// part that counts is overwritten later. SSE2 is part of every x86-64 processor and NEON of
// every aarch64 one, so no run-time dispatch is needed; other targets take the plain loops.

#if defined(__aarch64__)
// Bit k set when byte k of the comparison result is all ones.
unsigned MoveMask(uint8x16_t v)
{
    static const uint8_t kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t bits = vandq_u8(v, vld1q_u8(kWeights));
    return unsigned(vaddv_u8(vget_low_u8(bits))) | unsigned(vaddv_u8(vget_high_u8(bits))) << 8;
}
#endif

struct SByteBlockMasks
{
    unsigned m_uiSpecial; // bit 7 set, or zero
    unsigned m_uiStarts;  // not a continuation byte (10xxxxxx): where characters begin
};

SByteBlockMasks ClassifyBytes(const unsigned char* p)
{
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned uiSpecial = unsigned(_mm_movemask_epi8(bytes)) |
                               unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
    // Continuation bytes 0x80-0xBF are -128..-65 as signed bytes.
    const unsigned uiContinuations = unsigned(_mm_movemask_epi8(_mm_cmplt_epi8(bytes, _mm_set1_epi8(-64))));
    return {uiSpecial, ~uiContinuations & 0xFFFFu};
#elif defined(__aarch64__)
    const uint8x16_t bytes = vld1q_u8(p);
    const unsigned uiSpecial =
        MoveMask(vorrq_u8(vcgeq_u8(bytes, vdupq_n_u8(0x80)), vceqq_u8(bytes, vdupq_n_u8(0))));
    const unsigned uiContinuations = MoveMask(vceqq_u8(vandq_u8(bytes, vdupq_n_u8(0xC0)), vdupq_n_u8(0x80)));
    return {uiSpecial, ~uiContinuations & 0xFFFFu};
#else
    SByteBlockMasks masks = {0, 0};
    for (unsigned k = 0; k < 16; ++k)
    {
        masks.m_uiSpecial |= unsigned(p[k] >= 0x80 || p[k] == 0) << k;
        masks.m_uiStarts |= unsigned(!IsContinuation(p[k])) << k;
    }
    return masks;
#endif
}

// Writes the 16 bytes at p as 16 wide characters at o.
void WidenBlock(const unsigned char* p, wchar_t* o)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i low = _mm_unpacklo_epi8(bytes, zero);
    const __m128i high = _mm_unpackhi_epi8(bytes, zero);
    auto* pOut = reinterpret_cast<__m128i*>(o);
    _mm_storeu_si128(pOut, _mm_unpacklo_epi16(low, zero));
    _mm_storeu_si128(pOut + 1, _mm_unpackhi_epi16(low, zero));
    _mm_storeu_si128(pOut + 2, _mm_unpacklo_epi16(high, zero));
    _mm_storeu_si128(pOut + 3, _mm_unpackhi_epi16(high, zero));
#elif defined(__aarch64__)
    const uint8x16_t bytes = vld1q_u8(p);
    const uint16x8_t low = vmovl_u8(vget_low_u8(bytes));
    const uint16x8_t high = vmovl_high_u8(bytes);
    auto* pOut = reinterpret_cast<uint32_t*>(o);
    vst1q_u32(pOut, vmovl_u16(vget_low_u16(low)));
    vst1q_u32(pOut + 4, vmovl_high_u16(low));
    vst1q_u32(pOut + 8, vmovl_u16(vget_low_u16(high)));
    vst1q_u32(pOut + 12, vmovl_high_u16(high));
#else
    for (int k = 0; k < 16; ++k)
        o[k] = wchar_t(p[k]);
#endif
}

// Bit k set when character k of the 16 at p is 0x80 or more (as an unsigned value).
unsigned ClassifyWide(const wchar_t* p)
{
#if defined(__SSE2__)
    const auto* pIn = reinterpret_cast<const __m128i*>(p);
    const __m128i highBits = _mm_set1_epi32(~0x7F);
    const __m128i zero = _mm_setzero_si128();
    auto ascii = [&](__m128i v) {
        return unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(v, highBits), zero))));
    };
    const unsigned uiAscii = ascii(_mm_loadu_si128(pIn)) | ascii(_mm_loadu_si128(pIn + 1)) << 4 |
                             ascii(_mm_loadu_si128(pIn + 2)) << 8 | ascii(_mm_loadu_si128(pIn + 3)) << 12;
    return ~uiAscii & 0xFFFFu;
#elif defined(__aarch64__)
    const auto* pIn = reinterpret_cast<const uint32_t*>(p);
    const uint32x4_t limit = vdupq_n_u32(0x7F);
    auto wide = [&](const uint32_t* pFour) { return vmovn_u32(vcgtq_u32(vld1q_u32(pFour), limit)); };
    const uint16x8_t first = vcombine_u16(wide(pIn), wide(pIn + 4));
    const uint16x8_t second = vcombine_u16(wide(pIn + 8), wide(pIn + 12));
    return MoveMask(vcombine_u8(vmovn_u16(first), vmovn_u16(second)));
#else
    unsigned uiWide = 0;
    for (unsigned k = 0; k < 16; ++k)
        uiWide |= unsigned(uint32_t(p[k]) >= 0x80) << k;
    return uiWide;
#endif
}

// Writes the 16 characters at p as 16 bytes at o; only those below 0x80 come out as themselves.
void NarrowBlock(const wchar_t* p, unsigned char* o)
{
#if defined(__SSE2__)
    const auto* pIn = reinterpret_cast<const __m128i*>(p);
    const __m128i first = _mm_packs_epi32(_mm_loadu_si128(pIn), _mm_loadu_si128(pIn + 1));
    const __m128i second = _mm_packs_epi32(_mm_loadu_si128(pIn + 2), _mm_loadu_si128(pIn + 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(first, second));
#elif defined(__aarch64__)
    const auto* pIn = reinterpret_cast<const uint32_t*>(p);
    const uint16x8_t first = vcombine_u16(vmovn_u32(vld1q_u32(pIn)), vmovn_u32(vld1q_u32(pIn + 4)));
    const uint16x8_t second = vcombine_u16(vmovn_u32(vld1q_u32(pIn + 8)), vmovn_u32(vld1q_u32(pIn + 12)));
    vst1q_u8(o, vcombine_u8(vmovn_u16(first), vmovn_u16(second)));
#else
    for (int k = 0; k < 16; ++k)
        o[k] = static_cast<unsigned char>(p[k]);
#endif
}

// The lowest set bit of the 16-bit uiMask at or above bit uiFrom (at most 16), or 16 when
// there is none.
unsigned NextBit(unsigned uiMask, unsigned uiFrom)
{
    return unsigned(__builtin_ctz((uiMask & (~0u << uiFrom)) | 0x10000u));
}

// Length of the sequence a lead byte starts, for the lengths the inline decoder takes (1 to 4);
// 0 for a zero byte, a continuation byte, an overlong two-byte lead (C0, C1) and the leads of
// five- and six-byte forms or FE/FF, which all go to Utf8DecodeChar.
struct SLeadLengths
{
    unsigned char m_Length[256];
    constexpr SLeadLengths() : m_Length()
    {
        for (int b = 1; b < 0x80; ++b)
            m_Length[b] = 1;
        for (int b = 0xC2; b < 0xE0; ++b)
            m_Length[b] = 2;
        for (int b = 0xE0; b < 0xF0; ++b)
            m_Length[b] = 3;
        for (int b = 0xF0; b < 0xF8; ++b)
            m_Length[b] = 4;
    }
};
constexpr SLeadLengths kLeadLengths;

// What a sequence of each length must look like, over its first four bytes read as one
// big-endian word: continuation tags, the lead's value bits, how far the assembled value is
// shifted down, and the smallest value that is not an overlong form.
struct SSequenceShape
{
    uint32_t m_uiTagMask;
    uint32_t m_uiTags;
    uint32_t m_uiLeadBits;
    uint32_t m_uiShift;
    uint32_t m_uiMinimum;
};
constexpr SSequenceShape kShapes[5] = {
    {0, 1, 0, 0, 0}, // never matches: zero byte or a lead for the slow path
    {0, 0, 0x7F, 18, 0},
    {0x00C00000, 0x00800000, 0x1F, 12, 0x80},
    {0x00C0C000, 0x00808000, 0x0F, 6, 0x800},
    {0x00C0C0C0, 0x00808080, 0x07, 0, 0x10000},
};

// Decodes a sequence of one to four bytes at p, where four bytes may be read, without a branch
// on its length (mixed text would mispredict it), and returns its length. bValid is false when
// the sequence needs the full decoder instead: a zero byte, an invalid or overlong sequence, or
// a longer form. The length does not wait for the checks, so the next block can be read while
// they run; the caller's branch on bValid is nearly always predicted.
unsigned DecodeShortSequence(const unsigned char* p, wchar_t* pOut, bool& bValid)
{
    uint32_t uiWord;
    std::memcpy(&uiWord, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uiWord = __builtin_bswap32(uiWord);
#endif
    const unsigned uiLength = kLeadLengths.m_Length[p[0]];
    const SSequenceShape& shape = kShapes[uiLength];
    const uint32_t uiValue = (((uiWord >> 24) & shape.m_uiLeadBits) << 18 | ((uiWord >> 16) & 0x3Fu) << 12 |
                              ((uiWord >> 8) & 0x3Fu) << 6 | (uiWord & 0x3Fu)) >>
                             shape.m_uiShift;
    *pOut = wchar_t(uiValue);
    bValid = (uiWord & shape.m_uiTagMask) == shape.m_uiTags && uiValue >= shape.m_uiMinimum;
    return uiLength;
}

// Decodes one block of 16 bytes at p (with the 16 after it readable) or, when it holds a zero
// byte, a bad sequence or a long form, up to that point and the one character there. Returns
// false when decoding stops. Writes 16 characters at any point up to the block's end.
bool DecodeBlockPortable(const unsigned char*& p, const unsigned char* pEnd, wchar_t*& o)
{
    const SByteBlockMasks masks = ClassifyBytes(p);
    WidenBlock(p, o);
    if (!masks.m_uiSpecial)
    {
        p += 16;
        o += 16;
        return true;
    }
    unsigned uiPos = unsigned(__builtin_ctz(masks.m_uiSpecial));
    o += uiPos;
    bool bValid;
    for (;;)
    {
        // A special byte at uiPos. The next position comes from the masks, not from the
        // sequence's length, so the loop does not wait for the bytes to be looked up; the
        // length only has to agree with it.
        const unsigned uiNextStart = NextBit(masks.m_uiStarts, uiPos + 1);
        const unsigned uiUsed = DecodeShortSequence(p + uiPos, o, bValid);
        if (uiNextStart == 16)
        {
            // The last character that begins in this block; it may end in the next one.
            if (bValid)
            {
                ++o;
                uiPos += uiUsed;
            }
            break;
        }
        if (__builtin_expect(!bValid || uiPos + uiUsed != uiNextStart, 0))
        {
            bValid = false;
            break;
        }
        ++o;
        // The ASCII run up to the next special byte, from a fresh load at its start.
        const unsigned uiNextSpecial = NextBit(masks.m_uiSpecial, uiNextStart);
        WidenBlock(p + uiNextStart, o);
        o += uiNextSpecial - uiNextStart;
        uiPos = uiNextSpecial;
        if (uiNextSpecial == 16)
            break;
    }
    p += uiPos;
    if (bValid)
        return true;
    // The rare cases: a zero byte, a bad sequence or a five- or six-byte one.
    wchar_t cValue;
    const int iUsed = Utf8DecodeChar(&cValue, p, int(std::min<ptrdiff_t>(pEnd - p, INT_MAX)));
    if (iUsed <= 0 || cValue == 0)
        return false;
    *o++ = cValue;
    p += iUsed;
    return true;
}
} // namespace

namespace ZodavaRidi::Utf8Detail
{
// While 32 bytes are left, a block and the 16 bytes after it may be read, and 16 characters may
// be written at any point up to the block's end: every character written so far used at least
// one input byte.
size_t DecodeUtf8(const unsigned char* pIn, size_t uiLength, wchar_t* pOut, DecodeBlocksFn pfnBlocks)
{
    const unsigned char* p = pIn;
    const unsigned char* const pEnd = pIn + uiLength;
    wchar_t* o = pOut;
    while (pEnd - p >= 32)
    {
        if (pfnBlocks)
        {
            // It stops at a block it cannot take; that block goes the portable way.
            const SProgress progress = pfnBlocks(p, size_t(pEnd - p), o);
            p += progress.uiRead;
            o += progress.uiWritten;
            if (pEnd - p < 32)
                break;
        }
        if (!DecodeBlockPortable(p, pEnd, o))
            return size_t(o - pOut);
    }
    while (p < pEnd && *p)
    {
        wchar_t cValue;
        const int iUsed = Utf8DecodeChar(&cValue, p, int(pEnd - p));
        if (iUsed <= 0)
            break;
        *o++ = cValue;
        p += iUsed;
    }
    return size_t(o - pOut);
}
} // namespace ZodavaRidi::Utf8Detail

namespace
{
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

// Encodes a value from 0x80 to 0x1FFFFF (two to four bytes) without a branch on its length:
// the four-byte form is assembled most significant byte first, cut to the length, and stored
// as four bytes, of which the ones past the sequence are overwritten later.
unsigned char* EncodeShortSequence(unsigned char* pOut, uint32_t uiValue)
{
    static const uint32_t kLeadMarks[5] = {0, 0, 0xC0, 0xE0, 0xF0};
    const uint32_t uiLength = 2u + (uiValue >= 0x800) + (uiValue >= 0x10000);
    const uint32_t uiContinuations = (0x80u | ((uiValue >> 12) & 0x3F)) << 16 |
                                     (0x80u | ((uiValue >> 6) & 0x3F)) << 8 | (0x80u | (uiValue & 0x3F));
    const uint32_t uiTailBits = 8 * (uiLength - 1);
    const uint32_t uiLead = kLeadMarks[uiLength] | (uiValue >> (6 * (uiLength - 1)));
    const uint32_t uiSequence = (uiLead << uiTailBits | (uiContinuations & ((1u << uiTailBits) - 1)))
                                << (32 - 8 - uiTailBits);
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(uiSequence >> 24), static_cast<unsigned char>(uiSequence >> 16),
        static_cast<unsigned char>(uiSequence >> 8), static_cast<unsigned char>(uiSequence)};
    std::memcpy(pOut, bytes, 4);
    return pOut + uiLength;
}

// Encodes the 16 characters at pBlock. 16 bytes may be written at any point up to the block's
// end, and a short sequence writes four bytes: with 16 more characters to come, both stay
// within the room of six bytes per character.
unsigned char* EncodeBlockPortable(const wchar_t* pBlock, unsigned char* pOut)
{
    const unsigned uiWide = ClassifyWide(pBlock);
    NarrowBlock(pBlock, pOut);
    if (!uiWide)
        return pOut + 16;
    unsigned uiPos = unsigned(__builtin_ctz(uiWide));
    pOut += uiPos;
    for (;;)
    {
        // A negative wchar_t becomes a value above every code point and takes the long path.
        const uint32_t uiValue = uint32_t(pBlock[uiPos]); // NOLINT(bugprone-signed-char-misuse)
        pOut = __builtin_expect(uiValue < 0x200000, 1)
                   ? EncodeShortSequence(pOut, uiValue)
                   : EncodeUnchecked(pOut, uiValue, EncodedLength(uiValue)); // length 0 writes nothing
        // The ASCII run up to the next wide character, from a fresh load at its start.
        const unsigned uiNextWide = NextBit(uiWide, uiPos + 1);
        NarrowBlock(pBlock + uiPos + 1, pOut);
        pOut += uiNextWide - uiPos - 1;
        if (uiNextWide == 16)
            return pOut;
        uiPos = uiNextWide;
    }
}
} // namespace

namespace ZodavaRidi::Utf8Detail
{
unsigned char* EncodeUtf8(const wchar_t* pIn, size_t uiLength, unsigned char* pOut, EncodeBlocksFn pfnBlocks)
{
    size_t i = 0;
    while (uiLength - i >= 32)
    {
        if (pfnBlocks)
        {
            // It stops at a block it cannot take; that block goes the portable way.
            const SProgress progress = pfnBlocks(pIn + i, uiLength - i, pOut);
            i += progress.uiRead;
            pOut += progress.uiWritten;
            if (uiLength - i < 32)
                break;
        }
        pOut = EncodeBlockPortable(pIn + i, pOut);
        i += 16;
    }
    for (; i < uiLength; ++i)
    {
        const uint32_t uiValue = uint32_t(pIn[i]); // NOLINT(bugprone-signed-char-misuse)
        if (uiValue < 0x80)
            *pOut++ = static_cast<unsigned char>(uiValue);
        else
            pOut = EncodeUnchecked(pOut, uiValue, EncodedLength(uiValue));
    }
    return pOut;
}

DecodeBlocksFn SelectedDecodeBlocks()
{
    static const DecodeBlocksFn fn = FindDecodeBlocksAccelerated();
    return fn;
}

EncodeBlocksFn SelectedEncodeBlocks()
{
    static const EncodeBlocksFn fn = FindEncodeBlocksAccelerated();
    return fn;
}

#if !defined(__x86_64__) && !defined(__aarch64__)
// No CPU-specific code for other targets.
DecodeBlocksFn FindDecodeBlocksAccelerated()
{
    return nullptr;
}
EncodeBlocksFn FindEncodeBlocksAccelerated()
{
    return nullptr;
}
#endif
} // namespace ZodavaRidi::Utf8Detail

namespace
{
size_t DecodeUtf8(const unsigned char* pIn, size_t uiLength, wchar_t* pOut)
{
    return Utf8Detail::DecodeUtf8(pIn, uiLength, pOut, Utf8Detail::SelectedDecodeBlocks());
}

unsigned char* EncodeUtf8(const wchar_t* pIn, size_t uiLength, unsigned char* pOut)
{
    return Utf8Detail::EncodeUtf8(pIn, uiLength, pOut, Utf8Detail::SelectedEncodeBlocks());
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
        uiWritten = size_t(EncodeUtf8(pIn + i, uiCount, pBase + uiWritten) - pBase);
    }
    strOut.resize(uiWritten);
}

SString EncodeToString(const wchar_t* pIn, size_t uiLength)
{
    if (uiLength < kStackConversionLimit)
    {
        unsigned char buffer[kStackConversionLimit * 6 + 6];
        const unsigned char* pEnd = EncodeUtf8(pIn, uiLength, buffer);
        return SString(std::string(reinterpret_cast<const char*>(buffer), size_t(pEnd - buffer)));
    }
    SString result;
    EncodeInto(pIn, uiLength, result);
    return result;
}
} // namespace

WString::WString(const char* szUtf8) : std::wstring(FromUtf8(szUtf8)) {}

namespace
{
int FormatWide(wchar_t* pBuf, size_t uiLimit, const wchar_t* szFmt, va_list args)
{
    return std::vswprintf(pBuf, uiLimit, szFmt, args);
}
} // namespace

WString& WString::Format(const wchar_t* szFormat, ...)
{
    if (!szFormat)
    {
        clear();
        return *this;
    }
    va_list vl;
    va_start(vl, szFormat);
    const bool bDone = FormatShortInto<wchar_t>(*this, szFormat, vl, FormatWide);
    va_end(vl);
    if (!bDone)
    {
        va_start(vl, szFormat);
        vFormat(szFormat, vl);
        va_end(vl);
    }
    return *this;
}

WString& WString::vFormat(const wchar_t* szFormat, va_list vl)
{
    if (!szFormat)
    {
        clear();
        return *this;
    }
    FormatInto<wchar_t>(*this, szFormat, vl, FormatWide);
    return *this;
}

WString WString::Replace(const wchar_t* szSearch, const wchar_t* szReplace, bool bSearchJustReplaced) const
{
    return StringOps::Replace(*this, szSearch, szReplace, bSearchJustReplaced, StringOps::SExactMatch());
}

WString WString::ReplaceI(const wchar_t* szSearch, const wchar_t* szReplace, bool bSearchJustReplaced) const
{
    return StringOps::Replace(*this, szSearch, szReplace, bSearchJustReplaced, SWideNoCaseMatch());
}

bool WString::Split(const WString& strDelim, WString* pstrLeft, WString* pstrRight, int iIndex) const
{
    if (pstrLeft == this || pstrRight == this || pstrLeft == &strDelim || pstrRight == &strDelim)
    {
        const WString strCopy(*this);
        // strDelim may be one of the outputs.
        const WString strDelimCopy(strDelim); // NOLINT(performance-unnecessary-copy-initialization)
        return strCopy.Split(strDelimCopy, pstrLeft, pstrRight, iIndex);
    }
    ZR_ASSERT(iIndex, "../Shared/sdk/WString");
    return StringOps::SplitAt<WString>(*this, strDelim, pstrLeft, pstrRight, iIndex);
}

WString WString::SplitLeft(const WString& strDelim, WString* pstrRight, int iIndex) const
{
    WString strLeft;
    Split(strDelim, &strLeft, pstrRight, iIndex);
    return strLeft;
}

WString WString::SplitRight(const WString& strDelim, WString* pstrLeft, int iIndex) const
{
    WString strRight;
    Split(strDelim, pstrLeft, &strRight, iIndex);
    return strRight;
}

void WString::Split(const WString& strDelim, std::vector<WString>& outResult, unsigned int uiMaxAmount,
                    unsigned int uiMinAmount) const
{
    // When this string or the delimiter lives in outResult, build a fresh list; otherwise fill
    // outResult itself so that a caller splitting in a loop reuses its storage.
    if (StringOps::IsElementOf(outResult, this) || StringOps::IsElementOf(outResult, &strDelim))
    {
        std::vector<WString> result;
        StringOps::SplitList<WString>(*this, strDelim, result, uiMaxAmount, uiMinAmount);
        outResult.swap(result);
        return;
    }
    StringOps::SplitList<WString>(*this, strDelim, outResult, uiMaxAmount, uiMinAmount);
}

WString WString::Join(const WString& strDelim, const std::vector<WString>& parts, int iFirst, int iCount)
{
    return StringOps::Join(strDelim, parts, iFirst, iCount);
}

WString WString::SubStr(int iStart, int iLength) const
{
    return StringOps::SubStr(*this, iStart, iLength);
}

WString WString::Left(int iCount) const
{
    return StringOps::SubStr(*this, 0, iCount);
}

WString WString::Right(int iCount) const
{
    return StringOps::SubStr(*this, int64_t(size()) - iCount, iCount);
}

WString& WString::AssignLeft(const wchar_t* szText, int iCount)
{
    WString strText(szText);
    *this = StringOps::SubStr(strText, 0, iCount);
    return *this;
}

bool WString::Contains(const WString& strText) const
{
    return find(strText) != npos;
}

bool WString::ContainsI(const WString& strText) const
{
    return StringOps::Find(std::wstring_view(*this), std::wstring_view(strText), 0, SWideNoCaseMatch()) !=
           std::wstring_view::npos;
}

bool WString::CompareI(const WString& strText) const
{
    return wcscasecmp(c_str(), strText.c_str()) == 0;
}

bool WString::BeginsWith(const WString& strText) const
{
    return StringOps::BeginsWith<std::wstring>(*this, strText);
}

bool WString::BeginsWithI(const WString& strText) const
{
    return wcscasecmp(Left(int(std::min<size_t>(strText.size(), INT_MAX))).c_str(), strText.c_str()) == 0;
}

bool WString::EndsWith(const WString& strText) const
{
    return StringOps::EndsWith<std::wstring>(*this, strText);
}

bool WString::EndsWithI(const WString& strText) const
{
    return wcscasecmp(Right(int(std::min<size_t>(strText.size(), INT_MAX))).c_str(), strText.c_str()) == 0;
}

WString WString::ToUpper() const
{
    WString result(*this);
    for (wchar_t& c : result)
        c = WideToUpper(c);
    return result;
}

WString WString::ToLower() const
{
    WString result(*this);
    for (wchar_t& c : result)
        c = WideToLower(c);
    return result;
}

WString WString::TrimStart(const wchar_t* szPrefix) const
{
    return StringOps::TrimStart(*this, szPrefix);
}

WString WString::TrimEnd(const wchar_t* szSuffix) const
{
    return StringOps::TrimEnd(*this, szSuffix);
}

WString WString::ConformLineEndings() const
{
    return StringOps::ConformLineEndings(*this);
}

void WString::RemoveColorCodes()
{
    *this = StringOps::RemoveColorCodes<WString>(data(), size(), IsWideDigit);
}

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
        if (!IsContinuation(pIn[i]))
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
    const auto* pIn = reinterpret_cast<const unsigned char*>(strUtf8.data());
    const size_t uiLength = strUtf8.size();
    if (uiLength < kStackConversionLimit)
    {
        wchar_t buffer[kStackConversionLimit + 1];
        const size_t uiCount = DecodeUtf8(pIn, uiLength, buffer);
        return WString(std::wstring(buffer, uiCount));
    }
    WString result;
    result.resize(uiLength);
    result.resize(DecodeUtf8(pIn, uiLength, &result[0]));
    return result;
}

void FromUtf8(const SString& strUtf8, WString& strOut)
{
    const auto* pIn = reinterpret_cast<const unsigned char*>(strUtf8.data());
    strOut.resize(strUtf8.size());
    strOut.resize(DecodeUtf8(pIn, strUtf8.size(), &strOut[0]));
}

WString FromUtf8(const char* szUtf8)
{
    if (!szUtf8)
        return WString();
    const size_t uiLength = std::strlen(szUtf8);
    const auto* pIn = reinterpret_cast<const unsigned char*>(szUtf8);
    if (uiLength < kStackConversionLimit)
    {
        wchar_t buffer[kStackConversionLimit + 1];
        return WString(std::wstring(buffer, DecodeUtf8(pIn, uiLength, buffer)));
    }
    WString result;
    result.resize(uiLength);
    result.resize(DecodeUtf8(pIn, uiLength, &result[0]));
    return result;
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
            while (i < iLength && IsContinuation(pData[i]))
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
            if (!IsContinuation(pData[i]))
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

bool IsColorCode(const wchar_t* szText)
{
    return szText && StringOps::IsColorCode(szText, wcsnlen(szText, 7), IsWideDigit);
}
} // namespace ZodavaRidi
