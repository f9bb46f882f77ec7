// Tests of escaping, URL escaping, hex text and version strings.
#include "ZodavaRidi.Misc.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace
{
using namespace ZodavaRidi;

// Goes through std::string built from a range, so zero bytes are kept; a plain character pointer
// would end the text at the first one.
SString Bytes(std::initializer_list<unsigned char> bytes)
{
    return SString(std::string(bytes.begin(), bytes.end()));
}

TEST(EscapeString, Cases)
{
    struct
    {
        // The escape character is itself escaped even with an empty set, as in "50#" to "50#23".
        // Characters outside ucLow to ucHigh are escaped too: with 'B' to 'y' kept, 'A' becomes
        // !41 and 'z' becomes !7A.
        SString strText;
        const char* szSet;
        char cEscape;
        unsigned char ucLow, ucHigh;
        SString strExpected;
    } cases[] = {
        {"a=b&c", "=&", '#', 0, 255, "a#3Db#26c"},
        {"50#", "", '#', 0, 255, "50#23"},
        {Bytes({0x00, 0xFF, 'a'}), "", '#', 0, 255, Bytes({0x00, 0xFF, 'a'})},
        {Bytes({0x00, 0x1F, 0x7F, 0x80, 0xFF, 'a'}), "", '%', 32, 126, "%00%1F%7F%80%FFa"},
        {"AZaz", "", '!', 'B', 'y', "!41Za!7A"},
        {"", "=", '#', 0, 255, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.strExpected);
        const SString strEscaped = EscapeString(c.strText, c.szSet, c.cEscape, c.ucLow, c.ucHigh);
        EXPECT_EQ(strEscaped, c.strExpected);
        // This can hold only because the escape character never stays bare in the output;
        // otherwise text like "#41" would turn into "A" on the way back.
        EXPECT_EQ(UnescapeString(strEscaped, c.cEscape), c.strText) << "escaping is undone exactly";
    }
    // A zero byte in the set and the text is escaped like any other.
    EXPECT_EQ(EscapeString(Bytes({'a', 0x00}), SString(std::string(1, '\0')), '#'), "a#00");
}

TEST(EscapeURL, Cases)
{
    struct
    {
        // Letters, digits and the four marks - . _ ~ pass unchanged. Escaping works byte by byte,
        // so 0xE9 becomes %E9 and is not first turned into UTF-8.
        SString strText;
        const char* szExpected;
    } cases[] = {
        {"a b/c~", "a%20b%2Fc~"},
        {"\t", "%09"},
        {Bytes({0x7F}), "%7F"},
        {Bytes({0xE9}), "%E9"},
        {"%", "%25"},
        {"-._~AZaz09", "-._~AZaz09"},
        {"!*'();:@&=+$,/?#[] \"%<>\\^`{|}",
         "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%23%5B%5D%20%22%25%3C%3E%5C%5E%60%7B%7C%7D"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szExpected);
        EXPECT_EQ(EscapeURL(c.strText), c.szExpected);
    }
}

TEST(UnescapeString, Cases)
{
    struct
    {
        // An escape needs two characters after it, and a shorter rest is copied as it stands, so
        // "#41#4" gives "A#4". Characters below ':' have 48 subtracted and the others 55, which
        // makes 'z' 122 - 55 = 67.
        const char* szText;
        char cEscape;
        SString strExpected;
    } cases[] = {
        {"a#3Db#26c", '#', "a=b&c"},
        {"#4", '#', "#4"},
        {"#", '#', "#"},
        {"#41#", '#', "A#"},
        {"#41#4", '#', "A#4"},
        {"#zz", '#', "s"},           // unchecked digits: (67 << 4 | 67) & 0xFF
        {"#ff", '#', Bytes({0xFF})}, // lower case gives its own value: (47 << 4 | 47) & 0xFF
        {"#00x", '#', Bytes({0x00, 'x'})},
        {"%2F%2f", '%', "//"},       // (2 << 4 | 47) happens to be '/' as well
        {"###", '#', Bytes({0xF3})}, // '#' lies below ':': 35 - 48 kept to 8 bits is 0xF3
        {"", '#', ""},
        {"abc", '#', "abc"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szText);
        EXPECT_EQ(UnescapeString(c.szText, c.cEscape), c.strExpected);
    }
}

TEST(BytesToHexString, DigestSizes)
{
    unsigned char sha1[20] = {};
    // The size comes from the array's type here, so 20 bytes give 40 digits with leading zeros
    // kept.
    EXPECT_EQ(BytesToHexString(sha1), std::string(40, '0'));
    sha1[0] = 0xAB;
    sha1[19] = 0x0F;
    EXPECT_EQ(BytesToHexString(sha1), "AB" + std::string(36, '0') + "0F");

    std::array<unsigned char, 32> sha256{};
    for (size_t i = 0; i < sha256.size(); ++i)
        sha256[i] = static_cast<unsigned char>(i * 0x11 + 0x80);
    const SString strHex = BytesToHexString(sha256);
    ASSERT_EQ(strHex.size(), 64u);
    // The bytes rise by 0x11 from 0x80 and wrap at 8 bits: the last is 31 * 0x11 + 0x80 = 0x28F,
    // stored as 0x8F.
    EXPECT_EQ(strHex.Left(8), "8091A2B3");
    EXPECT_EQ(strHex.Right(4), "7E8F");

    // A null pointer gives an empty text even when the size is not 0.
    EXPECT_EQ(BytesToHexString(nullptr, 4), "");
    EXPECT_EQ(BytesToHexString("\x01\xFE", 2), "01FE");
}

TEST(VersionString, ValidityAndBuildNumber)
{
    struct
    {
        // A text may stop early and still be valid, even when empty, but each character present
        // must fit its place: "1.5.10-1" has a 0 where the hyphen belongs.
        const char* szVersion;
        bool bValid;
        // In each row this is the text between the third and fourth dot, or up to the end. It is
        // taken without regard to validity, so "1.5.9-1.2123x.0" is rejected yet yields "2123x".
        const char* szBuild;
    } cases[] = {
        {"1.5.9-1.21236.0", true, "21236"},
        {"1.5.9-1.21236.0.123", true, "21236"},
        {"1.5.9-1.21236.0.123-anything after", true, "21236"},
        {"1.5.10-1", false, ""},
        {"1-5", false, ""},
        {"", true, ""},
        {"1.5.9-1.2", true, "2"},
        {"1.5.9-1.", true, ""},
        {"9.9.9-9.99999.9.999", true, "99999"},
        {"1.5.9-1.2123x.0", false, "2123x"},
        {"1.5.9_1.21236.0", false, "21236"},
        {"a", false, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szVersion);
        EXPECT_EQ(IsValidVersionString(c.szVersion), c.bValid);
        EXPECT_EQ(ExtractBuildNumber(c.szVersion), c.szBuild);
    }
}
} // namespace
