// The string operations shared by SString and WString, written once over the character type.
// Included only by SString.cpp and WString.cpp; the contracts are documented in their headers.
//
// Design note. Replace and the list form of Split run in time linear in the input: Replace builds
// its result in one pass instead of editing a copy in place (which would move the tail of the
// string once per occurrence). With the re-search flag a replacement must be searched again
// together with the text after it; that pending text is kept apart from the untouched input, so
// each step only looks at the replacement, the search text's length of input, and whatever the
// input search then skips.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ZodavaRidi
{
namespace StringOps
{
template <typename CharT> std::basic_string_view<CharT> View(const CharT* szText)
{
    return szText ? std::basic_string_view<CharT>(szText) : std::basic_string_view<CharT>();
}

// Character comparison of the case-sensitive operations.
struct SExactMatch
{
    template <typename CharT> bool operator()(CharT a, CharT b) const { return a == b; }
};

// Position of the first occurrence of needle in hay at or after uiFrom, or npos.
template <typename CharT, typename Match>
size_t Find(std::basic_string_view<CharT> hay, std::basic_string_view<CharT> needle, size_t uiFrom,
            Match match)
{
    if constexpr (std::is_same_v<Match, SExactMatch>)
    {
        return hay.find(needle, uiFrom);
    }
    else
    {
        if (uiFrom > hay.size() || needle.size() > hay.size() - uiFrom)
            return std::basic_string_view<CharT>::npos;
        auto it =
            std::search(hay.begin() + std::ptrdiff_t(uiFrom), hay.end(), needle.begin(), needle.end(), match);
        return it == hay.end() && !needle.empty() ? std::basic_string_view<CharT>::npos
                                                  : size_t(it - hay.begin());
    }
}

// Replaces every occurrence of szSearch by szReplace. Without bResearch the search goes on after
// the inserted text; with it the inserted text is searched again (so runs collapse). An empty
// search text, or a replacement that itself contains the search text while bResearch is set,
// would never finish: both give an unchanged copy.
template <typename StringT, typename Match>
StringT Replace(const StringT& str, const typename StringT::value_type* szSearch,
                const typename StringT::value_type* szReplace, bool bResearch, Match match)
{
    using CharT = typename StringT::value_type;
    using View_t = std::basic_string_view<CharT>;
    constexpr size_t npos = View_t::npos;

    const View_t search = View(szSearch);
    const View_t replacement = View(szReplace);
    const View_t input(str);
    if (search.empty())
        return str;
    size_t uiFound = Find(input, search, 0, match);
    if (uiFound == npos)
        return str;
    if (bResearch && Find(replacement, search, 0, match) != npos)
        return str;

    StringT result;
    result.reserve(str.size());
    // The text still to be searched is pending + input[uiInput..]; uiFound is a position in it.
    std::basic_string<CharT> pending;
    std::basic_string<CharT> window;
    size_t uiInput = 0;
    while (uiFound != npos)
    {
        std::basic_string<CharT> leftover;
        if (uiFound + search.size() <= pending.size())
        {
            result.append(pending, 0, uiFound);
            leftover.assign(pending, uiFound + search.size(), npos);
        }
        else if (uiFound < pending.size())
        {
            result.append(pending, 0, uiFound);
            uiInput += uiFound + search.size() - pending.size();
        }
        else
        {
            result.append(pending);
            result.append(input.substr(uiInput, uiFound - pending.size()));
            uiInput += uiFound - pending.size() + search.size();
        }

        if (bResearch)
        {
            pending.assign(replacement.data(), replacement.size());
            pending += leftover;
        }
        else
        {
            result.append(replacement.data(), replacement.size());
            pending.swap(leftover);
        }

        uiFound = npos;
        if (!pending.empty())
        {
            // An occurrence that starts in the pending text reaches at most this far into the input.
            window = pending;
            window.append(input.substr(uiInput, search.size() - 1));
            uiFound = Find(View_t(window), search, 0, match);
        }
        if (uiFound == npos)
        {
            size_t uiAt = Find(input, search, uiInput, match);
            if (uiAt != npos)
                uiFound = pending.size() + (uiAt - uiInput);
        }
    }
    result.append(pending);
    result.append(input.substr(uiInput));
    return result;
}

// Split at the iIndex-th occurrence (iIndex != 0; negative counts from the end). An empty
// delimiter occurs once only (at the front, or at the end when counting from the end): asking
// for a later occurrence would otherwise search the same place forever.
template <typename StringT>
bool SplitAt(const StringT& str, const StringT& strDelim, StringT* pLeft, StringT* pRight, int iIndex)
{
    constexpr size_t npos = StringT::npos;
    const size_t uiDelim = strDelim.size();
    size_t uiFound = npos;
    if (iIndex > 0)
    {
        size_t uiPos = 0;
        int iCount = 0;
        while (uiPos < str.size())
        {
            size_t uiAt = str.find(strDelim, uiPos);
            ++iCount;
            if (uiAt == npos)
                break;
            if (iCount == iIndex)
            {
                uiFound = uiAt;
                break;
            }
            if (uiDelim == 0)
                break;
            uiPos = uiAt + uiDelim;
        }
    }
    else
    {
        const int64_t iWanted = -int64_t(iIndex);
        size_t uiPos = str.size();
        int64_t iCount = 0;
        while (uiPos >= uiDelim)
        {
            size_t uiAt = str.rfind(strDelim, uiPos - uiDelim);
            ++iCount;
            if (uiAt == npos)
                break;
            if (iCount == iWanted)
            {
                uiFound = uiAt;
                break;
            }
            if (uiDelim == 0)
                break;
            uiPos = uiAt;
        }
    }

    StringT strLeft, strRight;
    if (uiFound != npos)
    {
        strLeft = str.substr(0, uiFound);
        strRight = str.substr(uiFound + uiDelim);
    }
    else if (iIndex > 0)
    {
        strLeft = str;
    }
    else
    {
        strRight = str;
    }
    if (pLeft)
        *pLeft = std::move(strLeft);
    if (pRight)
        *pRight = std::move(strRight);
    return uiFound != npos;
}

// Whether p is one of the elements of list (std::less orders unrelated pointers safely).
template <typename StringT> bool IsElementOf(const std::vector<StringT>& list, const StringT* p)
{
    std::less<const StringT*> less;
    return !list.empty() && !less(p, list.data()) && less(p, list.data() + list.size());
}

// The list form of Split. An empty delimiter without a maximum gives the whole string as one
// piece (it would otherwise add empty pieces forever).
template <typename StringT>
void SplitList(const StringT& str, const StringT& strDelim, std::vector<StringT>& outResult,
               unsigned int uiMaxAmount, unsigned int uiMinAmount)
{
    // The pieces overwrite the list's earlier strings in place and the rest is cut off at the
    // end: one pass over the list's memory instead of destroying every string and building it
    // again, which for a long list is what the time goes into.
    auto emit = [&](size_t uiIndex, size_t uiStart, size_t uiLength)
    {
        if (uiIndex < outResult.size())
            outResult[uiIndex].assign(str, uiStart, uiLength);
        else
            outResult.emplace_back(str.substr(uiStart, uiLength));
    };
    size_t uiCount = 0;
    size_t uiPos = 0;
    if (!strDelim.empty() || uiMaxAmount != 0)
    {
        while (uiMaxAmount == 0 || uiCount + 1 < uiMaxAmount)
        {
            size_t uiAt = str.find(strDelim, uiPos);
            if (uiAt == StringT::npos)
                break;
            emit(uiCount++, uiPos, uiAt - uiPos);
            uiPos = uiAt + strDelim.size();
        }
    }
    emit(uiCount++, uiPos, StringT::npos);
    // Cut first, then pad: the padding must be empty strings, not what the list held before.
    outResult.erase(outResult.begin() + std::ptrdiff_t(uiCount), outResult.end());
    if (outResult.size() < uiMinAmount)
        outResult.resize(uiMinAmount);
}

template <typename StringT>
StringT Join(const StringT& strDelim, const std::vector<StringT>& parts, int iFirst, int iCount)
{
    // 64-bit so that a large count after a positive first index does not wrap.
    const int64_t iEnd = std::min<int64_t>(int64_t(iFirst) + iCount, int64_t(parts.size()));
    const int64_t iStart = std::max(iFirst, 0);
    StringT result;
    for (int64_t i = iStart; i < iEnd; ++i)
    {
        if (i > iStart)
            result += strDelim;
        result += parts[size_t(i)];
    }
    return result;
}

// SubStr on 64-bit arithmetic, so start + length beyond the 32-bit range still clamps.
template <typename StringT> StringT SubStr(const StringT& str, int64_t iStart, int64_t iLength)
{
    const int64_t iSize = int64_t(str.size());
    if (iStart < 0)
    {
        iLength += iStart;
        iStart = 0;
    }
    if (iLength < 0)
        iLength = 0;
    if (iStart + iLength > iSize)
        iLength = iSize - iStart;
    if (iLength <= 0)
        return StringT();
    return str.substr(size_t(iStart), size_t(iLength));
}

// Removes every repetition of the prefix from the front; an empty prefix changes nothing.
template <typename StringT>
StringT TrimStart(const StringT& str, const typename StringT::value_type* szPrefix)
{
    const auto prefix = View(szPrefix);
    if (prefix.empty())
        return str;
    const std::basic_string_view<typename StringT::value_type> view(str);
    size_t uiPos = 0;
    while (view.substr(uiPos, prefix.size()) == prefix)
        uiPos += prefix.size();
    return str.substr(uiPos);
}

template <typename StringT> StringT TrimEnd(const StringT& str, const typename StringT::value_type* szSuffix)
{
    const auto suffix = View(szSuffix);
    if (suffix.empty())
        return str;
    const std::basic_string_view<typename StringT::value_type> view(str);
    size_t uiEnd = view.size();
    while (uiEnd >= suffix.size() && view.substr(uiEnd - suffix.size(), suffix.size()) == suffix)
        uiEnd -= suffix.size();
    return str.substr(0, uiEnd);
}

template <typename StringT> StringT ConformLineEndings(const StringT& str)
{
    using CharT = typename StringT::value_type;
    StringT result;
    result.reserve(str.size());
    const bool bHasLineFeed = str.find(CharT('\n')) != StringT::npos;
    for (CharT c : str)
    {
        if (c != CharT('\r'))
            result += c;
        else if (!bHasLineFeed)
            result += CharT('\n');
    }
    return result;
}

template <typename StringT> bool BeginsWith(const StringT& str, const StringT& strText)
{
    return str.size() >= strText.size() && str.compare(0, strText.size(), strText) == 0;
}

template <typename StringT> bool EndsWith(const StringT& str, const StringT& strText)
{
    return str.size() >= strText.size() &&
           str.compare(str.size() - strText.size(), strText.size(), strText) == 0;
}

template <typename CharT> bool IsHexLetter(CharT c)
{
    return (c >= CharT('A') && c <= CharT('F')) || (c >= CharT('a') && c <= CharT('f'));
}

// "#" and six hex digits at the start of the uiLength characters at pText; IsDigit decides what
// counts as a decimal digit.
template <typename CharT, typename IsDigit>
bool IsColorCode(const CharT* pText, size_t uiLength, IsDigit isDigit)
{
    if (uiLength < 7 || pText[0] != CharT('#'))
        return false;
    for (int i = 1; i <= 6; ++i)
    {
        if (!isDigit(pText[i]) && !IsHexLetter(pText[i]))
            return false;
    }
    return true;
}

template <typename StringT, typename IsDigit>
StringT RemoveColorCodes(const typename StringT::value_type* pText, size_t uiLength, IsDigit isDigit)
{
    StringT result;
    size_t uiCopied = 0;
    size_t i = 0;
    while (i < uiLength)
    {
        if (IsColorCode(pText + i, uiLength - i, isDigit))
        {
            result.append(pText + uiCopied, i - uiCopied);
            i += 7;
            uiCopied = i;
        }
        else
        {
            ++i;
        }
    }
    result.append(pText + uiCopied, uiLength - uiCopied);
    return result;
}
} // namespace StringOps
} // namespace ZodavaRidi
