// The answer to the admin socket's status query: a one-line JSON object.
#include "control/AdminStatus.h"

#include "control/AdminProtocol.h"

#include <cmath>
#include <cstdio>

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

namespace
{
// A non-negative figure with up to iDecimals digits after the point (at least one), printed by
// hand: "%f" would follow the locale's decimal point, and JSON has only ".".
//   (2.5, 3) -> "2.5";  (3.1254, 3) -> "3.125";  (4, 3) -> "4.0"
void AppendDecimal(std::string& strJson, double dValue, int iDecimals)
{
    dValue = std::isfinite(dValue) && dValue > 0 ? std::fmin(dValue, 1e12) : 0;
    unsigned long long ullScale = 1;
    for (int i = 0; i < iDecimals; ++i)
        ullScale *= 10;
    unsigned long long ullScaled = (unsigned long long)std::llround(dValue * double(ullScale));
    std::string strFraction = std::to_string(ullScaled % ullScale);
    strFraction.insert(0, size_t(iDecimals) - strFraction.size(), '0');
    while (strFraction.size() > 1 && strFraction.back() == '0')
        strFraction.pop_back();
    strJson += std::to_string(ullScaled / ullScale) + "." + strFraction;
}

void AppendFrameFigures(std::string& strJson, const char* szKey, const SFrameFigures& figures)
{
    strJson += ",\"";
    strJson += szKey;
    strJson += "\":{\"p50\":";
    AppendDecimal(strJson, figures.dP50Ms, 3);
    strJson += ",\"p95\":";
    AppendDecimal(strJson, figures.dP95Ms, 3);
    strJson += ",\"p99\":";
    AppendDecimal(strJson, figures.dP99Ms, 3);
    strJson += ",\"max\":";
    AppendDecimal(strJson, figures.dMaxMs, 3);
    strJson += "}";
}
} // namespace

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
    return "stopping";
}

const char* DescribeHealth(EServerState eState)
{
    return eState == EServerState::Running ? AdminProtocol::kHealthy.data() : DescribeServerState(eState);
}

std::string FormatAdminStatus(const SAdminStatus& status)
{
    // A rate that is not a finite number has no JSON form.
    double dFps =
        std::isfinite(status.dFramesPerSecond) && status.dFramesPerSecond > 0 ? status.dFramesPerSecond : 0;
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
    std::snprintf(szNumber, sizeof szNumber, ",\"fps\":%llu.%llu", ullTenths / 10, ullTenths % 10);
    strJson += szNumber;
    strJson += ",\"status\":";
    AppendJsonString(strJson, status.strStatus);
    std::snprintf(szNumber, sizeof szNumber, ",\"run\":%u", status.uiRun);
    strJson += szNumber;
    strJson += ",\"agones_state\":";
    if (status.bAgonesEnabled && !status.strAgonesState.empty())
        AppendJsonString(strJson, status.strAgonesState);
    else
        strJson += "null";
    AppendFrameFigures(strJson, "frame_ms", status.frameWork);
    AppendFrameFigures(strJson, "interval_ms", status.frameInterval);
    std::snprintf(szNumber, sizeof szNumber,
                  ",\"late_frames\":%llu,\"target_fps\":", (unsigned long long)status.ullLateFrames);
    strJson += szNumber;
    AppendDecimal(strJson, status.dTargetFps, 1);
    strJson += '}';
    return strJson;
}
