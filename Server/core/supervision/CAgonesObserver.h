// Taking part in an Agones fleet: the server tells the SDK server in its pod (a sidecar
// reached over HTTP on the loopback) that it is ready, that its frames run, and that it stops
// for good; it labels itself with its version and follows its GameServer's state.
//
// Design note. Everything is driven from the frame loop, through libcurl's multi interface: a
// frame starts what is due and lets curl move the transfers on without waiting, so a sidecar
// that is down, slow or stuck costs no frame time. Each kind of request has one handle and at
// most one transfer in flight; a failed one is retried with a growing pause and its failure is
// logged once until it succeeds again. The health ping comes from the frame loop and from
// nothing else, so a frame that hangs stops the pings and Agones marks the server Unhealthy; a
// helper thread would vouch for a loop that is stuck. Only the stop waits, boundedly, for its
// request: no frame follows it, and the pod is ended once it has been sent.
#pragma once

#include "SString.h"
#include "supervision/AgonesGameServer.h"
#include "supervision/ServerLifecycle.h"
#include "supervision/SupervisorNotify.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Reads the SDK server's port from a value of AGONES_SDK_HTTP_PORT or of "--agones": a
// decimal number from 1 to 65535, nothing around it. 0 for anything else.
//   "9358" -> 9358;  " 9358", "9358x", "0", "65536", "" -> 0
uint16_t ParseAgonesPort(const char* szValue);

class CAgonesObserver final : public CServerLifecycleObserver
{
public:
    // The pause between attempts of a failed request doubles from the first to the last.
    static constexpr uint64_t kFirstRetryMicroseconds = 200000;
    static constexpr uint64_t kLastRetryMicroseconds = 2000000;
    static constexpr long kConnectTimeoutMs = 1000;
    static constexpr long kRequestTimeoutMs = 3000;
    // How long the stop waits for the shutdown request, retries included.
    static constexpr uint64_t kShutdownWaitMicroseconds = 3000000;
    // The health period until the GameServer's own is known.
    static constexpr int64_t kDefaultHealthPeriodSeconds = 5;
    // A reply body larger than this is not read (the request counts as failed).
    static constexpr size_t kMaxReplyBytes = 256 * 1024;

    CAgonesObserver();
    ~CAgonesObserver() override;
    CAgonesObserver(const CAgonesObserver&) = delete;
    CAgonesObserver& operator=(const CAgonesObserver&) = delete;

    // Aims at the SDK server on 127.0.0.1:uiPort, or turns off with 0. Called again with the
    // port in use (each run after a "reset" configures again) it keeps what it knows: Ready is
    // not sent twice. szVersion is the label's value.
    void Configure(uint16_t uiPort, const SString& strVersion);
    bool IsEnabled() const { return m_uiPort != 0; }
    uint16_t GetPort() const { return m_uiPort; }

    // The GameServer's state as the SDK server last reported it; empty until it has.
    const std::string& GetState() const { return m_strState; }
    // The health period in use and whether health pings are off (spec.health.disabled).
    int64_t GetHealthPeriodSeconds() const { return m_llHealthPeriodSeconds; }
    bool IsHealthDisabled() const { return m_bHealthDisabled; }

    void OnModStarted() override;
    void OnRestarting() override;
    void OnStopping() override;
    void OnStopped() override;
    void OnFrameFinished(uint64_t ullStartMicroseconds, uint64_t ullEndMicroseconds) override;

private:
    enum ERequest
    {
        kReady,
        kHealth,
        kLabel,
        kGameServer,
        kWatch,
        kShutdown,
        kRequestCount
    };
    struct SRequest
    {
        CAgonesObserver* pOwner = nullptr;
        ERequest eKind = kReady;
        void* pHandle = nullptr; // the CURL easy handle, made on first use
        bool bInFlight = false;
        bool bDone = false; // succeeded once (Ready, the label, the first read of the GameServer)
        uint64_t ullNextAttempt = 0;
        uint64_t ullRetryPause = 0;
        bool bFailureLogged = false;
        unsigned int uiFailures = 0;
        bool bTooLarge = false;
        std::string strReply;
    };

    // Moves every transfer on without waiting and handles those that ended.
    void Drive(uint64_t ullNow);
    // Starts the transfers that are due.
    void StartDue(uint64_t ullNow);
    void Start(ERequest eRequest);
    void Finish(ERequest eRequest, int iCurlResult, uint64_t ullNow);
    void Succeeded(ERequest eRequest);
    void Failed(ERequest eRequest, const SString& strWhy, uint64_t ullNow);
    // Drops the transfer of eRequest, if any, without a verdict.
    void Abort(ERequest eRequest);
    void TakeGameServer(const SAgonesGameServer& gameServer);
    // False when the stream must be dropped (a line too long).
    bool TakeWatchBytes(const char* pData, size_t uiSize);
    void SetHealthPeriod(int64_t llSeconds, bool bDisabled);
    void Close();
    bool m_bCurlInitialised = false;
    static size_t WriteReply(char* pData, size_t uiSize, size_t uiCount, void* pUser);

    uint16_t m_uiPort = 0;
    void* m_pMulti = nullptr;
    void* m_pJsonHeader = nullptr; // the curl_slist with the content type
    std::string m_strBaseUrl;
    std::string m_strLabelBody;
    std::array<SRequest, kRequestCount> m_Requests;
    // Between the mod's start and the stop (or a reset): frames run and may send pings.
    bool m_bRunning = false;
    bool m_bStarted = false;
    CWatchdogPacer m_HealthPacer;
    int64_t m_llHealthPeriodSeconds = kDefaultHealthPeriodSeconds;
    bool m_bHealthDisabled = false;
    CAgonesWatchReader m_WatchReader;
    bool m_bWatchBadLineLogged = false;
    std::string m_strState;
    std::vector<std::string> m_LoggedStates;
};
