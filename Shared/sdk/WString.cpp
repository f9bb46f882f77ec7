// WString: the wide string's operations. The conversions to and from UTF-8 and the locale's
// encoding are in WString.Utf8.cpp.
#include "WString.h"

#include "ZodavaRidi.Assert.h"
#include "detail/Format.h"
#include "detail/StringOps.inl"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cwchar>
#include <cwctype>

namespace
{
using namespace ZodavaRidi;

// toupper/tolower are defined for the values of unsigned char only; every other character is
// left as it is.
wchar_t WideToUpper(wchar_t c)
{
    // wchar_t is signed on x86-64 and unsigned on aarch64: compare as unsigned on both.
    return uint32_t(c) <= 255 ? wchar_t(std::toupper(int(c))) : c;
}

wchar_t WideToLower(wchar_t c)
{
    // Values up to 255 are within what the C function is defined for: 65 gives 97, while 1046
    // fails the test and comes back unchanged.
    return uint32_t(c) <= 255 ? wchar_t(std::tolower(int(c))) : c;
}

// Characters above 255 come back from WideToUpper unchanged, so outside the single-byte range two
// characters match only when they are identical.
struct SWideNoCaseMatch
{
    bool operator()(wchar_t a, wchar_t b) const { return WideToUpper(a) == WideToUpper(b); }
};

bool IsWideDigit(wchar_t c)
{
    return std::iswdigit(wint_t(c)) != 0;
}
} // namespace

WString::WString(const char* szUtf8) : std::wstring(FromUtf8(szUtf8)) {}

namespace
{
// Gives the shared formatting helpers one call signature. Unlike vsnprintf, vswprintf returns a
// negative number when the text does not fit, not the length it would have needed.
int FormatWide(wchar_t* pBuf, size_t uiLimit, const wchar_t* szFmt, va_list args)
{
    return std::vswprintf(pBuf, uiLimit, szFmt, args);
}
} // namespace

WString& WString::Format(const wchar_t* szFormat, ...)
{
    if (!szFormat)
    {
        clear();
        return *this;
    }
    va_list vl;
    va_start(vl, szFormat);
    // First attempt; when it reports false, the whole text is formatted again through vFormat.
    const bool bDone = FormatShortInto<wchar_t>(*this, szFormat, vl, FormatWide);
    va_end(vl);
    if (!bDone)
    {
        // The first attempt may have consumed the argument list, so the second pass has to start
        // it afresh.
        va_start(vl, szFormat);
        vFormat(szFormat, vl);
        va_end(vl);
    }
    return *this;
}

WString& WString::vFormat(const wchar_t* szFormat, va_list vl)
{
    if (!szFormat)
    {
        clear();
        return *this;
    }
    FormatInto<wchar_t>(*this, szFormat, vl, FormatWide);
    return *this;
}

WString WString::Replace(const wchar_t* szSearch, const wchar_t* szReplace, bool bSearchJustReplaced) const
{
    return StringOps::Replace(*this, szSearch, szReplace, bSearchJustReplaced, StringOps::SExactMatch());
}

WString WString::ReplaceI(const wchar_t* szSearch, const wchar_t* szReplace, bool bSearchJustReplaced) const
{
    return StringOps::Replace(*this, szSearch, szReplace, bSearchJustReplaced, SWideNoCaseMatch());
}

bool WString::Split(const WString& strDelim, WString* pstrLeft, WString* pstrRight, int iIndex) const
{
    // An output that is also an input would be overwritten while it is still being read, as in
    // s.Split(d, &s, &r). The copies are locals that no caller can point to, so the nested call
    // does not take this branch again.
    if (pstrLeft == this || pstrRight == this || pstrLeft == &strDelim || pstrRight == &strDelim)
    {
        const WString strCopy(*this);
        // strDelim may be one of the outputs.
        const WString strDelimCopy(strDelim); // NOLINT(performance-unnecessary-copy-initialization)
        return strCopy.Split(strDelimCopy, pstrLeft, pstrRight, iIndex);
    }
    // The nested call on the copies also passes through here, so an index of 0 aborts whether or
    // not the arguments overlap.
    ZR_ASSERT(iIndex, "../Shared/sdk/WString");
    return StringOps::SplitAt<WString>(*this, strDelim, pstrLeft, pstrRight, iIndex);
}

// Drops what Split returns; a caller that needs that result calls Split itself. An index of 0
// aborts here too.
WString WString::SplitLeft(const WString& strDelim, WString* pstrRight, int iIndex) const
{
    WString strLeft;
    Split(strDelim, &strLeft, pstrRight, iIndex);
    return strLeft;
}

WString WString::SplitRight(const WString& strDelim, WString* pstrLeft, int iIndex) const
{
    WString strRight;
    Split(strDelim, pstrLeft, &strRight, iIndex);
    return strRight;
}

void WString::Split(const WString& strDelim, std::vector<WString>& outResult, unsigned int uiMaxAmount,
                    unsigned int uiMinAmount) const
{
    // When this string or the delimiter lives in outResult, build a fresh list; otherwise fill
    // outResult itself so that a caller splitting in a loop reuses its storage.
    if (StringOps::IsElementOf(outResult, this) || StringOps::IsElementOf(outResult, &strDelim))
    {
        std::vector<WString> result;
        StringOps::SplitList<WString>(*this, strDelim, result, uiMaxAmount, uiMinAmount);
        // Swapped in only after the splitting has finished reading its inputs. The old elements
        // are destroyed on return, and this string or strDelim may be among them, so neither may
        // be used after that.
        outResult.swap(result);
        return;
    }
    StringOps::SplitList<WString>(*this, strDelim, outResult, uiMaxAmount, uiMinAmount);
}

WString WString::Join(const WString& strDelim, const std::vector<WString>& parts, int iFirst, int iCount)
{
    return StringOps::Join(strDelim, parts, iFirst, iCount);
}

WString WString::SubStr(int iStart, int iLength) const
{
    return StringOps::SubStr(*this, iStart, iLength);
}

WString WString::Left(int iCount) const
{
    return StringOps::SubStr(*this, 0, iCount);
}

WString WString::Right(int iCount) const
{
    // Computed in 64 bits, so the subtraction cannot overflow an int. A count beyond the length
    // gives a negative start for SubStr to clamp: 3 characters and a count of 5 give start -2.
    return StringOps::SubStr(*this, int64_t(size()) - iCount, iCount);
}

WString& WString::AssignLeft(const wchar_t* szText, int iCount)
{
    // Copying first lets szText point into this string's own buffer; a null pointer becomes an
    // empty string in the constructor.
    WString strText(szText);
    *this = StringOps::SubStr(strText, 0, iCount);
    return *this;
}

// An empty strText is found at position 0, so the answer is then true.
bool WString::Contains(const WString& strText) const
{
    return find(strText) != npos;
}

bool WString::ContainsI(const WString& strText) const
{
    return StringOps::Find(std::wstring_view(*this), std::wstring_view(strText), 0, SWideNoCaseMatch()) !=
           std::wstring_view::npos;
}

// True means equal. The comparison stops at the first zero character, and it folds case by the
// locale's wide-character rules, so beyond ASCII it can disagree with ContainsI.
bool WString::CompareI(const WString& strText) const
{
    return wcscasecmp(c_str(), strText.c_str()) == 0;
}

bool WString::BeginsWith(const WString& strText) const
{
    return StringOps::BeginsWith<std::wstring>(*this, strText);
}

bool WString::BeginsWithI(const WString& strText) const
{
    // Cuts this text to the prefix's length and compares the whole of both: "Hello" against "HE"
    // compares "He" with "HE". The size is capped because Left takes an int, and a larger value
    // could turn negative.
    return wcscasecmp(Left(int(std::min<size_t>(strText.size(), INT_MAX))).c_str(), strText.c_str()) == 0;
}

bool WString::EndsWith(const WString& strText) const
{
    return StringOps::EndsWith<std::wstring>(*this, strText);
}

// Same method as BeginsWithI, with the piece cut from the end.
bool WString::EndsWithI(const WString& strText) const
{
    return wcscasecmp(Right(int(std::min<size_t>(strText.size(), INT_MAX))).c_str(), strText.c_str()) == 0;
}

// Each character is replaced by exactly one other, so the length and all positions stay the same.
WString WString::ToUpper() const
{
    WString result(*this);
    for (wchar_t& c : result)
        c = WideToUpper(c);
    return result;
}

WString WString::ToLower() const
{
    WString result(*this);
    for (wchar_t& c : result)
        c = WideToLower(c);
    return result;
}

WString WString::TrimStart(const wchar_t* szPrefix) const
{
    return StringOps::TrimStart(*this, szPrefix);
}

WString WString::TrimEnd(const wchar_t* szSuffix) const
{
    return StringOps::TrimEnd(*this, szSuffix);
}

WString WString::ConformLineEndings() const
{
    return StringOps::ConformLineEndings(*this);
}

// The result is built as a separate string and then assigned, so pointers and iterators into the
// old text must not be used afterwards.
void WString::RemoveColorCodes()
{
    *this = StringOps::RemoveColorCodes<WString>(data(), size(), IsWideDigit);
}

namespace ZodavaRidi
{
bool IsColorCode(const wchar_t* szText)
{
    // Looks at no more than the 7 characters a code takes, and stops at the terminating zero:
    // "#FF" gives a length of 3, "#FF0000abc" gives 7.
    return szText && StringOps::IsColorCode(szText, wcsnlen(szText, 7), IsWideDigit);
}
} // namespace ZodavaRidi
