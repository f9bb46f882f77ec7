// SString: the 8-bit string in which all text travels, with printf-style formatting.
#pragma once

#include <cstdarg>
#include <string>
#include <utility>
#include <vector>

// The standard string with text operations added. It adds no data members and no virtual
// functions, so it is laid out and copied exactly like std::string and converts both ways.
// Text in it is UTF-8 by convention; nothing checks it.
class SString : public std::string
{
public:
    // std::string's own constructors are not inherited: its (pointer, pointer) and
    // (pointer, count) forms would collide with the formatting constructor.
    SString() = default;
    SString(size_t uiCount, char cFill) : std::string(uiCount, cFill) {}
    // A null pointer gives the empty string (std::string would crash on it).
    SString(const char* szText) : std::string(szText ? szText : "") {}
    SString(const std::string& strText) : std::string(strText) {}
    SString(std::string&& strText) noexcept : std::string(std::move(strText)) {}

    // Formatting constructor: SString("%s/%s", a, b). A null format gives the empty string
    // and reads no arguments. A lone C string picks the plain constructor above, so
    // SString("100%") is a copy, not a format. Note that SString(p, n) is a format too: to copy
    // n bytes write SString(std::string(p, n)).
    template <typename TFirst, typename... TRest>
    SString(const char* szFormat, TFirst&& first, TRest&&... rest)
    {
        if (szFormat)
            Format(szFormat, std::forward<TFirst>(first), std::forward<TRest>(rest)...);
    }

    // Replaces the content with the formatted text and returns *this. The format must not be null.
    //   SString s("old"); s.Format("%d-%s", 7, "x");   // s == "7-x"
    // A conversion that produces a zero byte ends the text there: Format("a%cb", 0) == "a".
    SString& Format(const char* szFormat, ...) __attribute__((format(printf, 2, 3)));
    SString& vFormat(const char* szFormat, va_list vl) __attribute__((format(printf, 2, 0)));

    // Diagnostic texts for callers that want to report a failed format: the prefix
    // "[Format exception] " / "[Invalid parameter] " and the text, with every '%' turned into
    // '#' so the result is safe to use as a format itself.
    void OnFormatException(const char* szText);
    void OnInvalidParameter(const char* szText);

    // ---- String operations. All are const and return new strings unless said otherwise.
    // Positions and counts are 32-bit signed and clamped rather than rejected.

    // Every occurrence of szSearch replaced by szReplace (null means empty). Without
    // bSearchJustReplaced the inserted text is not searched again; with it, it is:
    //   SString("a////b//c").Replace("//", "/", true)  == "a/b/c"
    //   SString("a////b//c").Replace("//", "/", false) == "a//b/c"
    // An empty search text, or a replacement containing the search text together with
    // bSearchJustReplaced, gives an unchanged copy (either would never end).
    SString Replace(const char* szSearch, const char* szReplace, bool bSearchJustReplaced = false) const;
    // As Replace, matching ASCII letters without regard to case; the replacement keeps its own case:
    //   SString("ABCabcAbC").ReplaceI("abc", "x") == "xxx"
    SString ReplaceI(const char* szSearch, const char* szReplace, bool bSearchJustReplaced = false) const;

    // Splits at the iIndex-th occurrence of strDelim (1 = first, -1 = last; 0 is a programming
    // error and aborts). The delimiter belongs to neither part; null outputs are skipped and an
    // output may be this string itself. Returns whether the occurrence exists; when it does not,
    // a positive index gives left = whole string, right = "", a negative one the reverse.
    //   "a.b.c" at "." with  2 -> "a.b", "c";  with -2 -> "a", "b.c";  with 3 -> false, "a.b.c", ""
    // An empty delimiter occurs only once, at the front (or at the end for a negative index).
    bool Split(const SString& strDelim, SString* pstrLeft, SString* pstrRight, int iIndex = 1) const;
    // The left (or right) part of Split; the other part goes to the pointer when it is not null.
    SString SplitLeft(const SString& strDelim, SString* pstrRight = nullptr, int iIndex = 1) const;
    SString SplitRight(const SString& strDelim, SString* pstrLeft = nullptr, int iIndex = 1) const;

    // Splits into pieces at every occurrence of strDelim. uiMaxAmount (0 = no limit) caps the
    // number of pieces, the last keeping the rest; fewer than uiMinAmount pieces are padded with
    // empty ones. The last piece is always added, even when empty:
    //   "a,b,,c," at ","         -> "a" "b" "" "c" ""
    //   "a,b,,c," at "," max 2   -> "a" "b,,c,"
    //   ""                       -> ""  (one empty piece)
    // An empty delimiter without a maximum gives the whole string as the one piece.
    void Split(const SString& strDelim, std::vector<SString>& outResult, unsigned int uiMaxAmount = 0,
               unsigned int uiMinAmount = 0) const;

    // parts[iFirst .. iFirst + iCount - 1] joined by strDelim; a negative iFirst starts at 0 (the
    // end is still iFirst + iCount). ["x","y","z"] joined by "/" from -1 count 2 == "x".
    static SString Join(const SString& strDelim, const std::vector<SString>& parts, int iFirst = 0,
                        int iCount = 0x3fffffff);

    // Clamped substring: a negative start cuts the window at the front, a negative length counts
    // as 0, the window ends at the end of the string.
    //   "abcdef".SubStr(-2, 5) == "abc";  .SubStr(4, 10) == "ef";  .SubStr(6, 1) == ""
    SString SubStr(int iStart, int iLength = 0x3fffffff) const;
    SString Left(int iCount) const;  // SubStr(0, iCount)
    SString Right(int iCount) const; // SubStr(length - iCount, iCount)
    // Changes this string to the first iCount characters of szText (null means empty).
    SString& AssignLeft(const char* szText, int iCount);

    // Tests on the whole text: occurrence, comparison, beginning and ending. A name ending in I
    // ignores the case of ASCII letters.
    bool Contains(const SString& strText) const;  // an empty text always occurs
    bool ContainsI(const SString& strText) const; // ASCII letters without regard to case
    bool CompareI(const SString& strText) const;  // strcasecmp (process locale) gives 0
    bool BeginsWith(const SString& strText) const;
    bool BeginsWithI(const SString& strText) const;
    bool EndsWith(const SString& strText) const; // an empty text is always an ending
    bool EndsWithI(const SString& strText) const;

    // ASCII letters only, whatever the locale; bytes 128-255 stay as they are.
    SString ToUpper() const;
    SString ToLower() const;

    // Every repetition of the affix removed: SString("dir///").TrimEnd("/") == "dir".
    // An empty or null affix changes nothing.
    SString TrimStart(const char* szPrefix) const;
    SString TrimEnd(const char* szSuffix) const;

    // Line ends made LF: when the text has any LF every CR goes, otherwise every CR becomes LF.
    SString ConformLineEndings() const;
};

namespace ZodavaRidi
{
// Strips leading and trailing isspace() characters from the zero-terminated buffer in place
// (the text moves to the buffer's start) and returns the same pointer; null stays null.
char* TrimWhitespace(char* szText);

// True when the text begins with '#' and six hex digits (0-9, A-F, a-f).
bool IsColorCode(const char* szText);

// The text without its colour codes. Text joined by a removal is not scanned again:
//   RemoveColorCodes("#FF0000Red#00ff00Green#1234") == "RedGreen#1234"
SString RemoveColorCodes(const char* szText);
} // namespace ZodavaRidi
