// The arm64 tier of the UTF-8 conversions: NEON, which every arm64 core has. Like the x86-64
// AVX2 tier, its block functions decode or encode every position of a block at once and pack the
// results with table lookups, so no branch depends on where the multi-byte sequences fall.
#include "detail/Utf8Blocks.h"

#if defined(__aarch64__)

#include <arm_neon.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace ZodavaRidi::Utf8Detail
{
namespace
{
// For each 4-bit mask of 32-bit lanes to keep, the byte indices that move those lanes to the
// front, and how many there are.
struct SLanePacking
{
    uint8_t m_Index[16][16];
    uint8_t m_Count[16];
    constexpr SLanePacking() : m_Index(), m_Count()
    {
        for (int iMask = 0; iMask < 16; ++iMask)
        {
            int iKept = 0;
            for (int iLane = 0; iLane < 4; ++iLane)
                if (iMask >> iLane & 1)
                {
                    for (int iByte = 0; iByte < 4; ++iByte)
                        m_Index[iMask][4 * iKept + iByte] = uint8_t(4 * iLane + iByte);
                    ++iKept;
                }
            m_Count[iMask] = uint8_t(iKept);
        }
    }
};
constexpr SLanePacking kLanePacking;

// Each lane gets the four bytes from its position, the first one in the top byte.
constexpr uint8_t kGatherFour[16] = {3, 2, 1, 0, 4, 3, 2, 1, 5, 4, 3, 2, 6, 5, 4, 3};
// Continuation bytes of a sequence, from its lead's top four bits: C and D lead two bytes, E
// three and F four; the rest are taken as one byte.
constexpr uint8_t kExtraOfNibble[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 3};
constexpr uint32_t kMinimums[4] = {0, 0x80, 0x800, 0x10000};
constexpr uint32_t kLeadMarks[4] = {0, 0xC0, 0xE0, 0xF0};
constexpr uint8_t kBitWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};

// The byte indices that pick, for each lane, the 32-bit entry of a four-entry table that the
// lane's value (0 to 3) names.
inline uint8x16_t TableIndex(uint32x4_t entry)
{
    return vreinterpretq_u8_u32(vmlaq_n_u32(vdupq_n_u32(0x03020100), entry, 0x04040404));
}

// Decodes the sequence that would start at each of the four positions from p, as if each were
// a lead; continuation positions give values that are thrown away. Overlong forms are flagged
// in overlong.
inline uint32x4_t DecodeFourPositions(const unsigned char* p, uint32x4_t& overlong)
{
    const uint32x4_t lanes = vreinterpretq_u32_u8(vqtbl1q_u8(vld1q_u8(p), vld1q_u8(kGatherFour)));
    const uint32x4_t extra = vreinterpretq_u32_u8(
        vqtbl1q_u8(vld1q_u8(kExtraOfNibble), vreinterpretq_u8_u32(vshrq_n_u32(lanes, 28))));
    const int32x4_t extraSigned = vreinterpretq_s32_u32(extra);
    // The lead keeps 0x7F >> extra of its bits, the continuation bytes six each.
    const uint32x4_t leadBits =
        vandq_u32(vshlq_u32(vdupq_n_u32(0x7F000000), vnegq_s32(extraSigned)), vdupq_n_u32(0xFF000000));
    const uint32x4_t payload = vandq_u32(lanes, vorrq_u32(leadBits, vdupq_n_u32(0x003F3F3F)));
    // Joins the groups: byte pairs first, then the two halves.
    const uint16x8_t halves = vreinterpretq_u16_u32(payload);
    const uint32x4_t pairs = vreinterpretq_u32_u16(vsliq_n_u16(halves, vshrq_n_u16(halves, 8), 6));
    const uint32x4_t joined = vsliq_n_u32(pairs, vshrq_n_u32(pairs, 16), 12);
    // A right shift by 18 - 6 * extra.
    const uint32x4_t value = vshlq_u32(joined, vmlaq_n_s32(vdupq_n_s32(-18), extraSigned, 6));
    const uint32x4_t minimum =
        vreinterpretq_u32_u8(vqtbl1q_u8(vreinterpretq_u8_u32(vld1q_u32(kMinimums)), TableIndex(extra)));
    overlong = vorrq_u32(overlong, vcgtq_u32(minimum, value));
    return value;
}

// The continuation bytes that the leads among the three bytes before each position ask for.
inline uint8x16_t AskedFor(uint8x16_t before, uint8x16_t bytes)
{
    return vorrq_u8(vorrq_u8(vcgeq_u8(vextq_u8(before, bytes, 15), vdupq_n_u8(0xC0)),
                             vcgeq_u8(vextq_u8(before, bytes, 14), vdupq_n_u8(0xE0))),
                    vcgeq_u8(vextq_u8(before, bytes, 13), vdupq_n_u8(0xF0)));
}

inline uint8x16_t Continuations(uint8x16_t bytes)
{
    return vceqq_u8(vandq_u8(bytes, vdupq_n_u8(0xC0)), vdupq_n_u8(0x80));
}

// How many bytes at p the sequence whose lead is among the three bytes before p still needs;
// those bytes were checked.
size_t CarriedBytes(const unsigned char* p)
{
    int iCarried = 0;
    for (int iBack = 1; iBack <= 3; ++iBack)
    {
        const unsigned char b = p[-iBack];
        const int iLength = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        iCarried = std::max(iCarried, iLength - iBack);
    }
    return size_t(iCarried);
}

// 16 bytes per round. A round reads 16 bytes past its block (the last character may end up to
// three bytes into the next one), so it needs 32 bytes; it writes four characters at a time at
// most 12 characters past its first, which stays within the room of its 16 bytes.
SProgress DecodeBlocksNeon(const unsigned char* pIn, size_t uiLength, wchar_t* pOut)
{
    const unsigned char* p = pIn;
    const unsigned char* const pEnd = pIn + uiLength;
    auto* pOut32 = reinterpret_cast<uint32_t*>(pOut);
    // The caller starts at a character boundary, so nothing before the first block asks for
    // continuation bytes.
    uint8x16_t previous = vdupq_n_u8(0);
    while (pEnd - p >= 32)
    {
        const uint8x16_t bytes = vld1q_u8(p);
        if (vmaxvq_u8(bytes) < 0x80)
        {
            if (vminvq_u8(bytes) == 0)
                break;
            const uint16x8_t low = vmovl_u8(vget_low_u8(bytes)), high = vmovl_high_u8(bytes);
            vst1q_u32(pOut32, vmovl_u16(vget_low_u16(low)));
            vst1q_u32(pOut32 + 4, vmovl_high_u16(low));
            vst1q_u32(pOut32 + 8, vmovl_u16(vget_low_u16(high)));
            vst1q_u32(pOut32 + 12, vmovl_high_u16(high));
            previous = bytes;
            p += 16;
            pOut32 += 16;
            continue;
        }
        // Every continuation byte must be one that a lead before it asks for, and every byte a
        // lead asks for must be a continuation byte: then the sequences tile the block exactly.
        // The last leads may ask for up to three bytes of the next block.
        const uint8x16_t next = vld1q_u8(p + 16);
        const uint8x16_t continuations = Continuations(bytes);
        const uint8x16_t tailMissing = vbicq_u8(AskedFor(bytes, vdupq_n_u8(0)), Continuations(next));
        uint8x16_t bad = vorrq_u8(veorq_u8(AskedFor(previous, bytes), continuations), tailMissing);
        // Zero bytes, and from F8 on the leads of longer forms, need the full decoder.
        bad = vorrq_u8(bad, vorrq_u8(vceqzq_u8(bytes), vcgeq_u8(bytes, vdupq_n_u8(0xF8))));

        uint32x4_t overlong = vdupq_n_u32(0);
        const uint32x4_t values0 = DecodeFourPositions(p, overlong);
        const uint32x4_t values1 = DecodeFourPositions(p + 4, overlong);
        const uint32x4_t values2 = DecodeFourPositions(p + 8, overlong);
        const uint32x4_t values3 = DecodeFourPositions(p + 12, overlong);
        if (vmaxvq_u8(vorrq_u8(bad, vreinterpretq_u8_u32(overlong))))
            break;
        const uint8x16_t startBits = vandq_u8(vmvnq_u8(continuations), vld1q_u8(kBitWeights));
        const unsigned uiStartsLow = vaddv_u8(vget_low_u8(startBits));
        const unsigned uiStartsHigh = vaddv_u8(vget_high_u8(startBits));
        const auto pack = [&](uint32x4_t values, unsigned uiKeep)
        {
            const uint8x16_t index = vld1q_u8(kLanePacking.m_Index[uiKeep]);
            vst1q_u32(pOut32, vreinterpretq_u32_u8(vqtbl1q_u8(vreinterpretq_u8_u32(values), index)));
            pOut32 += kLanePacking.m_Count[uiKeep];
        };
        pack(values0, uiStartsLow & 15);
        pack(values1, uiStartsLow >> 4);
        pack(values2, uiStartsHigh & 15);
        pack(values3, uiStartsHigh >> 4);
        previous = bytes;
        p += 16;
    }
    if (p != pIn)
        p += CarriedBytes(p);
    return {size_t(p - pIn), size_t(pOut32 - reinterpret_cast<uint32_t*>(pOut))};
}

// Encodes four values below 0x200000 to pOut and returns the end. It writes 16 bytes; with six
// bytes of room per character that stays within bounds.
inline unsigned char* EncodeFour(uint32x4_t values, unsigned char* pOut)
{
    // Continuation bytes each value needs: 0 to 3.
    const uint32x4_t extra = vreinterpretq_u32_s32(vnegq_s32(vreinterpretq_s32_u32(
        vaddq_u32(vaddq_u32(vcgtq_u32(values, vdupq_n_u32(0x7F)), vcgtq_u32(values, vdupq_n_u32(0x7FF))),
                  vcgtq_u32(values, vdupq_n_u32(0xFFFF))))));
    const int32x4_t extraSigned = vreinterpretq_s32_u32(extra);
    const uint8x16_t tableIndex = TableIndex(extra);
    const uint32x4_t lead =
        vorrq_u32(vreinterpretq_u32_u8(vqtbl1q_u8(vreinterpretq_u8_u32(vld1q_u32(kLeadMarks)), tableIndex)),
                  vshlq_u32(values, vmulq_n_s32(extraSigned, -6)));
    // The three continuation bytes of the four-byte form in writing order, cut to the ones
    // this value needs.
    const uint32x4_t continuations = vorrq_u32(
        vorrq_u32(vandq_u32(vshrq_n_u32(values, 12), vdupq_n_u32(0x3F)),
                  vandq_u32(vshlq_n_u32(values, 2), vdupq_n_u32(0x3F00))),
        vorrq_u32(vandq_u32(vshlq_n_u32(values, 16), vdupq_n_u32(0x3F0000)), vdupq_n_u32(0x808080)));
    const uint32x4_t needed = vshlq_u32(continuations, vmlaq_n_s32(vdupq_n_s32(-24), extraSigned, 8));
    const uint32x4_t sequences = vorrq_u32(lead, vshlq_n_u32(needed, 8));
    const int32_t kLengthShifts[4] = {0, 2, 4, 6};
    const uint32_t uiIndex = vaddvq_u32(vshlq_u32(extra, vld1q_s32(kLengthShifts)));
    const SSequencePacking::SRow& row = kSequencePacking.m_Rows[uiIndex];
    vst1q_u8(pOut, vqtbl1q_u8(vreinterpretq_u8_u32(sequences), vld1q_u8(row.m_Shuffle)));
    return pOut + row.m_Length;
}

// 16 characters per round when they are all ASCII, else runs of up to 64 on the general path:
// mixed text would mispredict a test for ASCII before every four characters.
SProgress EncodeBlocksNeon(const wchar_t* pIn, size_t uiLength, unsigned char* pOut)
{
    const auto* pValues = reinterpret_cast<const uint32_t*>(pIn);
    size_t i = 0;
    unsigned char* o = pOut;
    while (uiLength - i >= 16)
    {
        const uint32x4_t a = vld1q_u32(pValues + i), b = vld1q_u32(pValues + i + 4);
        const uint32x4_t c = vld1q_u32(pValues + i + 8), d = vld1q_u32(pValues + i + 12);
        if (vmaxvq_u32(vorrq_u32(vorrq_u32(a, b), vorrq_u32(c, d))) < 0x80)
        {
            const uint16x8_t first = vcombine_u16(vmovn_u32(a), vmovn_u32(b));
            const uint16x8_t second = vcombine_u16(vmovn_u32(c), vmovn_u32(d));
            vst1q_u8(o, vcombine_u8(vmovn_u16(first), vmovn_u16(second)));
            o += 16;
            i += 16;
            continue;
        }
        const size_t uiRunEnd = i + std::min<size_t>(64, (uiLength - i) & ~size_t(3));
        for (; i < uiRunEnd; i += 4)
        {
            const uint32x4_t values = vld1q_u32(pValues + i);
            // Values from 0x200000 on, negative ones too, take the full encoder.
            if (vmaxvq_u32(values) >= 0x200000)
                return {i, size_t(o - pOut)};
            o = EncodeFour(values, o);
        }
    }
    return {i, size_t(o - pOut)};
}
} // namespace

std::vector<SUtf8Tier> CpuTiers()
{
    return {{"neon", DecodeBlocksNeon, EncodeBlocksNeon}};
}
} // namespace ZodavaRidi::Utf8Detail

#endif
