// Tests of SString construction and printf-style formatting.
#include "SString.h"

#include <gtest/gtest.h>

namespace
{
TEST(SStringFormat, LengthsAroundTheFirstBufferComeOutWhole)
{
    // 220 is the first pass's limit: 219 fits in one pass, 220 and above need the second.
    for (int iLength : {0, 1, 218, 219, 220, 221, 222, 439, 440, 441, 4000, 70000})
    {
        SCOPED_TRACE(iLength);
        std::string expected(size_t(iLength), 'x');
        for (int i = 0; i < iLength; i += 7)
            expected[size_t(i)] = char('a' + i % 26);
        SString str("%s", expected.c_str());
        EXPECT_EQ(str, expected);
        SString strFormatted;
        strFormatted.Format("[%s]", expected.c_str());
        EXPECT_EQ(strFormatted, "[" + expected + "]");
    }
}

TEST(SStringFormat, EmptyAndNullFormats)
{
    SString strEmptyArg;
    strEmptyArg.Format("%s", "");
    EXPECT_EQ(strEmptyArg, "");

    const char* szEmptyFormat = "";
    EXPECT_EQ(SString(szEmptyFormat, 1), "") << "an empty format with arguments";
    EXPECT_EQ(SString(static_cast<const char*>(nullptr), 1, 2), "") << "a null format reads nothing";
    EXPECT_EQ(SString(static_cast<const char*>(nullptr)), "") << "a null C string is empty";
}

TEST(SStringFormat, ZeroByteEndsTheText)
{
    EXPECT_EQ(SString("a%cb", 0), "a");
    EXPECT_EQ(SString("%c%s", 0, "tail"), "");
    // Also when the text needs the second pass.
    std::string strLong(300, 'z');
    EXPECT_EQ(SString("%s%c%s", strLong.c_str(), 0, "tail"), strLong);
    // The end is found eight bytes at a time: a zero at every offset of a word, texts that end
    // at every offset, and bytes whose high bit is set next to the zero.
    for (size_t uiPrefix = 0; uiPrefix <= 20; ++uiPrefix)
    {
        SCOPED_TRACE(uiPrefix);
        const std::string strPrefix(uiPrefix, '\x81');
        EXPECT_EQ(SString("%s", strPrefix.c_str()), strPrefix);
        for (const char* szSuffix : {"", "\xff", "abcdefg", "\x80\x80\x80\x80\x80\x80\x80\x80\x01"})
            EXPECT_EQ(SString("%s%c%s", strPrefix.c_str(), 0, szSuffix), strPrefix);
    }
}

TEST(SStringFormat, FormatReplacesExistingContent)
{
    SString str("some earlier text that is long");
    EXPECT_EQ(&str.Format("%d-%s", 7, "x"), &str);
    EXPECT_EQ(str, "7-x");
}

TEST(SStringFormat, SingleArgumentIsACopyNotAFormat)
{
    EXPECT_EQ(SString("100%"), "100%");
    EXPECT_EQ(SString("%d%%"), "%d%%");
}

TEST(SStringFormat, FormatsUsedByTheSystem)
{
    EXPECT_EQ(SString("%s/%s", "a", "b"), "a/b");
    EXPECT_EQ(SString("%s_%d%s", "server", 3, ".dmp"), "server_3.dmp");
    EXPECT_EQ(SString("%d.%d.%d-%d.%05d.%d", 1, 5, 9, 1, 21236, 0), "1.5.9-1.21236.0");
    EXPECT_EQ(SString("%d.%d.%d-%d.%05d.%d", 1, 5, 9, 1, 42, 0), "1.5.9-1.00042.0");
    EXPECT_EQ(SString("#%d - %s\n", 2, "x"), "#2 - x\n");
}

TEST(SStringFormat, FailingConversionGivesUpEmpty)
{
    // An invalid wide character cannot be converted in any locale: vsnprintf fails at every
    // size, so the doubling must stop on its own and leave the string empty.
    const wchar_t szBad[] = {wchar_t(0x7fffffff), 0};
    SString str("previous");
    str.Format("%ls", szBad);
    EXPECT_EQ(str, "");
}

TEST(SStringDiagnostics, PercentSignsBecomeHashes)
{
    struct
    {
        bool bException;
        const char* szText;
        const char* szExpected;
    } cases[] = {
        {true, "123%", "[Format exception] 123#"},
        {false, "%s", "[Invalid parameter] #s"},
        {true, "", "[Format exception] "},
        {false, nullptr, "[Invalid parameter] "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szExpected);
        SString str("previous %d");
        if (c.bException)
            str.OnFormatException(c.szText);
        else
            str.OnInvalidParameter(c.szText);
        EXPECT_EQ(str, c.szExpected);
        // The result is safe as a format of its own.
        EXPECT_EQ(SString("%s", str.c_str()), str);
    }
}

TEST(SString, BehavesAsAStandardString)
{
    SString str("abc");
    std::string& base = str;
    base += "def";
    EXPECT_EQ(str.find("cd"), 2u);
    EXPECT_EQ(sizeof(SString), sizeof(std::string));
    SString strFromStd(std::string("xyz"));
    EXPECT_EQ(strFromStd + "!", "xyz!");
}
} // namespace
