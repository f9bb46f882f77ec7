// Tests of CArgMap: parsing, escaping, ordering, multi-values and the assertion on a null default.
#include "CArgMap.h"

#include "KvrTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using ZodavaRidi::CArgMap;

namespace
{
// Checks CArgMap through its public calls: text goes in through Add, SetValue or the line parsers,
// is held in escaped form, and comes back decoded from the getters or still escaped from Serialize
// and ListKeys. Most tests build a map, serialize it and compare the whole line, which shows
// order, duplicates and escaping at once. Keys gives the listed keys as a fresh vector, because
// ListKeys appends to the one it receives.
std::vector<SString> Keys(const CArgMap& map)
{
    std::vector<SString> keys;
    map.ListKeys(keys);
    return keys;
}

TEST(CArgMap, EscapedValuesSerializeAndParseBack)
{
    CArgMap map("=", "&");
    map.Add("a", "1");
    // The value holds both separators and the escape character itself. Each becomes # and two
    // uppercase hex digits: & is 26, = is 3D and # is 23.
    map.Add("b", "x&y=z#");
    EXPECT_EQ(map.Serialize(), "a=1&b=x#26y#3Dz#23");

    CArgMap parsed("=", "&");
    parsed.AddFromString(map.Serialize());
    EXPECT_EQ(parsed.GetValue("a"), "1");
    EXPECT_EQ(parsed.GetValue("b"), "x&y=z#");

    // Extra escaped characters and multi-character separators.
    CArgMap custom(": ", "\n", " ");
    // Each character of a separator is escaped on its own, so the newline, the colon and the space
    // become #0A, #3A and #20. The third constructor argument makes the space in the key an
    // escaped character too.
    custom.Add("key with spaces", "line\none: two");
    EXPECT_EQ(custom.Serialize(), "key#20with#20spaces: line#0Aone#3A#20two");
    CArgMap customBack(": ", "\n", " ");
    customBack.AddFromString(custom.Serialize());
    EXPECT_EQ(customBack.GetValue("key with spaces"), "line\none: two");
}

TEST(CArgMap, ParsingLines)
{
    struct SCase
    {
        const char* szLine;
        bool bMulti;
        const char* szSerialized;
    } cases[] = {
        {"", false, ""},
        {"a=1&&b", false, "a=1&b="}, // empty piece skipped, b has an empty value
        {"a=1&=5", false, "a=1"},    // empty key skipped
        {"k=v=w", false, "k=v=w"},   // split at the first separator only
        {"a=1&a=2", false, "a=2"},
        {"a=1&a=2", true, "a=1&a=2"},
        {"b=2&a=1&c=3", false, "a=1&b=2&c=3"},
        {"a=#41&b=#4", false, "a=#41&b=#4"}, // escapes are kept as they stand
        {"&&&", false, ""},
        {"=&=", false, ""},
    };
    for (const SCase& c : cases)
    {
        // The trace names the line and the mode, since the same text a=1&a=2 appears twice with
        // different results.
        SCOPED_TRACE(std::string(c.szLine) + (c.bMulti ? " (multi)" : ""));
        CArgMap map;
        map.AddFromString(c.szLine, c.bMulti);
        EXPECT_EQ(map.Serialize(), c.szSerialized);
    }
    // Parsing stores escapes untouched and reading decodes them: #41 comes back as A, while #4
    // lacks its second digit and stays text.
    CArgMap map;
    map.AddFromString("a=#41&b=#4");
    EXPECT_EQ(map.GetValue("a"), "A");
    EXPECT_EQ(map.GetValue("b"), "#4") << "a short escape is copied as it is";
}

TEST(CArgMap, MultiValuesAndCollapse)
{
    CArgMap map;
    map.AddFromString("a=1&a=2", true);
    EXPECT_EQ(map.GetValue("a"), "1");
    // The vector starts filled to show that GetAllValues appends behind what is there; hence the
    // clear calls before later reads.
    std::vector<SString> values = {"before"};
    EXPECT_TRUE(map.GetAllValues("a", values));
    EXPECT_EQ(values, (std::vector<SString>{"before", "1", "2"}));
    EXPECT_TRUE(map.HasDuplicateKeys());

    // Values added later go behind, also across AddFromString calls and Add.
    map.AddFromString("a=3", true);
    map.Add("a", 4);
    map.Add("z", "single");
    values.clear();
    map.GetAllValues("a", values);
    EXPECT_EQ(values, (std::vector<SString>{"1", "2", "3", "4"}));

    // Collapsing keeps the last value of a key, here 4 out of 1, 2, 3 and 4.
    map.CollapseDuplicateKeys();
    EXPECT_EQ(map.Serialize(), "a=4&z=single");
    EXPECT_FALSE(map.HasDuplicateKeys());

    // Without multi-values, a key read replaces the values it already had.
    map.AddFromString("a=5&a=6&z=other", true);
    map.AddFromString("a=7", false);
    EXPECT_EQ(map.Serialize(), "a=7&z=single&z=other");

    values.clear();
    EXPECT_FALSE(map.GetAllValues("missing", values));
    EXPECT_TRUE(values.empty());
}

TEST(CArgMap, SetValueAddAndLookups)
{
    CArgMap map;
    map.Add("", "x");
    map.SetValue("", "y");
    map.SetValue("", 3);
    EXPECT_EQ(map.Serialize(), "") << "an empty key stores nothing";

    map.Add("n", "1");
    map.Add("n", "2");
    // SetValue drops both values added above, not just one of them.
    map.SetValue("n", -42);
    EXPECT_EQ(map.Serialize(), "n=-42");

    // Conversion skips leading blanks, takes a sign and stops at the first character that is no
    // decimal digit, so 0x1F gives 0.
    struct SIntCase
    {
        const char* szValue;
        int iExpected;
    } ints[] = {{"12abc", 12}, {"abc", 0}, {"  -7", -7}, {"+5", 5}, {"", 0}, {"0x1F", 0}};
    for (const SIntCase& c : ints)
    {
        SCOPED_TRACE(c.szValue);
        map.SetValue("v", c.szValue);
        int iOut = 99;
        // The default of 5 must not appear here: a key that exists but holds no number gives 0 and
        // still returns true.
        EXPECT_TRUE(map.GetInt("v", iOut, 5));
        EXPECT_EQ(iOut, c.iExpected);
    }
    int iOut = 0;
    // A missing key returns false, yet the output is written with the default.
    EXPECT_FALSE(map.GetInt("missing", iOut, 17));
    EXPECT_EQ(iOut, 17);

    SString strOut = "old";
    EXPECT_FALSE(map.Get("missing", strOut, "fallback"));
    EXPECT_EQ(strOut, "fallback");
    EXPECT_TRUE(map.Get("n", strOut, "fallback"));
    EXPECT_EQ(strOut, "-42");
    EXPECT_EQ(map.GetValue("missing"), "");
    EXPECT_TRUE(map.HasKey("n"));
    EXPECT_FALSE(map.HasKey("N"));
}

TEST(CArgMap, OrderAndListedKeysUseTheEscapedForm)
{
    CArgMap map;
    map.Add("a&b", "1");
    map.Add("&", "2"); // stored as #26, sorts by '#' (0x23), before '$'
    map.Add("$", "3");
    map.Add("\xE9", "4"); // bytes compare unsigned: after every ASCII key
    map.Add("ab", "5");
    map.Add("a", "6"); // a prefix sorts first
    // The prefix a comes first, then a#26b before ab, because # (0x23) is below b (0x62).
    EXPECT_EQ(Keys(map), (std::vector<SString>{"#26", "$", "a", "a#26b", "ab", "\xE9"}));
    std::vector<SString> keys = {"kept"};
    map.ListKeys(keys);
    EXPECT_EQ(keys.front(), "kept") << "the list is appended to";
}

TEST(CArgMap, ChangedEscapeCharacter)
{
    CArgMap map;
    map.Add("a=b", "v");
    EXPECT_TRUE(map.HasKey("a=b"));
    // Changing the character does not rewrite stored keys; it only alters how later keys are
    // escaped and looked up.
    map.SetEscapeChar('%');
    EXPECT_FALSE(map.HasKey("a=b")) << "stored as a#3Db, looked up as a%3Db";
    EXPECT_TRUE(map.HasKey("a#3Db")) << "with the new escape character, # is plain text";
    // The percent sign now needs escaping (0x25), while the # of the older key does not.
    map.Add("x%y", "w");
    EXPECT_EQ(Keys(map), (std::vector<SString>{"a#3Db", "x%25y"}));
}

TEST(CArgMap, AddFromAnotherMap)
{
    CArgMap source;
    source.Add("k", "v&w");
    source.Add("m", "1");
    CArgMap target;
    target.Add("k", "old");
    // With true, values join those the key already has; with false, further down, they replace
    // them. The & in v&w must arrive decoded once, not escaped twice.
    target.AddFrom(source, true);
    std::vector<SString> values;
    target.GetAllValues("k", values);
    EXPECT_EQ(values, (std::vector<SString>{"old", "v&w"}));
    target.AddFrom(source, false);
    EXPECT_EQ(target.GetValue("k"), "v&w");
    EXPECT_FALSE(target.HasDuplicateKeys());

    // LoadFromString empties the map first, so k and m are gone.
    target.LoadFromString("only=1");
    EXPECT_EQ(target.Serialize(), "only=1");
}

// Random keys and values over an alphabet rich in separators and escape characters survive
// the line form.
TEST(CArgMap, RandomTextRoundTrips)
{
    // A fixed seed makes a failing round come back on the next run.
    std::mt19937 rng(3);
    // The characters a and 0 are hex digits, so random text can look like an escape, such as #0a,
    // and must still survive.
    const char alphabet[] = "=&#a%0\x01\xFF ";
    for (int iRound = 0; iRound < 200; ++iRound)
    {
        CArgMap map;
        std::vector<std::pair<SString, SString>> added;
        for (int i = 0; i < 4; ++i)
        {
            SString strKey, strValue;
            // Keys have 1 to 5 characters because an empty key stores nothing; values have 0 to 5.
            for (size_t n = 1 + rng() % 5; n; --n)
                strKey += alphabet[rng() % (sizeof(alphabet) - 1)];
            for (size_t n = rng() % 6; n; --n)
                strValue += alphabet[rng() % (sizeof(alphabet) - 1)];
            map.SetValue(strKey, strValue);
            added.emplace_back(strKey, strValue);
        }
        CArgMap parsed;
        parsed.LoadFromString(map.Serialize());
        ASSERT_EQ(parsed.Serialize(), map.Serialize());
        for (const auto& [strKey, strValue] : added)
        {
            SCOPED_TRACE(strKey);
            ASSERT_TRUE(parsed.HasKey(strKey));
            // Compared with the map, not with strValue: a key drawn twice in a round keeps only
            // its later value.
            ASSERT_EQ(parsed.GetValue(strKey), map.GetValue(strKey));
        }
        // The last pair cannot have been overwritten, so its value is compared with the original
        // text.
        ASSERT_EQ(parsed.GetValue(added.back().first), added.back().second);
    }
}

TEST(CArgMapDeathTest, GetWithNullDefaultAsserts)
{
    KVR_SKIP_IF_EMULATED("death tests fork");
    CArgMap map;
    SString strOut;
    // The key is missing as well, but the null default must stop the call by itself. The pattern
    // leaves the line number open and escapes the characters that a regular expression would
    // interpret.
    EXPECT_DEATH(map.Get("k", strOut, nullptr),
                 "ZodavaRidi\\.Misc:[0-9]+: bool ZodavaRidi::CArgMap::Get\\(const SString&, SString&, const "
                 "char\\*\\) "
                 "const: Assertion `szDefault' failed");
}
} // namespace
