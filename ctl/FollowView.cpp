// What kvrdx-ctl attach makes of the bytes a following server sends.
#include "FollowView.h"

#include "control/AdminProtocol.h"
#include "PrintableText.h"

#include <algorithm>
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
    // One rule for everything kvrdx-ctl prints from a server, attached or not.
    return MakePrintableText(svText);
}

std::string CFollowView::Take(std::string_view svBytes)
{
    std::string strShown;
    if (m_eState == EState::TooLong)
        return strShown;
    // Only the new bytes are searched for line ends: a long line arriving in pieces is looked
    // at once, and one longer than a server ever sends ends the view instead of the memory.
    size_t uiSearchFrom = m_strPartial.size();
    m_strPartial.append(svBytes);
    size_t uiStart = 0;
    for (size_t uiEnd;
         (uiEnd = m_strPartial.find('\n', std::max(uiStart, uiSearchFrom))) != std::string::npos;
         uiStart = uiEnd + 1)
    {
        if (uiEnd - uiStart > AdminProtocol::kMaxServerLineBytes)
            break;
        TakeLine(std::string_view(m_strPartial).substr(uiStart, uiEnd - uiStart), strShown);
    }
    m_strPartial.erase(0, uiStart);
    if (m_strPartial.find('\n') != std::string::npos ||
        m_strPartial.size() > AdminProtocol::kMaxServerLineBytes)
    {
        m_eState = EState::TooLong;
        m_strPartial.clear();
    }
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
