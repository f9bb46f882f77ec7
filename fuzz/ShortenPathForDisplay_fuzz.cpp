// Fuzzes ShortenPathForDisplay with arbitrary text: the result must always be a tail of the
// input (with backslashes turned into "/"), and a marker-free path must come back whole unless
// it starts with "...".
#include "ZodavaRidi.Path.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    // The function takes a C string: the text ends at the first zero byte.
    const std::string strInput = std::string(reinterpret_cast<const char*>(pData), uiSize).c_str();
    std::string strSlashed = strInput;
    for (char& c : strSlashed)
    {
        if (c == '\\')
            c = '/';
    }
    const SString strShort = ZodavaRidi::ShortenPathForDisplay(strInput.c_str());
    if (strShort.size() > strSlashed.size() ||
        strSlashed.compare(strSlashed.size() - strShort.size(), strShort.size(), strShort) != 0)
        std::abort();
    const bool bHasMarker = strSlashed.find("/resources/") != std::string::npos ||
                            strSlashed.find("/resource-cache/unzipped/") != std::string::npos ||
                            strSlashed.find("/http-client-files-no-client-cache/") != std::string::npos ||
                            strSlashed.find("/dozidudize/") != std::string::npos;
    if (!bHasMarker && strSlashed.compare(0, 3, "...") != 0 && strShort != strSlashed)
        std::abort();
    return 0;
}
