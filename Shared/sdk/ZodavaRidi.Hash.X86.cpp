// x86-64 block functions for the digests: SHA-1 and SHA-256 with the SHA extensions, SHA-512
// with an AVX2 message schedule and BMI2 rotates, picked at run time from what CPUID reports.
#include "detail/CpuFeatures.h"
#include "detail/HashBlocks.h"

#if defined(__x86_64__)

#include <immintrin.h>

// The functions below carry target attributes instead of the whole file being built with
// -msha: the library must still load and run on CPUs without these instructions, and only
// the functions that are chosen after the CPUID check may use them.
#define KVR_TARGET_SHA __attribute__((target("sha,sse4.1,ssse3")))
#define KVR_TARGET_AVX2 __attribute__((target("avx2,bmi2,bmi")))
// GCC's reassociation reorders the sums of a round so that Sigma1(e), the slowest term, lands
// early in the chain from one e to the next; keeping the written order (h + W + K first, then
// Ch, then Sigma1) makes SHA-512 about a fifth faster.
#if defined(__GNUC__) && !defined(__clang__)
#define KVR_KEEP_SUM_ORDER __attribute__((optimize("no-tree-reassoc")))
#else
#define KVR_KEEP_SUM_ORDER
#endif

namespace ZodavaRidi::HashDetail
{
namespace
{
using Detail::CpuFeatures;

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
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pBlocks + 16 * i)),
                                    byteSwap);

            // Four rounds per group g; the next message words are made from the last four groups
            // while these rounds run.
#define SHA256_GROUP(g)                                                                                      \
    do                                                                                                       \
    {                                                                                                        \
        __m128i wk = _mm_add_epi32(m[(g)&3], _mm_loadu_si128(K + (g)));                                      \
        state1 = _mm_sha256rnds2_epu32(state1, state0, wk);                                                  \
        state0 = _mm_sha256rnds2_epu32(state0, state1, _mm_shuffle_epi32(wk, 0x0E));                         \
        if ((g) < 12)                                                                                        \
        {                                                                                                    \
            __m128i next = _mm_sha256msg1_epu32(m[(g)&3], m[((g) + 1) & 3]);                                 \
            next = _mm_add_epi32(next, _mm_alignr_epi8(m[((g) + 3) & 3], m[((g) + 2) & 3], 4));              \
            m[(g)&3] = _mm_sha256msg2_epu32(next, m[((g) + 3) & 3]);                                         \
        }                                                                                                    \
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
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pBlocks + 16 * i)),
                                    byteSwap);

        // Group g runs rounds 4g to 4g+3. The E input of a group is derived from the A of the
        // state before the previous group (sha1nexte), so that state is carried in prev.
        __m128i prev = abcd;
        __m128i e = _mm_add_epi32(e0, m[0]);
        abcd = _mm_sha1rnds4_epu32(abcd, e, 0);
#define SHA1_GROUP(g, f)                                                                                     \
    do                                                                                                       \
    {                                                                                                        \
        if ((g) >= 4)                                                                                        \
            m[(g)&3] = _mm_sha1msg2_epu32(                                                                   \
                _mm_xor_si128(_mm_sha1msg1_epu32(m[(g)&3], m[((g) + 1) & 3]), m[((g) + 2) & 3]),             \
                m[((g) + 3) & 3]);                                                                           \
        e = _mm_sha1nexte_epu32(prev, m[(g)&3]);                                                             \
        prev = abcd;                                                                                         \
        abcd = _mm_sha1rnds4_epu32(abcd, e, f);                                                              \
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
// SHA-512 for two blocks at a time: AVX2 computes the message schedule of both blocks (each
// 128-bit half holds two words of one block), interleaved with the scalar rounds of the first
// block, which leaves the second block's rounds free of schedule work. The scalar rounds
// use BMI2's rorx, which rotates without touching the flags or needing a copy.
KVR_TARGET_AVX2 inline __m256i Sha512SmallSigma0(__m256i x)
{
    __m256i right = _mm256_xor_si256(_mm256_xor_si256(_mm256_srli_epi64(x, 1), _mm256_srli_epi64(x, 7)),
                                     _mm256_srli_epi64(x, 8));
    return _mm256_xor_si256(right, _mm256_xor_si256(_mm256_slli_epi64(x, 63), _mm256_slli_epi64(x, 56)));
}

KVR_TARGET_AVX2 inline __m256i Sha512SmallSigma1(__m256i x)
{
    __m256i right = _mm256_xor_si256(_mm256_xor_si256(_mm256_srli_epi64(x, 19), _mm256_srli_epi64(x, 61)),
                                     _mm256_srli_epi64(x, 6));
    return _mm256_xor_si256(right, _mm256_xor_si256(_mm256_slli_epi64(x, 45), _mm256_slli_epi64(x, 3)));
}

inline uint64_t RotR64(uint64_t x, unsigned n)
{
    return (x >> n) | (x << (64 - n));
}

// One round; wk is W[t] + K[t]. The caller renames the variables instead of moving them.
// Maj(a, b, c) is b ^ ((a ^ b) & (b ^ c)), and b ^ c of this round is a ^ b of the round
// before, so the running value bc saves an operation per round.
#define SHA512_SCALAR_ROUND(a, b, c, d, e, f, g, h, wk)                                                      \
    do                                                                                                       \
    {                                                                                                        \
        uint64_t t1 = h + (wk) + (g ^ (e & (f ^ g))) + (RotR64(e, 14) ^ RotR64(e, 18) ^ RotR64(e, 41));      \
        uint64_t ab = a ^ b;                                                                                 \
        d += t1;                                                                                             \
        h = t1 + (RotR64(a, 28) ^ RotR64(a, 34) ^ RotR64(a, 39)) + (b ^ (ab & bc));                          \
        bc = ab;                                                                                             \
    } while (0)

#define SHA512_EIGHT_ROUNDS(wk, t)                                                                           \
    do                                                                                                       \
    {                                                                                                        \
        SHA512_SCALAR_ROUND(a, b, c, d, e, f, g, h, wk(t));                                                  \
        SHA512_SCALAR_ROUND(h, a, b, c, d, e, f, g, wk((t) + 1));                                            \
        SHA512_SCALAR_ROUND(g, h, a, b, c, d, e, f, wk((t) + 2));                                            \
        SHA512_SCALAR_ROUND(f, g, h, a, b, c, d, e, wk((t) + 3));                                            \
        SHA512_SCALAR_ROUND(e, f, g, h, a, b, c, d, wk((t) + 4));                                            \
        SHA512_SCALAR_ROUND(d, e, f, g, h, a, b, c, wk((t) + 5));                                            \
        SHA512_SCALAR_ROUND(c, d, e, f, g, h, a, b, wk((t) + 6));                                            \
        SHA512_SCALAR_ROUND(b, c, d, e, f, g, h, a, wk((t) + 7));                                            \
    } while (0)

KVR_TARGET_AVX2 KVR_KEEP_SUM_ORDER void Sha512BlocksAvx2(uint64_t* pState, const uint8_t* pBlocks,
                                                         size_t uiBlocks)
{
    const __m256i byteSwap = _mm256_set_epi64x(0x08090a0b0c0d0e0fULL, 0x0001020304050607ULL,
                                               0x08090a0b0c0d0e0fULL, 0x0001020304050607ULL);
    // wk[j] holds W + K of rounds 2j and 2j+1: first block in [0] and [1], second in [2] and [3].
    alignas(32) uint64_t wk[40][4];
    // The rounds read W + K through a pointer the compiler cannot see through; otherwise it
    // forwards the stored vectors into the rounds as lane extracts, which are slower than
    // plain loads.
    const uint64_t* pWk = &wk[0][0];
    __asm__("" : "+r"(pWk));
    uint64_t a = pState[0], b = pState[1], c = pState[2], d = pState[3];
    uint64_t e = pState[4], f = pState[5], g = pState[6], h = pState[7];

    while (uiBlocks)
    {
        // A lone last block is scheduled in both halves and run once.
        const uint8_t* pSecond = uiBlocks >= 2 ? pBlocks + 128 : pBlocks;
        __m256i x[8];
        for (int k = 0; k < 8; ++k)
        {
            __m256i words = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pBlocks + 16 * k))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSecond + 16 * k)), 1);
            x[k] = _mm256_shuffle_epi8(words, byteSwap);
            __m256i k2 = _mm256_broadcastsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(g_Sha512RoundConstants + 2 * k)));
            _mm256_store_si256(reinterpret_cast<__m256i*>(wk[k]), _mm256_add_epi64(x[k], k2));
        }

        uint64_t sa = a, sb = b, sc = c, sd = d, se = e, sf = f, sg = g, sh = h;
        uint64_t bc = b ^ c;
#define SHA512_SCHEDULE(j)                                                                                   \
    do                                                                                                       \
    {                                                                                                        \
        const int k = (j)&7;                                                                                 \
        __m256i w15 = _mm256_alignr_epi8(x[(k + 1) & 7], x[k], 8);                                           \
        __m256i w7 = _mm256_alignr_epi8(x[(k + 5) & 7], x[(k + 4) & 7], 8);                                  \
        x[k] = _mm256_add_epi64(_mm256_add_epi64(x[k], Sha512SmallSigma0(w15)),                              \
                                _mm256_add_epi64(w7, Sha512SmallSigma1(x[(k + 7) & 7])));                    \
        __m256i k2 = _mm256_broadcastsi128_si256(                                                            \
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(g_Sha512RoundConstants + 16 + 2 * (j))));       \
        _mm256_store_si256(reinterpret_cast<__m256i*>(wk[8 + (j)]), _mm256_add_epi64(x[k], k2));             \
    } while (0)
#define WK_FIRST(t) pWk[(t) / 2 * 4 + (t) % 2]
#define WK_SECOND(t) pWk[(t) / 2 * 4 + 2 + (t) % 2]
        // First block: four schedule steps (eight words) ahead of every eight rounds. Written
        // out with constant indices so that x[] stays in registers.
#define SHA512_FIRST_GROUP(t)                                                                                \
    do                                                                                                       \
    {                                                                                                        \
        SHA512_SCHEDULE((t) / 2);                                                                            \
        SHA512_SCHEDULE((t) / 2 + 1);                                                                        \
        SHA512_SCHEDULE((t) / 2 + 2);                                                                        \
        SHA512_SCHEDULE((t) / 2 + 3);                                                                        \
        SHA512_EIGHT_ROUNDS(WK_FIRST, t);                                                                    \
    } while (0)
        SHA512_FIRST_GROUP(0);
        SHA512_FIRST_GROUP(8);
        SHA512_FIRST_GROUP(16);
        SHA512_FIRST_GROUP(24);
        SHA512_FIRST_GROUP(32);
        SHA512_FIRST_GROUP(40);
        SHA512_FIRST_GROUP(48);
        SHA512_FIRST_GROUP(56);
        SHA512_EIGHT_ROUNDS(WK_FIRST, 64);
        SHA512_EIGHT_ROUNDS(WK_FIRST, 72);
#undef SHA512_FIRST_GROUP
        a += sa, b += sb, c += sc, d += sd, e += se, f += sf, g += sg, h += sh;
        if (uiBlocks >= 2)
        {
            sa = a, sb = b, sc = c, sd = d, se = e, sf = f, sg = g, sh = h;
            bc = b ^ c;
            SHA512_EIGHT_ROUNDS(WK_SECOND, 0);
            SHA512_EIGHT_ROUNDS(WK_SECOND, 8);
            SHA512_EIGHT_ROUNDS(WK_SECOND, 16);
            SHA512_EIGHT_ROUNDS(WK_SECOND, 24);
            SHA512_EIGHT_ROUNDS(WK_SECOND, 32);
            SHA512_EIGHT_ROUNDS(WK_SECOND, 40);
            SHA512_EIGHT_ROUNDS(WK_SECOND, 48);
            SHA512_EIGHT_ROUNDS(WK_SECOND, 56);
            SHA512_EIGHT_ROUNDS(WK_SECOND, 64);
            SHA512_EIGHT_ROUNDS(WK_SECOND, 72);
            a += sa, b += sb, c += sc, d += sd, e += se, f += sf, g += sg, h += sh;
            pBlocks += 256;
            uiBlocks -= 2;
        }
        else
        {
            pBlocks += 128;
            uiBlocks -= 1;
        }
#undef SHA512_SCHEDULE
#undef WK_FIRST
#undef WK_SECOND
    }
    pState[0] = a, pState[1] = b, pState[2] = c, pState[3] = d;
    pState[4] = e, pState[5] = f, pState[6] = g, pState[7] = h;
}
#undef SHA512_EIGHT_ROUNDS
#undef SHA512_SCALAR_ROUND
} // namespace

Sha1BlocksFn FindSha1BlocksAccelerated()
{
    return CpuFeatures().bSha ? Sha1BlocksShaNi : nullptr;
}
Sha256BlocksFn FindSha256BlocksAccelerated()
{
    return CpuFeatures().bSha ? Sha256BlocksShaNi : nullptr;
}
Sha512BlocksFn FindSha512BlocksAccelerated()
{
    return CpuFeatures().bAvx2Bmi2 ? Sha512BlocksAvx2 : nullptr;
}
Md5BlocksFn FindMd5BlocksAccelerated()
{
    return nullptr;
}
} // namespace ZodavaRidi::HashDetail

#endif
