// The UTF-8 conversions behind FromUtf8 and ToUtf8: the drivers, the tiers of block functions
// they hand their long middle parts to, and the block step that both the portable codec and
// the 16-unit vector tier are built from. Internal to the library (outside the public header
// set); the tests, the fuzzer and the benchmark include it to run every tier side by side.
//
// Policy. The tiers take only the well-formed core of UTF-8: sequences of one to four bytes
// without a zero byte, and values below 0x200000. Everything else (zero bytes, bad, overlong
// or truncated sequences, five- and six-byte forms, values left out) is decided in one place,
// the portable codec's character functions, which a tier hands over to by stopping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ZodavaRidi::Utf8Detail
{
struct SProgress
{
    size_t uiRead;    // input units taken
    size_t uiWritten; // output units written
};

// Decodes whole blocks of pIn while they hold nothing but well-formed sequences of one to
// four bytes and no zero byte, and stops before anything else (or when too little input is
// left to read a block ahead), always at a character boundary. pOut has room for uiLength
// characters.
using DecodeBlocksFn = SProgress (*)(const unsigned char* pIn, size_t uiLength, wchar_t* pOut);

// Encodes whole blocks of pIn while they hold only values below 0x200000 (one to four bytes)
// and stops before a longer or a left-out value. pOut has room for six bytes per character.
using EncodeBlocksFn = SProgress (*)(const wchar_t* pIn, size_t uiLength, unsigned char* pOut);

// One set of block functions. The portable tier has none: its drivers run the block step.
struct SUtf8Tier
{
    const char* szName;
    DecodeBlocksFn pfnDecode;
    EncodeBlocksFn pfnEncode;
};

const SUtf8Tier& PortableTier();
// The tiers this CPU can run besides the portable one, fastest first. Defined by the platform
// file of this architecture; empty where there is none.
std::vector<SUtf8Tier> CpuTiers();
// The tier FromUtf8 and ToUtf8 use, chosen once per process.
const SUtf8Tier& SelectedTier();

// Decodes at most uiLength bytes into pOut (room for uiLength characters); stops at a zero
// byte or an invalid or truncated sequence, so fewer than uiLength bytes read means it stopped.
SProgress DecodeUtf8(const unsigned char* pIn, size_t uiLength, wchar_t* pOut, const SUtf8Tier& tier);

// No tier reads further than this from the start of a block it takes.
constexpr size_t kWidestBlockReach = 48;
// Bytes after a short text's copy, all spaces, for DecodePaddedUtf8.
constexpr size_t kShortTextPadding = 64;

// DecodeUtf8 on the uiLength bytes at pIn, which are followed by kShortTextPadding spaces; pOut
// has room for uiLength + kShortTextPadding characters. The tier runs on past the end of the
// text into the spaces, instead of leaving the last bytes to the character loop, and the
// characters the spaces made are dropped: a text that ends in a cut sequence stops the tier
// there as before, since a space is no continuation byte.
SProgress DecodePaddedUtf8(const unsigned char* pIn, size_t uiLength, wchar_t* pOut, const SUtf8Tier& tier);

// Encodes uiLength characters into pOut, which has room for six bytes per character, and
// returns the end of what it wrote. Values of 0x80000000 and up are left out.
unsigned char* EncodeUtf8(const wchar_t* pIn, size_t uiLength, unsigned char* pOut, const SUtf8Tier& tier);

// Long texts are converted this many input units at a time through a buffer on the stack, so
// the result is allocated once and never zero-filled first.
constexpr size_t kChunkUnits = 4096;

// What a block of 16 units holds, bit k for unit k.
struct SByteBlockMasks
{
    unsigned m_uiSpecial; // bit 7 set, or zero
    unsigned m_uiStarts;  // not a continuation byte (10xxxxxx): where characters begin
};

// The lowest set bit of the 16-bit uiMask at or above bit uiFrom (at most 16), or 16 when
// there is none.
inline unsigned NextBit(unsigned uiMask, unsigned uiFrom)
{
    return unsigned(__builtin_ctz((uiMask & (~0u << uiFrom)) | 0x10000u));
}

// Length of the sequence a lead byte starts, for the lengths the block step takes (1 to 4);
// 0 for a zero byte, a continuation byte, an overlong two-byte lead (C0, C1) and the leads of
// five- and six-byte forms or FE/FF.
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
inline constexpr SLeadLengths kLeadLengths;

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
inline constexpr SSequenceShape kShapes[5] = {
    {0, 1, 0, 0, 0}, // never matches: zero byte or a lead for the full decoder
    {0, 0, 0x7F, 18, 0},
    {0x00C00000, 0x00800000, 0x1F, 12, 0x80},
    {0x00C0C000, 0x00808000, 0x0F, 6, 0x800},
    {0x00C0C0C0, 0x00808080, 0x07, 0, 0x10000},
};

// Decodes a sequence of one to four bytes at p, where four bytes may be read, without a branch
// on its length (mixed text would mispredict it), and returns its length. bValid is false when
// the sequence needs the full decoder instead. The length does not wait for the checks, so the
// next block can be read while they run; the caller's branch on bValid is nearly always
// predicted.
inline unsigned DecodeShortSequence(const unsigned char* p, wchar_t* pOut, bool& bValid)
{
    // Assembled byte by byte, which compilers turn into one load (and a byte swap where needed).
    const uint32_t uiWord =
        uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    const unsigned uiLength = kLeadLengths.m_Length[p[0]];
    const SSequenceShape& shape = kShapes[uiLength];
    const uint32_t uiValue = (((uiWord >> 24) & shape.m_uiLeadBits) << 18 | ((uiWord >> 16) & 0x3Fu) << 12 |
                              ((uiWord >> 8) & 0x3Fu) << 6 | (uiWord & 0x3Fu)) >>
                             shape.m_uiShift;
    *pOut = wchar_t(uiValue);
    bValid = (uiWord & shape.m_uiTagMask) == shape.m_uiTags && uiValue >= shape.m_uiMinimum;
    return uiLength;
}

// Encodes a value from 0x80 to 0x1FFFFF (two to four bytes) without a branch on its length:
// the four-byte form is assembled most significant byte first, cut to the length, and stored
// as four bytes, of which the ones past the sequence are overwritten later.
inline unsigned char* EncodeShortSequence(unsigned char* pOut, uint32_t uiValue)
{
    static constexpr uint32_t kLeadMarks[5] = {0, 0, 0xC0, 0xE0, 0xF0};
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

// The block step: 16 units from p, with the ASCII runs moved by TUnits' 16-unit operations
//   static SByteBlockMasks ClassifyBytes(const unsigned char* p);
//   static void WidenBlock(const unsigned char* p, wchar_t* pOut);  // 16 bytes to 16 characters
//   static unsigned ClassifyWide(const wchar_t* p);                 // bit k: character k >= 0x80
//   static void NarrowBlock(const wchar_t* p, unsigned char* pOut); // 16 characters to bytes
// and the sequences between them decoded or encoded one by one without branching on their
// length. Each special unit is found through the masks, so finding the next one costs a shift
// and a bit scan instead of a reload that waits on the previous sequence's length. Stores
// always write 16 units, and whatever lies past the part that counts is overwritten later.

// Decodes the block at p (with the 16 bytes after it readable; 16 characters may be written at
// any point up to the block's end). Returns true with p after the last character that begins
// in the block, or false with p and pOut at the first character the full decoder must take: a
// zero byte, a bad, overlong or truncated sequence, or a five- or six-byte form.
template <typename TUnits> inline bool DecodeBlockStep(const unsigned char*& p, wchar_t*& pOut)
{
    const SByteBlockMasks masks = TUnits::ClassifyBytes(p);
    TUnits::WidenBlock(p, pOut);
    if (!masks.m_uiSpecial)
    {
        p += 16;
        pOut += 16;
        return true;
    }
    unsigned uiPos = unsigned(__builtin_ctz(masks.m_uiSpecial));
    pOut += uiPos;
    bool bValid;
    for (;;)
    {
        // The next position comes from the masks, not from the sequence's length, so the loop
        // does not wait for the bytes to be looked up; the length only has to agree with it.
        const unsigned uiNextStart = NextBit(masks.m_uiStarts, uiPos + 1);
        const unsigned uiUsed = DecodeShortSequence(p + uiPos, pOut, bValid);
        if (uiNextStart == 16)
        {
            // The last character that begins in this block; it may end in the next one.
            if (bValid)
            {
                ++pOut;
                uiPos += uiUsed;
            }
            break;
        }
        if (__builtin_expect(!bValid || uiPos + uiUsed != uiNextStart, 0))
        {
            bValid = false;
            break;
        }
        ++pOut;
        // The ASCII run up to the next special byte, from a fresh load at its start.
        const unsigned uiNextSpecial = NextBit(masks.m_uiSpecial, uiNextStart);
        TUnits::WidenBlock(p + uiNextStart, pOut);
        pOut += uiNextSpecial - uiNextStart;
        uiPos = uiNextSpecial;
        if (uiNextSpecial == 16)
            break;
    }
    p += uiPos;
    return bValid;
}

// Encodes the block at p (with the 16 characters after it readable; with six bytes of room per
// character, the 16-byte stores and the four-byte sequence stores stay within bounds). Returns
// true with p after the block, or false with p and pOut at the first value of 0x200000 or more
// (negative wchar_t included), which the full encoder must take.
template <typename TUnits> inline bool EncodeBlockStep(const wchar_t*& p, unsigned char*& pOut)
{
    const unsigned uiWide = TUnits::ClassifyWide(p);
    TUnits::NarrowBlock(p, pOut);
    if (!uiWide)
    {
        p += 16;
        pOut += 16;
        return true;
    }
    unsigned uiPos = unsigned(__builtin_ctz(uiWide));
    pOut += uiPos;
    for (;;)
    {
        const uint32_t uiValue = uint32_t(p[uiPos]); // NOLINT(bugprone-signed-char-misuse)
        if (__builtin_expect(uiValue >= 0x200000, 0))
        {
            p += uiPos;
            return false;
        }
        pOut = EncodeShortSequence(pOut, uiValue);
        // The ASCII run up to the next wide character, from a fresh load at its start.
        const unsigned uiNextWide = NextBit(uiWide, uiPos + 1);
        TUnits::NarrowBlock(p + uiPos + 1, pOut);
        pOut += uiNextWide - uiPos - 1;
        if (uiNextWide == 16)
        {
            p += 16;
            return true;
        }
        uiPos = uiNextWide;
    }
}

// For four sequences of one to four bytes, each in the low bytes of a 32-bit lane, indexed by
// their lengths less one (two bits per lane, the first lane lowest): the byte shuffle that
// packs them together, and their total length. Unused shuffle entries select a zero byte. A
// row is 32 bytes, so that code which computes a row's byte offset instead of its index
// reaches both fields without scaling it.
struct SSequencePacking
{
    struct alignas(32) SRow
    {
        uint8_t m_Shuffle[16];
        uint8_t m_Length;
    };
    SRow m_Rows[256];
    constexpr SSequencePacking() : m_Rows()
    {
        for (int iIndex = 0; iIndex < 256; ++iIndex)
        {
            SRow& row = m_Rows[iIndex];
            int iOut = 0;
            for (int iLane = 0; iLane < 4; ++iLane)
                for (int iByte = 0; iByte <= (iIndex >> (2 * iLane) & 3); ++iByte)
                    row.m_Shuffle[iOut++] = uint8_t(4 * iLane + iByte);
            row.m_Length = uint8_t(iOut);
            for (; iOut < 16; ++iOut)
                row.m_Shuffle[iOut] = 0x80;
        }
    }
};
inline constexpr SSequencePacking kSequencePacking;
} // namespace ZodavaRidi::Utf8Detail
