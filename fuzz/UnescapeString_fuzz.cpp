// Fuzzes UnescapeString on raw bytes, and checks that it undoes EscapeString for any set,
// escape character and plain range taken from the input.
#include "ZodavaRidi.Misc.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace ZodavaRidi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    if (uiSize < 4)
        return 0;
    const char cEscape = char(pData[0]);
    const unsigned char ucLow = pData[1];
    const unsigned char ucHigh = pData[2];
    const size_t uiSetLength = pData[3] % 8;
    if (uiSize < 4 + uiSetLength)
        return 0;
    const SString strSet(std::string(reinterpret_cast<const char*>(pData + 4), uiSetLength));
    const SString strText(
        std::string(reinterpret_cast<const char*>(pData + 4 + uiSetLength), uiSize - 4 - uiSetLength));

    const SString strRaw = UnescapeString(strText, cEscape);
    if (strRaw.size() > strText.size())
        std::abort();

    const SString strEscaped = EscapeString(strText, strSet, cEscape, ucLow, ucHigh);
    if (UnescapeString(strEscaped, cEscape) != strText)
        std::abort();
    if (UnescapeString(EscapeURL(strText), '%') != strText)
        std::abort();
    return 0;
}
