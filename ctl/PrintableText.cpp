// PrintableText: text from a server made safe to print on an operator's terminal.
#include "PrintableText.h"

#include <cstdint>

namespace
{
void AppendEscaped(std::string& strOut, unsigned char ucByte)
{
    static const char kHex[] = "0123456789abcdef";
    strOut += "\\x";
    strOut += kHex[ucByte >> 4];
    strOut += kHex[ucByte & 0x0f];
}

// The length of the valid UTF-8 sequence at the start of svText (shortest form, no surrogates,
// at most U+10FFFF), or 0 when it does not start with one. *puiCode gets the code point.
size_t ValidSequenceLength(std::string_view svText, uint32_t* puiCode)
{
    const auto ucLead = static_cast<unsigned char>(svText[0]);
    size_t uiLength;
    uint32_t uiCode;
    uint32_t uiMin;
    if (ucLead < 0x80)
        return *puiCode = ucLead, 1;
    if ((ucLead & 0xe0) == 0xc0)
        uiLength = 2, uiCode = ucLead & 0x1f, uiMin = 0x80;
    else if ((ucLead & 0xf0) == 0xe0)
        uiLength = 3, uiCode = ucLead & 0x0f, uiMin = 0x800;
    else if ((ucLead & 0xf8) == 0xf0)
        uiLength = 4, uiCode = ucLead & 0x07, uiMin = 0x10000;
    else
        return 0;
    if (svText.size() < uiLength)
        return 0;
    for (size_t i = 1; i < uiLength; ++i)
    {
        const auto ucNext = static_cast<unsigned char>(svText[i]);
        if ((ucNext & 0xc0) != 0x80)
            return 0;
        uiCode = (uiCode << 6) | (ucNext & 0x3f);
    }
    if (uiCode < uiMin || uiCode > 0x10ffff || (uiCode >= 0xd800 && uiCode <= 0xdfff))
        return 0;
    *puiCode = uiCode;
    return uiLength;
}
} // namespace

std::string MakePrintableText(std::string_view svText)
{
    std::string strOut;
    strOut.reserve(svText.size());
    while (!svText.empty())
    {
        uint32_t uiCode = 0;
        size_t uiLength = ValidSequenceLength(svText, &uiCode);
        bool bControl = uiCode < 0x20 || (uiCode >= 0x7f && uiCode <= 0x9f);
        if (uiLength == 0)
        {
            AppendEscaped(strOut, static_cast<unsigned char>(svText[0]));
            svText.remove_prefix(1);
            continue;
        }
        if (bControl)
        {
            for (size_t i = 0; i < uiLength; ++i)
                AppendEscaped(strOut, static_cast<unsigned char>(svText[i]));
        }
        else
            strOut.append(svText.data(), uiLength);
        svText.remove_prefix(uiLength);
    }
    return strOut;
}
