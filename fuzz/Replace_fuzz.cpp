// Fuzzes SString::Replace against the literal edit-in-place algorithm (which is quadratic, so
// inputs stay small) for both settings of the re-search flag.
#include "ReplaceFuzzInput.h"
#include "SString.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{
// Takes the text by value and edits that copy, so the caller's input stays intact for the run with
// the other flag setting.
std::string ReferenceReplace(std::string str, const std::string& strSearch, const std::string& strReplace,
                             bool bAgain)
{
    // For "aaa" with "aa" replaced by "a", the first step gives "aa"; bAgain looks from 0 again
    // and ends at "a", otherwise the search resumes after the inserted text and "aa" stays.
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
    // Containment is case-sensitive here, so replacing "ab" by "AB" with re-search still ends and
    // is compared with the reference.
    CheckReplaceAgainstReference(
        input,
        [](const SString& strText, const char* szSearch, const char* szReplace, bool bAgain)
        { return strText.Replace(szSearch, szReplace, bAgain); },
        &ReferenceReplace,
        [](const std::string& strReplace, const std::string& strSearch)
        { return strReplace.find(strSearch) != std::string::npos; });
    return 0;
}
