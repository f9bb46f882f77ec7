// arm64 block functions for the digests: SHA-1 and SHA-256 with the Armv8 SHA instructions,
// used when the kernel reports them in the hardware capabilities (getauxval).
#include "detail/HashBlocks.h"

#if defined(__aarch64__)

#include <arm_neon.h>
#include <sys/auxv.h>

#ifndef HWCAP_SHA1
#define HWCAP_SHA1 (1 << 5)
#endif
#ifndef HWCAP_SHA2
#define HWCAP_SHA2 (1 << 6)
#endif

// Only these functions are built for the crypto extension; the rest of the library stays
// plain Armv8-A, so it still runs on cores without it.
#define KVR_TARGET_CRYPTO __attribute__((target("+crypto")))

namespace ZodavaRidi::HashDetail
{
namespace
{
KVR_TARGET_CRYPTO void Sha256BlocksArmv8(uint32_t* pState, const uint8_t* pBlocks, size_t uiBlocks)
{
    uint32x4_t abcd = vld1q_u32(pState);
    uint32x4_t efgh = vld1q_u32(pState + 4);
    for (; uiBlocks; --uiBlocks, pBlocks += 64)
    {
        const uint32x4_t savedAbcd = abcd, savedEfgh = efgh;
        uint32x4_t m[4];
        for (int i = 0; i < 4; ++i)
            m[i] = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(pBlocks + 16 * i)));
        for (int g = 0; g < 16; ++g)
        {
            uint32x4_t wk = vaddq_u32(m[g & 3], vld1q_u32(g_Sha256RoundConstants + 4 * g));
            if (g < 12)
                m[g & 3] = vsha256su1q_u32(vsha256su0q_u32(m[g & 3], m[(g + 1) & 3]), m[(g + 2) & 3],
                                           m[(g + 3) & 3]);
            uint32x4_t before = abcd;
            abcd = vsha256hq_u32(abcd, efgh, wk);
            efgh = vsha256h2q_u32(efgh, before, wk);
        }
        abcd = vaddq_u32(abcd, savedAbcd);
        efgh = vaddq_u32(efgh, savedEfgh);
    }
    vst1q_u32(pState, abcd);
    vst1q_u32(pState + 4, efgh);
}

KVR_TARGET_CRYPTO void Sha1BlocksArmv8(uint32_t* pState, const uint8_t* pBlocks, size_t uiBlocks)
{
    static const uint32_t roundConstants[4] = {0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xca62c1d6};
    uint32x4_t abcd = vld1q_u32(pState);
    uint32_t e = pState[4];
    for (; uiBlocks; --uiBlocks, pBlocks += 64)
    {
        const uint32x4_t savedAbcd = abcd;
        const uint32_t savedE = e;
        uint32x4_t m[4];
        for (int i = 0; i < 4; ++i)
            m[i] = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(pBlocks + 16 * i)));
        for (int g = 0; g < 20; ++g)
        {
            uint32x4_t wk = vaddq_u32(m[g & 3], vdupq_n_u32(roundConstants[g / 5]));
            if (g < 16)
                m[g & 3] =
                    vsha1su1q_u32(vsha1su0q_u32(m[g & 3], m[(g + 1) & 3], m[(g + 2) & 3]), m[(g + 3) & 3]);
            // After four rounds E is the A of four rounds before, rotated by 30.
            uint32_t nextE = vsha1h_u32(vgetq_lane_u32(abcd, 0));
            if (g < 5)
                abcd = vsha1cq_u32(abcd, e, wk);
            else if (g < 10 || g >= 15)
                abcd = vsha1pq_u32(abcd, e, wk);
            else
                abcd = vsha1mq_u32(abcd, e, wk);
            e = nextE;
        }
        abcd = vaddq_u32(abcd, savedAbcd);
        e += savedE;
    }
    vst1q_u32(pState, abcd);
    pState[4] = e;
}

unsigned long HardwareCaps()
{
    static const unsigned long caps = getauxval(AT_HWCAP);
    return caps;
}
} // namespace

Sha1BlocksFn FindSha1BlocksAccelerated()
{
    return (HardwareCaps() & HWCAP_SHA1) ? Sha1BlocksArmv8 : nullptr;
}
Sha256BlocksFn FindSha256BlocksAccelerated()
{
    return (HardwareCaps() & HWCAP_SHA2) ? Sha256BlocksArmv8 : nullptr;
}
Sha512BlocksFn FindSha512BlocksAccelerated()
{
    return nullptr;
}
Md5BlocksFn FindMd5BlocksAccelerated()
{
    return nullptr;
}
} // namespace ZodavaRidi::HashDetail

#endif
