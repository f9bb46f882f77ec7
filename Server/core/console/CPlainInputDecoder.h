// CPlainInputDecoder: the plain console's bytes, decoded into characters.
#pragma once

#include <cstddef>

// Decodes the plain console's bytes into characters by the locale's multibyte encoding.
// Bytes that form no valid character are skipped one at a time, so a stray byte never
// stops the input (the C library's wide reads fail for good after one); TakeSkippedBytes
// tells that it happened.
class CPlainInputDecoder
{
public:
    // Appends bytes read from standard input; returns how many fit (the rest is left for
    // later). The buffer is small, so call it only when NextChar found nothing.
    size_t Feed(const char* pBytes, size_t uiCount);
    // The next complete character, or false when more bytes are needed.
    bool NextChar(wchar_t& wcOut);
    // Room left for bytes.
    size_t GetFreeSpace() const { return sizeof(m_Buffer) - m_uiUsed; }
    // Whether bytes were skipped since the last call: the text being typed is not what arrived
    // (a non-UTF-8 locale such as LANG=C skips every non-ASCII byte).
    bool TakeSkippedBytes()
    {
        bool bSkipped = m_bSkipped;
        m_bSkipped = false;
        return bSkipped;
    }

private:
    char m_Buffer[64] = {};
    size_t m_uiUsed = 0;
    bool m_bSkipped = false;
};
