// Fuzzes SString::Replace against the literal edit-in-place algorithm (which is quadratic, so
// inputs stay small) for both settings of the re-search flag.
#include "SString.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
std::string ReferenceReplace(std::string str, const std::string& strSearch, const std::string& strReplace, bool bAgain)
{
    for (size_t uiPos = str.find(strSearch); uiPos != std::string::npos;
         uiPos = str.find(strSearch, bAgain ? uiPos : uiPos + strReplace.size()))
        str.replace(uiPos, strSearch.size(), strReplace);
    return str;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    if (uiSize < 2 || uiSize > 1024)
        return 0;
    // Search and replacement are C strings: they end at a zero byte or at their length.
    const size_t uiSearchLength = pData[0] % 5;
    const size_t uiReplaceLength = pData[1] % 6;
    if (uiSize < 2 + uiSearchLength + uiReplaceLength)
        return 0;
    const char* p = reinterpret_cast<const char*>(pData) + 2;
    const std::string strSearch(std::string(p, uiSearchLength).c_str());
    const std::string strReplace(std::string(p + uiSearchLength, uiReplaceLength).c_str());
    const SString strText(std::string(p + uiSearchLength + uiReplaceLength, uiSize - 2 - uiSearchLength - uiReplaceLength));

    for (bool bAgain : {false, true})
    {
        const SString strResult = strText.Replace(strSearch.c_str(), strReplace.c_str(), bAgain);
        const bool bEndless = strSearch.empty() || (bAgain && strReplace.find(strSearch) != std::string::npos);
        if (bEndless ? strResult != strText : strResult != ReferenceReplace(strText, strSearch, strReplace, bAgain))
            std::abort();
    }
    return 0;
}
