// Fuzzes CArgMap::AddFromString and Serialize. The first byte picks multi-values (bit 0) and
// the separators (bit 1: "=" and "&", else ": " and "\n" with space escaped too); the rest is
// the line. Whatever was parsed, its serialized line must parse back to the same pairs, and
// every value must survive a SetValue/GetValue round trip through the escaping.
#include "CArgMap.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    if (uiSize == 0)
        return 0;
    const bool bMulti = pData[0] & 1;
    const bool bPlain = pData[0] & 2;
    const SString strLine(std::string(reinterpret_cast<const char*>(pData + 1), uiSize - 1));
    auto makeMap = [&]
    { return bPlain ? ZodavaRidi::CArgMap("=", "&") : ZodavaRidi::CArgMap(": ", "\n", " "); };

    ZodavaRidi::CArgMap map = makeMap();
    map.AddFromString(strLine, bMulti);
    const SString strSerialized = map.Serialize();

    ZodavaRidi::CArgMap parsed = makeMap();
    parsed.AddFromString(strSerialized, true);
    if (parsed.Serialize() != strSerialized)
        std::abort();
    std::vector<SString> keys, parsedKeys;
    map.ListKeys(keys);
    parsed.ListKeys(parsedKeys);
    if (keys != parsedKeys)
        std::abort();

    // Plain texts: the whole input as a value under a key cut from it.
    ZodavaRidi::CArgMap single = makeMap();
    const SString strKey = strLine.substr(0, strLine.size() / 3);
    single.SetValue(strKey, strLine);
    ZodavaRidi::CArgMap reread = makeMap();
    reread.LoadFromString(single.Serialize());
    if (!strKey.empty() && reread.GetValue(strKey) != strLine)
        std::abort();
    return 0;
}
