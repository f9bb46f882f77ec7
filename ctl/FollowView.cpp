// What kvrdx-ctl attach makes of the bytes a following server sends.
#include "FollowView.h"

#include "control/AdminProtocol.h"

#include <strings.h>

namespace AttachSession
{
namespace
{
bool IsCommandI(const std::string& strCommand, std::string_view svWord)
{
    // The protocol's constants are string literals, so data() ends with a zero byte.
    return strcasecmp(strCommand.c_str(), svWord.data()) == 0;
}
} // namespace

std::string PrintableServerText(std::string_view svText)
{
    static const char kHex[] = "0123456789abcdef";
    std::string strShown;
    strShown.reserve(svText.size());
    auto Escape = [&](unsigned char ucByte)
    {
        strShown += "\\x";
        strShown += kHex[ucByte >> 4];
        strShown += kHex[ucByte & 15];
    };
    for (size_t uiPos = 0; uiPos < svText.size();)
    {
        char32_t c = 0;
        size_t uiLength = AdminProtocol::DecodeUtf8Char(svText, uiPos, c);
        if (uiLength == 0)
        {
            Escape(static_cast<unsigned char>(svText[uiPos++]));
            continue;
        }
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0))
        {
            // A C1 control is two bytes of UTF-8; both are shown.
            for (size_t i = 0; i < uiLength; ++i)
                Escape(static_cast<unsigned char>(svText[uiPos + i]));
        }
        else
            strShown.append(svText.substr(uiPos, uiLength));
        uiPos += uiLength;
    }
    return strShown;
}

std::string CFollowView::Take(std::string_view svBytes)
{
    std::string strShown;
    m_strPartial.append(svBytes);
    size_t uiStart = 0;
    for (size_t uiEnd; (uiEnd = m_strPartial.find('\n', uiStart)) != std::string::npos; uiStart = uiEnd + 1)
        TakeLine(std::string_view(m_strPartial).substr(uiStart, uiEnd - uiStart), strShown);
    m_strPartial.erase(0, uiStart);
    return strShown;
}

void CFollowView::NoteCommandSent(const std::string& strCommand)
{
    m_Outstanding.push_back(IsCommandI(strCommand, AdminProtocol::kRestartCommand));
    if (IsCommandI(strCommand, AdminProtocol::kQuitCommand) ||
        IsCommandI(strCommand, AdminProtocol::kExitCommand))
        m_bSentQuit = true;
}

void CFollowView::TakeLine(std::string_view svLine, std::string& strShown)
{
    if (m_eState != EState::Starting && m_eState != EState::Following)
        return;
    std::string_view svText;
    switch (AdminProtocol::ClassifyServerLine(svLine, svText))
    {
    case AdminProtocol::EAdminLineKind::ReplyLine:
        strShown += PrintableServerText(svText);
        strShown += '\n';
        return;
    case AdminProtocol::EAdminLineKind::ErrorLine:
    {
        size_t uiLines = 0;
        if (AdminProtocol::ParseDroppedLines(svText, uiLines))
            strShown += "kvrdx-ctl: " + std::to_string(uiLines) +
                        " console lines were dropped here: this terminal fell behind the server\n";
        else
        {
            m_bReplyFailed = true;
            strShown += "kvrdx-ctl: " + PrintableServerText(svText) + "\n";
        }
        return;
    }
    case AdminProtocol::EAdminLineKind::EndOfReply:
        if (m_eState == EState::Starting)
            m_eState = EState::Following;
        else if (!m_Outstanding.empty())
        {
            if (m_Outstanding.front() && !m_bReplyFailed)
                strShown += "kvrdx-ctl: the server has restarted; still attached\n";
            m_Outstanding.pop_front();
        }
        m_bReplyFailed = false;
        return;
    case AdminProtocol::EAdminLineKind::Denied:
        m_eState = EState::Denied;
        return;
    case AdminProtocol::EAdminLineKind::Busy:
        m_eState = EState::Busy;
        return;
    case AdminProtocol::EAdminLineKind::Unknown:
        m_eState = EState::Garbled;
        return;
    }
}

} // namespace AttachSession
