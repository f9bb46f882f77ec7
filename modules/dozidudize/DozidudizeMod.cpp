// The example game mod: a template to copy when writing a mod. It shows every call the core
// makes, reads its own command-line options, draws a status line with colour codes, answers a
// few console commands and sets a frame-rate limit on request.
//
// Build it as a MODULE library named dozidudize.so against the SDK (dist/sdk) and put it in
// the server's arm64/ folder. The core calls InitServer once per run, then AttachServer,
// Initialize, Tick/HasFinished/GetSleepTimes once per frame, and Shutdown before it closes
// the library. Everything happens on the core's main thread.
#include "CModInterface.h"
#include "CModManager.h"
#include "CServerInterface.h"
#include "SString.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#define MOD_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int kDefaultMaxPlayers = 32;
constexpr int kDefaultPort = 22500;
constexpr int kMaxFrameRateLimit = 1000;

// Status line colour codes: each colours the one character after it.
constexpr char kColourBold = char(0x80);
constexpr char kColourGreen = char(0x83);
constexpr char kColourBlue = char(0x84);

// Parses a whole decimal number in [iMin, iMax]; false for anything else ("12x", "", overflow).
bool ParseNumber(const char* szText, int iMin, int iMax, int& iOut)
{
    if (!szText || !*szText)
        return false;
    errno = 0;
    char* pEnd = nullptr;
    long lValue = std::strtol(szText, &pEnd, 10);
    if (errno != 0 || *pEnd != '\0' || lValue < iMin || lValue > iMax)
        return false;
    iOut = int(lValue);
    return true;
}

// Appends strText with every character in colour cCode (the code colours one character only).
void AppendColoured(SString& strOut, char cCode, const SString& strText)
{
    for (char c : strText)
    {
        strOut += cCode;
        strOut += c;
    }
}

class CDozidudizeMod final : public CModInterface
{
public:
    void AttachServer(CServerInterface* pServer) override { m_pServer = pServer; }

    bool Initialize(int argc, char** argv) override
    {
        // The whole command line arrives, the core's own switches included: skip what is not ours.
        for (int i = 1; i < argc; ++i)
        {
            const char* szOption = argv[i] ? argv[i] : "";
            const char* szValue = i + 1 < argc ? argv[i + 1] : nullptr;
            if (std::strcmp(szOption, "--maxplayers") == 0)
            {
                ++i;
                if (!ParseNumber(szValue, 1, 1000, m_iMaxPlayers))
                    m_pServer->ConsolePrintf(
                        "dozidudize: --maxplayers wants a number from 1 to 1000; using %d\n", m_iMaxPlayers);
            }
            else if (std::strcmp(szOption, "--port") == 0)
            {
                ++i;
                if (!ParseNumber(szValue, 1, 65535, m_iPort))
                    m_pServer->ConsolePrintf("dozidudize: --port wants a number from 1 to 65535; using %d\n",
                                             m_iPort);
            }
        }
        m_StartTime = Clock::now();
        m_FpsWindowStart = m_StartTime;
        m_pServer->ConsolePrintf("dozidudize: up on port %d for %d players (mod folder %s)\n", m_iPort,
                                 m_iMaxPlayers, m_pServer->GetModDirectory());
        m_pServer->ConsolePrintf("Type 'help' for the commands.\n");
        return true;
    }

    void Shutdown() override
    {
        m_pServer->ConsolePrintf("dozidudize: shut down after %s\n", FormatUptime().c_str());
    }

    void Tick() override
    {
        // The measured frame rate: frames counted over windows of at least half a second.
        ++m_uiFramesInWindow;
        Clock::time_point now = Clock::now();
        double dSeconds = std::chrono::duration<double>(now - m_FpsWindowStart).count();
        if (dSeconds >= 0.5)
        {
            m_dMeasuredFps = m_uiFramesInWindow / dSeconds;
            m_uiFramesInWindow = 0;
            m_FpsWindowStart = now;
        }
    }

    void ExecuteCommand(const char* szCommand) override
    {
        SString strCommand(szCommand);
        size_t uiSpace = strCommand.find(' ');
        SString strName = strCommand.substr(0, uiSpace);
        SString strArgument = uiSpace == SString::npos ? SString() : SString(strCommand.substr(uiSpace + 1));

        if (strName == "help")
        {
            m_pServer->ConsolePrintf(
                "Commands:\n"
                "  help          this list\n"
                "  status        players, port, uptime and frame rate\n"
                "  say <text>    a message to everyone\n"
                "  fps <n>       limit the frame rate to n per second (0: default pacing)\n"
                "  exitcode <n>  the exit code when the server stops\n"
                "  quit, exit    stop the server; reset restarts it\n");
        }
        else if (strName == "status")
        {
            m_pServer->ConsolePrintf("Players %d/%d, port %d, up %s, %.1f frames/s (%s)\n", m_iPlayers,
                                     m_iMaxPlayers, m_iPort, FormatUptime().c_str(), m_dMeasuredFps,
                                     m_iFrameRateLimit > 0 ? SString("limit %d", m_iFrameRateLimit).c_str()
                                                           : "default pacing");
        }
        else if (strName == "say")
        {
            if (strArgument.empty())
                m_pServer->ConsolePrintf("Usage: say <text>\n");
            else
                m_pServer->ConsolePrintf("[server] %s\n", strArgument.c_str());
        }
        else if (strName == "fps")
        {
            int iLimit = 0;
            if (!ParseNumber(strArgument.c_str(), 0, kMaxFrameRateLimit, iLimit))
                m_pServer->ConsolePrintf("Usage: fps <n>, n from 0 (default pacing) to %d\n",
                                         kMaxFrameRateLimit);
            else
            {
                m_iFrameRateLimit = iLimit;
                if (iLimit == 0)
                    m_pServer->ConsolePrintf("Frame rate: default pacing\n");
                else
                    m_pServer->ConsolePrintf("Frame rate limited to %d per second\n", iLimit);
            }
        }
        else if (strName == "exitcode")
        {
            int iStatus = 0;
            if (!ParseNumber(strArgument.c_str(), 0, 255, iStatus))
                m_pServer->ConsolePrintf("Usage: exitcode <n>, n from 0 to 255\n");
            else
            {
                m_pServer->GetMods()->SetExitStatus(iStatus);
                m_pServer->ConsolePrintf("The server will exit with code %d when it stops.\n", iStatus);
            }
        }
        else
        {
            m_pServer->ConsolePrintf("Unknown command '%s'. Type 'help' for the commands.\n", szCommand);
        }
    }

    void GetStatusText(char* szBuffer, int iSize) override
    {
        SString strStatus;
        strStatus += kColourBold;
        strStatus += 'D';
        strStatus += "ozidudize  Players ";
        AppendColoured(strStatus, kColourGreen, SString("%d/%d", m_iPlayers, m_iMaxPlayers));
        strStatus += "  Port ";
        AppendColoured(strStatus, kColourBlue, SString("%d", m_iPort));
        strStatus += "  Up ";
        AppendColoured(strStatus, kColourBlue, FormatUptime());
        strStatus += "  FPS ";
        AppendColoured(strStatus, kColourGreen, SString("%.0f", m_dMeasuredFps));
        // The buffer is zero-filled and need not be terminated: copy at most iSize bytes.
        size_t uiCopy = std::min(strStatus.size(), size_t(iSize > 0 ? iSize : 0));
        std::memcpy(szBuffer, strStatus.data(), uiCopy);
    }

    bool HasFinished() override { return false; }

    // A real mod answers true while it has network packets or jobs waiting, so the core
    // runs the next frame at once instead of sleeping out the pause.
    bool HasPendingWork() override { return false; }

    bool GetSleepTimes(int* /*piSleep*/, int* /*piMaxSleep*/, int* piFrameRateLimit) override
    {
        // Leave sleep and maximum at the core's defaults (20 and 40 ms) unless a limit is set.
        if (m_iFrameRateLimit > 0)
            *piFrameRateLimit = m_iFrameRateLimit;
        return true;
    }

private:
    SString FormatUptime() const
    {
        long long llSeconds =
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - m_StartTime).count();
        return SString("%lld:%02lld:%02lld", llSeconds / 3600, llSeconds / 60 % 60, llSeconds % 60);
    }

    CServerInterface* m_pServer = nullptr;
    int m_iMaxPlayers = kDefaultMaxPlayers;
    int m_iPort = kDefaultPort;
    int m_iPlayers = 0;
    int m_iFrameRateLimit = 0;
    Clock::time_point m_StartTime;
    Clock::time_point m_FpsWindowStart;
    unsigned m_uiFramesInWindow = 0;
    double m_dMeasuredFps = 0;
};
} // namespace

MOD_EXPORT CModInterface* InitServer()
{
    // A new object each run: on a restart the core closes this library after Shutdown and loads
    // it again, so nothing carries over.
    static CDozidudizeMod s_Mod;
    s_Mod = CDozidudizeMod();
    return &s_Mod;
}
