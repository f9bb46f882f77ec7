// Telling a supervisor how the server is doing, over its notify socket.
#include "supervision/SupervisorNotify.h"

#include "ZodavaRidi.File.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Sends state messages and watchdog pings as datagrams to a supervisor's socket. Configuration
// checks the address and the watchdog values first; after that the observer turns lifecycle events
// into messages, and the pacer decides at which frame ends a ping goes out. A failed send is
// dropped, not queued.
CSupervisorNotifier::~CSupervisorNotifier()
{
    if (m_iSocket >= 0)
        close(m_iSocket);
}

bool CSupervisorNotifier::Configure(const char* szSocket)
{
    // The length doubles as the on/off flag, so clearing it first leaves the notifier off on each
    // early return, even after an earlier successful call.
    m_uiAddressLength = 0;
    if (!szSocket || (szSocket[0] != '/' && szSocket[0] != '@'))
        return false;
    size_t uiLength = std::strlen(szSocket);
    // A path needs room for its closing zero byte, an abstract name does not: with the 108 bytes
    // of sun_path on Linux, 107 and 108 characters fit. A lone "/" or "@" is refused.
    if (uiLength < 2 || uiLength > sizeof(m_Address.sun_path) - (szSocket[0] == '/' ? 1 : 0))
        return false;
    // The socket is never connected, so a later call can keep it and change only the address.
    if (m_iSocket < 0)
    {
        m_iSocket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_iSocket < 0)
            return false;
    }
    std::memset(&m_Address, 0, sizeof m_Address);
    m_Address.sun_family = AF_UNIX;
    std::memcpy(m_Address.sun_path, szSocket, uiLength);
    if (szSocket[0] == '@')
    {
        // An abstract name starts with a zero byte and is exactly as long as the address says.
        m_Address.sun_path[0] = '\0';
        m_uiAddressLength = socklen_t(offsetof(sockaddr_un, sun_path) + uiLength);
    }
    else
        m_uiAddressLength = socklen_t(offsetof(sockaddr_un, sun_path) + uiLength + 1);
    return true;
}

bool CSupervisorNotifier::Send(const SString& strMessage)
{
    if (!IsEnabled())
        return false;
    ssize_t iSent = ZodavaRidi::File::RetryOnEintr(
        -1, sendto, m_iSocket, strMessage.data(), strMessage.size(), MSG_NOSIGNAL,
        reinterpret_cast<const sockaddr*>(&m_Address), m_uiAddressLength);
    return iSent == ssize_t(strMessage.size());
}

bool CWatchdogPacer::Configure(const char* szUsec, const char* szPid, pid_t iOwnPid)
{
    m_ullIntervalMicroseconds = 0;
    m_bPinged = false;
    if (!szUsec || !*szUsec)
        return false;
    char* pEnd = nullptr;
    errno = 0;
    unsigned long long ullUsec = std::strtoull(szUsec, &pEnd, 10);
    // strtoull accepts a minus sign and wraps the result, so "-1" would become a huge interval;
    // the end check refuses text such as "200ms".
    if (errno != 0 || *pEnd != '\0' || ullUsec == 0 || szUsec[0] == '-')
        return false;
    if (szPid && *szPid)
    {
        errno = 0;
        long long llPid = std::strtoll(szPid, &pEnd, 10);
        if (errno != 0 || *pEnd != '\0' || llPid != iOwnPid)
            return false;
    }
    m_ullIntervalMicroseconds = ullUsec;
    return true;
}

bool CWatchdogPacer::IsPingDue(uint64_t ullNowMicroseconds)
{
    if (!IsEnabled())
        return false;
    // The first call has no earlier frame to measure from, and a time that has not advanced counts
    // as 0 instead of wrapping round.
    uint64_t ullFrame =
        m_bPinged && ullNowMicroseconds > m_ullLastFrame ? ullNowMicroseconds - m_ullLastFrame : 0;
    m_ullLastFrame = ullNowMicroseconds;
    uint64_t ullHalf = m_ullIntervalMicroseconds / 2;
    if (m_bPinged)
    {
        // With an interval of 200000 half is 100000: at 40000 after a ping, 40000 + 40000 still
        // fits, so no ping; at 80000 the next frame would end at 120000, so it goes out now.
        uint64_t ullSincePing = ullNowMicroseconds - m_ullLastPing;
        // Due now, or the next frame, if it is as long as this one, would come too late.
        if (ullSincePing < ullHalf && ullSincePing + ullFrame <= ullHalf)
            return false;
    }
    m_bPinged = true;
    m_ullLastPing = ullNowMicroseconds;
    return true;
}

bool CSupervisorObserver::Configure(const char* szSocket, const char* szWatchdogUsec,
                                    const char* szWatchdogPid, pid_t iOwnPid)
{
    m_Watchdog.Configure(szWatchdogUsec, szWatchdogPid, iOwnPid);
    return m_Notifier.Configure(szSocket);
}

void CSupervisorObserver::OnModStarted()
{
    m_Notifier.Send("READY=1");
}

void CSupervisorObserver::OnStatusTextChanged(const SString& strStatus)
{
    m_Notifier.Send("STATUS=" + strStatus);
}

void CSupervisorObserver::OnRestarting()
{
    m_Notifier.Send("RELOADING=1");
}

void CSupervisorObserver::OnStopping()
{
    m_Notifier.Send("STOPPING=1");
}

void CSupervisorObserver::OnFrameFinished(uint64_t, uint64_t ullEndMicroseconds)
{
    // IsPingDue records the ping as sent when it answers true, so it is asked only while the
    // notifier is on, and a lost ping is not repeated before the next one is due.
    if (m_Notifier.IsEnabled() && m_Watchdog.IsPingDue(ullEndMicroseconds))
        m_Notifier.Send("WATCHDOG=1");
}
