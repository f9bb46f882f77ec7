// Escaping, URL escaping, hex text and version strings.
#include "ZodavaRidi.Misc.h"

#include <algorithm>

namespace
{
// Converts bytes to printable text and back, and checks version text by position. Escaping first
// marks the bytes to be replaced in a 256-entry table, then copies the text in one pass; URL
// escaping is the same routine with a fixed character set, and unescaping reverses it. The
// functions share only constant data, so calls need no order.
const char kHexDigits[] = "0123456789ABCDEF";

// Undoes one hex digit without checking it, as escaped text written by other tools may hold
// anything there: below ':' the value minus '0', else minus ('A' - 10), kept to 8 bits.
unsigned char DecodeHexDigit(unsigned char c)
{
    return static_cast<unsigned char>(c < ':' ? c - '0' : c - ('A' - 10));
}
} // namespace

namespace ZodavaRidi
{
SString EscapeString(const SString& strText, const SString& strCharsToEscape, char cEscape,
                     unsigned char ucLowestPlain, unsigned char ucHighestPlain)
{
    // Indexed by unsigned byte value; without the casts below, a byte such as 0xE9 could become a
    // negative index where char is signed.
    bool bEscape[256];
    for (int i = 0; i < 256; ++i)
        bEscape[i] = i < ucLowestPlain || i > ucHighestPlain;
    for (char c : strCharsToEscape)
        bEscape[static_cast<unsigned char>(c)] = true;
    // Marked even if the caller left it out, or UnescapeString would take a literal one for the
    // start of an escape.
    bEscape[static_cast<unsigned char>(cEscape)] = true;

    SString strResult;
    strResult.reserve(strText.size());
    for (char c : strText)
    {
        const auto uc = static_cast<unsigned char>(c);
        if (!bEscape[uc])
        {
            strResult += c;
            continue;
        }
        strResult += cEscape;
        strResult += kHexDigits[uc >> 4];
        strResult += kHexDigits[uc & 15];
    }
    return strResult;
}

SString UnescapeString(const SString& strText, char cEscape)
{
    SString strResult;
    strResult.reserve(strText.size());
    const size_t uiLength = strText.size();
    for (size_t i = 0; i < uiLength; ++i)
    {
        // Both digits must lie inside the text: "#41" passes at i = 0 because 2 < 3, "#4" does
        // not.
        if (strText[i] == cEscape && i + 2 < uiLength)
        {
            const unsigned char ucHigh = DecodeHexDigit(static_cast<unsigned char>(strText[i + 1]));
            const unsigned char ucLow = DecodeHexDigit(static_cast<unsigned char>(strText[i + 2]));
            strResult += static_cast<char>(static_cast<unsigned char>((ucHigh << 4) | ucLow));
            // The loop's own step passes the third character. Decoded bytes are not scanned again,
            // so "%2541" gives "%41".
            i += 2;
        }
        else
        {
            strResult += strText[i];
        }
    }
    return strResult;
}

SString EscapeURL(const SString& strText)
{
    static const SString strUrlChars("!*'();:@&=+$,/?#[] \"%<>\\^`{|}");
    return EscapeString(strText, strUrlChars, '%', 32, 126);
}

SString BytesToHexString(const void* pData, size_t uiLength)
{
    const auto* pBytes = static_cast<const unsigned char*>(pData);
    SString strResult;
    if (!pBytes)
        return strResult;
    strResult.resize(uiLength * 2);
    for (size_t i = 0; i < uiLength; ++i)
    {
        strResult[2 * i] = kHexDigits[pBytes[i] >> 4];
        strResult[2 * i + 1] = kHexDigits[pBytes[i] & 15];
    }
    return strResult;
}

bool IsValidVersionString(const SString& strVersion)
{
    static const char kTemplate[] = "0.0.0-0.00000.0.000";
    // The terminating zero is not compared, which leaves 19 template characters.
    const size_t uiCompare = std::min(strVersion.size(), sizeof(kTemplate) - 1);
    for (size_t i = 0; i < uiCompare; ++i)
    {
        const char c = strVersion[i];
        const char t = kTemplate[i];
        const bool bDigits = c >= '0' && c <= '9' && t == '0';
        if (!bDigits && c != t)
            return false;
    }
    return true;
}

SString ExtractBuildNumber(const SString& strVersion)
{
    // Skips eight characters, such as "1.5.9-1.", without checking them.
    return strVersion.SubStr(8, 5);
}
} // namespace ZodavaRidi
