// Reading the Agones SDK server's GameServer objects and its watch stream.
#include "supervision/AgonesGameServer.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace
{
using Json = nlohmann::json;

// The member named szSnake or szCamel of an object, or null.
const Json* FindMember(const Json& object, const char* szSnake, const char* szCamel)
{
    // Anything that is not an object, a failed parse included, gives null here, so look-ups can be
    // chained without checking each step.
    if (!object.is_object())
        return nullptr;
    auto it = object.find(szSnake);
    // The snake spelling wins when both are present; a null szCamel means the name has one
    // spelling only.
    if (it == object.end() && szCamel)
        it = object.find(szCamel);
    // The pointer leads into the caller's object and is valid only as long as that object lives.
    return it == object.end() ? nullptr : &*it;
}

// A whole number, given as a number or as a string of digits (how int64 fields are often
// written in JSON); false for anything else.
bool ReadInteger(const Json* pValue, int64_t& llOut)
{
    if (!pValue)
        return false;
    if (pValue->is_number_integer())
    {
        llOut = pValue->get<int64_t>();
        return true;
    }
    // Fractions are cut towards zero (2.9 gives 2). The bounds keep the conversion within int64_t,
    // and the negated test also turns NaN away.
    if (pValue->is_number_float())
    {
        double d = pValue->get<double>();
        if (!(d >= -1e15 && d <= 1e15))
            return false;
        llOut = int64_t(d);
        return true;
    }
    if (!pValue->is_string())
        return false;
    const std::string& str = pValue->get_ref<const std::string&>();
    // At most 15 digits, so stoll can neither overflow nor throw: "5" gives 5, while "", "-5" and
    // "5s" give false.
    if (str.empty() || str.size() > 15 ||
        !std::all_of(str.begin(), str.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    llOut = std::stoll(str);
    return true;
}

void ReadGameServer(const Json& object, SAgonesGameServer& gameServerOut)
{
    // Callers reuse one object for many lines, so everything is reset first; otherwise the state
    // or annotations of an earlier line would survive.
    gameServerOut = SAgonesGameServer();
    if (const Json* pStatus = FindMember(object, "status", nullptr))
        if (const Json* pState = FindMember(*pStatus, "state", nullptr); pState && pState->is_string())
            gameServerOut.strState = pState->get<std::string>();
    if (const Json* pMeta = FindMember(object, "object_meta", "objectMeta"))
        if (const Json* pAnnotations = FindMember(*pMeta, "annotations", nullptr);
            pAnnotations && pAnnotations->is_object())
            for (const auto& [strKey, value] : pAnnotations->items())
                if (value.is_string())
                    gameServerOut.annotations.emplace_back(strKey, value.get<std::string>());
    std::sort(gameServerOut.annotations.begin(), gameServerOut.annotations.end());
    const Json* pSpec = FindMember(object, "spec", nullptr);
    const Json* pHealth = pSpec ? FindMember(*pSpec, "health", nullptr) : nullptr;
    if (!pHealth)
        return;
    if (const Json* pDisabled = FindMember(*pHealth, "disabled", nullptr);
        pDisabled && pDisabled->is_boolean())
        gameServerOut.bHealthDisabled = pDisabled->get<bool>();
    int64_t llPeriod = 0;
    if (ReadInteger(FindMember(*pHealth, "period_seconds", "periodSeconds"), llPeriod) && llPeriod > 0)
        gameServerOut.llHealthPeriodSeconds = llPeriod;
}
} // namespace

bool ParseAgonesGameServer(std::string_view svJson, SAgonesGameServer& gameServerOut)
{
    // The last argument turns exceptions off: malformed text gives a discarded value, which is no
    // object. gameServerOut is then left untouched.
    Json object = Json::parse(svJson.begin(), svJson.end(), nullptr, false);
    if (!object.is_object())
        return false;
    ReadGameServer(object, gameServerOut);
    return true;
}

void CAgonesWatchReader::Append(const char* pData, size_t uiSize)
{
    if (m_bFailed)
        return;
    // What was read already goes before the buffer grows again.
    if (m_uiStart > 0 && m_uiStart >= m_strBuffer.size() / 2)
    {
        // Erasing only when at least half the buffer is read keeps the cost low: no more bytes are
        // moved down than are dropped.
        m_strBuffer.erase(0, m_uiStart);
        m_uiStart = 0;
    }
    m_strBuffer.append(pData, uiSize);
}

CAgonesWatchReader::EResult CAgonesWatchReader::Next(SAgonesGameServer& gameServerOut)
{
    while (!m_bFailed)
    {
        size_t uiEnd = m_strBuffer.find('\n', m_uiStart);
        if (uiEnd == std::string::npos)
        {
            // A line still without its end but already over the limit can only grow, so it fails
            // now, which also bounds the buffer.
            if (m_strBuffer.size() - m_uiStart > kMaxLineBytes)
                break;
            return EResult::Nothing;
        }
        std::string_view svLine(m_strBuffer.data() + m_uiStart, uiEnd - m_uiStart);
        // Moved on before the line is parsed, so a bad line is not met again by the next call.
        // svLine still points into the buffer, which stays unchanged until the parse is over.
        m_uiStart = uiEnd + 1;
        if (svLine.size() > kMaxLineBytes)
            break;
        if (!svLine.empty() && svLine.back() == '\r')
            svLine.remove_suffix(1);
        if (svLine.find_first_not_of(" \t") == std::string_view::npos)
            continue;
        Json line = Json::parse(svLine.begin(), svLine.end(), nullptr, false);
        // Text that is not JSON also ends here as null, so it is reported as BadLine like a
        // missing "result".
        const Json* pResult = FindMember(line, "result", nullptr);
        if (!pResult || !pResult->is_object())
            return EResult::BadLine;
        ReadGameServer(*pResult, gameServerOut);
        return EResult::GameServer;
    }
    // Reached by a line that is too long and by every call after it: the failure lasts as long as
    // the reader.
    m_bFailed = true;
    m_strBuffer.clear();
    m_uiStart = 0;
    return EResult::TooLong;
}
