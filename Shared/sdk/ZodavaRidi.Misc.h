// Byte-level text forms: escaping and unescaping, URL escaping, upper-case hex text of byte
// arrays, and the build version string check.
#pragma once

#include "SString.h"

#include <array>
#include <cstddef>

namespace ZodavaRidi
{
// Copies the text, writing every byte that is in strCharsToEscape, is cEscape itself, or lies
// outside [ucLowestPlain, ucHighestPlain] as cEscape and two upper-case hex digits:
//   EscapeString("a=b&c", "=&", '#')  == "a#3Db#26c"
//   EscapeString("50#", "", '#')      == "50#23"     (the escape character escapes itself)
SString EscapeString(const SString& strText, const SString& strCharsToEscape, char cEscape,
                     unsigned char ucLowestPlain = 0, unsigned char ucHighestPlain = 255);

// Reverses EscapeString: cEscape with two following bytes becomes the byte they spell in hex.
// The digits are not checked ("#zz" gives "s"); an escape character with fewer than two bytes
// after it is copied as it is: UnescapeString("#41#", '#') == "A#".
SString UnescapeString(const SString& strText, char cEscape);

// EscapeString with '%', the URL-reserved characters, and every byte outside 32-126:
//   EscapeURL("a b/c~") == "a%20b%2Fc~"
SString EscapeURL(const SString& strText);

// Two upper-case hex digits per byte, high half first, no separators.
SString BytesToHexString(const void* pData, size_t uiLength);

// The digest sizes in use: SHA-1, SHA-224, SHA-256, SHA-384 and SHA-512.
template <size_t N> SString BytesToHexString(const unsigned char (&bytes)[N])
{
    static_assert(N == 20 || N == 28 || N == 32 || N == 48 || N == 64, "a digest of a known size");
    return BytesToHexString(bytes, N);
}

// The same for a digest held in a std::array.
template <size_t N> SString BytesToHexString(const std::array<unsigned char, N>& bytes)
{
    static_assert(N == 20 || N == 28 || N == 32 || N == 48 || N == 64, "a digest of a known size");
    return BytesToHexString(bytes.data(), N);
}

// Whether the text matches the version template "0.0.0-0.00000.0.000" (any digit where the
// template has one) over the shorter of the two lengths. An empty text, and every prefix of a
// valid version, is valid; characters after the 19th are not looked at:
//   "1.5.9-1.21236.0" -> true;  "1.5.10-1" -> false
bool IsValidVersionString(const SString& strVersion);

// The five-digit build number of a version string: SubStr(8, 5), so "" for a text shorter than 9.
//   ExtractBuildNumber("1.5.9-1.21236.0") == "21236"
SString ExtractBuildNumber(const SString& strVersion);
} // namespace ZodavaRidi
