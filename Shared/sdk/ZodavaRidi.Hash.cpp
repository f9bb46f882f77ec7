// Message digests, HMAC-SHA-1, hex text of bytes and the lookup2 hash.
//
// Design note: every context buffers a partial block and hands runs of whole blocks to a
// block function in one call, straight from the caller's memory where possible, so that the
// CPU-specific paths (SHA instructions on x86-64 and arm64) keep their state in registers
// across blocks. The block function is picked once per process (see SelectedSha256Blocks).
#include "ZodavaRidi.Hash.h"

#include "detail/HashBlocks.h"

#include <algorithm>
#include <cstring>
#include <string.h> // explicit_bzero

namespace ZodavaRidi
{
namespace
{
// The amount n must be 1 to 31: with 0 or 32 one of the two shifts would be by the full width,
// which is undefined. The callers here pass constants from 1 to 30. RotL32(0x80000001, 1) gives
// 0x00000003.
inline uint32_t RotL32(uint32_t x, unsigned n)
{
    return (x << n) | (x >> (32 - n));
}
inline uint32_t RotR32(uint32_t x, unsigned n)
{
    return (x >> n) | (x << (32 - n));
}
// The same rule for 64 bits: n must be 1 to 63. The SHA-512 rounds below pass constants from 1 to
// 61.
inline uint64_t RotR64(uint64_t x, unsigned n)
{
    return (x >> n) | (x << (64 - n));
}

// Builds the word from single bytes, so the result is the same on any host byte order and p needs
// no alignment; FeedBlocks hands over the caller's memory at whatever address it starts. Each byte
// is widened before its shift, because a byte of 0x80 or more shifted by 24 as a signed int would
// overflow. Bytes 78 56 34 12 give 0x12345678.
inline uint32_t LoadLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// The big-endian twin for the SHA family: bytes 12 34 56 78 give 0x12345678.
inline uint32_t LoadBE32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint64_t LoadBE64(const uint8_t* p)
{
    // The high half must be widened before the shift, as shifting a 32-bit value by 32 is
    // undefined.
    return uint64_t(LoadBE32(p)) << 32 | LoadBE32(p + 4);
}
inline void StoreLE32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
inline void StoreBE32(uint8_t* p, uint32_t v)
{
    // The shift runs 24, 16, 8, 0, so the top byte is stored first.
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (24 - 8 * i));
}
inline void StoreBE64(uint8_t* p, uint64_t v)
{
    StoreBE32(p, uint32_t(v >> 32));
    StoreBE32(p + 4, uint32_t(v));
}

// Wipes key material and intermediate digests; unlike memset it is never optimised away.
inline void Wipe(void* p, size_t uiSize)
{
    explicit_bzero(p, uiSize);
}

// The shared buffering of the Merkle-Damgard digests: fills the partial block, runs whole
// blocks directly from the input, keeps the rest. uiUsed is the number of bytes already in
// the buffer (the byte count modulo the block size).
template <size_t BlockSize, typename TState, typename TBlocks>
void FeedBlocks(TState* pState, uint8_t* pBuffer, size_t uiUsed, const uint8_t* pData, size_t uiLength,
                TBlocks blocks)
{
    // Example with 64-byte blocks, 60 bytes buffered and 150 new ones: 4 bytes complete the buffer
    // and it is run, the next 128 bytes run as two blocks straight from the input, and the last 18
    // are copied to the start of the buffer.
    if (uiUsed)
    {
        size_t uiTake = std::min(BlockSize - uiUsed, uiLength);
        std::memcpy(pBuffer + uiUsed, pData, uiTake);
        pData += uiTake;
        uiLength -= uiTake;
        // The block is still not full, so the new bytes just wait in the buffer. The caller has
        // already advanced its count, and the next call continues behind them.
        if (uiUsed + uiTake < BlockSize)
            return;
        blocks(pState, pBuffer, 1);
    }
    // From here on the buffer holds nothing that is still needed: either it was empty or it has
    // just been run.
    if (uiLength >= BlockSize)
    {
        // All whole blocks go in one call, so an accelerated function loads and stores the state
        // once and not per block.
        blocks(pState, pData, uiLength / BlockSize);
        pData += uiLength / BlockSize * BlockSize;
        uiLength %= BlockSize;
    }
    // The rest is shorter than a block and starts at buffer position 0, which matches the caller's
    // byte count modulo the block size.
    if (uiLength)
        std::memcpy(pBuffer, pData, uiLength);
}

// Appends the 0x80 marker, zeros and the message length (big-endian for SHA, little-endian
// for MD5) in a field of uiLengthBytes at the end of the last block, and runs the block(s).
template <size_t BlockSize, typename TState, typename TBlocks>
void PadAndFinish(TState* pState, uint8_t* pBuffer, size_t uiUsed, const uint8_t* pLengthField,
                  size_t uiLengthBytes, TBlocks blocks)
{
    // There is room for the marker in any case: FeedBlocks runs a buffer as soon as it is full, so
    // uiUsed is at most BlockSize - 1 on entry.
    pBuffer[uiUsed++] = 0x80;
    // Decides between one and two final blocks. With 64-byte blocks and an 8-byte length, 55 used
    // bytes become 56 with the marker and the length just fits; 56 become 57, so this block is
    // filled with zeros and run, and the length goes into a second one.
    if (uiUsed > BlockSize - uiLengthBytes)
    {
        std::memset(pBuffer + uiUsed, 0, BlockSize - uiUsed);
        blocks(pState, pBuffer, 1);
        uiUsed = 0;
    }
    // Clears bytes left over from earlier blocks, which would otherwise be hashed as padding.
    std::memset(pBuffer + uiUsed, 0, BlockSize - uiUsed);
    std::memcpy(pBuffer + BlockSize - uiLengthBytes, pLengthField, uiLengthBytes);
    // After this the state is the finished digest and no longer a running one, so a context has to
    // be initialised again before it takes a new message.
    blocks(pState, pBuffer, 1);
}
} // namespace

//
// Portable block functions
//
namespace HashDetail
{
// The x86-64 and arm64 block functions read this table too, four neighbouring words per load, so
// the order and the tight packing are part of the interface.
const uint32_t g_Sha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Shared with the AVX2 code, which loads two neighbouring words at a time and broadcasts them to
// both halves of a vector.
const uint64_t g_Sha512RoundConstants[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

// Takes the state through as many blocks as given and writes it back once at the end; with zero
// blocks it is stored back unchanged. The 64 steps are written out with the variable names
// rotated, so no values are moved between steps.
void Md5BlocksPortable(uint32_t* pState, const uint8_t* pBlocks, size_t uiBlocks)
{
    uint32_t a = pState[0], b = pState[1], c = pState[2], d = pState[3];
    for (; uiBlocks; --uiBlocks, pBlocks += 64)
    {
        // MD5 reads its message words little-endian, unlike the SHA functions below.
        uint32_t m[16];
        for (int i = 0; i < 16; ++i)
            m[i] = LoadLE32(pBlocks + 4 * i);
        // The state before the block is added back after the 64 steps, so it has to be kept.
        const uint32_t aa = a, bb = b, cc = c, dd = d;
        // F and G are written as sums of disjoint bit sets: the two halves no longer depend
        // on each other, which shortens the critical path of each step.
#define MD5_STEP(f, w, x, y, z, k, s) w = x + RotL32(w + (f) + (k), s)
// Bit by bit, x selects y where it is 1 and z where it is 0. The two masks never share a bit, so
// the sum has no carries and equals an OR: for x = 0xC, y = 0xA, z = 0x5 in four bits it is 8 + 1
// = 9.
#define MD5_F(x, y, z) (((x) & (y)) + (~(x) & (z)))
// The same selection with z as the selector: x where z is 1, y where it is 0.
#define MD5_G(x, y, z) (((x) & (z)) + ((y) & ~(z)))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
        // Round one takes the message words in order. Each step replaces one variable, in the turn
        // a, d, c, b, and the next step uses the new value as its x; after four steps the names
        // are back in place and the shifts 7, 12, 17, 22 repeat.
        MD5_STEP(MD5_F(b, c, d), a, b, c, d, m[0] + 0xd76aa478, 7);
        MD5_STEP(MD5_F(a, b, c), d, a, b, c, m[1] + 0xe8c7b756, 12);
        MD5_STEP(MD5_F(d, a, b), c, d, a, b, m[2] + 0x242070db, 17);
        MD5_STEP(MD5_F(c, d, a), b, c, d, a, m[3] + 0xc1bdceee, 22);
        MD5_STEP(MD5_F(b, c, d), a, b, c, d, m[4] + 0xf57c0faf, 7);
        MD5_STEP(MD5_F(a, b, c), d, a, b, c, m[5] + 0x4787c62a, 12);
        MD5_STEP(MD5_F(d, a, b), c, d, a, b, m[6] + 0xa8304613, 17);
        MD5_STEP(MD5_F(c, d, a), b, c, d, a, m[7] + 0xfd469501, 22);
        MD5_STEP(MD5_F(b, c, d), a, b, c, d, m[8] + 0x698098d8, 7);
        MD5_STEP(MD5_F(a, b, c), d, a, b, c, m[9] + 0x8b44f7af, 12);
        MD5_STEP(MD5_F(d, a, b), c, d, a, b, m[10] + 0xffff5bb1, 17);
        MD5_STEP(MD5_F(c, d, a), b, c, d, a, m[11] + 0x895cd7be, 22);
        MD5_STEP(MD5_F(b, c, d), a, b, c, d, m[12] + 0x6b901122, 7);
        MD5_STEP(MD5_F(a, b, c), d, a, b, c, m[13] + 0xfd987193, 12);
        MD5_STEP(MD5_F(d, a, b), c, d, a, b, m[14] + 0xa679438e, 17);
        MD5_STEP(MD5_F(c, d, a), b, c, d, a, m[15] + 0x49b40821, 22);

        // Round two takes word (5 * i + 1) mod 16 in step i: 1, 6, 11, 0, 5 and so on.
        MD5_STEP(MD5_G(b, c, d), a, b, c, d, m[1] + 0xf61e2562, 5);
        MD5_STEP(MD5_G(a, b, c), d, a, b, c, m[6] + 0xc040b340, 9);
        MD5_STEP(MD5_G(d, a, b), c, d, a, b, m[11] + 0x265e5a51, 14);
        MD5_STEP(MD5_G(c, d, a), b, c, d, a, m[0] + 0xe9b6c7aa, 20);
        MD5_STEP(MD5_G(b, c, d), a, b, c, d, m[5] + 0xd62f105d, 5);
        MD5_STEP(MD5_G(a, b, c), d, a, b, c, m[10] + 0x02441453, 9);
        MD5_STEP(MD5_G(d, a, b), c, d, a, b, m[15] + 0xd8a1e681, 14);
        MD5_STEP(MD5_G(c, d, a), b, c, d, a, m[4] + 0xe7d3fbc8, 20);
        MD5_STEP(MD5_G(b, c, d), a, b, c, d, m[9] + 0x21e1cde6, 5);
        MD5_STEP(MD5_G(a, b, c), d, a, b, c, m[14] + 0xc33707d6, 9);
        MD5_STEP(MD5_G(d, a, b), c, d, a, b, m[3] + 0xf4d50d87, 14);
        MD5_STEP(MD5_G(c, d, a), b, c, d, a, m[8] + 0x455a14ed, 20);
        MD5_STEP(MD5_G(b, c, d), a, b, c, d, m[13] + 0xa9e3e905, 5);
        MD5_STEP(MD5_G(a, b, c), d, a, b, c, m[2] + 0xfcefa3f8, 9);
        MD5_STEP(MD5_G(d, a, b), c, d, a, b, m[7] + 0x676f02d9, 14);
        MD5_STEP(MD5_G(c, d, a), b, c, d, a, m[12] + 0x8d2a4c8a, 20);

        // Round three takes word (3 * i + 5) mod 16 in step i: 5, 8, 11, 14, 1 and so on.
        MD5_STEP(MD5_H(b, c, d), a, b, c, d, m[5] + 0xfffa3942, 4);
        MD5_STEP(MD5_H(a, b, c), d, a, b, c, m[8] + 0x8771f681, 11);
        MD5_STEP(MD5_H(d, a, b), c, d, a, b, m[11] + 0x6d9d6122, 16);
        MD5_STEP(MD5_H(c, d, a), b, c, d, a, m[14] + 0xfde5380c, 23);
        MD5_STEP(MD5_H(b, c, d), a, b, c, d, m[1] + 0xa4beea44, 4);
        MD5_STEP(MD5_H(a, b, c), d, a, b, c, m[4] + 0x4bdecfa9, 11);
        MD5_STEP(MD5_H(d, a, b), c, d, a, b, m[7] + 0xf6bb4b60, 16);
        MD5_STEP(MD5_H(c, d, a), b, c, d, a, m[10] + 0xbebfbc70, 23);
        MD5_STEP(MD5_H(b, c, d), a, b, c, d, m[13] + 0x289b7ec6, 4);
        MD5_STEP(MD5_H(a, b, c), d, a, b, c, m[0] + 0xeaa127fa, 11);
        MD5_STEP(MD5_H(d, a, b), c, d, a, b, m[3] + 0xd4ef3085, 16);
        MD5_STEP(MD5_H(c, d, a), b, c, d, a, m[6] + 0x04881d05, 23);
        MD5_STEP(MD5_H(b, c, d), a, b, c, d, m[9] + 0xd9d4d039, 4);
        MD5_STEP(MD5_H(a, b, c), d, a, b, c, m[12] + 0xe6db99e5, 11);
        MD5_STEP(MD5_H(d, a, b), c, d, a, b, m[15] + 0x1fa27cf8, 16);
        MD5_STEP(MD5_H(c, d, a), b, c, d, a, m[2] + 0xc4ac5665, 23);

        // Round four takes word (7 * i) mod 16 in step i: 0, 7, 14, 5, 12 and so on.
        MD5_STEP(MD5_I(b, c, d), a, b, c, d, m[0] + 0xf4292244, 6);
        MD5_STEP(MD5_I(a, b, c), d, a, b, c, m[7] + 0x432aff97, 10);
        MD5_STEP(MD5_I(d, a, b), c, d, a, b, m[14] + 0xab9423a7, 15);
        MD5_STEP(MD5_I(c, d, a), b, c, d, a, m[5] + 0xfc93a039, 21);
        MD5_STEP(MD5_I(b, c, d), a, b, c, d, m[12] + 0x655b59c3, 6);
        MD5_STEP(MD5_I(a, b, c), d, a, b, c, m[3] + 0x8f0ccc92, 10);
        MD5_STEP(MD5_I(d, a, b), c, d, a, b, m[10] + 0xffeff47d, 15);
        MD5_STEP(MD5_I(c, d, a), b, c, d, a, m[1] + 0x85845dd1, 21);
        MD5_STEP(MD5_I(b, c, d), a, b, c, d, m[8] + 0x6fa87e4f, 6);
        MD5_STEP(MD5_I(a, b, c), d, a, b, c, m[15] + 0xfe2ce6e0, 10);
        MD5_STEP(MD5_I(d, a, b), c, d, a, b, m[6] + 0xa3014314, 15);
        MD5_STEP(MD5_I(c, d, a), b, c, d, a, m[13] + 0x4e0811a1, 21);
        MD5_STEP(MD5_I(b, c, d), a, b, c, d, m[4] + 0xf7537e82, 6);
        MD5_STEP(MD5_I(a, b, c), d, a, b, c, m[11] + 0xbd3af235, 10);
        MD5_STEP(MD5_I(d, a, b), c, d, a, b, m[2] + 0x2ad7d2bb, 15);
        MD5_STEP(MD5_I(c, d, a), b, c, d, a, m[9] + 0xeb86d391, 21);
#undef MD5_STEP
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I
        // Adds the state from before the block; unsigned arithmetic wraps at 32 bits, as the
        // algorithm requires. The sums are also the starting values for the next block.
        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    pState[0] = a;
    pState[1] = b;
    pState[2] = c;
    pState[3] = d;
}

// Reloads the state from pState for each block and adds the result back, so pState is valid
// between blocks. The message schedule lives in a ring of 16 words, not an array of 80.
void Sha1BlocksPortable(uint32_t* pState, const uint8_t* pBlocks, size_t uiBlocks)
{
    for (; uiBlocks; --uiBlocks, pBlocks += 64)
    {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i)
            w[i] = LoadBE32(pBlocks + 4 * i);
        uint32_t a = pState[0], b = pState[1], c = pState[2], d = pState[3], e = pState[4];
        for (int t = 0; t < 80; ++t)
        {
            uint32_t wt;
            // From round 16 on the word is made from those 3, 8, 14 and 16 rounds back. Modulo 16,
            // adding 13, 8 and 2 is the same as subtracting 3, 8 and 14, and slot t & 15 still
            // holds the word of 16 rounds ago until it is overwritten. Round 16 reads slots 13, 8,
            // 2 and 0 and stores into slot 0.
            if (t < 16)
                wt = w[t];
            else
                wt = w[t & 15] = RotL32(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
            uint32_t f, k;
            // The mixing function and its constant change every 20 rounds: selection by b, parity,
            // majority, then parity again with another constant.
            if (t < 20)
                f = (b & c) | (~b & d), k = 0x5a827999;
            else if (t < 40)
                f = b ^ c ^ d, k = 0x6ed9eba1;
            else if (t < 60)
                f = (b & c) | (b & d) | (c & d), k = 0x8f1bbcdc;
            else
                f = b ^ c ^ d, k = 0xca62c1d6;
            // Must be computed before the moves below, since it needs the old values of all five
            // variables.
            uint32_t tmp = RotL32(a, 5) + f + e + k + wt;
            // The moves go from e towards a so that each variable is read before it is
            // overwritten.
            e = d;
            d = c;
            c = RotL32(b, 30);
            b = a;
            a = tmp;
        }
        // pState still holds the values from before the block, so adding here completes the block
        // without a separate saved copy.
        pState[0] += a;
        pState[1] += b;
        pState[2] += c;
        pState[3] += d;
        pState[4] += e;
    }
}

// Serves SHA-256 and SHA-224 alike; the two differ in the starting state and the digest length,
// which the context handles.
void Sha256BlocksPortable(uint32_t* pState, const uint8_t* pBlocks, size_t uiBlocks)
{
    const uint32_t* K = g_Sha256RoundConstants;
    for (; uiBlocks; --uiBlocks, pBlocks += 64)
    {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i)
            w[i] = LoadBE32(pBlocks + 4 * i);
        uint32_t a = pState[0], b = pState[1], c = pState[2], d = pState[3];
        uint32_t e = pState[4], f = pState[5], g = pState[6], h = pState[7];
        for (int t = 0; t < 64; ++t)
        {
            // The first 16 rounds use the block's own words. Later rounds first replace slot t &
            // 15, which holds the word of 16 rounds ago, with the new one.
            if (t >= 16)
            {
                // Modulo 16, adding 1, 14 and 9 reaches the words 15, 2 and 7 rounds back. In
                // round 16 these are slots 1, 14 and 9, and the sum is added to slot 0.
                uint32_t w15 = w[(t + 1) & 15], w2 = w[(t + 14) & 15];
                // The last term is a plain shift and not a rotation, here and in s1; the bits
                // pushed out are dropped.
                uint32_t s0 = RotR32(w15, 7) ^ RotR32(w15, 18) ^ (w15 >> 3);
                uint32_t s1 = RotR32(w2, 17) ^ RotR32(w2, 19) ^ (w2 >> 10);
                w[t & 15] += s0 + s1 + w[(t + 9) & 15];
            }
            // Reads w[t & 15] after the update above, so the schedule step has to come first.
            uint32_t t1 =
                h + (RotR32(e, 6) ^ RotR32(e, 11) ^ RotR32(e, 25)) + ((e & f) ^ (~e & g)) + K[t] + w[t & 15];
            uint32_t t2 = (RotR32(a, 2) ^ RotR32(a, 13) ^ RotR32(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // Moves from h down to a, each variable read before it is replaced. In particular e
            // takes d + t1 before d is overwritten with c.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Adds the working variables to the state from before the block, wrapping at 32 bits.
        pState[0] += a;
        pState[1] += b;
        pState[2] += c;
        pState[3] += d;
        pState[4] += e;
        pState[5] += f;
        pState[6] += g;
        pState[7] += h;
    }
}

// Works on 128-byte blocks of sixteen 64-bit words, and serves SHA-384 as well, which only starts
// from another state and keeps fewer bytes.
void Sha512BlocksPortable(uint64_t* pState, const uint8_t* pBlocks, size_t uiBlocks)
{
    const uint64_t* K = g_Sha512RoundConstants;
    for (; uiBlocks; --uiBlocks, pBlocks += 128)
    {
        uint64_t w[16];
        for (int i = 0; i < 16; ++i)
            w[i] = LoadBE64(pBlocks + 8 * i);
        // The rounds work on a copy, because pState is needed unchanged for the addition after
        // round 80.
        uint64_t s[8];
        std::memcpy(s, pState, sizeof(s));
        // Eight rounds per pass with the variables renamed instead of shifted: the compiler
        // then keeps all eight in registers and moves nothing between rounds.
#define SHA512_ROUND(a, b, c, d, e, f, g, h, i)                                                              \
    do                                                                                                       \
    {                                                                                                        \
        if (t >= 16)                                                                                         \
        {                                                                                                    \
            uint64_t w15 = w[(i + 1) & 15], w2 = w[(i + 14) & 15];                                           \
            w[i] += (RotR64(w15, 1) ^ RotR64(w15, 8) ^ (w15 >> 7)) +                                         \
                    (RotR64(w2, 19) ^ RotR64(w2, 61) ^ (w2 >> 6)) + w[(i + 9) & 15];                         \
        }                                                                                                    \
        uint64_t t1 =                                                                                        \
            h + (RotR64(e, 14) ^ RotR64(e, 18) ^ RotR64(e, 41)) + (g ^ (e & (f ^ g))) + K[t + i] + w[i];     \
        d += t1;                                                                                             \
        h = t1 + (RotR64(a, 28) ^ RotR64(a, 34) ^ RotR64(a, 39)) + ((a & b) | (c & (a | b)));                \
    } while (0)
        // Here t is the first round of a group of 16 and the last macro argument is the place in
        // it, so the constant is K[t + i] and the schedule slot is simply i. The group with t = 0
        // uses the block's words as loaded; the four later groups renew each slot just before it
        // is used.
        for (int t = 0; t < 80; t += 16)
        {
            // The macro adds t1 to its d argument and puts the new a into its h argument. The next
            // line therefore names s[7] as a and s[3] as e: each argument list is the one before,
            // turned by one place. A list in the wrong order would compile and give a wrong
            // digest.
            SHA512_ROUND(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], 0);
            SHA512_ROUND(s[7], s[0], s[1], s[2], s[3], s[4], s[5], s[6], 1);
            SHA512_ROUND(s[6], s[7], s[0], s[1], s[2], s[3], s[4], s[5], 2);
            SHA512_ROUND(s[5], s[6], s[7], s[0], s[1], s[2], s[3], s[4], 3);
            SHA512_ROUND(s[4], s[5], s[6], s[7], s[0], s[1], s[2], s[3], 4);
            SHA512_ROUND(s[3], s[4], s[5], s[6], s[7], s[0], s[1], s[2], 5);
            SHA512_ROUND(s[2], s[3], s[4], s[5], s[6], s[7], s[0], s[1], 6);
            SHA512_ROUND(s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[0], 7);
            // After eight rounds the names are back where they started, so the second half repeats
            // the same lists with slots 8 to 15.
            SHA512_ROUND(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], 8);
            SHA512_ROUND(s[7], s[0], s[1], s[2], s[3], s[4], s[5], s[6], 9);
            SHA512_ROUND(s[6], s[7], s[0], s[1], s[2], s[3], s[4], s[5], 10);
            SHA512_ROUND(s[5], s[6], s[7], s[0], s[1], s[2], s[3], s[4], 11);
            SHA512_ROUND(s[4], s[5], s[6], s[7], s[0], s[1], s[2], s[3], 12);
            SHA512_ROUND(s[3], s[4], s[5], s[6], s[7], s[0], s[1], s[2], 13);
            SHA512_ROUND(s[2], s[3], s[4], s[5], s[6], s[7], s[0], s[1], 14);
            SHA512_ROUND(s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[0], 15);
        }
#undef SHA512_ROUND
        // Adds the result to the state from before the block, wrapping at 64 bits.
        for (int i = 0; i < 8; ++i)
            pState[i] += s[i];
    }
}

#if !defined(__x86_64__) && !defined(__aarch64__)
// No CPU-specific code for other targets.
Sha1BlocksFn FindSha1BlocksAccelerated()
{
    // Null makes the Selected functions below fall back to the portable code.
    return nullptr;
}
Sha256BlocksFn FindSha256BlocksAccelerated()
{
    return nullptr;
}
Sha512BlocksFn FindSha512BlocksAccelerated()
{
    return nullptr;
}
Md5BlocksFn FindMd5BlocksAccelerated()
{
    return nullptr;
}
#endif

// The accelerated lookup for MD5 returns null on x86-64, on arm64 and on other targets, so this
// yields the portable function; it keeps the same form as the other three.
Md5BlocksFn SelectedMd5Blocks()
{
    // A function-local static is initialised once, even when several threads arrive together;
    // later calls just return the stored pointer.
    static const Md5BlocksFn fn = FindMd5BlocksAccelerated() ? FindMd5BlocksAccelerated() : Md5BlocksPortable;
    return fn;
}
Sha1BlocksFn SelectedSha1Blocks()
{
    static const Sha1BlocksFn fn =
        FindSha1BlocksAccelerated() ? FindSha1BlocksAccelerated() : Sha1BlocksPortable;
    return fn;
}
// On x86-64 the lookup tests the CPUID result and on arm64 the kernel's capability bits. Both
// kinds of block function must give the same state for the same input, as callers cannot tell
// which one they got.
Sha256BlocksFn SelectedSha256Blocks()
{
    static const Sha256BlocksFn fn =
        FindSha256BlocksAccelerated() ? FindSha256BlocksAccelerated() : Sha256BlocksPortable;
    return fn;
}
Sha512BlocksFn SelectedSha512Blocks()
{
    static const Sha512BlocksFn fn =
        FindSha512BlocksAccelerated() ? FindSha512BlocksAccelerated() : Sha512BlocksPortable;
    return fn;
}
} // namespace HashDetail

//
// Contexts
//
void CMd5Context::Init()
{
    m_State[0] = 0x67452301;
    m_State[1] = 0xefcdab89;
    m_State[2] = 0x98badcfe;
    m_State[3] = 0x10325476;
    // The count also tells how many bytes are buffered, so setting it to zero is what discards the
    // rest of an unfinished message.
    m_uiBitCount = 0;
    std::memset(m_Buffer, 0, sizeof(m_Buffer));
    std::memset(m_Digest, 0, sizeof(m_Digest));
}

void CMd5Context::Update(const void* pData, uint32_t uiLength)
{
    // Nothing to add; pData is not looked at and may be null, which HashFilePathToHex relies on.
    if (!uiLength)
        return;
    // The fill level comes from the count before this input, so it must be taken before the next
    // line. A count of 480 bits is 60 bytes, hence 60 in the buffer.
    size_t uiUsed = size_t(m_uiBitCount / 8 % 64);
    // Widened before multiplying: in 32 bits the product would wrap from 512 MiB on.
    m_uiBitCount += uint64_t(uiLength) * 8;
    FeedBlocks<64>(m_State, m_Buffer, uiUsed, static_cast<const uint8_t*>(pData), uiLength,
                   HashDetail::SelectedMd5Blocks());
}

void CMd5Context::Finalize()
{
    // The bit count goes in with its lowest byte first, the order MD5 uses for its words as well.
    uint8_t length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = uint8_t(m_uiBitCount >> (8 * i));
    PadAndFinish<64>(m_State, m_Buffer, size_t(m_uiBitCount / 8 % 64), length, 8,
                     HashDetail::SelectedMd5Blocks());
    // The digest is the four state words stored little-endian. It stays in the context, and
    // callers fetch it with GetDigest().
    for (int i = 0; i < 4; ++i)
        StoreLE32(m_Digest + 4 * i, m_State[i]);
    // Clears the message bytes left in the block. The state and the count remain as they are, so
    // Init must come before another message.
    std::memset(m_Buffer, 0, sizeof(m_Buffer));
}

void CSha1Context::Init()
{
    static const uint32_t initial[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    std::memcpy(m_State, initial, sizeof(m_State));
    // With the count at zero the buffer counts as empty, whatever bytes it still holds.
    m_uiByteCount = 0;
}

void CSha1Context::Update(const void* pData, size_t uiLength)
{
    if (!uiLength)
        return;
    // Taken before the count grows, as it has to describe the buffer without the new bytes.
    size_t uiUsed = size_t(m_uiByteCount % 64);
    m_uiByteCount += uiLength;
    FeedBlocks<64>(m_State, m_Buffer, uiUsed, static_cast<const uint8_t*>(pData), uiLength,
                   HashDetail::SelectedSha1Blocks());
}

void CSha1Context::Final(uint8_t digest[DIGEST_SIZE])
{
    uint8_t length[8];
    // The count is kept in bytes and turned into bits here. The length goes in big-endian, unlike
    // MD5's.
    StoreBE64(length, m_uiByteCount * 8);
    PadAndFinish<64>(m_State, m_Buffer, size_t(m_uiByteCount % 64), length, 8,
                     HashDetail::SelectedSha1Blocks());
    for (int i = 0; i < 5; ++i)
        StoreBE32(digest + 4 * i, m_State[i]);
}

// Prepares the context for keyed hashing: derives both pads from the key and starts the inner
// hash. HmacFinal then finishes the message, and HmacReset begins another one with the same key
// without needing the key again.
void CSha1Context::HmacStart(const void* pKey, size_t uiKeyLength)
{
    // Zero-filled, because shorter keys are extended with zeros to a full block; a hashed key
    // fills 20 bytes and leaves 44 zeros.
    uint8_t key[64] = {};
    // Only keys above 64 bytes are hashed down; one of exactly 64 is used as it is. The hashing
    // runs in this same context, which is fine as HmacReset starts it afresh below.
    if (uiKeyLength > sizeof(key))
    {
        Init();
        Update(pKey, uiKeyLength);
        Final(key);
    }
    else if (uiKeyLength)
    {
        std::memcpy(key, pKey, uiKeyLength);
    }
    // The pads are kept in the context so that the key itself need not be.
    for (size_t i = 0; i < sizeof(key); ++i)
    {
        m_InnerPad[i] = key[i] ^ 0x36;
        m_OuterPad[i] = key[i] ^ 0x5c;
    }
    // The local copy goes, but the pads still reveal the key by a simple XOR, so the context stays
    // sensitive until Clear().
    Wipe(key, sizeof(key));
    HmacReset();
}

void CSha1Context::HmacReset()
{
    // The inner pad is the first thing hashed, ahead of the message.
    Init();
    Update(m_InnerPad, sizeof(m_InnerPad));
}

void CSha1Context::HmacFinal(uint8_t digest[DIGEST_SIZE])
{
    uint8_t inner[DIGEST_SIZE];
    // The inner digest has to be taken out before Init, which resets the state for the outer hash.
    Final(inner);
    Init();
    // The outer hash covers the outer pad and then the 20-byte inner digest. Afterwards the
    // context is finished; the pads are still there, so HmacReset can start the next message.
    Update(m_OuterPad, sizeof(m_OuterPad));
    Update(inner, sizeof(inner));
    Final(digest);
    Wipe(inner, sizeof(inner));
}

void CSha1Context::Clear()
{
    // Overwrites the whole object, pads included, so the context needs Init or HmacStart before it
    // is used again. It also means that a virtual function or an owning member must not be added
    // to the class, as zeroing would destroy it.
    Wipe(this, sizeof(*this));
}

void CSha256Context::Init(bool bSha224)
{
    static const uint32_t initial256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    static const uint32_t initial224[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                           0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
    // SHA-224 is SHA-256 with another starting state and a shortened digest; the flag chooses the
    // state, and Update needs no distinction.
    std::memcpy(m_State, bSha224 ? initial224 : initial256, sizeof(m_State));
    m_uiByteCount = 0;
    m_bSha224 = bSha224;
}

void CSha256Context::Update(const void* pData, uint32_t uiLength)
{
    if (!uiLength)
        return;
    // Read before the count changes, for the same reason as in the other contexts.
    size_t uiUsed = size_t(m_uiByteCount % 64);
    m_uiByteCount += uiLength;
    FeedBlocks<64>(m_State, m_Buffer, uiUsed, static_cast<const uint8_t*>(pData), uiLength,
                   HashDetail::SelectedSha256Blocks());
}

void CSha256Context::Final(uint8_t* pDigest)
{
    uint8_t length[8];
    StoreBE64(length, m_uiByteCount * 8);
    PadAndFinish<64>(m_State, m_Buffer, size_t(m_uiByteCount % 64), length, 8,
                     HashDetail::SelectedSha256Blocks());
    // All eight words are written to a local array first, then only the digest's own length is
    // copied: Sha224 passes a 28-byte array, and 32 bytes would run past its end.
    uint8_t full[32];
    for (int i = 0; i < 8; ++i)
        StoreBE32(full + 4 * i, m_State[i]);
    std::memcpy(pDigest, full, GetDigestSize());
}

void CSha512Context::Init(bool bSha384)
{
    static const uint64_t initial512[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                           0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                           0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
    static const uint64_t initial384[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                           0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                           0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
    // SHA-384 relates to SHA-512 in the same way: another starting state, the same rounds, a
    // shorter digest.
    std::memcpy(m_State, bSha384 ? initial384 : initial512, sizeof(m_State));
    m_uiByteCount = 0;
    m_bSha384 = bSha384;
}

void CSha512Context::Update(const void* pData, uint32_t uiLength)
{
    if (!uiLength)
        return;
    // The block is 128 bytes here, so both this modulus and the FeedBlocks argument differ from
    // the other contexts and have to match each other.
    size_t uiUsed = size_t(m_uiByteCount % 128);
    m_uiByteCount += uiLength;
    FeedBlocks<128>(m_State, m_Buffer, uiUsed, static_cast<const uint8_t*>(pData), uiLength,
                    HashDetail::SelectedSha512Blocks());
}

void CSha512Context::Final(uint8_t* pDigest)
{
    // A 128-bit bit count: the high half holds the bits shifted out of the 64-bit byte count.
    uint8_t length[16];
    // Multiplying by 8 shifts the byte count left by three, and these are the three bits that
    // leave the low half. A count of 2^61 bytes gives a high half of 1 and a low half of 0.
    StoreBE64(length, m_uiByteCount >> 61);
    StoreBE64(length + 8, m_uiByteCount << 3);
    PadAndFinish<128>(m_State, m_Buffer, size_t(m_uiByteCount % 128), length, 16,
                      HashDetail::SelectedSha512Blocks());
    // As for SHA-256: the full 64 bytes are formed locally, and Sha384's 48-byte array receives
    // only its part.
    uint8_t full[64];
    for (int i = 0; i < 8; ++i)
        StoreBE64(full + 8 * i, m_State[i]);
    std::memcpy(pDigest, full, GetDigestSize());
}

//
// One-shot functions
//
void Md5(const void* pData, uint32_t uiLength, uint8_t digest[16])
{
    // No Init call here or in the functions below: they count on the constructor to start the
    // context.
    CMd5Context ctx;
    ctx.Update(pData, uiLength);
    ctx.Finalize();
    std::memcpy(digest, ctx.GetDigest(), 16);
}

void Sha1(const void* pData, size_t uiLength, uint8_t digest[20])
{
    CSha1Context ctx;
    ctx.Update(pData, uiLength);
    ctx.Final(digest);
    // Removes the state and any message bytes still in the buffer from the stack.
    ctx.Clear();
}

void HmacSha1(const void* pKey, size_t uiKeyLength, const void* pData, size_t uiLength, uint8_t digest[20])
{
    CSha1Context ctx;
    // HmacStart, HmacUpdate and HmacFinal must run in this order; Clear then removes the pads,
    // from which the key could be worked out.
    ctx.HmacStart(pKey, uiKeyLength);
    ctx.HmacUpdate(pData, uiLength);
    ctx.HmacFinal(digest);
    ctx.Clear();
}

void Sha224(const void* pData, uint32_t uiLength, uint8_t digest[28])
{
    // The argument selects the SHA-224 variant, which also makes Final write 28 bytes.
    CSha256Context ctx(true);
    ctx.Update(pData, uiLength);
    ctx.Final(digest);
}

void Sha256(const void* pData, uint32_t uiLength, uint8_t digest[32])
{
    CSha256Context ctx;
    ctx.Update(pData, uiLength);
    ctx.Final(digest);
}

void Sha384(const void* pData, uint32_t uiLength, uint8_t digest[48])
{
    CSha512Context ctx(true);
    ctx.Update(pData, uiLength);
    ctx.Final(digest);
}

void Sha512(const void* pData, uint32_t uiLength, uint8_t digest[64])
{
    CSha512Context ctx;
    ctx.Update(pData, uiLength);
    ctx.Final(digest);
}

//
// Dispatcher and file functions
//
namespace
{
// One running digest of any of the six kinds, so the file loop is written once.
class CAnyDigest
{
public:
    // Holds all four contexts and starts the one the type needs. SHA-224 and SHA-256 share a
    // context, as do SHA-384 and SHA-512; the argument of Init tells them apart.
    explicit CAnyDigest(EHashFunction type) : m_Type(type)
    {
        switch (type)
        {
        case HASH_MD5:
            m_Md5.Init();
            break;
        case HASH_SHA1:
            m_Sha1.Init();
            break;
        case HASH_SHA224:
            m_Sha256.Init(true);
            break;
        case HASH_SHA256:
            m_Sha256.Init(false);
            break;
        case HASH_SHA384:
            m_Sha512.Init(true);
            break;
        case HASH_SHA512:
            m_Sha512.Init(false);
            break;
        default:
            // For a value outside the six kinds, callers test IsKnown() and give up before feeding
            // data.
            m_bKnown = false;
            break;
        }
    }
    ~CAnyDigest() { m_Sha1.Clear(); }
    bool IsKnown() const { return m_bKnown; }

    void Update(const void* pData, uint32_t uiLength)
    {
        switch (m_Type)
        {
        case HASH_MD5:
            m_Md5.Update(pData, uiLength);
            break;
        case HASH_SHA1:
            m_Sha1.Update(pData, uiLength);
            break;
        case HASH_SHA224:
        case HASH_SHA256:
            m_Sha256.Update(pData, uiLength);
            break;
        case HASH_SHA384:
        case HASH_SHA512:
            m_Sha512.Update(pData, uiLength);
            break;
        default:
            break;
        }
    }

    // Finishes the digest and returns it as uppercase hex. It may be called once per object, since
    // the contexts cannot go on after their final step.
    SString FinishToHex()
    {
        // Large enough for SHA-512, the longest of the six. The array is not initialised; uiSize
        // says how many bytes the chosen digest wrote.
        uint8_t digest[64];
        uint32_t uiSize = 0;
        switch (m_Type)
        {
        case HASH_MD5:
            m_Md5.Finalize();
            std::memcpy(digest, m_Md5.GetDigest(), 16);
            uiSize = 16;
            break;
        case HASH_SHA1:
            m_Sha1.Final(digest);
            uiSize = 20;
            break;
        case HASH_SHA224:
        case HASH_SHA256:
            m_Sha256.Final(digest);
            uiSize = uint32_t(m_Sha256.GetDigestSize());
            break;
        case HASH_SHA384:
        case HASH_SHA512:
            m_Sha512.Final(digest);
            uiSize = uint32_t(m_Sha512.GetDigestSize());
            break;
        default:
            return SString();
        }
        return BytesToHex(digest, uiSize);
    }

private:
    EHashFunction m_Type;
    bool m_bKnown = true;
    CMd5Context m_Md5;
    CSha1Context m_Sha1;
    CSha256Context m_Sha256;
    CSha512Context m_Sha512;
};
} // namespace

SString HashToHex(EHashFunction type, const void* pData, uint32_t uiLength)
{
    CAnyDigest digest(type);
    // An unknown type yields an empty string, which cannot be confused with a digest: even empty
    // input gives 32 or more hex digits.
    if (!digest.IsKnown())
        return SString();
    digest.Update(pData, uiLength);
    return digest.FinishToHex();
}

SString HashToHex(EHashFunction type, const SString& strData)
{
    return HashToHex(type, strData.data(), uint32_t(strData.size()));
}

// Hashes at most uiMaxLength bytes from iOffset on. The offset counts from the start of the file,
// not from the current position. The file remains open, with its position moved, and belongs to
// the caller. A null file gives the digest of empty input.
SString HashFileToHex(EHashFunction type, FILE* pFile, uint32_t uiMaxLength, int32_t iOffset)
{
    if (pFile)
        std::fseek(pFile, iOffset, SEEK_SET);
    CAnyDigest digest(type);
    if (!digest.IsKnown())
        return SString();
    uint8_t buffer[32768];
    // Zero for a null file keeps the loop from touching the pointer.
    uint32_t uiRemaining = pFile ? uiMaxLength : 0;
    while (uiRemaining)
    {
        // The last read is cut to what the maximum still allows: a maximum of 70000 reads 32768,
        // 32768 and 4464 bytes from a long enough file.
        size_t uiRead = std::fread(buffer, 1, std::min<uint32_t>(uiRemaining, sizeof(buffer)), pFile);
        // A read of nothing ends the loop, so a file shorter than the maximum is hashed up to its
        // end.
        if (!uiRead)
            break;
        digest.Update(buffer, uint32_t(uiRead));
        uiRemaining -= uint32_t(uiRead);
    }
    return digest.FinishToHex();
}

SString HashFilePathToHex(EHashFunction type, const SString& strPath, uint32_t uiMaxLength, int32_t iOffset)
{
    FILE* pFile = std::fopen(strPath.c_str(), "rb");
    // A file that cannot be opened gives the digest of empty input, the same as an empty file;
    // Md5FileToHex differs and returns an empty string.
    if (!pFile)
        return HashToHex(type, nullptr, 0);
    SString strResult = HashFileToHex(type, pFile, uiMaxLength, iOffset);
    std::fclose(pFile);
    return strResult;
}

SString Sha256FileToHex(const SString& strPath)
{
    // The maximum limits the digest to the first 2,147,483,647 bytes of the file.
    return HashFilePathToHex(HASH_SHA256, strPath, 0x7FFFFFFF, 0);
}

SString Sha256ToHex(const void* pData, int32_t iLength)
{
    // A negative length counts as 0. Converted directly, -1 would become 4,294,967,295 and the
    // hash would read far beyond the data.
    return HashToHex(HASH_SHA256, pData, iLength > 0 ? uint32_t(iLength) : 0);
}

SString Sha256ToHex(const SString& strData)
{
    return HashToHex(HASH_SHA256, strData);
}

bool Md5Buffer(const void* pData, int32_t iLength, uint8_t digest[16])
{
    Md5(pData, iLength > 0 ? uint32_t(iLength) : 0, digest);
    // There is no failing case, so the result carries no information.
    return true;
}

SString Md5ToHex(const void* pData, int32_t iLength)
{
    uint8_t digest[16];
    Md5Buffer(pData, iLength, digest);
    return BytesToHex(digest, sizeof(digest));
}

// Returns false for a null path or a file that cannot be opened, and leaves digest untouched then.
// There is no limit on the length.
bool Md5File(const char* szPath, uint8_t digest[16])
{
    FILE* pFile = szPath ? std::fopen(szPath, "rb") : nullptr;
    if (!pFile)
        return false;
    CMd5Context ctx;
    // The size is a multiple of the 64-byte block, so full reads go to the block function directly
    // from here without passing through the context's buffer.
    uint8_t buffer[65536];
    while (size_t uiRead = std::fread(buffer, 1, sizeof(buffer), pFile))
        ctx.Update(buffer, uint32_t(uiRead));
    ctx.Finalize();
    std::fclose(pFile);
    std::memcpy(digest, ctx.GetDigest(), 16);
    return true;
}

SString Md5FileToHex(const char* szPath)
{
    uint8_t digest[16];
    // Must return here, because the digest array was not filled.
    if (!Md5File(szPath, digest))
        return SString();
    return BytesToHex(digest, sizeof(digest));
}

// Uppercase digits; text compared with these results has to use the same case.
static const char g_szHexDigits[] = "0123456789ABCDEF";

void Md5DigestToHex(const uint8_t digest[16], char szOut[33])
{
    for (int i = 0; i < 16; ++i)
    {
        // The high half of the byte comes first: 0xAF becomes "AF".
        szOut[2 * i] = g_szHexDigits[digest[i] >> 4];
        szOut[2 * i + 1] = g_szHexDigits[digest[i] & 15];
    }
    // The array needs 33 places, 32 digits and this terminator.
    szOut[32] = 0;
}

SString BytesToHex(const void* pData, uint32_t uiLength)
{
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    // Created at its final length, two digits per byte, and then overwritten in place. No bytes
    // give an empty string, and pData is not read.
    SString strResult(size_t(uiLength) * 2, '0');
    for (uint32_t i = 0; i < uiLength; ++i)
    {
        strResult[2 * i] = g_szHexDigits[p[i] >> 4];
        strResult[2 * i + 1] = g_szHexDigits[p[i] & 15];
    }
    return strResult;
}

void HexToBytes(const SString& strHex, void* pOut, uint32_t uiSize)
{
    if (uiSize == 0)
        return; // nothing to fill; pOut may then be null
    uint8_t* pBytes = static_cast<uint8_t*>(pOut);
    // Bytes for which the text has no digits keep this zero.
    std::memset(pBytes, 0, uiSize);
    // Digits beyond the room in the output are ignored; a shorter text, even of odd length, is
    // accepted.
    size_t uiEnd = std::min<size_t>(strHex.size(), size_t(uiSize) * 2);
    for (size_t i = 0; i < uiEnd; ++i)
    {
        char c = strHex[i];
        // Turns lowercase letters into uppercase so that one range test below is enough.
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        unsigned uiDigit;
        // A character that is no hex digit is skipped but keeps its place, leaving its half byte
        // zero instead of shifting what follows. "1g2" into three bytes gives 10 20 00.
        if (c >= '0' && c <= '9')
            uiDigit = unsigned(c - '0');
        else if (c >= 'A' && c <= 'F')
            uiDigit = unsigned(c - 'A' + 10);
        else
            continue;
        // An even position sets the high half and an odd one adds the low half. The OR relies on
        // the byte being zero or holding only its high half, which the memset and the rising order
        // ensure.
        if (i % 2 == 0)
            pBytes[i / 2] = uint8_t(uiDigit << 4);
        else
            pBytes[i / 2] |= uint8_t(uiDigit);
    }
}

//
// lookup2
//
uint32_t HashData(const void* pData, uint32_t uiLength)
{
    const uint8_t* k = static_cast<const uint8_t*>(pData);
    // The starting values decide every result, so changing one changes the hash of all inputs.
    uint32_t a = 0x9e3779b9, b = 0x9e3779b9, c = 0xabcdef89;
// Stirs three words so that each depends on the other two. Every line uses the values the lines
// before it have just changed, so their order matters; the subtractions wrap as unsigned
// arithmetic.
#define LOOKUP2_MIX(a, b, c)                                                                                 \
    do                                                                                                       \
    {                                                                                                        \
        a -= b;                                                                                              \
        a -= c;                                                                                              \
        a ^= (c >> 13);                                                                                      \
        b -= c;                                                                                              \
        b -= a;                                                                                              \
        b ^= (a << 8);                                                                                       \
        c -= a;                                                                                              \
        c -= b;                                                                                              \
        c ^= (b >> 13);                                                                                      \
        a -= b;                                                                                              \
        a -= c;                                                                                              \
        a ^= (c >> 12);                                                                                      \
        b -= c;                                                                                              \
        b -= a;                                                                                              \
        b ^= (a << 16);                                                                                      \
        c -= a;                                                                                              \
        c -= b;                                                                                              \
        c ^= (b >> 5);                                                                                       \
        a -= b;                                                                                              \
        a -= c;                                                                                              \
        a ^= (c >> 3);                                                                                       \
        b -= c;                                                                                              \
        b -= a;                                                                                              \
        b ^= (a << 10);                                                                                      \
        c -= a;                                                                                              \
        c -= b;                                                                                              \
        c ^= (b >> 15);                                                                                      \
    } while (0)
    uint32_t uiLeft = uiLength;
    // Consumes 12 bytes per pass, one little-endian word for each variable, so the result does not
    // depend on the host's byte order or on alignment. At most 11 bytes are left for the switch.
    for (; uiLeft >= 12; uiLeft -= 12, k += 12)
    {
        a += LoadLE32(k);
        b += LoadLE32(k + 4);
        c += LoadLE32(k + 8);
        LOOKUP2_MIX(a, b, c);
    }
    // Adding the total length separates inputs that differ only in trailing zero bytes, since a
    // zero byte in the tail adds nothing itself.
    c += uiLength;
    // The lowest byte of c is taken by the length, so the 9th to 11th bytes go in above it.
    switch (uiLeft)
    {
    // Enters at the number of bytes left and falls through to add all lower ones. For 14 bytes one
    // pass uses 12 and 2 are left: c gains 14, and a gains k[1] << 8 and k[0].
    case 11:
        c += uint32_t(k[10]) << 24;
        [[fallthrough]];
    case 10:
        c += uint32_t(k[9]) << 16;
        [[fallthrough]];
    case 9:
        c += uint32_t(k[8]) << 8;
        [[fallthrough]];
    case 8:
        b += uint32_t(k[7]) << 24;
        [[fallthrough]];
    case 7:
        b += uint32_t(k[6]) << 16;
        [[fallthrough]];
    case 6:
        b += uint32_t(k[5]) << 8;
        [[fallthrough]];
    case 5:
        b += k[4];
        [[fallthrough]];
    case 4:
        a += uint32_t(k[3]) << 24;
        [[fallthrough]];
    case 3:
        a += uint32_t(k[2]) << 16;
        [[fallthrough]];
    case 2:
        a += uint32_t(k[1]) << 8;
        [[fallthrough]];
    case 1:
        a += k[0];
        break;
    // Nothing is left, so k is not read; with length 0 the pointer may therefore be null.
    default:
        break;
    }
    // Runs for every input, even an empty one, and spreads the tail and the length over the
    // result.
    LOOKUP2_MIX(a, b, c);
#undef LOOKUP2_MIX
    return c;
}

uint32_t HashText(const char* szText)
{
    // A null pointer hashes like an empty text: both reach HashData with length 0.
    return szText ? HashData(szText, uint32_t(std::strlen(szText))) : HashData(nullptr, 0);
}
} // namespace ZodavaRidi
