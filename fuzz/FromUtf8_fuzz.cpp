// Fuzzes FromUtf8 and ToUtf8: the fast paths against character-by-character decoding, the
// string-reusing form against the returning one, and re-encoding as a prefix of the input; then
// the same bytes read as wide characters (any 32-bit values), encoded against
// character-by-character encoding.
#include "WString.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace ZodavaRidi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    const SString strInput(std::string(reinterpret_cast<const char*>(pData), uiSize));
    const WString strWide = FromUtf8(strInput);

    WString strSlow;
    for (size_t uiPos = 0; uiPos < uiSize && pData[uiPos] != 0;)
    {
        wchar_t c;
        const int iUsed = Utf8DecodeChar(&c, pData + uiPos, int(uiSize - uiPos));
        if (iUsed <= 0)
            break;
        strSlow += c;
        uiPos += size_t(iUsed);
    }
    if (strWide != strSlow)
        std::abort();

    WString strReused(L"previous content");
    FromUtf8(strInput, strReused);
    if (strReused != strWide || FromUtf8(strInput.c_str()) != strWide)
        std::abort();

    // Only valid sequences were decoded, so encoding them again yields the input's first bytes.
    const SString strBack = ToUtf8(strWide);
    if (strInput.compare(0, strBack.size(), strBack) != 0)
        std::abort();
    SString strBackReused("x");
    ToUtf8(strWide, strBackReused);
    if (strBackReused != strBack || ToUtf8(strWide.c_str()) != strBack)
        std::abort();

    WString strAnyWide(uiSize / sizeof(wchar_t), L'\0');
    if (!strAnyWide.empty())
        std::memcpy(&strAnyWide[0], pData, strAnyWide.size() * sizeof(wchar_t));
    SString strEncodedSlow;
    for (wchar_t c : strAnyWide)
    {
        unsigned char buffer[6];
        const int iLength = Utf8EncodeChar(buffer, uint32_t(c), 6);
        if (iLength > 0)
            strEncodedSlow.append(reinterpret_cast<const char*>(buffer), size_t(iLength));
    }
    SString strEncodedReused("y");
    ToUtf8(strAnyWide, strEncodedReused);
    if (ToUtf8(strAnyWide) != strEncodedSlow || strEncodedReused != strEncodedSlow)
        std::abort();
    return 0;
}
