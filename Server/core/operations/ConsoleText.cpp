// Console text as it is kept away from the screen: the colour codes taken out.
#include "operations/ConsoleText.h"

#include <cstring>

namespace
{
bool IsStatusColourCode(unsigned char ucByte)
{
    return ucByte >= 0x80 && ucByte <= 0x87;
}

bool IsContinuation(unsigned char ucByte)
{
    return (ucByte & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence of two or more bytes at p (at most uiLeft bytes
// available), or 0 when none starts there. Overlong forms, surrogates and values beyond
// U+10FFFF are not valid.
size_t ValidSequenceLength(const unsigned char* p, size_t uiLeft)
{
    unsigned char ucLead = p[0];
    size_t uiLength;
    unsigned char ucMin = 0x80, ucMax = 0xBF; // range of the second byte
    if (ucLead >= 0xC2 && ucLead <= 0xDF)
        uiLength = 2;
    else if (ucLead >= 0xE0 && ucLead <= 0xEF)
    {
        uiLength = 3;
        if (ucLead == 0xE0)
            ucMin = 0xA0;
        else if (ucLead == 0xED)
            ucMax = 0x9F;
    }
    else if (ucLead >= 0xF0 && ucLead <= 0xF4)
    {
        uiLength = 4;
        if (ucLead == 0xF0)
            ucMin = 0x90;
        else if (ucLead == 0xF4)
            ucMax = 0x8F;
    }
    else
        return 0;
    if (uiLeft < uiLength || p[1] < ucMin || p[1] > ucMax)
        return 0;
    for (size_t i = 2; i < uiLength; ++i)
        if (!IsContinuation(p[i]))
            return 0;
    return uiLength;
}
} // namespace

SString RemoveConsoleColourCodes(const char* pText, size_t uiLength)
{
    std::string strOut;
    AppendWithoutColourCodes(strOut, pText, uiLength);
    return SString(std::move(strOut));
}

void AppendWithoutColourCodes(std::string& strOut, const char* pText, size_t uiLength)
{
    if (!pText || uiLength == 0)
        return;
    // Most lines carry neither kind of code; they are copied once and left alone.
    bool bMayHaveCodes = std::memchr(pText, '#', uiLength) != nullptr;
    for (size_t i = 0; i < uiLength && !bMayHaveCodes; ++i)
        bMayHaveCodes = IsStatusColourCode(static_cast<unsigned char>(pText[i]));
    if (!bMayHaveCodes)
    {
        strOut.append(pText, uiLength);
        return;
    }

    const auto* p = reinterpret_cast<const unsigned char*>(pText);
    std::string strWithoutStatusCodes;
    strWithoutStatusCodes.reserve(uiLength);
    for (size_t i = 0; i < uiLength;)
    {
        if (p[i] >= 0xC2)
        {
            size_t uiSequence = ValidSequenceLength(p + i, uiLength - i);
            if (uiSequence > 0)
            {
                strWithoutStatusCodes.append(pText + i, uiSequence);
                i += uiSequence;
                continue;
            }
        }
        if (!IsStatusColourCode(p[i]))
            strWithoutStatusCodes.push_back(pText[i]);
        ++i;
    }
    // The library's removal reads a zero-terminated text; a zero byte inside a console line
    // would end it early there, so each piece between zeros is cleaned on its own.
    size_t uiStart = 0;
    while (uiStart <= strWithoutStatusCodes.size())
    {
        size_t uiZero = strWithoutStatusCodes.find('\0', uiStart);
        if (uiZero == std::string::npos)
            uiZero = strWithoutStatusCodes.size();
        strOut +=
            ZodavaRidi::RemoveColorCodes(strWithoutStatusCodes.substr(uiStart, uiZero - uiStart).c_str());
        if (uiZero < strWithoutStatusCodes.size())
            strOut.push_back('\0');
        uiStart = uiZero + 1;
    }
}
