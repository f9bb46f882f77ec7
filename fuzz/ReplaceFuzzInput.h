// The input layout shared by the Replace and ReplaceI fuzzers: byte 0 picks the search length
// (0-4), byte 1 the replacement length (0-5), then come the search text, the replacement and
// the text to edit. Search and replacement are C strings: they end at a zero byte or at their
// length.
#pragma once

#include "SString.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

struct SReplaceFuzzInput
{
    std::string strSearch;
    std::string strReplace;
    SString strText;
};

// False when the input is shorter than its own lengths or longer than uiMaxSize (the reference
// algorithms are quadratic).
inline bool ParseReplaceFuzzInput(const uint8_t* pData, size_t uiSize, size_t uiMaxSize,
                                  SReplaceFuzzInput& input)
{
    if (uiSize < 2 || uiSize > uiMaxSize)
        return false;
    const size_t uiSearchLength = pData[0] % 5;
    const size_t uiReplaceLength = pData[1] % 6;
    if (uiSize < 2 + uiSearchLength + uiReplaceLength)
        return false;
    const char* p = reinterpret_cast<const char*>(pData) + 2;
    input.strSearch = std::string(p, uiSearchLength).c_str();
    input.strReplace = std::string(p + uiSearchLength, uiReplaceLength).c_str();
    input.strText = SString(
        std::string(p + uiSearchLength + uiReplaceLength, uiSize - 2 - uiSearchLength - uiReplaceLength));
    return true;
}

// Runs the replacement under test (fnReplace(text, search, replace, bAgain)) for both settings of
// the re-search flag and aborts when it differs from fnReference. Where the literal algorithm
// would never end (an empty search text, or with re-search a replacement that contains the
// search text by fnContains) the result must be an unchanged copy instead.
template <typename FnReplace, typename FnReference, typename FnContains>
void CheckReplaceAgainstReference(const SReplaceFuzzInput& input, FnReplace fnReplace,
                                  FnReference fnReference, FnContains fnContains)
{
    for (bool bAgain : {false, true})
    {
        const SString strResult =
            fnReplace(input.strText, input.strSearch.c_str(), input.strReplace.c_str(), bAgain);
        const bool bEndless =
            input.strSearch.empty() || (bAgain && fnContains(input.strReplace, input.strSearch));
        if (bEndless ? strResult != input.strText
                     : strResult != fnReference(input.strText, input.strSearch, input.strReplace, bAgain))
            std::abort();
    }
}
