// CAdminLineReader: cuts the byte stream of one admin client into request lines.
#include "control/CAdminLineReader.h"

#include <cstring>

void CAdminLineReader::Append(const char* pBytes, size_t uiCount)
{
    if (m_bTooLong || uiCount == 0)
        return;
    // Handed-out bytes are dropped before the buffer grows, so it never holds more than the
    // pending bytes plus one read.
    if (m_uiStart > 0)
    {
        m_strBuffer.erase(0, m_uiStart);
        m_uiStart = 0;
    }
    m_strBuffer.append(pBytes, uiCount);
}

void CAdminLineReader::EndInput()
{
    if (GetPendingBytes() > 0 && m_strBuffer.back() != '\n')
        Append("\n", 1);
}

CAdminLineReader::EResult CAdminLineReader::NextLine(std::string& strLine)
{
    if (m_bTooLong)
        return EResult::TooLong;
    size_t uiPending = m_strBuffer.size() - m_uiStart;
    // A line may take kMaxLineBytes with its "\n", so the "\n" must be among that many bytes.
    size_t uiLimit = uiPending < kMaxLineBytes ? uiPending : kMaxLineBytes;
    const char* pStart = m_strBuffer.data() + m_uiStart;
    const void* pEnd =
        m_uiScanned < uiLimit ? std::memchr(pStart + m_uiScanned, '\n', uiLimit - m_uiScanned) : nullptr;
    if (!pEnd)
    {
        m_uiScanned = uiLimit;
        if (uiPending >= kMaxLineBytes)
        {
            m_bTooLong = true;
            m_strBuffer.clear();
            m_strBuffer.shrink_to_fit();
            m_uiStart = m_uiScanned = 0;
            return EResult::TooLong;
        }
        return EResult::NoLine;
    }
    size_t uiLength = size_t(static_cast<const char*>(pEnd) - pStart);
    size_t uiTextLength = uiLength > 0 && pStart[uiLength - 1] == '\r' ? uiLength - 1 : uiLength;
    strLine.assign(pStart, uiTextLength);
    m_uiStart += uiLength + 1;
    m_uiScanned = 0;
    if (m_uiStart == m_strBuffer.size())
    {
        m_strBuffer.clear();
        m_uiStart = 0;
    }
    return EResult::Line;
}
