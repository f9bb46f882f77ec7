// Tests of the supervisor notifications: datagrams to a real socket (path and abstract name),
// the socket names accepted, the watchdog's ping pacing on a made-up clock, and the lifecycle
// observer that speaks the protocol.
#include "supervision/SupervisorNotify.h"

#include "KvrTestSupport.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace
{
// A datagram socket bound to a path or, for a name starting with '@', an abstract name: what a
// supervisor listens on.
class CListener
{
public:
    explicit CListener(const std::string& strName)
    {
        m_iFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::copy(strName.begin(), strName.end(), address.sun_path);
        socklen_t uiLength = socklen_t(offsetof(sockaddr_un, sun_path) + strName.size());
        if (strName[0] == '@')
            address.sun_path[0] = '\0';
        else
            ++uiLength;
        m_bBound = bind(m_iFd, reinterpret_cast<sockaddr*>(&address), uiLength) == 0;
    }
    ~CListener() { close(m_iFd); }
    bool IsBound() const { return m_bBound; }
    // The next datagram, or "" when none is waiting.
    std::string Receive()
    {
        char buffer[4096];
        ssize_t iRead = recv(m_iFd, buffer, sizeof buffer, 0);
        return iRead > 0 ? std::string(buffer, size_t(iRead)) : std::string();
    }

private:
    int m_iFd = -1;
    bool m_bBound = false;
};

TEST(SupervisorNotifier, SendsEachMessageAsOneDatagram)
{
    KvrTest::CTempDir dir;
    std::string strAbstract = "@kvr-notify-test-" + std::to_string(getpid());
    for (const std::string& strName : {dir / "notify.sock", strAbstract})
    {
        SCOPED_TRACE(strName);
        CListener listener(strName);
        ASSERT_TRUE(listener.IsBound());
        CSupervisorNotifier notifier;
        ASSERT_TRUE(notifier.Configure(strName.c_str()));
        EXPECT_TRUE(notifier.Send("READY=1"));
        EXPECT_TRUE(notifier.Send("STATUS=Players: 5\nEXTRA=x"));
        EXPECT_EQ(listener.Receive(), "READY=1");
        EXPECT_EQ(listener.Receive(), "STATUS=Players: 5\nEXTRA=x");
        EXPECT_EQ(listener.Receive(), "");
    }
}

TEST(SupervisorNotifier, OnlyAbsolutePathsAndAbstractNamesTurnItOn)
{
    struct
    {
        const char* szSocket;
        bool bEnabled;
    } cases[] = {
        {nullptr, false},
        {"", false},
        {"@", false},
        {"relative/notify.sock", false},
        {"vsock:2:1234", false},
        {"/run/systemd/notify", true},
        {"@abstract", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szSocket ? c.szSocket : "(null)");
        CSupervisorNotifier notifier;
        EXPECT_EQ(notifier.Configure(c.szSocket), c.bEnabled);
        EXPECT_EQ(notifier.IsEnabled(), c.bEnabled);
    }
    // A name that does not fit the address is refused rather than cut into another name.
    CSupervisorNotifier notifier;
    EXPECT_FALSE(notifier.Configure(("/" + std::string(sizeof(sockaddr_un::sun_path), 'x')).c_str()));
    EXPECT_FALSE(notifier.Send("READY=1")) << "a notifier that is off sends nothing";
}

TEST(SupervisorNotifier, NobodyListeningIsNoError)
{
    KvrTest::CTempDir dir;
    CSupervisorNotifier notifier;
    ASSERT_TRUE(notifier.Configure((dir / "gone.sock").c_str()));
    EXPECT_FALSE(notifier.Send("READY=1"));
}

TEST(WatchdogPacer, ConfigurationFromTheEnvironmentValues)
{
    struct
    {
        const char* szUsec;
        const char* szPid;
        bool bEnabled;
    } cases[] = {
        {nullptr, nullptr, false}, {"", nullptr, false},      {"0", nullptr, false}, {"-5", nullptr, false},
        {"20s", nullptr, false},   {"200000", nullptr, true}, {"200000", "", true},  {"200000", "4242", true},
        {"200000", "4243", false}, {"200000", "x", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.szUsec ? c.szUsec : "(null)") + " / " + (c.szPid ? c.szPid : "(null)"));
        CWatchdogPacer pacer;
        EXPECT_EQ(pacer.Configure(c.szUsec, c.szPid, 4242), c.bEnabled);
        EXPECT_EQ(pacer.IsEnabled(), c.bEnabled);
    }
    CWatchdogPacer off;
    EXPECT_FALSE(off.IsPingDue(1000000)) << "never due when off";
}

// Frame times in, ping times out: steady frames keep every gap within half the interval; a
// frame that suddenly runs long stretches one gap by itself, and a hang stops the pings.
TEST(WatchdogPacer, PingsWithinHalfTheIntervalOfSteadyFrames)
{
    struct
    {
        const char* szName;
        std::vector<uint64_t> frames; // ms at which frames begin
        std::vector<uint64_t> pings;  // ms at which a ping is due
    } cases[] = {
        {"40 ms frames", {0, 40, 80, 120, 160, 200, 240, 280}, {0, 80, 160, 240}},
        {"20 ms frames", {0, 20, 40, 60, 80, 100, 120, 140, 160, 180, 200}, {0, 100, 200}},
        {"exactly half", {0, 100, 200, 300}, {0, 100, 200, 300}},
        {"one long frame", {0, 40, 80, 120, 290, 330}, {0, 80, 290}},
        {"hang after 80 ms", {0, 40, 80}, {0, 80}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CWatchdogPacer pacer;
        ASSERT_TRUE(pacer.Configure("200000", nullptr, 1));
        std::vector<uint64_t> pings;
        for (uint64_t ullMs : c.frames)
            if (pacer.IsPingDue(ullMs * 1000))
                pings.push_back(ullMs);
        EXPECT_EQ(pings, c.pings);
    }
}
// The lifecycle as the supervisor hears it: one message per event, the status only when it
// changed, and the watchdog pinged from the frames' end times; without a watchdog no ping.
TEST(SupervisorObserver, EachLifecycleEventIsOneMessage)
{
    struct
    {
        const char* szName;
        const char* szWatchdogUsec;
        std::vector<std::string> expected;
    } cases[] = {
        {"with a 200 ms watchdog",
         "200000",
         {"READY=1", "WATCHDOG=1", "STATUS=Players: 1", "WATCHDOG=1", "STATUS=Players: 2", "RELOADING=1",
          "READY=1", "STOPPING=1"}},
        {"without a watchdog",
         nullptr,
         {"READY=1", "STATUS=Players: 1", "STATUS=Players: 2", "RELOADING=1", "READY=1", "STOPPING=1"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        std::string strName = "@kvr-observer-test-" + std::to_string(getpid());
        CListener listener(strName);
        ASSERT_TRUE(listener.IsBound());
        CSupervisorObserver observer;
        ASSERT_TRUE(observer.Configure(strName.c_str(), c.szWatchdogUsec, nullptr, getpid()));
        CServerLifecycle lifecycle;
        lifecycle.AddObserver(observer);
        lifecycle.AnnounceModStarted();
        lifecycle.AnnounceFrameFinished(0, 40000); // the first frame: a ping is due
        lifecycle.AnnounceStatusText("Players: 1");
        lifecycle.AnnounceFrameFinished(40000, 80000);
        lifecycle.AnnounceStatusText("Players: 1");     // unchanged: nothing
        lifecycle.AnnounceFrameFinished(80000, 120000); // 120 ms after the ping: due again
        lifecycle.AnnounceStatusText("Players: 2");
        lifecycle.AnnounceRestarting();
        lifecycle.AnnounceModStarted();
        lifecycle.AnnounceStopping();
        std::vector<std::string> received;
        for (std::string strMessage = listener.Receive(); !strMessage.empty();
             strMessage = listener.Receive())
            received.push_back(strMessage);
        EXPECT_EQ(received, c.expected);
    }
    CSupervisorObserver off;
    EXPECT_FALSE(off.Configure(nullptr, "200000", nullptr, getpid())) << "no socket, no notifier";
}

// The list calls its observers in the order they were added, each once, and only while they
// are on it; an empty first status is no change.
TEST(ServerLifecycle, AnnouncesToEachObserverInOrder)
{
    struct CRecorder : CServerLifecycleObserver
    {
        CRecorder(std::vector<std::string>& events, const char* szName) : m_Events(events), m_szName(szName)
        {
        }
        void OnModStarted() override { Record("started"); }
        void OnStatusTextChanged(const SString& strStatus) override { Record("status " + strStatus); }
        void OnRestarting() override { Record("restarting"); }
        void OnStopping() override { Record("stopping"); }
        void OnStopped() override { Record("stopped"); }
        void OnFrameFinished(uint64_t ullStart, uint64_t ullEnd) override
        {
            Record("frame " + std::to_string(ullStart) + "-" + std::to_string(ullEnd));
        }
        void Record(const std::string& strEvent)
        {
            m_Events.push_back(std::string(m_szName) + ": " + strEvent);
        }
        std::vector<std::string>& m_Events;
        const char* m_szName;
    };
    std::vector<std::string> events;
    CRecorder first(events, "a"), second(events, "b");
    CServerLifecycle lifecycle;
    EXPECT_FALSE(lifecycle.HasObservers());
    lifecycle.AnnounceModStarted(); // nobody listening: nothing happens
    lifecycle.AddObserver(first);
    lifecycle.AddObserver(second);
    lifecycle.AddObserver(first); // already on the list
    EXPECT_TRUE(lifecycle.HasObservers());
    lifecycle.AnnounceStatusText("");
    lifecycle.AnnounceModStarted();
    lifecycle.AnnounceFrameFinished(5, 30);
    lifecycle.AnnounceStatusText("up");
    lifecycle.RemoveObserver(first);
    lifecycle.AnnounceStatusText("up");
    lifecycle.AnnounceRestarting();
    lifecycle.AnnounceStopping();
    lifecycle.AnnounceStopped();
    EXPECT_EQ(events, (std::vector<std::string>{"a: started", "b: started", "a: frame 5-30", "b: frame 5-30",
                                                "a: status up", "b: status up", "b: restarting",
                                                "b: stopping", "b: stopped"}));
}
} // namespace
