// Fuzzes ConformPath with arbitrary bytes against a literal, slow re-statement of its rules
// (replace, then collapse "//" one at a time), and checks that conforming twice changes nothing.
#include "ZodavaRidi.Path.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
// Replaces "//" by "/" repeatedly from uiFrom on, searching again from each replacement.
void CollapseSlowly(std::string& str, size_t uiFrom)
{
    for (size_t uiPos = str.find("//", uiFrom); uiPos != std::string::npos; uiPos = str.find("//", uiPos))
        str.replace(uiPos, 2, "/");
}

std::string ReferenceConform(std::string str)
{
    for (size_t uiPos = str.find('\\'); uiPos != std::string::npos; uiPos = str.find('\\', uiPos + 1))
        str[uiPos] = '/';
    const size_t uiFirst = str.find("//");
    if (uiFirst == std::string::npos)
        return str;
    if (uiFirst == 0)
        CollapseSlowly(str, 1);
    else if (uiFirst == 2 && str[1] == ':')
        CollapseSlowly(str, 0);
    else if (str[uiFirst - 1] == ':' && str.substr(0, uiFirst).find('/') == std::string::npos)
        CollapseSlowly(str, uiFirst + 1);
    else
        CollapseSlowly(str, 0);
    return str;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    if (uiSize > 4096)
        return 0; // the reference is quadratic
    const std::string strInput(reinterpret_cast<const char*>(pData), uiSize);
    const SString strConformed = ZodavaRidi::ConformPath(strInput);
    if (strConformed != ReferenceConform(strInput))
        std::abort();
    if (ZodavaRidi::ConformPath(strConformed) != strConformed)
        std::abort();
    if (strConformed.size() > strInput.size() || strConformed.find('\\') != std::string::npos)
        std::abort();
    return 0;
}
