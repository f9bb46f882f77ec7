// XTEA block cipher (64-bit blocks, 128-bit key, 32 cycles) and a word-chained coding of
// whole byte strings with a key given as text.
#pragma once

#include "SString.h"

#include <cstdint>

namespace ZodavaRidi
{
// One block: in[0] is y, in[1] is z. in and out may be the same array.
void XteaEncipherBlock(const uint32_t in[2], uint32_t out[2], const uint32_t key[4]);
void XteaDecipherBlock(const uint32_t in[2], uint32_t out[2], const uint32_t key[4]);

// Enciphers the bytes of strData with the key text (its first 16 bytes as four
// little-endian words, missing bytes 0). The data is zero-padded to whole 32-bit words; each
// word is enciphered together with the carry left by the previous one, and the last carry
// is appended: 1 to 4 bytes give 8, 5 bytes give 12, "" gives "". The same data and key
// always give the same output. strOut is cleared first.
void XteaEncodeText(const SString& strData, const SString& strKey, SString& strOut);
// Reverses XteaEncodeText. The pad bytes stay: decoding the encoding of "abcde" gives
// "abcde\0\0\0". Trailing bytes that do not fill a word are ignored; fewer than 8 bytes
// give "". A wrong key gives meaningless bytes of the same length. strOut is cleared first.
void XteaDecodeText(const SString& strData, const SString& strKey, SString& strOut);

// Word i / 4 to bytes i to i + 3, least significant byte first, for each whole word inside
// uiLength bytes (a length that is not a multiple of 4 leaves its last 1 to 3 bytes alone).
void WordsToBytesLE(uint8_t* pOut, const uint32_t* pIn, uint32_t uiLength);
// The reverse: bytes i to i + 3 to word i / 4, for each whole word inside uiLength bytes.
void BytesToWordsLE(uint32_t* pOut, const uint8_t* pIn, uint32_t uiLength);
} // namespace ZodavaRidi
