// The formatting loop shared by SString (vsnprintf) and WString (vswprintf).
//
// Design note. The first pass formats into a 221-unit buffer with a limit of 220 units, so a
// text below 220 units costs one pass. A formatter that reports failure (-1) is taken as "too
// small": glibc's vswprintf says -1 for every wide text that does not fit, so doubling the
// limit (440, 880, ...) is how a long wide text grows. A reported length of 220 or more
// (vsnprintf tells the length it needed) is answered by one exact second pass. The first
// buffer lives on the stack; only longer texts touch the heap.
//
// The doubling stops at kMaxFormatUnits (16 Mi units, 64 MiB of wide characters): a formatter
// that fails for a reason other than room (a wide string argument that cannot be converted in
// the current locale, a malformed multibyte string) fails at every size, and without a bound it
// would double until memory runs out. No text this system formats comes near the bound; on
// giving up the string is left empty, as for any other non-positive result.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <memory>
#include <string>

namespace ZodavaRidi
{
constexpr int kFirstFormatLimit = 220;
constexpr size_t kMaxFormatUnits = size_t(16) << 20;

// Formats szFormat with a fresh copy of vl for every pass; the result replaces strOut's content
// up to the first zero unit of the formatted text. Formatter is
// int(CharT* buffer, size_t limit, const CharT* format, va_list args).
template <typename CharT, typename StringT, typename Formatter>
void FormatInto(StringT& strOut, const CharT* szFormat, va_list vl, Formatter formatter)
{
    CharT stackBuffer[kFirstFormatLimit + 1];
    std::unique_ptr<CharT[]> heapBuffer;
    CharT* pBuffer = stackBuffer;

    va_list pass;
    va_copy(pass, vl);
    int iLength = formatter(pBuffer, kFirstFormatLimit, szFormat, pass);
    va_end(pass);

    if (iLength < 0)
    {
        size_t uiCounter = kFirstFormatLimit;
        while (iLength < 0)
        {
            uiCounter *= 2;
            if (uiCounter > kMaxFormatUnits)
                break;
            heapBuffer.reset(new CharT[uiCounter + 1]);
            pBuffer = heapBuffer.get();
            va_copy(pass, vl);
            iLength = formatter(pBuffer, uiCounter, szFormat, pass);
            va_end(pass);
        }
    }
    else if (iLength >= kFirstFormatLimit)
    {
        heapBuffer.reset(new CharT[size_t(iLength) + 2]);
        pBuffer = heapBuffer.get();
        va_copy(pass, vl);
        iLength = formatter(pBuffer, size_t(iLength) + 1, szFormat, pass);
        va_end(pass);
    }

    if (iLength > 0)
    {
        pBuffer[iLength] = CharT(0);
        strOut.assign(pBuffer, std::char_traits<CharT>::length(pBuffer));
    }
    else
    {
        strOut.clear();
    }
}
} // namespace ZodavaRidi
