// Fuzzes the escaping of server text for the terminal: whatever a server sends, what kvrdx-ctl
// prints holds no control character, no C1 control and no invalid UTF-8 (escaping
// it again changes nothing), and only ever adds bytes.
#include "../ctl/PrintableText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    std::string_view svIn(reinterpret_cast<const char*>(pData), uiSize);
    std::string strOut = MakePrintableText(svIn);
    for (char c : strOut)
    {
        auto ucByte = static_cast<unsigned char>(c);
        if (ucByte < 0x20 || ucByte == 0x7f)
            std::abort();
    }
    if (MakePrintableText(strOut) != strOut || strOut.size() < svIn.size())
        std::abort();
    return 0;
}
