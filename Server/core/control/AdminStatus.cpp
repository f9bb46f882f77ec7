// The answer to the admin socket's status query: a one-line JSON object.
#include "control/AdminStatus.h"

#include "control/AdminProtocol.h"

#include <cmath>
#include <cstdio>

// Writes the status object by hand, appending field after field to one string. String values go
// through AppendJsonString, which adds the quotes and escapes, while numbers are formatted in a
// small buffer. DescribeServerState supplies the state words for both the status and the health
// answer, which differ only for a running server.
void AppendJsonString(std::string& strJson, std::string_view svText)
{
    static const char kHex[] = "0123456789abcdef";
    strJson += '"';
    for (size_t uiPos = 0; uiPos < svText.size();)
    {
        char32_t c = 0;
        size_t uiLength = AdminProtocol::DecodeUtf8Char(svText, uiPos, c);
        if (uiLength == 0)
        {
            strJson += "\\ufffd";
            // Decoding resumes at the very next byte, so a truncated E2 82 gives two replacement
            // characters and a valid character after it survives.
            ++uiPos;
            continue;
        }
        if (c == '"' || c == '\\')
        {
            strJson += '\\';
            strJson += char(c);
        }
        else if (c < 0x20)
        {
            strJson += "\\u00";
            strJson += kHex[c >> 4];
            strJson += kHex[c & 0xF];
        }
        else
            strJson.append(svText.substr(uiPos, uiLength));
        uiPos += uiLength;
    }
    strJson += '"';
}

const char* DescribeServerState(EServerState eState)
{
    switch (eState)
    {
    case EServerState::Starting:
        return "starting";
    case EServerState::Running:
        return "running";
    case EServerState::Restarting:
        return "restarting";
    case EServerState::Stopping:
        return "stopping";
    }
    // Reached only by a value outside the enumerators.
    return "stopping";
}

const char* DescribeHealth(EServerState eState)
{
    // Returning data() as a C string works because kHealthy views a whole literal, terminator
    // included.
    return eState == EServerState::Running ? AdminProtocol::kHealthy.data() : DescribeServerState(eState);
}

std::string FormatAdminStatus(const SAdminStatus& status)
{
    // A rate that is not a finite number has no JSON form.
    double dFps =
        std::isfinite(status.dFramesPerSecond) && status.dFramesPerSecond > 0 ? status.dFramesPerSecond : 0;
    // The cap keeps the multiplication by ten below well inside llround's range.
    dFps = std::fmin(dFps, 1e9);
    char szNumber[64];
    std::string strJson = "{\"version\":";
    AppendJsonString(strJson, status.strVersion);
    std::snprintf(szNumber, sizeof szNumber, ",\"pid\":%lld", status.llPid);
    strJson += szNumber;
    strJson += ",\"state\":";
    AppendJsonString(strJson, DescribeServerState(status.eState));
    std::snprintf(szNumber, sizeof szNumber, ",\"uptime_s\":%llu",
                  (unsigned long long)status.ullUptimeSeconds);
    strJson += szNumber;
    std::snprintf(szNumber, sizeof szNumber, ",\"frames\":%llu", (unsigned long long)status.ullFrames);
    strJson += szNumber;
    // Printed by hand: "%.1f" would follow the locale's decimal point, and JSON has only ".".
    unsigned long long ullTenths = (unsigned long long)std::llround(dFps * 10);
    // Rounding to tenths before splitting carries correctly: 59.96 becomes 600 tenths and prints
    // as 60.0.
    std::snprintf(szNumber, sizeof szNumber, ",\"fps\":%llu.%llu", ullTenths / 10, ullTenths % 10);
    strJson += szNumber;
    strJson += ",\"status\":";
    AppendJsonString(strJson, status.strStatus);
    std::snprintf(szNumber, sizeof szNumber, ",\"run\":%u", status.uiRun);
    strJson += szNumber;
    strJson += ",\"agones_state\":";
    // A disabled integration and a state still empty both give a bare null, which a client can
    // tell from any quoted state.
    if (status.bAgonesEnabled && !status.strAgonesState.empty())
        AppendJsonString(strJson, status.strAgonesState);
    else
        strJson += "null";
    strJson += '}';
    return strJson;
}
