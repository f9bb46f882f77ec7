// Fuzzes HexToBytes: the first input byte picks the output size, the rest is the hex text.
// The output buffer is exactly that size, so any write past it is caught by the sanitizer; a
// text made only of hex digits must come back unchanged (upper case) through BytesToHex.
#include "ZodavaRidi.Hash.h"

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    if (uiSize == 0)
        return 0;
    const uint32_t uiOutSize = pData[0];
    const std::string strText(reinterpret_cast<const char*>(pData + 1), uiSize - 1);
    std::vector<uint8_t> out(uiOutSize);
    ZodavaRidi::HexToBytes(SString(strText), out.data(), uiOutSize);

    bool bAllDigits = true;
    for (char c : strText)
        bAllDigits = bAllDigits && std::isxdigit(static_cast<unsigned char>(c));
    if (bAllDigits && strText.size() == size_t(uiOutSize) * 2)
    {
        std::string strUpper = strText;
        for (char& c : strUpper)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        if (ZodavaRidi::BytesToHex(out.data(), uiOutSize) != strUpper)
            std::abort();
    }
    return 0;
}
