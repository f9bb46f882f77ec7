// SString construction and printf-style formatting.
#include "SString.h"

#include "ZodavaRidi.Format.h"

#include <cstdio>
#include <cstring>

SString& SString::Format(const char* szFormat, ...)
{
    va_list vl;
    va_start(vl, szFormat);
    vFormat(szFormat, vl);
    va_end(vl);
    return *this;
}

SString& SString::vFormat(const char* szFormat, va_list vl)
{
    ZodavaRidi::FormatInto<char>(*this, szFormat, vl,
                                 [](char* pBuf, size_t uiLimit, const char* szFmt, va_list args)
                                 { return std::vsnprintf(pBuf, uiLimit, szFmt, args); });
    return *this;
}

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
