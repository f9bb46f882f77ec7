// CArgMap: a key/value map that lives in one line of text, such as a=1&b=x#26y.
#pragma once

#include "SString.h"

#include <map>
#include <vector>

namespace ZodavaRidi
{
// Pairs parsed from and written to a line "key<kv>value<pair>key<kv>value". Keys and values
// are stored escaped: every byte of the separators or of the extra characters, and the
// escape character itself, is held as the escape character ('#' unless changed) and two
// upper-case hex digits, so any text survives a round trip through the line form:
//   CArgMap map("=", "&");  map.Add("a", "1");  map.Add("b", "x&y=z#");
//   map.Serialize() == "a=1&b=x#26y#3Dz#23"
// Entries are ordered by their escaped keys as unsigned bytes (a prefix first); a key may
// have several values, kept in the order they were added. No entry has an empty key.
// Not thread-safe; use from one thread at a time.
class CArgMap
{
public:
    // An empty map with the separator between key and value, the one between pairs, and
    // further characters that are escaped like the separators.
    explicit CArgMap(const SString& strKeyValueSep = "=", const SString& strPairSep = "&",
                     const SString& strExtraEscapedChars = "");

    // Later escaping and unescaping use the new character; entries already stored keep their
    // form, so a key that needed escaping may no longer be found under its plain text.
    void SetEscapeChar(char cEscapeChar);
    SString EscapePart(const SString& strText) const;
    SString UnescapePart(const SString& strText) const;

    // All entries in map order; an empty map gives "".
    SString Serialize() const;
    // Adds the pairs of a line whose keys and values are already escaped. A piece without the
    // key/value separator is a key with an empty value; pieces with an empty key are skipped;
    // a piece splits at its first separator ("k=v=w" is k -> "v=w"). Without
    // bAllowMultiValues each key read replaces all values it had; with it, values are added
    // behind the existing ones. Malformed escapes are decoded leniently, never rejected.
    void AddFromString(const SString& strLine, bool bAllowMultiValues = false);
    // Removes all entries, then AddFromString.
    void LoadFromString(const SString& strLine, bool bAllowMultiValues = false);
    // AddFromString of other.Serialize(), split with this map's separators.
    void AddFrom(const CArgMap& other, bool bAllowMultiValues = false);

    // Replaces all values of the key with this one. An empty key stores nothing (but no
    // stored key is empty, so nothing is removed either).
    void SetValue(const SString& strKey, const SString& strValue);
    void SetValue(const SString& strKey, int iValue);
    // Adds a value behind the key's existing ones; an empty key does nothing.
    void Add(const SString& strKey, const SString& strValue);
    void Add(const SString& strKey, int iValue);

    // Whether any value is stored under the key.
    bool HasKey(const SString& strKey) const;
    // The first value added under the key; false and szDefault (which must not be null) when
    // the key is missing.
    bool Get(const SString& strKey, SString& strOut, const char* szDefault = "") const;
    // The first value, or "".
    SString GetValue(const SString& strKey) const;
    // The first value read by strtol in base 10 ("12abc" gives 12, "abc" gives 0, both with
    // true); iDefault and false when the key is missing.
    bool GetInt(const SString& strKey, int& iOut, int iDefault = 0) const;
    // Appends every value of the key, unescaped, in the order added; outList is not cleared.
    bool GetAllValues(const SString& strKey, std::vector<SString>& outList) const;
    // Appends the escaped key of every entry in map order (a key with n values n times);
    // outList is not cleared.
    void ListKeys(std::vector<SString>& outList) const;
    bool HasDuplicateKeys() const;
    // Keeps only the value added last for each key.
    void CollapseDuplicateKeys();

private:
    std::multimap<SString, SString> m_Pairs; // escaped key -> escaped value
    SString m_strKeyValueSep;
    SString m_strPairSep;
    SString m_strEscapedChars;
    char m_cEscapeChar;
};
} // namespace ZodavaRidi
