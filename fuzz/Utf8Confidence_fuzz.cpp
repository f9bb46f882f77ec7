// Fuzzes GetUtf8Confidence and the buffer-marker tests on arbitrary bytes at their exact size.
#include "WString.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace ZodavaRidi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    const std::vector<unsigned char> bytes(pData, pData + uiSize);
    const int iConfidence = GetUtf8Confidence(bytes.data(), int(uiSize));
    if (iConfidence != 0 && iConfidence != 10 && iConfidence != 25 && iConfidence != 80 && iConfidence != 100)
        std::abort();
    // A buffer that decodes completely into sequences of up to four bytes (the longer forms
    // count as bad here) is never judged "not UTF-8".
    bool bShortForms = true;
    for (unsigned char b : bytes)
        bShortForms = bShortForms && b < 0xF8;
    const WString strWide = FromUtf8(SString(std::string(bytes.begin(), bytes.end())));
    if (bShortForms && ToUtf8(strWide).size() == uiSize && iConfidence < 10)
        std::abort();
    const bool bBom = HasUtf8Bom(bytes.data(), unsigned(uiSize));
    if (bBom != (uiSize >= 3 && pData[0] == 0xEF && pData[1] == 0xBB && pData[2] == 0xBF))
        std::abort();
    HasEscapeMarker(bytes.data(), unsigned(uiSize));
    if (HasFileSeparatorMarker(bytes.data(), unsigned(uiSize)) != (uiSize > 0 && pData[0] == 0x1C))
        std::abort();
    return 0;
}
