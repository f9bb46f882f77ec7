// Fuzzes SString::ReplaceI against the literal algorithm: search in an upper-case copy of the
// current result, replace in the result itself, make the upper-case copy again.
#include "ReplaceFuzzInput.h"
#include "SString.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{
// Changes only a to z, whatever the locale, and keeps the length, so a position found in the
// upper-case copy is valid in the original text.
std::string AsciiUpper(std::string str)
{
    for (char& c : str)
    {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return str;
}

// Must not be called with an empty search text: find would keep matching and the loop would not
// end. CheckReplaceAgainstReference rules that out first.
std::string ReferenceReplaceI(std::string str, const std::string& strSearch, const std::string& strReplace,
                              bool bAgain)
{
    const std::string strUpperSearch = AsciiUpper(strSearch);
    // With "abb", "ab" replaced by "A" gives "Ab"; bAgain searches from 0 again and ends at "A",
    // otherwise the search resumes at 1 and "Ab" stays.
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
    // The containment test folds case on both sides, because re-searching for "ab" would find an
    // inserted "AB" again without end.
    CheckReplaceAgainstReference(
        input,
        [](const SString& strText, const char* szSearch, const char* szReplace, bool bAgain)
        { return strText.ReplaceI(szSearch, szReplace, bAgain); },
        &ReferenceReplaceI,
        [](const std::string& strReplace, const std::string& strSearch)
        { return AsciiUpper(strReplace).find(AsciiUpper(strSearch)) != std::string::npos; });
    return 0;
}
