// x86-64 tiers of the UTF-8 conversions. SSE2, which every x86-64 processor has, runs the
// block step on 16 units at a time; AVX2, picked at run time from what CPUID reports, decodes or
// encodes every position of a block at once and packs the results with a shuffle, so mixed text
// costs the same per block whatever its characters' lengths are: no branch depends on where the
// multi-byte sequences fall.
#include "detail/CpuFeatures.h"
#include "detail/Utf8Blocks.h"

#if defined(__x86_64__)

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

// Only these functions are built for AVX2; the rest of the library stays baseline x86-64.
#define KVR_TARGET_AVX2 __attribute__((target("avx2,bmi2,bmi,popcnt")))

namespace ZodavaRidi::Utf8Detail
{
namespace
{
// The block step's 16-unit operations with SSE2.
struct SSse2Units
{
    static SByteBlockMasks ClassifyBytes(const unsigned char* p)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned uiSpecial = unsigned(_mm_movemask_epi8(bytes)) |
                                   unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
        // Continuation bytes 0x80-0xBF are -128..-65 as signed bytes.
        const unsigned uiContinuations =
            unsigned(_mm_movemask_epi8(_mm_cmplt_epi8(bytes, _mm_set1_epi8(-64))));
        return {uiSpecial, ~uiContinuations & 0xFFFFu};
    }
    static void WidenBlock(const unsigned char* p, wchar_t* pOut)
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i low = _mm_unpacklo_epi8(bytes, zero);
        const __m128i high = _mm_unpackhi_epi8(bytes, zero);
        auto* pWide = reinterpret_cast<__m128i*>(pOut);
        _mm_storeu_si128(pWide, _mm_unpacklo_epi16(low, zero));
        _mm_storeu_si128(pWide + 1, _mm_unpackhi_epi16(low, zero));
        _mm_storeu_si128(pWide + 2, _mm_unpacklo_epi16(high, zero));
        _mm_storeu_si128(pWide + 3, _mm_unpackhi_epi16(high, zero));
    }
    static unsigned ClassifyWide(const wchar_t* p)
    {
        const auto* pIn = reinterpret_cast<const __m128i*>(p);
        const __m128i highBits = _mm_set1_epi32(~0x7F);
        const __m128i zero = _mm_setzero_si128();
        auto ascii = [&](__m128i v) {
            return unsigned(
                _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(v, highBits), zero))));
        };
        const unsigned uiAscii = ascii(_mm_loadu_si128(pIn)) | ascii(_mm_loadu_si128(pIn + 1)) << 4 |
                                 ascii(_mm_loadu_si128(pIn + 2)) << 8 | ascii(_mm_loadu_si128(pIn + 3)) << 12;
        return ~uiAscii & 0xFFFFu;
    }
    static void NarrowBlock(const wchar_t* p, unsigned char* pOut)
    {
        // Only characters below 0x80 come out as themselves; the others are overwritten.
        const auto* pIn = reinterpret_cast<const __m128i*>(p);
        const __m128i first = _mm_packs_epi32(_mm_loadu_si128(pIn), _mm_loadu_si128(pIn + 1));
        const __m128i second = _mm_packs_epi32(_mm_loadu_si128(pIn + 2), _mm_loadu_si128(pIn + 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut), _mm_packus_epi16(first, second));
    }
};

SProgress DecodeBlocksSse2(const unsigned char* pIn, size_t uiLength, wchar_t* pOut)
{
    const unsigned char* p = pIn;
    wchar_t* o = pOut;
    while (uiLength - size_t(p - pIn) >= 32 && DecodeBlockStep<SSse2Units>(p, o))
    {
    }
    return {size_t(p - pIn), size_t(o - pOut)};
}

SProgress EncodeBlocksSse2(const wchar_t* pIn, size_t uiLength, unsigned char* pOut)
{
    const wchar_t* p = pIn;
    unsigned char* o = pOut;
    while (uiLength - size_t(p - pIn) >= 32 && EncodeBlockStep<SSse2Units>(p, o))
    {
    }
    return {size_t(p - pIn), size_t(o - pOut)};
}

// For each 8-bit mask of lanes to keep, the indices of those lanes moved to the front, and how
// many there are (a load, where a population count would need a dependency-breaking move too).
struct SLanePacking
{
    uint8_t m_Index[256][8];
    uint8_t m_Count[256];
    constexpr SLanePacking() : m_Index(), m_Count()
    {
        for (int iMask = 0; iMask < 256; ++iMask)
        {
            int iKept = 0;
            for (int iLane = 0; iLane < 8; ++iLane)
                if (iMask >> iLane & 1)
                    m_Index[iMask][iKept++] = uint8_t(iLane);
            m_Count[iMask] = uint8_t(iKept);
        }
    }
};
alignas(64) constexpr SLanePacking kLanePacking;

// For the continuation bytes a block's last character still needs past the block (a low-bit
// mask of up to three bytes), the bits of those bytes that must read 10xxxxxx.
constexpr uint32_t kTailTagMasks[8] = {0, 0xC0, 0, 0xC0C0, 0, 0, 0, 0xC0C0C0};

// The sixteen bytes at p in both halves.
KVR_TARGET_AVX2 inline __m256i LoadToBothHalves(const unsigned char* p)
{
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Decodes the sequence that would start at each of eight positions, as if each were a lead.
// rawBytes holds the sixteen bytes from the first position in both halves.
// Continuation positions give values that are thrown away. The lanes of overlong forms are
// set in overlong.
KVR_TARGET_AVX2 inline __m256i DecodeEightPositions(__m256i rawBytes, __m256i& overlong)
{
    // Each lane gets the four bytes from its position, the first one in the top byte.
    const __m256i gather = _mm256_setr_epi8(3, 2, 1, 0, 4, 3, 2, 1, 5, 4, 3, 2, 6, 5, 4, 3, //
                                            7, 6, 5, 4, 8, 7, 6, 5, 9, 8, 7, 6, 10, 9, 8, 7);
    const __m256i lanes = _mm256_shuffle_epi8(rawBytes, gather);
    // Continuation bytes of the sequence, from the lead's top four bits: C and D lead two
    // bytes, E three and F four; the rest are taken as one byte.
    const __m256i extraOfNibble = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 3, //
                                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 3);
    const __m256i extra = _mm256_shuffle_epi8(extraOfNibble, _mm256_srli_epi32(lanes, 28));
    const __m256i valueBits = _mm256_setr_epi32(0x7F3F3F3F, 0x1F3F3F3F, 0x0F3F3F3F, 0x073F3F3F, 0, 0, 0, 0);
    const __m256i payload = _mm256_and_si256(lanes, _mm256_permutevar8x32_epi32(valueBits, extra));
    // Joins the four 6-bit (lead: up to 7-bit) groups: byte pairs first, then the two halves.
    const __m256i pairs = _mm256_maddubs_epi16(payload, _mm256_set1_epi16(0x4001));
    const __m256i joined = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x10000001));
    const __m256i shifts = _mm256_setr_epi32(18, 12, 6, 0, 0, 0, 0, 0);
    const __m256i value = _mm256_srlv_epi32(joined, _mm256_permutevar8x32_epi32(shifts, extra));
    const __m256i minimums = _mm256_setr_epi32(0, 0x80, 0x800, 0x10000, 0, 0, 0, 0);
    overlong = _mm256_cmpgt_epi32(_mm256_permutevar8x32_epi32(minimums, extra), value);
    return value;
}

// Bit k set when bit iBit of byte k is set: the byte shifted so that bit reaches the top. A
// shift of 16-bit lanes moves no bit across a byte's top, and no constant is needed, which in
// a loop short of vector registers would be rebuilt on every round.
template <int iBit> KVR_TARGET_AVX2 inline uint32_t BytesWithBit(__m256i bytes)
{
    return uint32_t(_mm256_movemask_epi8(_mm256_slli_epi16(bytes, 7 - iBit)));
}

// Writes the values of the positions in uiKeep (8 bits) to pOut and returns the end.
KVR_TARGET_AVX2 inline wchar_t* PackValues(wchar_t* pOut, __m256i values, uint32_t uiKeep)
{
    const __m256i index =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kLanePacking.m_Index[uiKeep])));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pOut), _mm256_permutevar8x32_epi32(values, index));
    return pOut + kLanePacking.m_Count[uiKeep];
}

// Writes the 32 bytes at p, all below 0x80, as characters to pOut.
KVR_TARGET_AVX2 inline void WidenThirtyTwo(const unsigned char* p, wchar_t* pOut)
{
    for (int i = 0; i < 8; ++i)
    {
        uint32_t uiFour;
        std::memcpy(&uiFour, p + 4 * i, 4);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut + 4 * i),
                         _mm_cvtepu8_epi32(_mm_cvtsi32_si128(int(uiFour))));
    }
}

// Bit k set when lane k of one of the four vectors (positions 8i to 8i + 7 in the i-th) is set.
KVR_TARGET_AVX2 inline uint32_t LaneMask(__m256i first, __m256i second, __m256i third, __m256i fourth)
{
    return uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(first))) |
           uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(second))) << 8 |
           uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(third))) << 16 |
           uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(fourth))) << 24;
}

// 32 bytes per round. A round reads 16 bytes past its block (the last character may end up to
// three bytes into the next block), so it needs 48 bytes; it writes 8 characters at a time at
// most 24 characters past its first, which stays within the room of its 32 bytes.
KVR_TARGET_AVX2 SProgress DecodeBlocksAvx2(const unsigned char* pIn, size_t uiLength, wchar_t* pOut)
{
    const unsigned char* p = pIn;
    const unsigned char* const pEnd = pIn + uiLength;
    wchar_t* o = pOut;
    // The continuation bytes at the start of this block that the last block's character took.
    uint32_t uiCarried = 0;
    while (pEnd - p >= 48)
    {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const auto uiHigh = uint32_t(_mm256_movemask_epi8(bytes));
        const auto uiZero = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_setzero_si256())));
        if (!uiHigh)
        {
            WidenThirtyTwo(p, o);
            if (uiZero)
            {
                // A zero byte ends the text; no continuation bytes here, so none were carried.
                p += __builtin_ctz(uiZero);
                o += __builtin_ctz(uiZero);
                break;
            }
            p += 32;
            o += 32;
            continue;
        }
        // Below the top bit, a lead of two or more bytes has bit 6 set (C0-FF), of three also
        // bit 5 (E0-FF), of four also bit 4 (F0-FF); with bit 3 too (F8-FF) the byte needs the
        // full decoder.
        const uint32_t uiLeads = uiHigh & BytesWithBit<6>(bytes);
        const uint32_t uiLeads3 = uiLeads & BytesWithBit<5>(bytes);
        const uint32_t uiLeads4 = uiLeads3 & BytesWithBit<4>(bytes);
        const uint32_t uiLongForms = uiLeads4 & BytesWithBit<3>(bytes);
        const uint32_t uiUnsupported = uiLongForms | uiZero;
        const uint32_t uiContinuations = uiHigh & ~uiLeads;
        // Every continuation byte must be one that a lead before it asks for, and every byte a
        // lead asks for must be a continuation byte: then the sequences tile the block exactly.
        const uint64_t uiAskedFor =
            uint64_t(uiLeads) << 1 | uint64_t(uiLeads3) << 2 | uint64_t(uiLeads4) << 3;
        const auto uiTail = uint32_t(uiAskedFor >> 32);
        uint32_t uiNext;
        std::memcpy(&uiNext, p + 32, 4);
        // The carried bytes were checked in the last round.
        const bool bTiled = uint32_t(uiAskedFor) == (uiContinuations & ~uiCarried) &&
                            (uiNext & kTailTagMasks[uiTail]) == (kTailTagMasks[uiTail] & 0x80808080u);

        __m256i overlong0, overlong1, overlong2, overlong3;
        const __m256i values0 = DecodeEightPositions(LoadToBothHalves(p), overlong0);
        const __m256i values1 = DecodeEightPositions(LoadToBothHalves(p + 8), overlong1);
        const __m256i values2 = DecodeEightPositions(LoadToBothHalves(p + 16), overlong2);
        const __m256i values3 = DecodeEightPositions(LoadToBothHalves(p + 24), overlong3);
        const __m256i overlong =
            _mm256_or_si256(_mm256_or_si256(overlong0, overlong1), _mm256_or_si256(overlong2, overlong3));
        // Continuation positions decode as one byte and never look overlong.
        if (!bTiled || uiUnsupported || !_mm256_testz_si256(overlong, overlong))
        {
            if (!uiZero)
                break;
            // A zero byte ends the text. The characters before it are taken when they are all
            // well-formed; one that the zero cuts short is left, with the zero, to the full
            // decoder, which stops there.
            const auto uiZeroAt = unsigned(__builtin_ctz(uiZero));
            const uint32_t uiBefore = (uint32_t(1) << uiZeroAt) - 1;
            uint32_t uiKeep = ~uiContinuations & uiBefore;
            unsigned uiStop = uiZeroAt;
            if (uiAskedFor >> uiZeroAt & 1)
            {
                uiStop = 31 - unsigned(__builtin_clz(uiKeep));
                uiKeep &= ~(uint32_t(1) << uiStop);
            }
            const bool bTakeable =
                (uint32_t(uiAskedFor) & uiBefore) == (uiContinuations & ~uiCarried & uiBefore) &&
                !(uiLongForms & uiBefore) && !(LaneMask(overlong0, overlong1, overlong2, overlong3) & uiKeep);
            if (!bTakeable)
                break;
            o = PackValues(o, values0, uiKeep & 0xFF);
            o = PackValues(o, values1, uiKeep >> 8 & 0xFF);
            o = PackValues(o, values2, uiKeep >> 16 & 0xFF);
            o = PackValues(o, values3, uiKeep >> 24);
            // The carried bytes lie before the stop.
            p += uiStop;
            uiCarried = 0;
            break;
        }
        const uint32_t uiStarts = ~uiContinuations;
        o = PackValues(o, values0, uiStarts & 0xFF);
        o = PackValues(o, values1, uiStarts >> 8 & 0xFF);
        o = PackValues(o, values2, uiStarts >> 16 & 0xFF);
        o = PackValues(o, values3, uiStarts >> 24);
        uiCarried = uiTail;
        p += 32;
    }
    // The carried continuation bytes belong to a character already written.
    p += _mm_popcnt_u32(uiCarried);
    return {size_t(p - pIn), size_t(o - pOut)};
}

// Narrows sixteen characters below 0x80 to bytes.
KVR_TARGET_AVX2 inline void NarrowSixteen(__m256i first, __m256i second, unsigned char* pOut)
{
    const __m256i words = _mm256_packus_epi32(first, second);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    // Dwords 0 and 4 hold the first eight characters, 1 and 5 the next eight.
    const __m256i ordered = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut), _mm256_castsi256_si128(ordered));
}

// The encoder's whole-vector constants, read as memory operands. Given them as literals, GCC
// runs out of the sixteen vector registers in the loop and rebuilds them on every round; the
// broadcast ones stay literals, rebuilt from an integer register when registers run short,
// because reading those from memory as well made the loop slower: its loads, not its
// instructions, are what it runs short of.
struct alignas(32) SEncodeConstants
{
    int32_t m_NotAscii[8];
    int32_t m_TooLong[8];
    int32_t m_Marks[8];
    int32_t m_LeadShifts[8];
    int32_t m_TailShifts[8];
    int32_t m_RowOffsetPlaces[8];
};
constexpr SEncodeConstants kEncodeConstants = {
    {-0x80, -0x80, -0x80, -0x80, -0x80, -0x80, -0x80, -0x80},
    // Values from 0x200000 on, negative ones too, take the full encoder.
    {-0x200000, -0x200000, -0x200000, -0x200000, -0x200000, -0x200000, -0x200000, -0x200000},
    // The lead's marks with the tags of the continuation bytes after it.
    {0, 0x80C0, 0x8080E0, int32_t(0x808080F0u), 0, 0, 0, 0},
    {0, 6, 12, 18, 0, 0, 0, 0},
    {24, 16, 8, 0, 0, 0, 0, 0},
    // Bits 2k and 2k + 1 of a row index, times the row size (32).
    {5, 7, 9, 11, 5, 7, 9, 11},
};
static_assert(sizeof(SSequencePacking::SRow) == 32, "row offsets are index << 5");

// The packing row at a byte offset into the table.
inline const SSequencePacking::SRow& PackingRowAt(unsigned uiOffset)
{
    return *reinterpret_cast<const SSequencePacking::SRow*>(
        reinterpret_cast<const unsigned char*>(kSequencePacking.m_Rows) + uiOffset);
}

// The encoder's constants at an address the compiler cannot see through, so that it reads them
// from the table instead of building them.
const SEncodeConstants& OpaqueEncodeConstants()
{
    const SEncodeConstants* pConstants = &kEncodeConstants;
    asm("" : "+r"(pConstants));
    return *pConstants;
}

KVR_TARGET_AVX2 inline __m256i LoadConstant(const int32_t* pRow)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(pRow));
}

// Encodes eight values below 0x200000 to pOut and returns the end. Each half writes 16 bytes
// for four characters; with six bytes of room per character that stays within bounds.
KVR_TARGET_AVX2 inline unsigned char* EncodeEight(__m256i values, unsigned char* pOut,
                                                  const SEncodeConstants& k)
{
    // Continuation bytes each value needs: 0 to 3.
    const __m256i extra = _mm256_sub_epi32(
        _mm256_sub_epi32(
            _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_cmpgt_epi32(values, _mm256_set1_epi32(0x7F))),
            _mm256_cmpgt_epi32(values, _mm256_set1_epi32(0x7FF))),
        _mm256_cmpgt_epi32(values, _mm256_set1_epi32(0xFFFF)));
    // The lead byte's value bits, and every mark and tag of the sequence.
    const __m256i lead = _mm256_or_si256(
        _mm256_permutevar8x32_epi32(LoadConstant(k.m_Marks), extra),
        _mm256_srlv_epi32(values, _mm256_permutevar8x32_epi32(LoadConstant(k.m_LeadShifts), extra)));
    // The value bits of the three continuation bytes of the four-byte form in writing order,
    // cut to the ones this value needs.
    const __m256i continuations = _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(values, 12), _mm256_set1_epi32(0x3F)),
                        _mm256_and_si256(_mm256_slli_epi32(values, 2), _mm256_set1_epi32(0x3F00))),
        _mm256_and_si256(_mm256_slli_epi32(values, 16), _mm256_set1_epi32(0x3F0000)));
    const __m256i sequences = _mm256_or_si256(
        lead, _mm256_slli_epi32(_mm256_srlv_epi32(continuations, _mm256_permutevar8x32_epi32(
                                                                     LoadConstant(k.m_TailShifts), extra)),
                                8));
    // Two bits of length per value, for each half, moved to their place in the row index and
    // the index scaled to the row's byte offset; the four lanes of a half summed by two
    // horizontal additions.
    const __m256i placed = _mm256_sllv_epi32(extra, LoadConstant(k.m_RowOffsetPlaces));
    const __m256i pairSums = _mm256_hadd_epi32(placed, placed);
    const __m256i halfSums = _mm256_hadd_epi32(pairSums, pairSums);
    const SSequencePacking::SRow& low =
        PackingRowAt(unsigned(_mm_cvtsi128_si32(_mm256_castsi256_si128(halfSums))));
    const SSequencePacking::SRow& high =
        PackingRowAt(unsigned(_mm_cvtsi128_si32(_mm256_extracti128_si256(halfSums, 1))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut),
                     _mm_shuffle_epi8(_mm256_castsi256_si128(sequences),
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(low.m_Shuffle))));
    pOut += low.m_Length;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut),
                     _mm_shuffle_epi8(_mm256_extracti128_si256(sequences, 1),
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(high.m_Shuffle))));
    pOut += high.m_Length;
    return pOut;
}

// 16 characters per round when they are all ASCII, else runs of up to 64 on the general path:
// mixed text would mispredict a test for ASCII before every eight characters.
KVR_TARGET_AVX2 SProgress EncodeBlocksAvx2(const wchar_t* pIn, size_t uiLength, unsigned char* pOut)
{
    size_t i = 0;
    unsigned char* o = pOut;
    const SEncodeConstants& k = OpaqueEncodeConstants();
    while (uiLength - i >= 8)
    {
        if (uiLength - i >= 16)
        {
            const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pIn + i));
            const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pIn + i + 8));
            if (_mm256_testz_si256(_mm256_or_si256(first, second), LoadConstant(k.m_NotAscii)))
            {
                NarrowSixteen(first, second, o);
                o += 16;
                i += 16;
                continue;
            }
        }
        const size_t uiRunEnd = i + std::min<size_t>(64, (uiLength - i) & ~size_t(7));
        for (; i < uiRunEnd; i += 8)
        {
            const __m256i values = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pIn + i));
            if (!_mm256_testz_si256(values, LoadConstant(k.m_TooLong)))
                return {i, size_t(o - pOut)};
            o = EncodeEight(values, o, k);
        }
    }
    return {i, size_t(o - pOut)};
}
} // namespace

std::vector<SUtf8Tier> CpuTiers()
{
    std::vector<SUtf8Tier> tiers;
    if (Detail::CpuFeatures().bAvx2Bmi2)
        tiers.push_back({"avx2", DecodeBlocksAvx2, EncodeBlocksAvx2});
    tiers.push_back({"sse2", DecodeBlocksSse2, EncodeBlocksSse2});
    return tiers;
}
} // namespace ZodavaRidi::Utf8Detail

#endif
