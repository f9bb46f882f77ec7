// WString: the wide string (32-bit characters), and the conversions between wide text, UTF-8
// and the process locale's multibyte encoding.
#pragma once

#include "SString.h"

#include <cstdarg>
#include <string>
#include <utility>
#include <vector>

// The standard wide string with the operations of SString on wide characters. It adds no data
// members and no virtual functions. Each character is one 32-bit value (usually a code point).
class WString : public std::wstring
{
public:
    // Empty, a count of one character, or a copy of a standard wide string.
    WString() = default;
    WString(size_t uiCount, wchar_t cFill) : std::wstring(uiCount, cFill) {}
    // A null pointer gives the empty string.
    WString(const wchar_t* szText) : std::wstring(szText ? szText : L"") {}
    // Decodes UTF-8 as FromUtf8 does; a null pointer gives the empty string.
    WString(const char* szUtf8);
    // A copy of a standard wide string, or its contents taken over.
    WString(const std::wstring& strText) : std::wstring(strText) {}
    WString(std::wstring&& strText) noexcept : std::wstring(std::move(strText)) {}

    // Replaces the content with the formatted wide text (vswprintf) and returns *this. A null
    // format gives the empty string. %s takes an 8-bit string converted by the locale and fails
    // (leaving the string empty) when the locale cannot convert it; %ls takes a wide string.
    WString& Format(const wchar_t* szFormat, ...);
    WString& vFormat(const wchar_t* szFormat, va_list vl);

    // The operations below behave as their SString twins; only the differences are noted.
    WString Replace(const wchar_t* szSearch, const wchar_t* szReplace,
                    bool bSearchJustReplaced = false) const;
    // Case folding by the C library's toupper, which only knows the single-byte range (0-255).
    WString ReplaceI(const wchar_t* szSearch, const wchar_t* szReplace,
                     bool bSearchJustReplaced = false) const;

    // iIndex 0 is a programming error and aborts.
    bool Split(const WString& strDelim, WString* pstrLeft, WString* pstrRight, int iIndex = 1) const;
    WString SplitLeft(const WString& strDelim, WString* pstrRight = nullptr, int iIndex = 1) const;
    WString SplitRight(const WString& strDelim, WString* pstrLeft = nullptr, int iIndex = 1) const;
    // Into all its pieces, as SString::Split.
    void Split(const WString& strDelim, std::vector<WString>& outResult, unsigned int uiMaxAmount = 0,
               unsigned int uiMinAmount = 0) const;
    // The pieces joined with the delimiter, as SString::Join.
    static WString Join(const WString& strDelim, const std::vector<WString>& parts, int iFirst = 0,
                        int iCount = 0x3fffffff);

    // Parts of the text by position and count, clamped as in SString.
    WString SubStr(int iStart, int iLength = 0x3fffffff) const;
    WString Left(int iCount) const;
    WString Right(int iCount) const;
    WString& AssignLeft(const wchar_t* szText, int iCount);

    // Tests on the whole text, as in SString; the notes say how case is ignored.
    bool Contains(const WString& strText) const;
    bool ContainsI(const WString& strText) const; // toupper on the single-byte range
    bool CompareI(const WString& strText) const;  // wcscasecmp
    bool BeginsWith(const WString& strText) const;
    bool BeginsWithI(const WString& strText) const; // wcscasecmp
    bool EndsWith(const WString& strText) const;
    bool EndsWithI(const WString& strText) const; // wcscasecmp

    // The C library's toupper / tolower on every character of the single-byte range.
    WString ToUpper() const;
    WString ToLower() const;

    // Affixes removed and line ends made LF, as in SString.
    WString TrimStart(const wchar_t* szPrefix) const;
    WString TrimEnd(const wchar_t* szSuffix) const;
    WString ConformLineEndings() const;

    // Removes the colour codes ('#' and six hex digits) from this string itself.
    void RemoveColorCodes();
};

namespace ZodavaRidi
{
// Decodes one UTF-8 sequence (up to 6 bytes, values up to 0x7FFFFFFF; surrogates and values
// above 0x10FFFF are accepted) from the iAvailable bytes at pIn. Returns the bytes used (1-6),
// 0 for an invalid or overlong sequence (and for a null pOut or pIn), or -1 when the sequence
// needs more bytes than are available; too few is reported before validity:
//   E2 82 AC (3 available) -> 3, 0x20AC;  E2 82 (2 available) -> -1;  C0 80 -> 0
int Utf8DecodeChar(wchar_t* pOut, const unsigned char* pIn, int iAvailable);

// Encodes uiValue into the iRoom bytes at pOut. Returns the bytes written (1-6), 0 for a null
// pOut or a value of 0x80000000 or more, -1 when the room is too small (nothing is written).
int Utf8EncodeChar(unsigned char* pOut, unsigned int uiValue, int iRoom);

// UTF-8 to wide. Ends at the first zero byte, and at the first invalid or truncated sequence,
// dropping the rest; no replacement character is inserted: 41 C3 41 -> L"A".
WString FromUtf8(const SString& strUtf8);
WString FromUtf8(const char* szUtf8);
// The same into an existing string, reusing its storage: for a caller that converts often
// (a line per frame) and wants no allocation once the string is large enough.
void FromUtf8(const SString& strUtf8, WString& strOut);

// Wide to UTF-8. Characters of 0x80000000 and above are left out; nothing stops the conversion.
// A null pointer gives the empty string.
SString ToUtf8(const WString& strWide);
SString ToUtf8(const wchar_t* szWide);
// The same into an existing string, reusing its storage.
void ToUtf8(const WString& strWide, SString& strOut);

// The process locale's multibyte text to wide (mbstowcs); text the locale cannot convert
// gives "?". A zero byte ends the text.
WString AnsiToWide(const SString& strText);

// How likely the buffer is UTF-8, in percent: 0, 10 (nothing to tell, such as pure ASCII),
// 25, 80 or 100. A leading byte-order mark counts in favour.
int GetUtf8Confidence(const unsigned char* pData, int iLength);

// The buffer begins with the byte-order mark EF BB BF.
bool HasUtf8Bom(const void* pData, unsigned int uiLength);
// The first byte, after a byte-order mark when there is one, is ESC (0x1B).
bool HasEscapeMarker(const void* pData, unsigned int uiLength);
// The first byte is the file separator 0x1C (no byte-order mark is skipped).
bool HasFileSeparatorMarker(const void* pData, unsigned int uiLength);

// '#' and six hex digits, where the digits are whatever iswdigit accepts besides A-F and a-f.
bool IsColorCode(const wchar_t* szText);
} // namespace ZodavaRidi
