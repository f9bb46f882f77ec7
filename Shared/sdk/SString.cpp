// SString construction, printf-style formatting and the string operations.
#include "SString.h"

#include "ZodavaRidi.Assert.h"
#include "detail/Format.h"
#include "detail/StringOps.inl"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace
{
// Adapts vsnprintf to the callback that both formatting helpers take. Its result is vsnprintf's
// own: the length the whole text needs, even when uiLimit cut it short, or a negative value on
// failure.
int FormatNarrow(char* pBuf, size_t uiLimit, const char* szFmt, va_list args)
{
    return std::vsnprintf(pBuf, uiLimit, szFmt, args);
}
} // namespace

// Formats in up to two passes: FormatShortInto gets the first try, and when it reports false
// vFormat does the whole job again from the start.
SString& SString::Format(const char* szFormat, ...)
{
    va_list vl;
    va_start(vl, szFormat);
    const bool bDone = ZodavaRidi::FormatShortInto<char>(*this, szFormat, vl, FormatNarrow);
    va_end(vl);
    if (!bDone)
    {
        // The first pass may have read arguments from vl, which leaves its position unspecified,
        // so the list has to be started again before a second read.
        va_start(vl, szFormat);
        vFormat(szFormat, vl);
        va_end(vl);
    }
    return *this;
}

// Does not call va_end: the list stays the caller's to end, and it must not be read again after
// this call without a restart.
SString& SString::vFormat(const char* szFormat, va_list vl)
{
    ZodavaRidi::FormatInto<char>(*this, szFormat, vl, FormatNarrow);
    return *this;
}

// szText must not point into str, because the prefix is assigned before the text is read. Null
// adds nothing after the prefix.
static void SetDiagnostic(SString& str, const char* szPrefix, const char* szText)
{
    str = szPrefix;
    str += szText ? szText : "";
    for (char& c : str)
    {
        if (c == '%')
            c = '#';
    }
}

void SString::OnFormatException(const char* szText)
{
    SetDiagnostic(*this, "[Format exception] ", szText);
}

void SString::OnInvalidParameter(const char* szText)
{
    SetDiagnostic(*this, "[Invalid parameter] ", szText);
}

namespace
{
using namespace ZodavaRidi;

// Builds a 256-entry map at compile time, so no locale can affect it. For upper case 'a' (97)
// becomes 97 - 97 + 65 = 65, 'A'; bytes that are not letters of the other case map to themselves.
constexpr auto MakeCaseTable(bool bUpper)
{
    // A function cannot return a bare array, so the struct carries it out by value.
    struct STable
    {
        unsigned char data[256];
    } table{};
    for (int i = 0; i < 256; ++i)
    {
        int iMapped = i;
        if (bUpper && i >= 'a' && i <= 'z')
            iMapped = i - 'a' + 'A';
        if (!bUpper && i >= 'A' && i <= 'Z')
            iMapped = i - 'A' + 'a';
        table.data[i] = static_cast<unsigned char>(iMapped);
    }
    return table;
}

constexpr auto kUpper = MakeCaseTable(true);
constexpr auto kLower = MakeCaseTable(false);

// Two bytes match when their upper-case forms are equal, so 'k' matches 'K' while a byte from 128
// on matches only itself.
struct SAsciiNoCaseMatch
{
    bool operator()(char a, char b) const
    {
        // Where char is signed, bytes from 128 on are negative; without the cast they would index
        // before the table.
        return kUpper.data[static_cast<unsigned char>(a)] == kUpper.data[static_cast<unsigned char>(b)];
    }
};

// Maps byte for byte, so the length never changes, and multi-byte UTF-8 sequences survive because
// both case tables leave 128-255 alone.
SString MapBytes(const SString& str, const unsigned char (&table)[256])
{
    SString result(str);
    for (char& c : result)
        c = static_cast<char>(table[static_cast<unsigned char>(c)]);
    return result;
}

bool IsAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}
} // namespace

SString SString::Replace(const char* szSearch, const char* szReplace, bool bSearchJustReplaced) const
{
    return StringOps::Replace(*this, szSearch, szReplace, bSearchJustReplaced, StringOps::SExactMatch());
}

SString SString::ReplaceI(const char* szSearch, const char* szReplace, bool bSearchJustReplaced) const
{
    return StringOps::Replace(*this, szSearch, szReplace, bSearchJustReplaced, SAsciiNoCaseMatch());
}

bool SString::Split(const SString& strDelim, SString* pstrLeft, SString* pstrRight, int iIndex) const
{
    // Outputs may be this string (or the delimiter); split a copy then.
    if (pstrLeft == this || pstrRight == this || pstrLeft == &strDelim || pstrRight == &strDelim)
    {
        const SString strCopy(*this);
        // strDelim may be one of the outputs.
        const SString strDelimCopy(strDelim); // NOLINT(performance-unnecessary-copy-initialization)
        // This recurses only once: the copies are locals, so no output can be one of them.
        return strCopy.Split(strDelimCopy, pstrLeft, pstrRight, iIndex);
    }
    ZR_ASSERT(iIndex, "../Shared/sdk/SString");
    return StringOps::SplitAt<SString>(*this, strDelim, pstrLeft, pstrRight, iIndex);
}

SString SString::SplitLeft(const SString& strDelim, SString* pstrRight, int iIndex) const
{
    SString strLeft;
    // The result of Split is dropped, so a missing delimiter shows only in the parts: "abc" split
    // at "." returns "abc" for index 1 and "" for index -1.
    Split(strDelim, &strLeft, pstrRight, iIndex);
    return strLeft;
}

SString SString::SplitRight(const SString& strDelim, SString* pstrLeft, int iIndex) const
{
    SString strRight;
    Split(strDelim, pstrLeft, &strRight, iIndex);
    return strRight;
}

void SString::Split(const SString& strDelim, std::vector<SString>& outResult, unsigned int uiMaxAmount,
                    unsigned int uiMinAmount) const
{
    // When this string or the delimiter lives in outResult, build a fresh list; otherwise fill
    // outResult itself so that a caller splitting in a loop reuses its storage.
    if (StringOps::IsElementOf(outResult, this) || StringOps::IsElementOf(outResult, &strDelim))
    {
        std::vector<SString> result;
        StringOps::SplitList<SString>(*this, strDelim, result, uiMaxAmount, uiMinAmount);
        // The old elements move into result and are destroyed on return, so a string or delimiter
        // that lived in outResult is gone once this call ends.
        outResult.swap(result);
        return;
    }
    StringOps::SplitList<SString>(*this, strDelim, outResult, uiMaxAmount, uiMinAmount);
}

SString SString::Join(const SString& strDelim, const std::vector<SString>& parts, int iFirst, int iCount)
{
    return StringOps::Join(strDelim, parts, iFirst, iCount);
}

SString SString::SubStr(int iStart, int iLength) const
{
    return StringOps::SubStr(*this, iStart, iLength);
}

SString SString::Left(int iCount) const
{
    return StringOps::SubStr(*this, 0, iCount);
}

SString SString::Right(int iCount) const
{
    // The subtraction is done in 64 bits so that it cannot overflow. "abc".Right(5) asks for 5
    // characters from -2, and the clamped window leaves "abc".
    return StringOps::SubStr(*this, int64_t(size()) - iCount, iCount);
}

SString& SString::AssignLeft(const char* szText, int iCount)
{
    // Copy first: szText may point into this string.
    SString strText(szText);
    *this = StringOps::SubStr(strText, 0, iCount);
    return *this;
}

bool SString::Contains(const SString& strText) const
{
    return find(strText) != npos;
}

bool SString::ContainsI(const SString& strText) const
{
    return StringOps::Find(std::string_view(*this), std::string_view(strText), 0, SAsciiNoCaseMatch()) !=
           std::string_view::npos;
}

bool SString::CompareI(const SString& strText) const
{
    // strcasecmp stops at the first zero byte, so texts that differ only after one compare equal.
    return strcasecmp(c_str(), strText.c_str()) == 0;
}

bool SString::BeginsWith(const SString& strText) const
{
    return StringOps::BeginsWith<std::string>(*this, strText);
}

bool SString::BeginsWithI(const SString& strText) const
{
    // Cuts this string to the prefix's length and compares the whole cut: "Hello" against "he"
    // compares "He". A shorter string fails on length. The cap keeps the conversion to int from
    // turning negative.
    return strcasecmp(Left(int(std::min<size_t>(strText.size(), 0x7fffffff))).c_str(), strText.c_str()) == 0;
}

bool SString::EndsWith(const SString& strText) const
{
    return StringOps::EndsWith<std::string>(*this, strText);
}

bool SString::EndsWithI(const SString& strText) const
{
    return strcasecmp(Right(int(std::min<size_t>(strText.size(), 0x7fffffff))).c_str(), strText.c_str()) == 0;
}

SString SString::ToUpper() const
{
    return MapBytes(*this, kUpper.data);
}

SString SString::ToLower() const
{
    return MapBytes(*this, kLower.data);
}

SString SString::TrimStart(const char* szPrefix) const
{
    return StringOps::TrimStart(*this, szPrefix);
}

SString SString::TrimEnd(const char* szSuffix) const
{
    return StringOps::TrimEnd(*this, szSuffix);
}

SString SString::ConformLineEndings() const
{
    return StringOps::ConformLineEndings(*this);
}

namespace ZodavaRidi
{
char* TrimWhitespace(char* szText)
{
    if (!szText)
        return szText;
    char* pStart = szText;
    while (*pStart && std::isspace(static_cast<unsigned char>(*pStart)))
        ++pStart;
    // Only whitespace, or nothing, was found: the buffer becomes the empty string.
    if (!*pStart)
    {
        *szText = '\0';
        return szText;
    }
    char* pEnd = pStart + std::strlen(pStart);
    // Stops at the latest on the character at pStart, which is known not to be whitespace.
    while (pEnd > pStart && std::isspace(static_cast<unsigned char>(pEnd[-1])))
        --pEnd;
    *pEnd = '\0';
    // Source and target can overlap, hence memmove; the extra byte is the terminator. For "  ab "
    // three bytes move from offset 2 to 0.
    if (pStart != szText)
        std::memmove(szText, pStart, size_t(pEnd - pStart) + 1);
    return szText;
}

bool IsColorCode(const char* szText)
{
    // The text ends at its terminator; a shorter text is no colour code, and strnlen never
    // reads beyond the seven characters that matter.
    return szText && StringOps::IsColorCode(szText, strnlen(szText, 7), IsAsciiDigit);
}

SString RemoveColorCodes(const char* szText)
{
    // strlen must not be given null, so null yields the empty string here.
    if (!szText)
        return SString();
    return StringOps::RemoveColorCodes<SString>(szText, std::strlen(szText), IsAsciiDigit);
}
} // namespace ZodavaRidi
