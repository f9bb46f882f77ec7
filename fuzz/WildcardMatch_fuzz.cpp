// Fuzzes WildcardMatch with both pattern and text taken from the input (split at the first zero
// byte) against a dynamic-programming reference. The input size is capped so that
// text x pattern stays small: anything slower than that, such as exponential backtracking,
// shows up as a libFuzzer timeout.
#include "ZodavaRidi.Path.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// Classic dynamic programming over (pattern prefix, text prefix): obviously correct, slow.
bool ReferenceMatch(const std::string& strPattern, const std::string& strText)
{
    const size_t p = strPattern.size(), t = strText.size();
    std::vector<std::vector<char>> match(p + 1, std::vector<char>(t + 1, 0));
    match[0][0] = 1;
    for (size_t i = 1; i <= p; ++i)
    {
        const char c = strPattern[i - 1];
        for (size_t j = 0; j <= t; ++j)
        {
            if (c == '*')
                match[i][j] = match[i - 1][j] || (j > 0 && match[i][j - 1]);
            else if (j > 0)
                match[i][j] = match[i - 1][j - 1] && (c == '?' || c == strText[j - 1]);
        }
    }
    return match[p][t] != 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    if (uiSize > 2048)
        return 0;
    const std::string strInput(reinterpret_cast<const char*>(pData), uiSize);
    const size_t uiSplit = strInput.find('\0');
    const std::string strPattern = strInput.substr(0, uiSplit);
    const std::string strText =
        uiSplit == std::string::npos ? std::string() : strInput.substr(uiSplit + 1).c_str();
    if (ZodavaRidi::WildcardMatch(strPattern.c_str(), strText.c_str()) != ReferenceMatch(strPattern, strText))
        std::abort();
    return 0;
}
