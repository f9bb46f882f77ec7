// Tests of the SString operations: replace, split and join, substrings, tests, case, trimming,
// line ends and colour codes.
#include "SString.h"

#include "KvrTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using Pieces = std::vector<SString>;

// Reference for Replace without the re-search flag: the plain left-to-right replace-all.
std::string NaiveReplaceAll(std::string str, const std::string& strFrom, const std::string& strTo)
{
    // Going on behind the inserted text is what makes the loop end when the replacement holds the
    // search text: "aaa" with "a" to "aa" gives "aaaaaa" after three steps. strFrom must not be
    // empty, since an empty text is found at every position.
    for (size_t uiPos = str.find(strFrom); uiPos != std::string::npos;
         uiPos = str.find(strFrom, uiPos + strTo.size()))
        str.replace(uiPos, strFrom.size(), strTo);
    return str;
}

// Reference for Replace with the re-search flag: edit in place, search again from the
// replacement's position.
std::string NaiveReplaceAgain(std::string str, const std::string& strFrom, const std::string& strTo)
{
    // Ends only if strTo does not contain strFrom; with "a" to "ba" each step would find the "a"
    // it has just written. "a////b//c" with "//" to "/" goes through "a///b//c", "a//b//c" and
    // "a/b//c" to "a/b/c".
    for (size_t uiPos = str.find(strFrom); uiPos != std::string::npos; uiPos = str.find(strFrom, uiPos))
        str.replace(uiPos, strFrom.size(), strTo);
    return str;
}

// A row for both Replace and ReplaceI. szSearch and szReplace may be null: a null search leaves
// the text unchanged, a null replacement acts as an empty one.
struct SReplaceCase
{
    const char* szText;
    const char* szSearch;
    const char* szReplace;
    bool bAgain;
    const char* szExpected;
};

TEST(SStringReplace, Cases)
{
    // Two traces with the flag set: "abb" becomes "xab" at position 0, the search from 0 then
    // finds "ab" at 1, and the result is "xxa". "aabb" loses the "ab" at 1, and the search from 1
    // no longer sees the "ab" that has formed at 0.
    const SReplaceCase cases[] = {
        {"abc", "\\", "/", false, "abc"},
        {"a\\b\\c", "\\", "/", false, "a/b/c"},
        {"a////b//c", "//", "/", true, "a/b/c"},
        {"a////b//c", "//", "/", false, "a//b/c"},
        {"////", "//", "/", true, "/"},
        {"aaa", "a", "aa", false, "aaaaaa"}, // inserted text is not searched again
        {"abcabc", "abc", "", false, ""},
        {"xabcy", "abc", "", true, "xy"},
        {"aabb", "ab", "", true, "ab"}, // the search goes on from the replacement, never back
        {"abab", "ab", "ba", true, "baba"},
        {"abb", "ab", "xa", true, "xxa"}, // an occurrence may start inside the replacement
        {"abc", "", "x", false, "abc"},   // empty search: unchanged copy
        {"abc", nullptr, "x", true, "abc"},
        {"aXa", "a", "ba", true, "aXa"}, // replacement holds the search text: unchanged
        {"aXa", "a", "ba", false, "baXba"},
        {"aXa", "a", nullptr, false, "X"}, // null replacement removes
        {"", "a", "b", false, ""},
    };
    for (const auto& c : cases)
    {
        // Adding a null pointer to a std::string is undefined, so a null search text gets a
        // printable name in the trace.
        SCOPED_TRACE(std::string(c.szText) + " / " + (c.szSearch ? c.szSearch : "(null)"));
        SString str(c.szText);
        EXPECT_EQ(str.Replace(c.szSearch, c.szReplace, c.bAgain), c.szExpected);
        EXPECT_EQ(str, c.szText) << "the string itself is left alone";
    }
}

TEST(SStringReplace, AgreesWithInPlaceEditingOnGeneratedTexts)
{
    // Random texts over a tiny alphabet make many adjacent and overlapping occurrences.
    unsigned int uiSeed = 12345;
    // A linear congruential generator on wrapping unsigned arithmetic, with the same sequence in
    // every run. The shift drops the low bits, which repeat after short periods in such a
    // generator and would show in the small remainders taken below.
    auto next = [&uiSeed] { return (uiSeed = uiSeed * 1103515245u + 12345u) >> 16; };
    // No search text is empty, because the reference functions would not end on one.
    const char* searches[] = {"a", "ab", "aa", "aba", "bab"};
    const char* replacements[] = {"", "b", "ba", "bb", "c", "bbb", "abb"};
    for (int iRound = 0; iRound < 400; ++iRound)
    {
        std::string strText;
        for (unsigned int i = 0, n = next() % 24; i < n; ++i)
            strText += "abc"[next() % 3];
        const std::string strFrom = searches[next() % 5];
        const std::string strTo = replacements[next() % 7];
        SCOPED_TRACE(strText + " : " + strFrom + " -> " + strTo);
        EXPECT_EQ(SString(strText).Replace(strFrom.c_str(), strTo.c_str(), false),
                  NaiveReplaceAll(strText, strFrom, strTo));
        // Pairs such as "a" to "ba" are left out because NaiveReplaceAgain would not end on them.
        // Replace returns the text unchanged there, which the "aXa" row of the fixed cases covers.
        if (strTo.find(strFrom) == std::string::npos)
        {
            EXPECT_EQ(SString(strText).Replace(strFrom.c_str(), strTo.c_str(), true),
                      NaiveReplaceAgain(strText, strFrom, strTo));
        }
    }
}

TEST(SStringReplace, IgnoringCase)
{
    // In the last row "XA" holds "a" only when case is ignored, and that is enough to leave the
    // text unchanged. "AaAa" with "aa" to "a" shrinks through "aAa" and "aa" to "a". The expected
    // "\xC9" "e" is written as two literals because the hex escape would otherwise take the "e" as
    // another digit.
    const SReplaceCase cases[] = {
        {"ABCabcAbC", "abc", "x", false, "xxx"},
        {"ABCabcAbC", "aBc", "Yz", false, "YzYzYz"}, // the replacement keeps its own case
        {"Path\\TO\\x", "to", "To", false, "Path\\To\\x"},
        {"[{]", "[", "(", false, "({]"}, // '[' and '{' differ only in bit 5, not case
        {"\xC9\xE9", "\xE9", "e", false,
         "\xC9"
         "e"}, // bytes above 127 compare exactly
        {"AaAa", "aa", "a", true, "a"},
        {"AaAa", "a", "XA", true, "AaAa"}, // replacement holds the search text
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szText);
        EXPECT_EQ(SString(c.szText).ReplaceI(c.szSearch, c.szReplace, c.bAgain), c.szExpected);
    }
}

TEST(SStringSplit, NthOccurrence)
{
    // A positive index counts occurrences from the left, a negative one from the right. When there
    // are too few, the whole text lands on the side the count started from: left for 3, right for
    // -3. The direction also decides which overlapping match counts: in "a:::b" the first "::"
    // from the right begins at 2, which leaves "a:" and "b". INT_MIN has no positive counterpart
    // in int and must simply not be found.
    struct
    {
        const char* szText;
        const char* szDelim;
        int iIndex;
        bool bFound;
        const char* szLeft;
        const char* szRight;
    } cases[] = {
        {"a.b.c", ".", 1, true, "a", "b.c"},
        {"a.b.c", ".", 2, true, "a.b", "c"},
        {"a.b.c", ".", -1, true, "a.b", "c"},
        {"a.b.c", ".", -2, true, "a", "b.c"},
        {"a.b.c", ".", 3, false, "a.b.c", ""},
        {"a.b.c", ".", -3, false, "", "a.b.c"},
        {"a.b.c", ".", INT_MAX, false, "a.b.c", ""},
        {"a.b.c", ".", INT_MIN, false, "", "a.b.c"},
        {"", ".", 1, false, "", ""},
        {"", ".", -1, false, "", ""},
        {"a::::b", "::", 2, true, "a::", "b"}, // occurrences do not overlap
        {"a:::b", "::", -1, true, "a:", "b"},
        {"a:::b", "::", -2, false, "", "a:::b"},
        {"x.", ".", 1, true, "x", ""},
        {".x", ".", -1, true, "", "x"},
        {"/usr/lib/x.so", "/", -1, true, "/usr/lib", "x.so"},
        {"ab", "", 1, true, "", "ab"}, // an empty delimiter occurs once, at the front
        {"ab", "", -1, true, "ab", ""},
        {"ab", "", 2, false, "ab", ""},
        {"ab", "", -2, false, "", "ab"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.szText) + " at '" + c.szDelim + "' #" + std::to_string(c.iIndex));
        const SString str(c.szText);
        // Both outputs start with old text, so a side that Split failed to write, also when
        // nothing is found, would show up.
        SString strLeft("old"), strRight("old");
        EXPECT_EQ(str.Split(c.szDelim, &strLeft, &strRight, c.iIndex), c.bFound);
        EXPECT_EQ(strLeft, c.szLeft);
        EXPECT_EQ(strRight, c.szRight);

        // One side wanted only, through Split with a null output and through SplitLeft/Right.
        SString strOnlyRight;
        EXPECT_EQ(str.Split(c.szDelim, nullptr, &strOnlyRight, c.iIndex), c.bFound);
        EXPECT_EQ(strOnlyRight, c.szRight);
        SString strOther;
        // SplitLeft returns the left part and hands the right part to its output; SplitRight does
        // the reverse.
        EXPECT_EQ(str.SplitLeft(c.szDelim, &strOther, c.iIndex), c.szLeft);
        EXPECT_EQ(strOther, c.szRight);
        EXPECT_EQ(str.SplitRight(c.szDelim, &strOther, c.iIndex), c.szRight);
        EXPECT_EQ(strOther, c.szLeft);

        // The string itself as an output.
        SString strSelf(c.szText), strSelfRight;
        // The left output is the string being split. Were it written before the right part had
        // been taken out, the right part would be read from the already shortened text.
        EXPECT_EQ(strSelf.Split(c.szDelim, &strSelf, &strSelfRight, c.iIndex), c.bFound);
        EXPECT_EQ(strSelf, c.szLeft);
        EXPECT_EQ(strSelfRight, c.szRight);
        SString strSelf2(c.szText);
        EXPECT_EQ(strSelf2.SplitRight(c.szDelim, &strSelf2, c.iIndex), c.szRight);
        EXPECT_EQ(strSelf2, c.szLeft);
    }
}

TEST(SStringSplitDeathTest, IndexZeroAborts)
{
    KVR_SKIP_IF_EMULATED("death tests fork");
    // In this style the child process runs the test binary afresh up to the death statement, so it
    // does not depend on threads that existed at the time of a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SString str("a.b");
    SString strLeft;
    // The pattern is a regular expression matched against the child's error output, hence the
    // escaped dots, brackets and stars. [0-9]+ lets the assertion move to another line, while the
    // path, signature and condition are pinned.
    EXPECT_DEATH(str.Split(".", &strLeft, nullptr, 0),
                 "\\.\\./Shared/sdk/SString:[0-9]+: bool SString::Split\\(const SString&, SString\\*, "
                 "SString\\*, int\\) const: Assertion `iIndex' failed\\.");
}

TEST(SStringSplit, List)
{
    // uiMax caps the number of pieces, and the last one keeps the rest unsplit; 0 means no cap.
    // uiMin pads with empty pieces afterwards: "a,b,c" with maximum 2 and minimum 4 gives "a",
    // "b,c", "", "". An empty delimiter matches at the front without using up text, so a maximum
    // of 3 gives two empty pieces and then "abc".
    struct
    {
        const char* szText;
        const char* szDelim;
        unsigned int uiMax;
        unsigned int uiMin;
        Pieces expected;
    } cases[] = {
        {"a,b,,c,", ",", 0, 0, {"a", "b", "", "c", ""}},
        {"a,b,,c,", ",", 2, 0, {"a", "b,,c,"}},
        {"a,b,,c,", ",", 1, 0, {"a,b,,c,"}},
        {"a,b,,c,", ",", 5, 0, {"a", "b", "", "c", ""}},
        {"a,b,,c,", ",", 9, 0, {"a", "b", "", "c", ""}},
        {"a", ",", 0, 3, {"a", "", ""}},
        {"a,b", ",", 0, 1, {"a", "b"}},
        {"a,b,c", ",", 2, 4, {"a", "b,c", "", ""}},
        {"", ",", 0, 0, {""}},
        {",", ",", 0, 0, {"", ""}},
        {"k=v&x=", "&", 0, 0, {"k=v", "x="}},
        {"a<>b<>>c", "<>", 0, 0, {"a", "b", ">c"}},
        {"abc", "", 0, 0, {"abc"}},         // empty delimiter, no maximum: one piece
        {"abc", "", 3, 0, {"", "", "abc"}}, // with a maximum the empty delimiter ends
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.szText) + " max " + std::to_string(c.uiMax) + " min " +
                     std::to_string(c.uiMin));
        // The list is reused: whatever it held before, shorter or longer, must not show through,
        // not even in the padding up to the minimum.
        for (const Pieces& before : {Pieces{"stale"}, Pieces(6, "stale")})
        {
            // Six old entries are more than the five pieces of the longest expected list, so Split
            // must also shrink the list and not just overwrite it.
            Pieces result = before;
            SString(c.szText).Split(c.szDelim, result, c.uiMax, c.uiMin);
            EXPECT_EQ(result, c.expected);
        }
    }
}

TEST(SStringSplit, ListInputMayLiveInTheOutput)
{
    Pieces pieces = {"x/y/z"};
    // The text being split is an element of the output list. Resizing the list or writing the
    // first piece can destroy it, so Split must secure the text before it changes the list.
    pieces[0].Split("/", pieces);
    EXPECT_EQ(pieces, (Pieces{"x", "y", "z"}));
}

TEST(SStringJoin, Cases)
{
    const Pieces parts = {"x", "y", "z"};
    struct
    {
        // The window runs from iFirst to iFirst + iCount - 1, and indexes outside the list still
        // use up the count: {-5, 7} covers -5 to 1 and joins "x/y". With {1, INT_MAX} the end no
        // longer fits in an int and must still mean the end of the list.
        int iFirst;
        int iCount;
        const char* szExpected;
    } cases[] = {
        {0, 2, "x/y"},         {1, 1000, "y/z"},
        {-1, 2, "x"},          {0, 0, ""},
        {2, 5, "z"},           {3, 1, ""},
        {1, -1, ""},           {-5, 7, "x/y"},
        {1, INT_MAX, "y/z"},   {INT_MIN, INT_MAX, ""},
        {0, INT_MAX, "x/y/z"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.iFirst) + ", " + std::to_string(c.iCount));
        EXPECT_EQ(SString::Join("/", parts, c.iFirst, c.iCount), c.szExpected);
    }
    // Without first and count the whole list is joined.
    EXPECT_EQ(SString::Join(", ", parts), "x, y, z");
    EXPECT_EQ(SString::Join("/", Pieces{}), "");
}

TEST(SStringSubStr, ClampsEveryWindow)
{
    const SString str("abcdef");
    struct
    {
        // Positions before the text use up length, as in Join: {-2, 5} covers -2 to 2 and yields
        // "abc". A start behind the end, as in {7, 3}, gives an empty string, where
        // std::string::substr would throw.
        int iStart;
        int iLength;
        const char* szExpected;
    } cases[] = {
        {-2, 5, "abc"},       {4, 10, "ef"},
        {6, 1, ""},           {2, -1, ""},
        {0, 6, "abcdef"},     {1, 2, "bc"},
        {7, 3, ""},           {-10, 3, ""},
        {-10, 12, "ab"},      {INT_MAX, INT_MAX, ""},
        {2, INT_MAX, "cdef"}, {INT_MIN, INT_MAX, ""},
        {-1, INT_MIN, ""},    {0, 0, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.iStart) + ", " + std::to_string(c.iLength));
        EXPECT_EQ(str.SubStr(c.iStart, c.iLength), c.szExpected);
    }

    struct
    {
        int iCount;
        const char* szLeft;
        const char* szRight;
    } ends[] = {
        {2, "ab", "ef"}, {10, "abcdef", "abcdef"},      {0, "", ""},
        {-1, "", ""},    {INT_MAX, "abcdef", "abcdef"}, {INT_MIN, "", ""},
    };
    for (const auto& c : ends)
    {
        SCOPED_TRACE(c.iCount);
        EXPECT_EQ(str.Left(c.iCount), c.szLeft);
        EXPECT_EQ(str.Right(c.iCount), c.szRight);
        SString strAssigned("previous");
        // Comparing addresses shows that AssignLeft returns the string itself and not a copy.
        EXPECT_EQ(&strAssigned.AssignLeft("abcdef", c.iCount), &strAssigned);
        EXPECT_EQ(strAssigned, c.szLeft);
    }
}

TEST(SStringSubStr, AssignLeftFromItselfAndNull)
{
    SString str("abcdef");
    // The source points into the string's own buffer, so emptying the string before copying would
    // lose the "cde" that is to be kept.
    str.AssignLeft(str.c_str() + 2, 3);
    EXPECT_EQ(str, "cde");
    str.AssignLeft(nullptr, 3);
    EXPECT_EQ(str, "");
}

TEST(SStringTests, ContainsBeginsEnds)
{
    // "Hello World!" is one character longer than the text. The start of the tail would be 11 -
    // 12, which wraps in unsigned arithmetic, so the lengths have to be compared first.
    struct
    {
        const char* szText;
        const char* szPart;
        bool bContains, bContainsI, bBegins, bBeginsI, bEnds, bEndsI;
    } cases[] = {
        {"Hello World", "", true, true, true, true, true, true},
        {"Hello World", "hello", false, true, false, true, false, false},
        {"Hello World", "WORLD", false, true, false, false, false, true},
        {"Hello World", "o W", true, true, false, false, false, false},
        {"Hello World", "Hello World!", false, false, false, false, false, false},
        {"abc", "abc", true, true, true, true, true, true},
        {"", "", true, true, true, true, true, true},
        {"", "a", false, false, false, false, false, false},
        {"[x]", "{X}", false, false, false, false, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.szText) + " / " + c.szPart);
        const SString str(c.szText);
        EXPECT_EQ(str.Contains(c.szPart), c.bContains);
        EXPECT_EQ(str.ContainsI(c.szPart), c.bContainsI);
        EXPECT_EQ(str.BeginsWith(c.szPart), c.bBegins);
        EXPECT_EQ(str.BeginsWithI(c.szPart), c.bBeginsI);
        EXPECT_EQ(str.EndsWith(c.szPart), c.bEnds);
        EXPECT_EQ(str.EndsWithI(c.szPart), c.bEndsI);
    }
    // Byte-exact: a zero byte inside counts.
    const SString strWithZero(std::string("a\0b", 3));
    EXPECT_TRUE(strWithZero.Contains(std::string("\0b", 2)));
    // The explicit length keeps the zero byte in the argument. Read as a C string it would be
    // empty, and since every text ends with the empty text, the answer would wrongly be true.
    EXPECT_FALSE(strWithZero.EndsWith(std::string("\0c", 2)));
}

TEST(SStringTests, CompareI)
{
    // CompareI answers whether the texts are equal, not which sorts first; a mere prefix such as
    // "server.cf" is not equal.
    EXPECT_TRUE(SString("Server.CFG").CompareI("server.cfg"));
    EXPECT_FALSE(SString("server.cfg").CompareI("server.cf"));
    EXPECT_FALSE(SString("a").CompareI("b"));
    EXPECT_TRUE(SString("").CompareI(""));
}

TEST(SStringCase, AsciiOnly)
{
    // '@', '[', '`' and '{' sit directly beside the letter ranges in ASCII, so a range check that
    // is off by one would change them. 0xE9 and 0xC9 are a case pair in Latin-1 and must stay as
    // they are.
    const SString str("aZ09_\x7F\xE9\xC9{}[]@`");
    EXPECT_EQ(str.ToUpper(), "AZ09_\x7F\xE9\xC9{}[]@`");
    EXPECT_EQ(str.ToLower(), "az09_\x7F\xE9\xC9{}[]@`");
    EXPECT_EQ(str, "aZ09_\x7F\xE9\xC9{}[]@`");
}

TEST(SStringTrim, StartAndEnd)
{
    // The affix is removed as a whole and as often as it repeats, not as a set of characters:
    // "aba" with "ab" keeps its last "a" at the start trim and is unchanged by the end trim. An
    // empty affix would match without end, so it must leave the text alone.
    struct
    {
        const char* szText;
        const char* szAffix;
        const char* szStart;
        const char* szEnd;
    } cases[] = {
        {"dir///", "/", "dir///", "dir"}, {"///", "/", "", ""},
        {"ababc", "ab", "c", "ababc"},    {"abab", "ab", "", ""},
        {"aba", "ab", "a", "aba"},        {"cabab", "ab", "cabab", "c"},
        {"a", "abc", "a", "a"},           {"abc", "", "abc", "abc"},
        {"abc", nullptr, "abc", "abc"},   {"", "/", "", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.szText) + " / " + (c.szAffix ? c.szAffix : "(null)"));
        EXPECT_EQ(SString(c.szText).TrimStart(c.szAffix), c.szStart);
        EXPECT_EQ(SString(c.szText).TrimEnd(c.szAffix), c.szEnd);
    }
}

TEST(SStringLineEndings, Conform)
{
    // One "\n" anywhere decides the treatment: with it, each "\r" is dropped, so "b\rc" becomes
    // "bc" in the first row; without it, each "\r" becomes "\n".
    struct
    {
        const char* szText;
        const char* szExpected;
    } cases[] = {
        {"a\r\nb\rc", "a\nbc"}, {"a\rb\r", "a\nb\n"}, {"a\nb", "a\nb"}, {"\r\r\n", "\n"}, {"", ""},
        {"ab", "ab"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szText);
        EXPECT_EQ(SString(c.szText).ConformLineEndings(), c.szExpected);
    }
}

TEST(TrimWhitespace, InPlace)
{
    struct
    {
        const char* szText;
        const char* szExpected;
    } cases[] = {
        {"  x y\t\n", "x y"},       {"   ", ""}, {"", ""}, {"x", "x"}, {"\v\fx", "x"}, {"x \r", "x"},
        {"\xA0x\xA0", "\xA0x\xA0"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szText);
        char buffer[32];
        // The filler makes a write behind the copied text visible.
        std::memset(buffer, '#', sizeof(buffer));
        std::strcpy(buffer, c.szText);
        // The result must begin at the buffer's own start, so leading blanks are removed by moving
        // the text forward, not by returning a later pointer.
        EXPECT_EQ(ZodavaRidi::TrimWhitespace(buffer), buffer);
        EXPECT_STREQ(buffer, c.szExpected);
        // Never written beyond the original text's terminator.
        EXPECT_EQ(buffer[std::strlen(c.szText) + 1], '#');
    }
    EXPECT_EQ(ZodavaRidi::TrimWhitespace(nullptr), nullptr);
}

TEST(ColorCodes, DetectAndRemove)
{
    // IsColorCode looks only at the front and accepts text after the code, while RemoveColorCodes
    // finds codes anywhere. In "#12#1234561234" the code at position 3 goes; the remaining "#12"
    // and "1234" form "#121234", which looks like a code but is not searched again.
    struct
    {
        const char* szText;
        bool bIsCode;
        const char* szRemoved;
    } cases[] = {
        {"#FF0000Red#00ff00Green#1234", true, "RedGreen#1234"},
        {"#aBcDeF", true, ""},
        {"#12345", false, "#12345"},
        {"#12345G", false, "#12345G"},
        {"x#123456", false, "x"},
        {"##123456", false, "#"},
        {"#12#1234561234", false, "#121234"}, // pieces joined by a removal stay
        {"#123456#abcdef", true, ""},
        {"", false, ""},
        {"#", false, "#"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szText);
        EXPECT_EQ(ZodavaRidi::IsColorCode(c.szText), c.bIsCode);
        EXPECT_EQ(ZodavaRidi::RemoveColorCodes(c.szText), c.szRemoved);
    }
    EXPECT_FALSE(ZodavaRidi::IsColorCode(nullptr));
    EXPECT_EQ(ZodavaRidi::RemoveColorCodes(nullptr), "");
}
} // namespace
