// Fuzzes both forms of SString::Split: the pieces join back to the text, the limits hold, and
// the n-th occurrence split agrees with the list.
#include "SString.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    if (uiSize < 4 || uiSize > 4096)
        return 0;
    const unsigned int uiMax = pData[0] % 6;
    const unsigned int uiMin = pData[1] % 6;
    const int iIndex = int(int8_t(pData[2]));
    const size_t uiDelimLength = pData[3] % 4;
    if (uiSize < 4 + uiDelimLength)
        return 0;
    const SString strDelim(std::string(reinterpret_cast<const char*>(pData + 4), uiDelimLength));
    const SString strText(
        std::string(reinterpret_cast<const char*>(pData + 4 + uiDelimLength), uiSize - 4 - uiDelimLength));

    std::vector<SString> pieces;
    strText.Split(strDelim, pieces, uiMax, uiMin);
    if (pieces.empty() || (uiMax != 0 && pieces.size() > std::max(uiMax, uiMin)) || pieces.size() < uiMin)
        std::abort();
    // Without padding the pieces rejoin to the text.
    std::vector<SString> unpadded;
    strText.Split(strDelim, unpadded, uiMax, 0);
    if (SString::Join(strDelim, unpadded) != strText)
        std::abort();

    if (iIndex == 0)
        return 0;
    SString strLeft, strRight;
    const bool bFound = strText.Split(strDelim, &strLeft, &strRight, iIndex);
    if (bFound && strLeft + strDelim + strRight != strText)
        std::abort();
    if (!bFound && strLeft + strRight != strText)
        std::abort();
    if (!strDelim.empty())
    {
        // The k-th occurrence from the front is where the k-th piece of the unlimited list ends.
        std::vector<SString> all;
        strText.Split(strDelim, all);
        const int iOccurrences = int(all.size()) - 1;
        if (iIndex > 0 && bFound != (iIndex <= iOccurrences))
            std::abort();
        if (bFound && iIndex > 0 && strLeft != SString::Join(strDelim, all, 0, iIndex))
            std::abort();
    }
    SString strSelf(strText);
    if (strSelf.Split(strDelim, &strSelf, nullptr, iIndex) != bFound || strSelf != strLeft)
        std::abort();
    return 0;
}
