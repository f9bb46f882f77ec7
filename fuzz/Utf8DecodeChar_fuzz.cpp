// Fuzzes Utf8DecodeChar at every available count: a decoded value encodes back to the same
// bytes, and "more bytes needed" comes exactly when the count is below the sequence length.
#include "WString.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace ZodavaRidi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    if (uiSize == 0 || uiSize > 16)
        return 0;
    // An exact-size copy so that ASan catches a read beyond the available bytes.
    std::vector<unsigned char> bytes(pData, pData + uiSize);
    wchar_t cFull = 0;
    const int iFull = Utf8DecodeChar(&cFull, bytes.data(), int(uiSize));
    if (iFull < -1 || iFull > 6)
        std::abort();
    if (iFull > 0)
    {
        unsigned char encoded[6];
        if (Utf8EncodeChar(encoded, unsigned(cFull), 6) != iFull ||
            std::memcmp(encoded, bytes.data(), size_t(iFull)) != 0)
            std::abort();
        if (Utf8EncodeChar(encoded, unsigned(cFull), iFull - 1) != -1)
            std::abort();
    }
    for (int iAvailable = 0; iAvailable < int(uiSize); ++iAvailable)
    {
        std::vector<unsigned char> prefix(bytes.begin(), bytes.begin() + iAvailable);
        wchar_t c = 0;
        const int iResult = Utf8DecodeChar(&c, prefix.data(), iAvailable);
        if (iFull > 0)
        {
            // A valid sequence: shorter counts say "more needed", longer ones decode the same.
            const int iExpected = iAvailable < iFull ? -1 : iFull;
            if (iResult != iExpected || (iResult > 0 && c != cFull))
                std::abort();
        }
        else if (iResult > 0)
        {
            std::abort(); // fewer bytes never make an invalid sequence valid
        }
    }
    return 0;
}
