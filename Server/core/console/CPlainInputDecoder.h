// CPlainInputDecoder: the plain console's bytes, decoded into characters.
#pragma once

#include <cstddef>

// Decodes the plain console's bytes into characters by the locale's multibyte encoding.
// Bytes that form no valid character are skipped one at a time, so a stray byte never
// stops the input (the C library's wide reads fail for good after one).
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

private:
    char m_Buffer[64] = {};
    size_t m_uiUsed = 0;
};
