// WString operations and the conversions between wide text, UTF-8 and the locale's encoding.
//
// Design note. FromUtf8 and ToUtf8 carry the console input line and, in tools, whole files, so
// they are written for throughput: runs of ASCII move eight bytes at a time, two-byte sequences
// are decoded inline, and only longer sequences go through Utf8DecodeChar. Both size their
// output once (one wide character per input byte for decoding, an exact byte count for
// encoding) instead of growing it; texts below 1000 units are converted on the stack so the
// result is the only allocation.
#include "WString.h"

#include "ZodavaRidi.Assert.h"
#include "ZodavaRidi.Format.h"
#include "ZodavaRidi.StringOps.inl"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
    return uint32_t(c) <= 255 ? wchar_t(std::tolower(int(c))) : c;
}

struct SWideNoCaseMatch
{
    bool operator()(wchar_t a, wchar_t b) const { return WideToUpper(a) == WideToUpper(b); }
};

bool IsWideDigit(wchar_t c)
{
    return std::iswdigit(wint_t(c)) != 0;
}

constexpr size_t kStackConversionLimit = 1000;

bool IsContinuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// Index of the first byte of an 8-byte word (in memory order) whose bit 7 is set in uiMask.
int FirstMarkedByte(uint64_t uiMask)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return __builtin_clzll(uiMask) >> 3;
#else
    return __builtin_ctzll(uiMask) >> 3;
#endif
}

// Decodes at most uiLength bytes into pOut (room for uiLength characters) and returns the
// number of characters written; stops at a zero byte or an invalid or truncated sequence.
// The ASCII run before the next special byte (bit 7 set, or zero) is found eight bytes at a
// time: all eight are widened, and the output advances by the run only. That stays within the
// output, since every character written so far used at least one input byte.
size_t DecodeUtf8(const unsigned char* pIn, size_t uiLength, wchar_t* pOut)
{
    const unsigned char* p = pIn;
    const unsigned char* const pEnd = pIn + uiLength;
    wchar_t* o = pOut;
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighBits = 0x8080808080808080ULL;
    while (p < pEnd)
    {
        if (pEnd - p >= 8)
        {
            uint64_t uiWord;
            std::memcpy(&uiWord, p, 8);
            // Bit 7 of each byte that has it set, and of the lowest zero byte (exact for the
            // lowest special byte: nothing below it borrows).
            const uint64_t uiSpecial = (uiWord | ((uiWord - kOnes) & ~uiWord)) & kHighBits;
            for (int k = 0; k < 8; ++k)
                o[k] = wchar_t(p[k]);
            if (!uiSpecial)
            {
                o += 8;
                p += 8;
                continue;
            }
            const int iRun = FirstMarkedByte(uiSpecial);
            o += iRun;
            p += iRun;
        }
        const unsigned char b0 = *p;
        if (b0 < 0x80)
        {
            if (b0 == 0)
                break;
            *o++ = wchar_t(b0);
            ++p;
            continue;
        }
        const ptrdiff_t iLeft = pEnd - p;
        if (b0 >= 0xC2 && b0 <= 0xDF && iLeft >= 2 && IsContinuation(p[1]))
        {
            *o++ = wchar_t(((b0 & 0x1F) << 6) | (p[1] & 0x3F));
            p += 2;
            continue;
        }
        if ((b0 & 0xF0) == 0xE0 && iLeft >= 3 && IsContinuation(p[1]) && IsContinuation(p[2]) &&
            (b0 != 0xE0 || p[1] >= 0xA0))
        {
            *o++ = wchar_t(((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
            p += 3;
            continue;
        }
        wchar_t cValue;
        const int iUsed = Utf8DecodeChar(&cValue, p, int(std::min<ptrdiff_t>(iLeft, INT_MAX)));
        if (iUsed <= 0)
            break;
        *o++ = cValue;
        p += iUsed;
    }
    return size_t(o - pOut);
}

int EncodedLength(uint32_t uiValue)
{
    if (uiValue < 0x80)
        return 1;
    if (uiValue < 0x800)
        return 2;
    if (uiValue < 0x10000)
        return 3;
    if (uiValue < 0x200000)
        return 4;
    if (uiValue < 0x4000000)
        return 5;
    if (uiValue < 0x80000000)
        return 6;
    return 0;
}

// Writes the sequence of a value below 0x80000000 whose length is iLength.
unsigned char* EncodeUnchecked(unsigned char* pOut, uint32_t uiValue, int iLength)
{
    static const unsigned char kLeadMarks[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    for (int i = iLength - 1; i > 0; --i)
    {
        pOut[i] = static_cast<unsigned char>(0x80 | (uiValue & 0x3F));
        uiValue >>= 6;
    }
    pOut[0] = static_cast<unsigned char>(kLeadMarks[iLength] | uiValue);
    return pOut + iLength;
}

unsigned char* EncodeUtf8(const wchar_t* pIn, size_t uiLength, unsigned char* pOut)
{
    size_t i = 0;
    while (i < uiLength)
    {
        // A negative wchar_t becomes a value above every code point and takes the invalid path.
        const uint32_t uiValue = uint32_t(pIn[i++]);   // NOLINT(bugprone-signed-char-misuse)
        if (uiValue < 0x80)
        {
            *pOut++ = static_cast<unsigned char>(uiValue);
        }
        else if (uiValue < 0x800)
        {
            pOut[0] = static_cast<unsigned char>(0xC0 | (uiValue >> 6));
            pOut[1] = static_cast<unsigned char>(0x80 | (uiValue & 0x3F));
            pOut += 2;
        }
        else if (uiValue < 0x10000)
        {
            pOut[0] = static_cast<unsigned char>(0xE0 | (uiValue >> 12));
            pOut[1] = static_cast<unsigned char>(0x80 | ((uiValue >> 6) & 0x3F));
            pOut[2] = static_cast<unsigned char>(0x80 | (uiValue & 0x3F));
            pOut += 3;
        }
        else
        {
            pOut = EncodeUnchecked(pOut, uiValue, EncodedLength(uiValue));   // length 0 writes nothing
        }
    }
    return pOut;
}

// The exact number of bytes EncodeUtf8 writes: eight characters at a time while they are all
// ASCII, else without branches per character (mixed text would mispredict them).
size_t EncodedSize(const wchar_t* pIn, size_t uiLength)
{
    auto length = [](uint32_t u)
    {
        return size_t(1u + (u >= 0x80) + (u >= 0x800) + (u >= 0x10000) + (u >= 0x200000) + (u >= 0x4000000) -
                      6u * (u >= 0x80000000));
    };
    size_t uiBytes = 0;
    size_t i = 0;
    for (; i + 8 <= uiLength; i += 8)
    {
        uint32_t uiAll = 0;
        for (size_t k = 0; k < 8; ++k)
            uiAll |= uint32_t(pIn[i + k]);
        if (uiAll < 0x80)
        {
            uiBytes += 8;
            continue;
        }
        for (size_t k = 0; k < 8; ++k)
            uiBytes += length(uint32_t(pIn[i + k]));
    }
    for (; i < uiLength; ++i)
        uiBytes += length(uint32_t(pIn[i]));
    return uiBytes;
}

SString EncodeToString(const wchar_t* pIn, size_t uiLength)
{
    if (uiLength < kStackConversionLimit)
    {
        unsigned char buffer[kStackConversionLimit * 6 + 6];
        const unsigned char* pEnd = EncodeUtf8(pIn, uiLength, buffer);
        return SString(std::string(reinterpret_cast<const char*>(buffer), size_t(pEnd - buffer)));
    }
    SString result;
    result.resize(EncodedSize(pIn, uiLength));
    EncodeUtf8(pIn, uiLength, reinterpret_cast<unsigned char*>(&result[0]));
    return result;
}
} // namespace

WString::WString(const char* szUtf8) : std::wstring(FromUtf8(szUtf8)) {}

WString& WString::Format(const wchar_t* szFormat, ...)
{
    va_list vl;
    va_start(vl, szFormat);
    vFormat(szFormat, vl);
    va_end(vl);
    return *this;
}

WString& WString::vFormat(const wchar_t* szFormat, va_list vl)
{
    if (!szFormat)
    {
        clear();
        return *this;
    }
    FormatInto<wchar_t>(*this, szFormat, vl,
                        [](wchar_t* pBuf, size_t uiLimit, const wchar_t* szFmt, va_list args)
                        { return std::vswprintf(pBuf, uiLimit, szFmt, args); });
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
    if (pstrLeft == this || pstrRight == this || pstrLeft == &strDelim || pstrRight == &strDelim)
    {
        const WString strCopy(*this);
        const WString strDelimCopy(strDelim);   // NOLINT(performance-unnecessary-copy-initialization): strDelim may be an output
        return strCopy.Split(strDelimCopy, pstrLeft, pstrRight, iIndex);
    }
    ZR_ASSERT(iIndex, "../Shared/sdk/WString");
    return StringOps::SplitAt<WString>(*this, strDelim, pstrLeft, pstrRight, iIndex);
}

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
    return StringOps::SubStr(*this, int64_t(size()) - iCount, iCount);
}

WString& WString::AssignLeft(const wchar_t* szText, int iCount)
{
    WString strText(szText);
    *this = StringOps::SubStr(strText, 0, iCount);
    return *this;
}

bool WString::Contains(const WString& strText) const
{
    return find(strText) != npos;
}

bool WString::ContainsI(const WString& strText) const
{
    return StringOps::Find(std::wstring_view(*this), std::wstring_view(strText), 0, SWideNoCaseMatch()) !=
           std::wstring_view::npos;
}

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
    return wcscasecmp(Left(int(std::min<size_t>(strText.size(), INT_MAX))).c_str(), strText.c_str()) == 0;
}

bool WString::EndsWith(const WString& strText) const
{
    return StringOps::EndsWith<std::wstring>(*this, strText);
}

bool WString::EndsWithI(const WString& strText) const
{
    return wcscasecmp(Right(int(std::min<size_t>(strText.size(), INT_MAX))).c_str(), strText.c_str()) == 0;
}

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

void WString::RemoveColorCodes()
{
    *this = StringOps::RemoveColorCodes<WString>(data(), size(), IsWideDigit);
}

namespace ZodavaRidi
{
int Utf8DecodeChar(wchar_t* pOut, const unsigned char* pIn, int iAvailable)
{
    if (!pOut)
        return 0;
    // Not even the lead byte is there: it cannot be read, and whatever it is, more is needed.
    if (iAvailable < 1)
        return -1;
    if (!pIn)
        return 0;
    const unsigned char b0 = pIn[0];
    if (b0 < 0x80)
    {
        *pOut = wchar_t(b0);
        return 1;
    }
    int iLength;
    unsigned char uiLowestSecond = 0x80;
    if (b0 < 0xC2)
        return 0;
    else if (b0 < 0xE0)
        iLength = 2;
    else if (b0 < 0xF0)
        iLength = 3, uiLowestSecond = b0 == 0xE0 ? 0xA0 : 0x80;
    else if (b0 < 0xF8)
        iLength = 4, uiLowestSecond = b0 == 0xF0 ? 0x90 : 0x80;
    else if (b0 < 0xFC)
        iLength = 5, uiLowestSecond = b0 == 0xF8 ? 0x88 : 0x80;
    else if (b0 < 0xFE)
        iLength = 6, uiLowestSecond = b0 == 0xFC ? 0x84 : 0x80;
    else
        return 0;
    if (iAvailable < iLength)
        return -1;
    if (pIn[1] < uiLowestSecond)
        return 0;
    // The lead keeps 7 - iLength value bits.
    uint32_t uiValue = b0 & (0x7Fu >> iLength);
    for (int i = 1; i < iLength; ++i)
    {
        if (!IsContinuation(pIn[i]))
            return 0;
        uiValue = (uiValue << 6) | (pIn[i] & 0x3Fu);
    }
    *pOut = wchar_t(uiValue);
    return iLength;
}

int Utf8EncodeChar(unsigned char* pOut, unsigned int uiValue, int iRoom)
{
    if (!pOut)
        return 0;
    const int iLength = EncodedLength(uiValue);
    if (iLength == 0)
        return 0;
    if (iRoom < iLength)
        return -1;
    EncodeUnchecked(pOut, uiValue, iLength);
    return iLength;
}

WString FromUtf8(const SString& strUtf8)
{
    const auto* pIn = reinterpret_cast<const unsigned char*>(strUtf8.data());
    const size_t uiLength = strUtf8.size();
    if (uiLength < kStackConversionLimit)
    {
        wchar_t buffer[kStackConversionLimit + 1];
        const size_t uiCount = DecodeUtf8(pIn, uiLength, buffer);
        return WString(std::wstring(buffer, uiCount));
    }
    WString result;
    result.resize(uiLength);
    result.resize(DecodeUtf8(pIn, uiLength, &result[0]));
    return result;
}

void FromUtf8(const SString& strUtf8, WString& strOut)
{
    const auto* pIn = reinterpret_cast<const unsigned char*>(strUtf8.data());
    strOut.resize(strUtf8.size());
    strOut.resize(DecodeUtf8(pIn, strUtf8.size(), &strOut[0]));
}

WString FromUtf8(const char* szUtf8)
{
    if (!szUtf8)
        return WString();
    const size_t uiLength = std::strlen(szUtf8);
    const auto* pIn = reinterpret_cast<const unsigned char*>(szUtf8);
    if (uiLength < kStackConversionLimit)
    {
        wchar_t buffer[kStackConversionLimit + 1];
        return WString(std::wstring(buffer, DecodeUtf8(pIn, uiLength, buffer)));
    }
    WString result;
    result.resize(uiLength);
    result.resize(DecodeUtf8(pIn, uiLength, &result[0]));
    return result;
}

SString ToUtf8(const WString& strWide)
{
    return EncodeToString(strWide.data(), strWide.size());
}

void ToUtf8(const WString& strWide, SString& strOut)
{
    strOut.resize(EncodedSize(strWide.data(), strWide.size()));
    EncodeUtf8(strWide.data(), strWide.size(), reinterpret_cast<unsigned char*>(&strOut[0]));
}

SString ToUtf8(const wchar_t* szWide)
{
    if (!szWide)
        return SString();
    return EncodeToString(szWide, std::wcslen(szWide));
}

WString AnsiToWide(const SString& strText)
{
    const size_t uiCount = std::mbstowcs(nullptr, strText.c_str(), 0);
    if (uiCount == size_t(-1))
        return WString(L"?");
    std::wstring buffer(uiCount + 1, L'\0');
    std::mbstowcs(&buffer[0], strText.c_str(), uiCount + 1);
    buffer[uiCount] = L'\0';
    return WString(buffer.c_str());
}

int GetUtf8Confidence(const unsigned char* pData, int iLength)
{
    if (!pData || iLength <= 0)
        return 10;
    const bool bMark = HasUtf8Bom(pData, unsigned(iLength));
    int iGood = 0;
    int iBad = 0;
    int i = 0;
    auto verdict = [&](bool bFinished)
    {
        if (bFinished && iBad == 0 && bMark)
            return 100;
        if (bMark && iGood > 10 * iBad)
            return 80;
        if (bFinished && iBad == 0)
            return iGood > 3 ? 100 : iGood >= 1 ? 80 : 10;
        return iGood > 10 * iBad ? 25 : 0;
    };
    while (i < iLength)
    {
        const unsigned char b = pData[i];
        if (b < 0x80)
        {
            ++i;
            continue;
        }
        int iExpected = 0;
        if ((b & 0xE0) == 0xC0)
            iExpected = 1;
        else if ((b & 0xF0) == 0xE0)
            iExpected = 2;
        else if ((b & 0xF8) == 0xF0)
            iExpected = 3;
        ++i;
        if (iExpected == 0)
        {
            if (++iBad > 5)
                return verdict(false);
            while (i < iLength && IsContinuation(pData[i]))
                ++i;
            if (i < iLength)
            {
                ++iBad;
                ++i;
            }
            continue;
        }
        int iConsumed = 0;
        while (i < iLength)
        {
            if (!IsContinuation(pData[i]))
            {
                ++iBad;
                ++i;
                break;
            }
            ++i;
            if (++iConsumed == iExpected)
            {
                ++iGood;
                break;
            }
        }
    }
    return verdict(true);
}

bool HasUtf8Bom(const void* pData, unsigned int uiLength)
{
    const auto* p = static_cast<const unsigned char*>(pData);
    return p && uiLength >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF;
}

bool HasEscapeMarker(const void* pData, unsigned int uiLength)
{
    const auto* p = static_cast<const unsigned char*>(pData);
    if (!p)
        return false;
    if (uiLength > 2 && p[0] == 0xEF)
    {
        if (!HasUtf8Bom(p, uiLength))
            return false;
        p += 3;
        uiLength -= 3;
    }
    return uiLength >= 1 && p[0] == 0x1B;
}

bool HasFileSeparatorMarker(const void* pData, unsigned int uiLength)
{
    const auto* p = static_cast<const unsigned char*>(pData);
    return p && uiLength != 0 && p[0] == 0x1C;
}

bool IsColorCode(const wchar_t* szText)
{
    return szText && StringOps::IsColorCode(szText, wcsnlen(szText, 7), IsWideDigit);
}
} // namespace ZodavaRidi
