// SString: the 8-bit string in which all text travels, with printf-style formatting.
#pragma once

#include <cstdarg>
#include <string>
#include <utility>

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
};
