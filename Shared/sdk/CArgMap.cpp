// CArgMap: parsing, querying and writing an escaped key/value line.
#include "CArgMap.h"

#include "ZodavaRidi.Assert.h"
#include "ZodavaRidi.Misc.h"

#include <cstdlib>

namespace ZodavaRidi
{
// Holds key/value pairs in escaped form, ordered by key, with several values allowed per key. Text
// from callers is escaped on the way in and values are unescaped on the way out, while whole lines
// are split and joined without either step, because they carry the escaped form already. The
// separators are added to the escaped characters so that they can mark only the borders between
// parts.
CArgMap::CArgMap(const SString& strKeyValueSep, const SString& strPairSep,
                 const SString& strExtraEscapedChars)
    : m_strKeyValueSep(strKeyValueSep), m_strPairSep(strPairSep),
      m_strEscapedChars(strExtraEscapedChars + strKeyValueSep + strPairSep), m_cEscapeChar('#')
{
}

// To be called before the map is filled: stored pairs are not escaped anew, yet later lookups and
// reads use the new character.
void CArgMap::SetEscapeChar(char cEscapeChar)
{
    m_cEscapeChar = cEscapeChar;
}

SString CArgMap::EscapePart(const SString& strText) const
{
    return EscapeString(strText, m_strEscapedChars, m_cEscapeChar, 0, 255);
}

SString CArgMap::UnescapePart(const SString& strText) const
{
    return UnescapeString(strText, m_cEscapeChar);
}

SString CArgMap::Serialize() const
{
    SString strResult;
    // Pairs come out in key order, not in the order they were added; values of one key keep their
    // order.
    for (const auto& [strKey, strValue] : m_Pairs)
    {
        if (!strResult.empty())
            strResult += m_strPairSep;
        strResult += strKey;
        strResult += m_strKeyValueSep;
        strResult += strValue;
    }
    return strResult;
}

void CArgMap::AddFromString(const SString& strLine, bool bAllowMultiValues)
{
    std::vector<SString> pieces;
    strLine.Split(m_strPairSep, pieces);
    for (const SString& strPiece : pieces)
    {
        SString strKey, strValue;
        strPiece.Split(m_strKeyValueSep, &strKey, &strValue, 1);
        // Erasing before each insert makes the last value win, within the line and over earlier
        // entries: with "=" and ";" as separators, "a=1;a=2" leaves a=2.
        if (!bAllowMultiValues)
            m_Pairs.erase(strKey);
        if (!strKey.empty())
            m_Pairs.emplace(strKey, strValue); // behind existing entries with the same key
    }
}

void CArgMap::LoadFromString(const SString& strLine, bool bAllowMultiValues)
{
    m_Pairs.clear();
    AddFromString(strLine, bAllowMultiValues);
}

void CArgMap::AddFrom(const CArgMap& other, bool bAllowMultiValues)
{
    // The text is written with the other map's separators and escape character but read with this
    // map's, so both must agree.
    AddFromString(other.Serialize(), bAllowMultiValues);
}

void CArgMap::SetValue(const SString& strKey, const SString& strValue)
{
    // The stored key is escaped, so the erase must use the escaped form too; it removes all values
    // of the key.
    m_Pairs.erase(EscapePart(strKey));
    Add(strKey, strValue);
}

void CArgMap::SetValue(const SString& strKey, int iValue)
{
    SetValue(strKey, SString("%d", iValue));
}

void CArgMap::Add(const SString& strKey, const SString& strValue)
{
    if (!strKey.empty())
        m_Pairs.emplace(EscapePart(strKey), EscapePart(strValue));
}

void CArgMap::Add(const SString& strKey, int iValue)
{
    Add(strKey, SString("%d", iValue));
}

bool CArgMap::HasKey(const SString& strKey) const
{
    return m_Pairs.find(EscapePart(strKey)) != m_Pairs.end();
}

bool CArgMap::Get(const SString& strKey, SString& strOut, const char* szDefault) const
{
    // The default is assigned to strOut when the key is missing, so null is not allowed.
    ZR_ASSERT(szDefault, "ZodavaRidi.Misc");
    // lower_bound, not find: find may return any of several equal keys, and the first value
    // added is the one wanted.
    auto it = m_Pairs.lower_bound(EscapePart(strKey));
    if (it != m_Pairs.end() && it->first == EscapePart(strKey))
    {
        strOut = UnescapePart(it->second);
        return true;
    }
    strOut = szDefault;
    return false;
}

SString CArgMap::GetValue(const SString& strKey) const
{
    SString strResult;
    Get(strKey, strResult, "");
    return strResult;
}

bool CArgMap::GetInt(const SString& strKey, int& iOut, int iDefault) const
{
    SString strValue;
    if (!Get(strKey, strValue, ""))
    {
        iOut = iDefault;
        return false;
    }
    // The default stands in only for a missing key: a value of "12x" gives 12 and "x" gives 0,
    // both with true.
    iOut = int(std::strtol(strValue.c_str(), nullptr, 10));
    return true;
}

bool CArgMap::GetAllValues(const SString& strKey, std::vector<SString>& outList) const
{
    auto range = m_Pairs.equal_range(EscapePart(strKey));
    // Values are appended in the order they were added; what outList held before stays.
    for (auto it = range.first; it != range.second; ++it)
        outList.push_back(UnescapePart(it->second));
    return range.first != range.second;
}

void CArgMap::ListKeys(std::vector<SString>& outList) const
{
    for (const auto& pair : m_Pairs)
        outList.push_back(pair.first);
}

bool CArgMap::HasDuplicateKeys() const
{
    for (const auto& pair : m_Pairs)
    {
        if (m_Pairs.count(pair.first) >= 2)
            return true;
    }
    return false;
}

void CArgMap::CollapseDuplicateKeys()
{
    if (!HasDuplicateKeys())
        return;
    // The line must be taken before the map is cleared. Reading it back keeps the last value of
    // each key, whereas Get returned the first until now: after a=1 and a=2 it changes from 1 to
    // 2.
    const SString strLine = Serialize();
    m_Pairs.clear();
    AddFromString(strLine, false);
}
} // namespace ZodavaRidi
