// Fuzzes SString::Replace against the literal edit-in-place algorithm (which is quadratic, so
// inputs stay small) for both settings of the re-search flag.
#include "ReplaceFuzzInput.h"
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
    SReplaceFuzzInput input;
    if (!ParseReplaceFuzzInput(pData, uiSize, 1024, input))
        return 0;
    const std::string& strSearch = input.strSearch;
    const std::string& strReplace = input.strReplace;
    const SString& strText = input.strText;

    for (bool bAgain : {false, true})
    {
        const SString strResult = strText.Replace(strSearch.c_str(), strReplace.c_str(), bAgain);
        const bool bEndless = strSearch.empty() || (bAgain && strReplace.find(strSearch) != std::string::npos);
        if (bEndless ? strResult != strText : strResult != ReferenceReplace(strText, strSearch, strReplace, bAgain))
            std::abort();
    }
    return 0;
}
