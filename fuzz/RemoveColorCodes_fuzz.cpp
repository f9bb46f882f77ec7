// Fuzzes RemoveColorCodes against a plain scan, and the WString member against the 8-bit
// function on the same characters.
#include "SString.h"
#include "WString.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
bool StartsCode(const std::string& str, size_t uiPos)
{
    if (uiPos + 7 > str.size() || str[uiPos] != '#')
        return false;
    for (size_t i = 1; i <= 6; ++i)
    {
        const char c = str[uiPos + i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    // The function takes a C string: the text ends at the first zero byte.
    const std::string strText(std::string(reinterpret_cast<const char*>(pData), uiSize).c_str());
    std::string strExpected;
    for (size_t i = 0; i < strText.size();)
    {
        if (StartsCode(strText, i))
        {
            i += 7;
            continue;
        }
        strExpected += strText[i++];
    }
    const SString strResult = ZodavaRidi::RemoveColorCodes(strText.c_str());
    if (strResult != strExpected)
        std::abort();
    if (ZodavaRidi::IsColorCode(strText.c_str()) != StartsCode(strText, 0))
        std::abort();

    WString strWide;
    for (char c : strText)
        strWide += wchar_t(static_cast<unsigned char>(c));
    strWide.RemoveColorCodes();
    WString strWideExpected;
    for (char c : strExpected)
        strWideExpected += wchar_t(static_cast<unsigned char>(c));
    if (strWide != strWideExpected)
        std::abort();
    return 0;
}
