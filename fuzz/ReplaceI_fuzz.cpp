// Fuzzes SString::ReplaceI against the literal algorithm: search in an upper-case copy of the
// current result, replace in the result itself, make the upper-case copy again.
#include "ReplaceFuzzInput.h"
#include "SString.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
std::string AsciiUpper(std::string str)
{
    for (char& c : str)
    {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return str;
}

std::string ReferenceReplaceI(std::string str, const std::string& strSearch, const std::string& strReplace, bool bAgain)
{
    const std::string strUpperSearch = AsciiUpper(strSearch);
    for (size_t uiPos = AsciiUpper(str).find(strUpperSearch); uiPos != std::string::npos;
         uiPos = AsciiUpper(str).find(strUpperSearch, bAgain ? uiPos : uiPos + strReplace.size()))
        str.replace(uiPos, strSearch.size(), strReplace);
    return str;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    SReplaceFuzzInput input;
    if (!ParseReplaceFuzzInput(pData, uiSize, 512, input))
        return 0;
    const std::string& strSearch = input.strSearch;
    const std::string& strReplace = input.strReplace;
    const SString& strText = input.strText;

    for (bool bAgain : {false, true})
    {
        const SString strResult = strText.ReplaceI(strSearch.c_str(), strReplace.c_str(), bAgain);
        const bool bEndless =
            strSearch.empty() || (bAgain && AsciiUpper(strReplace).find(AsciiUpper(strSearch)) != std::string::npos);
        if (bEndless ? strResult != strText : strResult != ReferenceReplaceI(strText, strSearch, strReplace, bAgain))
            std::abort();
    }
    return 0;
}
