// x86-64 block functions for the digests: SHA-1 and SHA-256 with the SHA extensions, SHA-512
// built for BMI2 (rotate without flags), picked at run time from what CPUID reports.
#include "detail/HashBlocks.h"

#if defined(__x86_64__)

#include <cpuid.h>
#include <immintrin.h>

// The functions below carry target attributes instead of the whole file being built with
// -msha: the library must still load and run on CPUs without these instructions, and only
// the functions that are chosen after the CPUID check may use them.
#define KVR_TARGET_SHA __attribute__((target("sha,sse4.1,ssse3")))
#define KVR_TARGET_BMI2 __attribute__((target("bmi2,bmi")))

namespace ZodavaRidi::HashDetail
{
namespace
{
struct SCpuFeatures
{
    bool bSha = false;
    bool bBmi2 = false;
};

SCpuFeatures ReadCpuFeatures()
{
    SCpuFeatures features;
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return features;
    bool bSse41 = c & (1u << 19), bSsse3 = c & (1u << 9);
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d))
    {
        features.bSha = bSse41 && bSsse3 && (b & (1u << 29));
        features.bBmi2 = (b & (1u << 8)) && (b & (1u << 3));
    }
    return features;
}

const SCpuFeatures& CpuFeatures()
{
    static const SCpuFeatures features = ReadCpuFeatures();
    return features;
}

KVR_TARGET_SHA void Sha256BlocksShaNi(uint32_t* pState, const uint8_t* pBlocks, size_t uiBlocks)
{
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // The instructions want the state as ABEF and CDGH, highest word first.
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pState)), 0xB1);
    __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pState + 4)), 0x1B);
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);
    const __m128i* K = reinterpret_cast<const __m128i*>(g_Sha256RoundConstants);

    for (; uiBlocks; --uiBlocks, pBlocks += 64)
    {
        const __m128i saved0 = state0, saved1 = state1;
        __m128i m[4];
        for (int i = 0; i < 4; ++i)
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pBlocks + 16 * i)), byteSwap);

        // Four rounds per group g; the next message words are made from the last four groups
        // while these rounds run.
#define SHA256_GROUP(g)                                                                                      \
    do                                                                                                     \
    {                                                                                                      \
        __m128i wk = _mm_add_epi32(m[(g) & 3], _mm_loadu_si128(K + (g)));                                  \
        state1 = _mm_sha256rnds2_epu32(state1, state0, wk);                                                \
        state0 = _mm_sha256rnds2_epu32(state0, state1, _mm_shuffle_epi32(wk, 0x0E));                       \
        if ((g) < 12)                                                                                      \
        {                                                                                                  \
            __m128i next = _mm_sha256msg1_epu32(m[(g) & 3], m[((g) + 1) & 3]);                              \
            next = _mm_add_epi32(next, _mm_alignr_epi8(m[((g) + 3) & 3], m[((g) + 2) & 3], 4));             \
            m[(g) & 3] = _mm_sha256msg2_epu32(next, m[((g) + 3) & 3]);                                     \
        }                                                                                                  \
    } while (0)
        SHA256_GROUP(0);
        SHA256_GROUP(1);
        SHA256_GROUP(2);
        SHA256_GROUP(3);
        SHA256_GROUP(4);
        SHA256_GROUP(5);
        SHA256_GROUP(6);
        SHA256_GROUP(7);
        SHA256_GROUP(8);
        SHA256_GROUP(9);
        SHA256_GROUP(10);
        SHA256_GROUP(11);
        SHA256_GROUP(12);
        SHA256_GROUP(13);
        SHA256_GROUP(14);
        SHA256_GROUP(15);
#undef SHA256_GROUP
        state0 = _mm_add_epi32(state0, saved0);
        state1 = _mm_add_epi32(state1, saved1);
    }

    tmp = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);
    state1 = _mm_alignr_epi8(state1, tmp, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pState), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pState + 4), state1);
}

KVR_TARGET_SHA void Sha1BlocksShaNi(uint32_t* pState, const uint8_t* pBlocks, size_t uiBlocks)
{
    // Word 0 of the block must land in the highest lane: reverse all 16 bytes.
    const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pState)), 0x1B);
    __m128i e0 = _mm_set_epi32(int(pState[4]), 0, 0, 0);

    for (; uiBlocks; --uiBlocks, pBlocks += 64)
    {
        const __m128i savedAbcd = abcd, savedE = e0;
        __m128i m[4];
        for (int i = 0; i < 4; ++i)
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pBlocks + 16 * i)), byteSwap);

        // Group g runs rounds 4g to 4g+3. The E input of a group is derived from the A of the
        // state before the previous group (sha1nexte), so that state is carried in prev.
        __m128i prev = abcd;
        __m128i e = _mm_add_epi32(e0, m[0]);
        abcd = _mm_sha1rnds4_epu32(abcd, e, 0);
#define SHA1_GROUP(g, f)                                                                                     \
    do                                                                                                     \
    {                                                                                                      \
        if ((g) >= 4)                                                                                      \
            m[(g) & 3] = _mm_sha1msg2_epu32(                                                               \
                _mm_xor_si128(_mm_sha1msg1_epu32(m[(g) & 3], m[((g) + 1) & 3]), m[((g) + 2) & 3]),         \
                m[((g) + 3) & 3]);                                                                         \
        e = _mm_sha1nexte_epu32(prev, m[(g) & 3]);                                                         \
        prev = abcd;                                                                                       \
        abcd = _mm_sha1rnds4_epu32(abcd, e, f);                                                            \
    } while (0)
        SHA1_GROUP(1, 0);
        SHA1_GROUP(2, 0);
        SHA1_GROUP(3, 0);
        SHA1_GROUP(4, 0);
        SHA1_GROUP(5, 1);
        SHA1_GROUP(6, 1);
        SHA1_GROUP(7, 1);
        SHA1_GROUP(8, 1);
        SHA1_GROUP(9, 1);
        SHA1_GROUP(10, 2);
        SHA1_GROUP(11, 2);
        SHA1_GROUP(12, 2);
        SHA1_GROUP(13, 2);
        SHA1_GROUP(14, 2);
        SHA1_GROUP(15, 3);
        SHA1_GROUP(16, 3);
        SHA1_GROUP(17, 3);
        SHA1_GROUP(18, 3);
        SHA1_GROUP(19, 3);
#undef SHA1_GROUP
        e0 = _mm_sha1nexte_epu32(prev, savedE);
        abcd = _mm_add_epi32(abcd, savedAbcd);
    }

    _mm_storeu_si128(reinterpret_cast<__m128i*>(pState), _mm_shuffle_epi32(abcd, 0x1B));
    pState[4] = uint32_t(_mm_extract_epi32(e0, 3));
}
} // namespace

Sha1BlocksFn FindSha1BlocksAccelerated() { return CpuFeatures().bSha ? Sha1BlocksShaNi : nullptr; }
Sha256BlocksFn FindSha256BlocksAccelerated() { return CpuFeatures().bSha ? Sha256BlocksShaNi : nullptr; }
Sha512BlocksFn FindSha512BlocksAccelerated() { return nullptr; }
Md5BlocksFn FindMd5BlocksAccelerated() { return nullptr; }
} // namespace ZodavaRidi::HashDetail

#endif
