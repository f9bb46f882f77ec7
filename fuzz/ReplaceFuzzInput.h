// The input layout shared by the Replace and ReplaceI fuzzers: byte 0 picks the search length
// (0-4), byte 1 the replacement length (0-5), then come the search text, the replacement and
// the text to edit. Search and replacement are C strings: they end at a zero byte or at their
// length.
#pragma once

#include "SString.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct SReplaceFuzzInput
{
    std::string strSearch;
    std::string strReplace;
    SString strText;
};

// False when the input is shorter than its own lengths or longer than uiMaxSize (the reference
// algorithms are quadratic).
inline bool ParseReplaceFuzzInput(const uint8_t* pData, size_t uiSize, size_t uiMaxSize, SReplaceFuzzInput& input)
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
    input.strText = SString(std::string(p + uiSearchLength + uiReplaceLength, uiSize - 2 - uiSearchLength - uiReplaceLength));
    return true;
}
