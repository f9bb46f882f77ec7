// Telling a supervisor (systemd, or anything speaking its notify protocol) how the server is
// doing: readiness, a status text, reloads, the stop, and a watchdog ping from the frame loop.
//
// Design note. The protocol is one datagram of "KEY=value" lines sent to the AF_UNIX socket
// named in NOTIFY_SOCKET (a leading '@' names an abstract socket). It is spoken directly, so
// the core depends on no library for it. Sending never blocks: a supervisor that stops
// reading costs a lost message, never a frame. The watchdog ping is sent by the frame loop
// itself and by nothing else, so that a frame that hangs stops the pings and the supervisor
// notices; a ping from a helper thread would vouch for a server that is stuck.
#pragma once

#include "SString.h"
#include "supervision/ServerLifecycle.h"

#include <cstdint>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

class CSupervisorNotifier
{
public:
    CSupervisorNotifier() = default;
    ~CSupervisorNotifier();
    CSupervisorNotifier(const CSupervisorNotifier&) = delete;
    CSupervisorNotifier& operator=(const CSupervisorNotifier&) = delete;

    // Aims at the socket named by szSocket, a value of NOTIFY_SOCKET: an absolute path, or
    // '@' and the name of an abstract socket. Null, empty or any other form (too long, a
    // relative path) leaves the notifier off; the result tells whether it is on.
    bool Configure(const char* szSocket);
    bool IsEnabled() const { return m_uiAddressLength > 0; }

    // Sends one message ("READY=1", "STATUS=Players: 5", several lines joined by '\n') as one
    // datagram, without waiting. False when off or when the datagram could not be sent.
    bool Send(const SString& strMessage);

private:
    int m_iSocket = -1;
    sockaddr_un m_Address = {};
    socklen_t m_uiAddressLength = 0;
};

// When the watchdog ping is due. Fed the monotonic time once per frame, it answers true when
// a ping should go out now: once half the interval has passed since the last ping, or earlier
// when the frame just ended took so long that waiting for the next one would overshoot half
// the interval. Frames of steady length thus keep the gap between pings at most half the
// interval; one frame that suddenly takes longer can stretch it by that frame.
//   interval 200 ms, frames of 40 ms: pings at 0, 80, 160, ... (gap 80 ms)
class CWatchdogPacer
{
public:
    // Reads the interval from WATCHDOG_USEC (szUsec) and, when WATCHDOG_PID (szPid) is set,
    // checks that it names this process (iOwnPid); a watchdog meant for another process (the
    // parent, before "-d" forked) stays off. Returns whether the watchdog is on.
    bool Configure(const char* szUsec, const char* szPid, pid_t iOwnPid);
    bool IsEnabled() const { return m_ullIntervalMicroseconds > 0; }
    uint64_t GetIntervalMicroseconds() const { return m_ullIntervalMicroseconds; }

    // Called once per frame with the monotonic time in microseconds. The first call is always
    // due.
    bool IsPingDue(uint64_t ullNowMicroseconds);

private:
    uint64_t m_ullIntervalMicroseconds = 0;
    bool m_bPinged = false;
    uint64_t m_ullLastPing = 0;
    uint64_t m_ullLastFrame = 0;
};

// The supervisor as a lifecycle observer: "READY=1" when a run's mod has started, "STATUS=" with
// each changed status text, "RELOADING=1" on a restart, "STOPPING=1" when the server stops, and
// "WATCHDOG=1" from the frame loop when the watchdog's ping is due.
class CSupervisorObserver final : public CServerLifecycleObserver
{
public:
    // From the values of NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID (each may be null) and
    // this process's id. Whether the notifier is on: without it the watchdog stays quiet too.
    bool Configure(const char* szSocket, const char* szWatchdogUsec, const char* szWatchdogPid,
                   pid_t iOwnPid);
    bool IsEnabled() const { return m_Notifier.IsEnabled(); }

    void OnModStarted() override;
    void OnStatusTextChanged(const SString& strStatus) override;
    void OnRestarting() override;
    void OnStopping() override;
    void OnFrameFinished(uint64_t ullStartMicroseconds, uint64_t ullEndMicroseconds) override;

private:
    CSupervisorNotifier m_Notifier;
    CWatchdogPacer m_Watchdog;
};
