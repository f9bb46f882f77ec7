// The UTF-8 conversions behind FromUtf8 and ToUtf8, and the CPU-specific block functions they
// hand their long middle parts to. Internal to the library (outside the public header set);
// the tests include it to compare the paths with each other.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ZodavaRidi::Utf8Detail
{
struct SProgress
{
    size_t uiRead;    // input units taken
    size_t uiWritten; // output units written
};

// Decodes whole blocks of pIn while they hold nothing but well-formed sequences of one to
// four bytes and no zero byte, and stops at the first block that holds anything else (or
// when too little input is left to read a block ahead), always at a character boundary.
// pOut has room for uiLength characters.
using DecodeBlocksFn = SProgress (*)(const unsigned char* pIn, size_t uiLength, wchar_t* pOut);

// Encodes whole blocks of pIn while they hold only values below 0x200000 (one to four bytes)
// and stops at the first block that holds a longer or a left-out value. pOut has room for
// six bytes per character.
using EncodeBlocksFn = SProgress (*)(const wchar_t* pIn, size_t uiLength, unsigned char* pOut);

// The block functions of this CPU, or null when it has none. Defined in the platform files.
DecodeBlocksFn FindDecodeBlocksAccelerated();
EncodeBlocksFn FindEncodeBlocksAccelerated();

// Decodes at most uiLength bytes into pOut (room for uiLength characters) and returns the
// number of characters written; stops at a zero byte or an invalid or truncated sequence.
// pfnBlocks, when given, takes the runs of blocks it can.
size_t DecodeUtf8(const unsigned char* pIn, size_t uiLength, wchar_t* pOut, DecodeBlocksFn pfnBlocks);

// Encodes uiLength characters into pOut, which has room for six bytes per character, and
// returns the end of what it wrote. Values of 0x80000000 and up are left out.
unsigned char* EncodeUtf8(const wchar_t* pIn, size_t uiLength, unsigned char* pOut, EncodeBlocksFn pfnBlocks);

// The block functions FromUtf8 and ToUtf8 use, chosen once per process.
DecodeBlocksFn SelectedDecodeBlocks();
EncodeBlocksFn SelectedEncodeBlocks();

// For four sequences of one to four bytes, each in the low bytes of a 32-bit lane, indexed by
// their lengths less one (two bits per lane, the first lane lowest): the byte shuffle that
// packs them together, and their total length. Unused shuffle entries select a zero byte.
struct SSequencePacking
{
    alignas(16) uint8_t m_Shuffle[256][16];
    uint8_t m_Length[256];
    constexpr SSequencePacking() : m_Shuffle(), m_Length()
    {
        for (int iIndex = 0; iIndex < 256; ++iIndex)
        {
            int iOut = 0;
            for (int iLane = 0; iLane < 4; ++iLane)
                for (int iByte = 0; iByte <= (iIndex >> (2 * iLane) & 3); ++iByte)
                    m_Shuffle[iIndex][iOut++] = uint8_t(4 * iLane + iByte);
            m_Length[iIndex] = uint8_t(iOut);
            for (; iOut < 16; ++iOut)
                m_Shuffle[iIndex][iOut] = 0x80;
        }
    }
};
inline constexpr SSequencePacking kSequencePacking;
} // namespace ZodavaRidi::Utf8Detail
