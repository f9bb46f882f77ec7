// Fuzzes the XTEA text coding: the first byte gives the key length (0 to 31), then the key,
// then the data. Decoding any data must stay in bounds and give whole words; encoding the
// data and decoding it again must give the data back, zero-padded to whole words.
#include "ZodavaRidi.Xtea.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    if (uiSize == 0)
        return 0;
    const size_t uiKeyLength = std::min<size_t>(pData[0] % 32, uiSize - 1);
    const SString strKey(std::string(reinterpret_cast<const char*>(pData + 1), uiKeyLength));
    const SString strData(
        std::string(reinterpret_cast<const char*>(pData + 1 + uiKeyLength), uiSize - 1 - uiKeyLength));

    SString strDecoded;
    ZodavaRidi::XteaDecodeText(strData, strKey, strDecoded);
    const size_t uiWords = strData.size() / 4;
    if (strDecoded.size() != (uiWords > 1 ? (uiWords - 1) * 4 : 0))
        std::abort();

    SString strEncoded, strBack;
    ZodavaRidi::XteaEncodeText(strData, strKey, strEncoded);
    ZodavaRidi::XteaDecodeText(strEncoded, strKey, strBack);
    std::string strExpected = strData;
    strExpected.resize((strData.size() + 3) / 4 * 4, '\0');
    if (strBack != strExpected)
        std::abort();
    return 0;
}
