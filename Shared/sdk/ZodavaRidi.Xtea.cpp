// XTEA block cipher and the word-chained text coding built on it.
#include "ZodavaRidi.Xtea.h"

#include <cstring>
#include <vector>

namespace ZodavaRidi
{
namespace
{
// The round sum grows by this constant once per cycle, wrapping at 32 bits.
const uint32_t XTEA_DELTA = 0x9E3779B9;
const int XTEA_CYCLES = 32;

void KeyFromText(const SString& strKey, uint32_t key[4])
{
    uint8_t bytes[16] = {};
    std::memcpy(bytes, strKey.data(), strKey.size() < 16 ? strKey.size() : 16);
    BytesToWordsLE(key, bytes, 16);
}

// No bounds check: uiIndex must stay below str.size() / 4, which both callers' loops ensure.
uint32_t LoadWord(const SString& str, size_t uiIndex)
{
    uint32_t uiWord;
    BytesToWordsLE(&uiWord, reinterpret_cast<const uint8_t*>(str.data()) + 4 * uiIndex, 4);
    return uiWord;
}

void AppendWord(SString& str, uint32_t uiWord)
{
    uint8_t bytes[4];
    WordsToBytesLE(bytes, &uiWord, 4);
    str.append(reinterpret_cast<const char*>(bytes), 4);
}
} // namespace

void XteaEncipherBlock(const uint32_t in[2], uint32_t out[2], const uint32_t key[4])
{
    uint32_t y = in[0], z = in[1], sum = 0;
    for (int i = 0; i < XTEA_CYCLES; ++i)
    {
        // The y half uses the sum before its step and the z half the sum after it, so the two
        // halves of a cycle generally mix in different key words.
        y += (((z << 4) ^ (z >> 5)) + z) ^ (sum + key[sum & 3]);
        sum += XTEA_DELTA;
        z += (((y << 4) ^ (y >> 5)) + y) ^ (sum + key[(sum >> 11) & 3]);
    }
    out[0] = y;
    out[1] = z;
}

void XteaDecipherBlock(const uint32_t in[2], uint32_t out[2], const uint32_t key[4])
{
    // Starts at the sum enciphering ended with: 32 steps modulo 2^32 give 0xC6EF3720.
    uint32_t y = in[0], z = in[1], sum = XTEA_DELTA * uint32_t(XTEA_CYCLES);
    for (int i = 0; i < XTEA_CYCLES; ++i)
    {
        // Undoes a cycle in reverse order: z first, because its term was computed from the
        // finished y and the stepped sum.
        z -= (((y << 4) ^ (y >> 5)) + y) ^ (sum + key[(sum >> 11) & 3]);
        sum -= XTEA_DELTA;
        y -= (((z << 4) ^ (z >> 5)) + z) ^ (sum + key[sum & 3]);
    }
    out[0] = y;
    out[1] = z;
}

void XteaEncodeText(const SString& strData, const SString& strKey, SString& strOut)
{
    // strOut must be a different object from strData and strKey, as it is emptied before they are
    // read.
    strOut.clear();
    if (strData.empty())
        return;
    uint32_t key[4];
    KeyFromText(strKey, key);
    SString strPadded = strData;
    // Rounds up to whole words: 5 bytes become (5 + 3) / 4 * 4 = 8.
    strPadded.resize((strData.size() + 3) / 4 * 4, '\0');
    strOut.reserve(strPadded.size() + 4);
    uint32_t uiCarry = 0;
    for (size_t i = 0; i < strPadded.size() / 4; ++i)
    {
        const uint32_t block[2] = {LoadWord(strPadded, i), uiCarry};
        uint32_t out[2];
        XteaEncipherBlock(block, out, key);
        AppendWord(strOut, out[0]);
        uiCarry = out[1];
    }
    // Decoding starts from this word; without it the last block could not be deciphered.
    AppendWord(strOut, uiCarry);
}

void XteaDecodeText(const SString& strData, const SString& strKey, SString& strOut)
{
    strOut.clear();
    const size_t uiWords = strData.size() / 4;
    // A single word could only be a final carry, with no data before it.
    if (uiWords <= 1)
        return;
    uint32_t key[4];
    KeyFromText(strKey, key);
    // Decoding runs from the last word backwards, so the words are collected first.
    std::vector<uint32_t> result(uiWords - 1);
    uint32_t uiCarry = LoadWord(strData, uiWords - 1);
    // The test decrements j before the body uses it, so the unsigned index stops cleanly at 0: 12
    // bytes are 3 words, and j takes 1, then 0.
    for (size_t j = uiWords - 1; j-- > 0;)
    {
        const uint32_t block[2] = {LoadWord(strData, j), uiCarry};
        uint32_t out[2];
        XteaDecipherBlock(block, out, key);
        result[j] = out[0];
        // This is the carry the encoder fed into word j, which is also the second half of block j
        // - 1.
        uiCarry = out[1];
    }
    strOut.reserve(result.size() * 4);
    for (uint32_t uiWord : result)
        AppendWord(strOut, uiWord);
}

void WordsToBytesLE(uint8_t* pOut, const uint32_t* pIn, uint32_t uiLength)
{
    for (uint32_t i = 0; i + 4 <= uiLength; i += 4)
    {
        const uint32_t uiWord = pIn[i / 4];
        // Shifting makes the byte order independent of the host: 0x11223344 is stored as 44 33 22
        // 11.
        pOut[i] = uint8_t(uiWord);
        pOut[i + 1] = uint8_t(uiWord >> 8);
        pOut[i + 2] = uint8_t(uiWord >> 16);
        pOut[i + 3] = uint8_t(uiWord >> 24);
    }
}

void BytesToWordsLE(uint32_t* pOut, const uint8_t* pIn, uint32_t uiLength)
{
    for (uint32_t i = 0; i + 4 <= uiLength; i += 4)
        pOut[i / 4] = uint32_t(pIn[i]) | uint32_t(pIn[i + 1]) << 8 | uint32_t(pIn[i + 2]) << 16 |
                      uint32_t(pIn[i + 3]) << 24;
}
} // namespace ZodavaRidi
