// The formatting loop shared by SString (vsnprintf) and WString (vswprintf).
//
// Design note. The first pass formats into a stack buffer with a limit of 220 units, so a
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
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace ZodavaRidi
{
constexpr int kFirstFormatLimit = 220;
constexpr size_t kMaxFormatUnits = size_t(16) << 20;

// Room past a formatted text that FormattedLength may clear and read.
constexpr size_t kFormatSlack = 8;

// The length of the formatted text in pBuffer, which ends at its first zero unit: a %c of zero
// puts one before the formatter's length iLength. For narrow text the bytes are scanned eight
// at a time, inline: for the short texts most formatting makes, a call to strlen cost more than
// the scan. pBuffer has room for iLength + kFormatSlack units.
template <typename CharT> size_t FormattedLength(CharT* pBuffer, int iLength)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if constexpr (sizeof(CharT) == 1)
    {
        std::memset(pBuffer + iLength, 0, kFormatSlack);
        for (size_t i = 0;; i += 8)
        {
            uint64_t uiWord;
            std::memcpy(&uiWord, pBuffer + i, 8);
            // The lowest set bit marks the first zero byte; the bits above it may be wrong.
            const uint64_t uiZero = (uiWord - 0x0101010101010101u) & ~uiWord & 0x8080808080808080u;
            if (uiZero)
                return i + size_t(__builtin_ctzll(uiZero)) / 8;
        }
    }
#endif
    pBuffer[iLength] = CharT(0);
    return std::char_traits<CharT>::length(pBuffer);
}

// The first pass alone, for the variadic Format functions: formats with vl itself, which it
// uses up, and returns false when the text needs the longer passes of FormatInto (to be run
// with a fresh va_list). A copy of a va_list just filled by va_start stalls on reading stores
// that are still in flight; short texts, most of what is formatted, skip that copy.
template <typename CharT, typename StringT, typename Formatter>
bool FormatShortInto(StringT& strOut, const CharT* szFormat, va_list vl, Formatter formatter)
{
    CharT buffer[kFirstFormatLimit + kFormatSlack];
    const int iLength = formatter(buffer, kFirstFormatLimit, szFormat, vl);
    if (iLength < 0 || iLength >= kFirstFormatLimit)
        return false;
    if (iLength > 0)
        strOut.assign(buffer, FormattedLength(buffer, iLength));
    else
        strOut.clear();
    return true;
}

// Formats szFormat with a fresh copy of vl for every pass; the result replaces strOut's content
// up to the first zero unit of the formatted text. Formatter is
// int(CharT* buffer, size_t limit, const CharT* format, va_list args).
template <typename CharT, typename StringT, typename Formatter>
void FormatInto(StringT& strOut, const CharT* szFormat, va_list vl, Formatter formatter)
{
    CharT stackBuffer[kFirstFormatLimit + kFormatSlack];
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
            heapBuffer.reset(new CharT[uiCounter + kFormatSlack]);
            pBuffer = heapBuffer.get();
            va_copy(pass, vl);
            iLength = formatter(pBuffer, uiCounter, szFormat, pass);
            va_end(pass);
        }
    }
    else if (iLength >= kFirstFormatLimit)
    {
        heapBuffer.reset(new CharT[size_t(iLength) + 1 + kFormatSlack]);
        pBuffer = heapBuffer.get();
        va_copy(pass, vl);
        iLength = formatter(pBuffer, size_t(iLength) + 1, szFormat, pass);
        va_end(pass);
    }

    if (iLength > 0)
    {
        strOut.assign(pBuffer, FormattedLength(pBuffer, iLength));
    }
    else
    {
        strOut.clear();
    }
}
} // namespace ZodavaRidi
