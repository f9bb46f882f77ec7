// Taking part in an Agones fleet through the SDK server's HTTP interface, from the frame loop.
#include "supervision/CAgonesObserver.h"

#include "console/Console.h"
#include "ZodavaRidi.Time.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

namespace
{
// Start compares szMethod as text and appends szPath to a base URL without a trailing slash, so
// each path must begin with one.
struct SRequestShape
{
    const char* szMethod;
    const char* szPath;
};
// In the order of CAgonesObserver::ERequest.
constexpr SRequestShape kShapes[] = {
    {"POST", "/ready"},     {"POST", "/health"},          {"PUT", "/metadata/label"},
    {"GET", "/gameserver"}, {"GET", "/watch/gameserver"}, {"POST", "/shutdown"},
};

// The states a GameServer passes through on its way to players; any other is worth a line.
bool IsExpectedState(const std::string& strState)
{
    static const char* const kExpected[] = {"Creating", "Starting",  "Scheduled", "RequestReady",
                                            "Ready",    "Allocated", "Reserved"};
    return std::any_of(std::begin(kExpected), std::end(kExpected),
                       [&](const char* sz) { return strState == sz; });
}

// Outside text for one log line: control characters become spaces, and it is cut short.
std::string OneLine(const std::string& strText, size_t uiMax = 200)
{
    std::string strLine = strText.substr(0, uiMax);
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be
    // negative, count as below 0x20 and be blanked.
    for (char& c : strLine)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return strLine;
}

void Log(EConsoleSeverity eSeverity, const SString& strLine)
{
    EmitConsoleText(eSeverity, "Agones: " + strLine + "\n");
}
} // namespace

uint16_t ParseAgonesPort(const char* szValue)
{
    // Five characters at most keep the sum at 99999 or below, so it cannot overflow. "9000" gives
    // 9000; "70000", "0", "+80" and "123456" give 0, which Configure takes as off.
    if (!szValue || !*szValue || std::strlen(szValue) > 5)
        return 0;
    unsigned int uiPort = 0;
    for (const char* p = szValue; *p; ++p)
    {
        if (*p < '0' || *p > '9')
            return 0;
        uiPort = uiPort * 10 + unsigned(*p - '0');
    }
    return uiPort >= 1 && uiPort <= 65535 ? uint16_t(uiPort) : 0;
}

CAgonesObserver::CAgonesObserver()
{
    // The index in m_Requests, the ERequest value and the row in kShapes are one and the same
    // number. pOwner lets the static WriteReply find its way back to this object.
    for (int i = 0; i < kRequestCount; ++i)
    {
        m_Requests[i].pOwner = this;
        m_Requests[i].eKind = ERequest(i);
    }
}

CAgonesObserver::~CAgonesObserver()
{
    // The handles must be gone before curl_global_cleanup ends the library's global state.
    Close();
    if (m_bCurlInitialised)
        curl_global_cleanup();
}

void CAgonesObserver::Configure(uint16_t uiPort, const SString& strVersion)
{
    // A repeated call with the same port leaves requests in flight and the watch stream alone; a
    // different strVersion by itself changes nothing.
    if (uiPort == m_uiPort)
        return;
    Close();
    m_uiPort = uiPort;
    if (uiPort == 0)
        return;
    // Done once per object however often the port changes; the destructor makes the one matching
    // cleanup call.
    if (!m_bCurlInitialised)
        m_bCurlInitialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    m_pMulti = curl_multi_init();
    if (!m_bCurlInitialised || !m_pMulti)
    {
        Log(EConsoleSeverity::Warning, "libcurl cannot be set up; the server runs without Agones");
        Close();
        // Back to 0, so that a later Configure with the same port is not taken for a repeat and
        // tries the set-up again.
        m_uiPort = 0;
        return;
    }
    // The SDK server listens on the pod's loopback; an address avoids a name look-up, which
    // could wait.
    m_strBaseUrl = SString("http://127.0.0.1:%u", unsigned(uiPort));
    // Built through the JSON library, so quotes or backslashes in the version are escaped. Start
    // sends this body with the label request.
    m_strLabelBody = nlohmann::json{{"key", "kvrdx-version"}, {"value", std::string(strVersion)}}.dump();
    m_pJsonHeader = curl_slist_append(nullptr, "Content-Type: application/json");
    // A header name with nothing after its colon makes libcurl leave that header out, so no
    // request with a body waits for a "100 Continue" first.
    m_pJsonHeader = curl_slist_append(static_cast<curl_slist*>(m_pJsonHeader), "Expect:");
    // Holds until the GameServer's reply brings its own period; Finish then replaces it.
    SetHealthPeriod(kDefaultHealthPeriodSeconds, false);
}

void CAgonesObserver::Close()
{
    // The order matters: each transfer leaves the multi handle before its easy handle is freed,
    // then the multi handle goes, and the header list last because the easy handles refer to it
    // without a copy. Works on a half-finished set-up too, where some of these are still null.
    for (SRequest& request : m_Requests)
    {
        Abort(request.eKind);
        if (request.pHandle)
            curl_easy_cleanup(static_cast<CURL*>(request.pHandle));
        // A fresh request forgets bDone, the failure count and the retry pause, so after a change
        // of port every request starts from the beginning. m_LoggedStates and
        // m_bWatchBadLineLogged are not reset, so those warnings are not repeated.
        SRequest fresh;
        fresh.pOwner = this;
        fresh.eKind = request.eKind;
        request = fresh;
    }
    if (m_pMulti)
        curl_multi_cleanup(static_cast<CURLM*>(m_pMulti));
    m_pMulti = nullptr;
    curl_slist_free_all(static_cast<curl_slist*>(m_pJsonHeader));
    m_pJsonHeader = nullptr;
    m_bRunning = false;
    m_bStarted = false;
    m_strState.clear();
}

void CAgonesObserver::SetHealthPeriod(int64_t llSeconds, bool bDisabled)
{
    m_llHealthPeriodSeconds = llSeconds;
    m_bHealthDisabled = bDisabled;
    // The pacer pings once half its interval has passed: four fifths of the period give a ping
    // every 0.4 periods, at least twice per period with room for a late frame.
    SString strInterval("%llu", (unsigned long long)(llSeconds * 800000));
    // A period of 5 seconds gives "4000000" microseconds, of which the pacer takes half: a ping
    // every 2 seconds.
    m_HealthPacer.Configure(strInterval.c_str(), nullptr, 0);
}

void CAgonesObserver::OnModStarted()
{
    if (!IsEnabled())
        return;
    // The two flags differ: m_bRunning allows health pings and drops at each restart or stop,
    // while m_bStarted stays set until Close and lets the other requests go on in between.
    m_bRunning = true;
    m_bStarted = true;
    // The new run's first frame pings at once.
    SetHealthPeriod(m_llHealthPeriodSeconds, m_bHealthDisabled);
}

void CAgonesObserver::OnRestarting()
{
    // Only the pings pause. Ready is not sent again after a restart, since its bDone stays set.
    m_bRunning = false;
}

void CAgonesObserver::OnStopping()
{
    // Shutdown is not sent yet; OnStopped does that once the run is over.
    m_bRunning = false;
}

void CAgonesObserver::OnFrameFinished(uint64_t, uint64_t ullEndMicroseconds)
{
    // Before the first OnModStarted nothing is sent, so the server is not reported Ready while it
    // is still loading.
    if (!IsEnabled() || !m_bStarted)
        return;
    SRequest& health = m_Requests[kHealth];
    // Pings begin only after Ready has succeeded. The pacer is asked last, when nothing else
    // stands against sending. A failed ping has no retry of its own: kHealth is not in StartDue,
    // so the next one goes out when the pacer says so.
    if (m_bRunning && m_Requests[kReady].bDone && !m_bHealthDisabled && !health.bInFlight &&
        m_HealthPacer.IsPingDue(ullEndMicroseconds))
        Start(kHealth);
    // Starting comes before driving, so a request begun in this frame also makes its first
    // progress in it. The finished replies are handled inside Drive, on the frame loop's thread.
    StartDue(ullEndMicroseconds);
    Drive(ullEndMicroseconds);
}

void CAgonesObserver::OnStopped()
{
    // A server that never started a run has announced nothing, so there is nothing to shut down.
    if (!IsEnabled() || !m_bStarted)
        return;
    m_bRunning = false;
    // With the others gone, the wait below is woken by the shutdown request alone and not by
    // traffic on the watch stream.
    for (SRequest& request : m_Requests)
        if (request.eKind != kShutdown)
            Abort(request.eKind);
    SRequest& shutdown = m_Requests[kShutdown];
    uint64_t ullNow = ZodavaRidi::ReadMonotonicMicroseconds();
    // This is the one place that blocks: no frames follow that could drive the request, so the
    // loop does it, up to this deadline.
    uint64_t ullDeadline = ullNow + kShutdownWaitMicroseconds;
    // A retry pause left by an earlier failure must not use up the short time there is.
    shutdown.ullNextAttempt = 0;
    while (!shutdown.bDone && ullNow < ullDeadline)
    {
        // A failed attempt sets ullNextAttempt through Failed, so several attempts can fit before
        // the deadline.
        if (!shutdown.bInFlight && ullNow >= shutdown.ullNextAttempt)
            Start(kShutdown);
        Drive(ullNow);
        if (shutdown.bDone)
            break;
        // Returns early on network activity, otherwise after 50 ms. curl_multi_poll also waits
        // when no transfer is active, so the loop does not spin during a retry pause.
        curl_multi_poll(static_cast<CURLM*>(m_pMulti), nullptr, 0, 50, nullptr);
        ullNow = ZodavaRidi::ReadMonotonicMicroseconds();
    }
    if (!shutdown.bDone)
        Log(EConsoleSeverity::Warning,
            "the SDK server was not told of the stop; Agones restarts the container instead of ending it");
    // Takes back an attempt still in flight at the deadline; after a finished one this does
    // nothing.
    Abort(kShutdown);
}

void CAgonesObserver::StartDue(uint64_t ullNow)
{
    // kHealth and kShutdown are left out on purpose: OnFrameFinished starts the first by the
    // pacer, OnStopped the second.
    for (ERequest eRequest : {kReady, kLabel, kGameServer, kWatch})
    {
        SRequest& request = m_Requests[eRequest];
        // Ready, label and GameServer are repeated until each has succeeded once. The watch has no
        // final success, so it is started again whenever it is not in flight and its pause is
        // over.
        if (!request.bInFlight && !(request.bDone && eRequest != kWatch) && ullNow >= request.ullNextAttempt)
            Start(eRequest);
    }
}

void CAgonesObserver::Start(ERequest eRequest)
{
    SRequest& request = m_Requests[eRequest];
    if (!request.pHandle)
        request.pHandle = curl_easy_init();
    CURL* pEasy = static_cast<CURL*>(request.pHandle);
    // bInFlight and ullNextAttempt stay as they were, so the request is simply tried again when it
    // is next looked at.
    if (!pEasy)
        return;
    // The handle is reused, and the reset clears the options of its last use. Every option
    // therefore has to be set again below, and GET is the method unless a body is set.
    curl_easy_reset(pEasy);
    const SRequestShape& shape = kShapes[eRequest];
    std::string strUrl = m_strBaseUrl + shape.szPath;
    // libcurl copies the text, so the local strUrl may end with this method.
    curl_easy_setopt(pEasy, CURLOPT_URL, strUrl.c_str());
    // The server's own signal handlers stay in charge; no proxy stands between pod neighbours.
    curl_easy_setopt(pEasy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(pEasy, CURLOPT_PROXY, "");
    curl_easy_setopt(pEasy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(pEasy, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    // The watch stream stays open for as long as the SDK server keeps it; everything else has
    // a total limit.
    if (eRequest != kWatch)
        curl_easy_setopt(pEasy, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
    // libcurl calls WriteReply from within curl_multi_perform, that is during Drive. The same
    // request pointer is stored as CURLOPT_PRIVATE, by which Drive tells whose transfer has
    // finished.
    curl_easy_setopt(pEasy, CURLOPT_WRITEFUNCTION, &CAgonesObserver::WriteReply);
    curl_easy_setopt(pEasy, CURLOPT_WRITEDATA, &request);
    curl_easy_setopt(pEasy, CURLOPT_PRIVATE, &request);
    // The list is not copied: it must outlive every handle that uses it, hence its place at the
    // end of Close.
    curl_easy_setopt(pEasy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(m_pJsonHeader));
    if (std::strcmp(shape.szMethod, "GET") != 0)
    {
        const char* szBody = eRequest == kLabel ? m_strLabelBody.c_str() : "{}";
        // The size has to be set before COPYPOSTFIELDS, which copies that many bytes at the moment
        // of the call.
        curl_easy_setopt(pEasy, CURLOPT_POSTFIELDSIZE, long(std::strlen(szBody)));
        curl_easy_setopt(pEasy, CURLOPT_COPYPOSTFIELDS, szBody);
        // Setting a body has already made the request a POST; for PUT only the method's name is
        // exchanged, and the body is sent the same way.
        if (std::strcmp(shape.szMethod, "POST") != 0)
            curl_easy_setopt(pEasy, CURLOPT_CUSTOMREQUEST, shape.szMethod);
    }
    // strReply also serves as the byte counter for the size limit, so leftovers of the last
    // attempt would count against this one.
    request.strReply.clear();
    request.bTooLarge = false;
    // A new stream begins at a line start. The old reader could still hold half a line, or a
    // failure that would end every later stream as well.
    if (eRequest == kWatch)
        m_WatchReader = CAgonesWatchReader();
    // If libcurl does not take the handle, bInFlight stays false and the request is due again
    // without a pause.
    if (curl_multi_add_handle(static_cast<CURLM*>(m_pMulti), pEasy) == CURLM_OK)
        request.bInFlight = true;
}

void CAgonesObserver::Abort(ERequest eRequest)
{
    SRequest& request = m_Requests[eRequest];
    // The transfer ends without passing through Finish, so it counts neither as a success nor as a
    // failure. The easy handle is kept for the next Start.
    if (request.bInFlight && m_pMulti)
        curl_multi_remove_handle(static_cast<CURLM*>(m_pMulti), static_cast<CURL*>(request.pHandle));
    request.bInFlight = false;
}

void CAgonesObserver::Drive(uint64_t ullNow)
{
    // Spares idle frames the calls into libcurl.
    if (std::none_of(m_Requests.begin(), m_Requests.end(), [](const SRequest& r) { return r.bInFlight; }))
        return;
    CURLM* pMulti = static_cast<CURLM*>(m_pMulti);
    int iRunning = 0;
    // Moves every transfer as far as it goes without waiting, which is what allows it in the frame
    // loop.
    curl_multi_perform(pMulti, &iRunning);
    int iQueued = 0;
    while (CURLMsg* pMessage = curl_multi_info_read(pMulti, &iQueued))
    {
        if (pMessage->msg != CURLMSG_DONE)
            continue;
        SRequest* pRequest = nullptr;
        curl_easy_getinfo(pMessage->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&pRequest));
        // Copied now, because the message is no longer valid once its handle has been removed
        // below.
        int iResult = pMessage->data.result;
        if (!pRequest)
            continue;
        // A finished handle stays in the multi handle until it is removed, and could not be added
        // again by a later Start. Finish can still ask the easy handle for the HTTP status
        // afterwards.
        curl_multi_remove_handle(pMulti, pMessage->easy_handle);
        pRequest->bInFlight = false;
        Finish(pRequest->eKind, iResult, ullNow);
    }
}

void CAgonesObserver::Finish(ERequest eRequest, int iCurlResult, uint64_t ullNow)
{
    SRequest& request = m_Requests[eRequest];
    long lStatus = 0;
    curl_easy_getinfo(static_cast<CURL*>(request.pHandle), CURLINFO_RESPONSE_CODE, &lStatus);
    // The two size limits are checked before iCurlResult: when WriteReply stops a transfer,
    // libcurl reports only a general write error, and the log would hide the real reason.
    if (request.bTooLarge)
        return Failed(eRequest, SString("its reply is larger than %zu bytes", kMaxReplyBytes), ullNow);
    if (eRequest == kWatch && m_WatchReader.HasFailed())
        return Failed(eRequest, SString("a line is longer than %zu bytes", CAgonesWatchReader::kMaxLineBytes),
                      ullNow);
    if (iCurlResult != CURLE_OK)
        return Failed(eRequest, curl_easy_strerror(CURLcode(iCurlResult)), ullNow);
    if (lStatus < 200 || lStatus > 299)
        return Failed(eRequest, SString("HTTP status %ld", lStatus), ullNow);
    // Even an orderly end with a 2xx status goes through Failed, since that is what sets the pause
    // before the stream is opened again.
    if (eRequest == kWatch)
        return Failed(eRequest, "the stream ended", ullNow);
    if (eRequest == kGameServer)
    {
        SAgonesGameServer gameServer;
        if (!ParseAgonesGameServer(request.strReply, gameServer))
            return Failed(eRequest, "its reply is not a GameServer object", ullNow);
        // A period that is absent or not above 0 arrives as 0 and is replaced by the default. Only
        // this reply sets the health period; GameServers from the watch stream change the state
        // alone.
        SetHealthPeriod(gameServer.llHealthPeriodSeconds > 0 ? gameServer.llHealthPeriodSeconds
                                                             : kDefaultHealthPeriodSeconds,
                        gameServer.bHealthDisabled);
        TakeGameServer(gameServer);
    }
    if (eRequest == kReady && !request.bDone)
        Log(EConsoleSeverity::Info, SString("Ready (the SDK server on port %u)", unsigned(m_uiPort)));
    request.bDone = true;
    Succeeded(eRequest);
}

void CAgonesObserver::Succeeded(ERequest eRequest)
{
    SRequest& request = m_Requests[eRequest];
    // Logged before the counter is cleared, and only if the failure was logged, so each warning
    // gets one matching all-clear.
    if (request.bFailureLogged)
        Log(EConsoleSeverity::Info,
            SString("%s %s succeeds again, after %u failed attempts", kShapes[eRequest].szMethod,
                    kShapes[eRequest].szPath, request.uiFailures));
    request.bFailureLogged = false;
    request.uiFailures = 0;
    // Also called for each GameServer line of the watch, so a stream that delivered something and
    // then ended is reopened after the shortest pause.
    request.ullRetryPause = 0;
    request.ullNextAttempt = 0;
}

void CAgonesObserver::Failed(ERequest eRequest, const SString& strWhy, uint64_t ullNow)
{
    SRequest& request = m_Requests[eRequest];
    ++request.uiFailures;
    // The pause doubles with each failure in a row: the first value, then twice, four times and so
    // on, never above kLastRetryMicroseconds.
    request.ullRetryPause = request.ullRetryPause == 0
                                ? kFirstRetryMicroseconds
                                : std::min(request.ullRetryPause * 2, kLastRetryMicroseconds);
    request.ullNextAttempt = ullNow + request.ullRetryPause;
    // Later failures are silent but still counted, and Succeeded reports their number.
    if (request.bFailureLogged)
        return;
    request.bFailureLogged = true;
    Log(EConsoleSeverity::Warning,
        SString("%s %s failed: %s; trying again (logged once until it succeeds)", kShapes[eRequest].szMethod,
                kShapes[eRequest].szPath, OneLine(strWhy).c_str()));
}

size_t CAgonesObserver::WriteReply(char* pData, size_t uiSize, size_t uiCount, void* pUser)
{
    SRequest& request = *static_cast<SRequest*>(pUser);
    size_t uiBytes = uiSize * uiCount;
    // Any return value other than the number of bytes given makes libcurl abort the transfer;
    // Finish then finds out why from the reader or from bTooLarge.
    if (request.eKind == kWatch)
        return request.pOwner->TakeWatchBytes(pData, uiBytes) ? uiBytes : 0;
    // Checked before anything is stored, so strReply never exceeds the limit. The watch has left
    // above: it may run without end and is limited per line instead.
    if (request.strReply.size() + uiBytes > kMaxReplyBytes)
    {
        request.bTooLarge = true;
        return 0;
    }
    // Only the GameServer's reply is read; the others are counted against the limit alone.
    if (request.eKind == kGameServer)
        request.strReply.append(pData, uiBytes);
    else
        request.strReply.resize(request.strReply.size() + uiBytes);
    return uiBytes;
}

bool CAgonesObserver::TakeWatchBytes(const char* pData, size_t uiSize)
{
    m_WatchReader.Append(pData, uiSize);
    SAgonesGameServer gameServer;
    // One piece may hold several lines, or only part of one, so lines are taken until the reader
    // has no whole one left; the rest waits there for the next piece.
    for (;;)
    {
        switch (m_WatchReader.Next(gameServer))
        {
        case CAgonesWatchReader::EResult::Nothing:
            return true;
        case CAgonesWatchReader::EResult::GameServer:
            // The stream proves itself with a line, not with its end, so this is where earlier
            // failures are cleared.
            Succeeded(kWatch);
            TakeGameServer(gameServer);
            break;
        case CAgonesWatchReader::EResult::BadLine:
            // Said once for the life of the object, as a peer that sends such lines may send many.
            // A bad line does not clear the retry pause.
            if (!m_bWatchBadLineLogged)
                Log(EConsoleSeverity::Warning,
                    "the watch stream sent a line that is not a GameServer; such lines are skipped");
            m_bWatchBadLineLogged = true;
            break;
        case CAgonesWatchReader::EResult::TooLong:
            // WriteReply turns this into an aborted transfer, and Finish names the cause through
            // HasFailed.
            return false;
        }
    }
}

void CAgonesObserver::TakeGameServer(const SAgonesGameServer& gameServer)
{
    // The GET reply and the watch both report here, so the same state often comes twice and only a
    // change counts. Ready, Allocated, Allocated gives one line; Allocated, Ready, Allocated gives
    // two. New annotations under an unchanged state are not logged.
    if (gameServer.strState.empty() || gameServer.strState == m_strState)
        return;
    m_strState = gameServer.strState;
    if (m_strState == "Allocated")
    {
        std::string strAnnotations;
        // Keys and values come from outside and are cleaned one by one; the result reads
        // "map=desert, mode=duel".
        for (const auto& [strKey, strValue] : gameServer.annotations)
            strAnnotations +=
                (strAnnotations.empty() ? "" : ", ") + OneLine(strKey) + "=" + OneLine(strValue);
        Log(EConsoleSeverity::Info,
            strAnnotations.empty()
                ? SString("the GameServer is Allocated")
                : SString("the GameServer is Allocated (annotations: %s)", strAnnotations.c_str()));
        return;
    }
    // Each unexpected state is warned about once, even if the GameServer returns to it later.
    if (IsExpectedState(m_strState) ||
        std::find(m_LoggedStates.begin(), m_LoggedStates.end(), m_strState) != m_LoggedStates.end())
        return;
    m_LoggedStates.push_back(m_strState);
    Log(EConsoleSeverity::Warning,
        SString("the GameServer is in the state %s, which this server does not expect",
                OneLine(m_strState).c_str()));
}
