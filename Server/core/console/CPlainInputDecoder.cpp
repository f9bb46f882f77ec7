// CPlainInputDecoder: the locale's multibyte decoding over a small buffer, skipping bad bytes.
#include "console/CPlainInputDecoder.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

size_t CPlainInputDecoder::Feed(const char* pBytes, size_t uiCount)
{
    size_t uiTaken = std::min(uiCount, GetFreeSpace());
    std::memcpy(m_Buffer + m_uiUsed, pBytes, uiTaken);
    m_uiUsed += uiTaken;
    return uiTaken;
}

bool CPlainInputDecoder::NextChar(wchar_t& wcOut)
{
    auto consume = [this](size_t uiBytes)
    {
        std::memmove(m_Buffer, m_Buffer + uiBytes, m_uiUsed - uiBytes);
        m_uiUsed -= uiBytes;
    };
    while (m_uiUsed > 0)
    {
        std::mbstate_t state{};
        wchar_t wc = 0;
        size_t uiResult = std::mbrtowc(&wc, m_Buffer, m_uiUsed, &state);
        if (uiResult == static_cast<size_t>(-2))
        {
            // An unfinished sequence waits for its remaining bytes, unless it cannot fit.
            if (m_uiUsed < sizeof(m_Buffer))
                return false;
            consume(1);
            m_bSkipped = true;
            continue;
        }
        if (uiResult == static_cast<size_t>(-1))
        {
            consume(1); // not a character: skip the byte and try from the next one
            m_bSkipped = true;
            continue;
        }
        consume(uiResult == 0 ? 1 : uiResult);
        wcOut = wc;
        return true;
    }
    return false;
}
