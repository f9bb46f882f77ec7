// Tests of the metrics endpoint: the addresses "--metrics" takes and refuses, and a real
// scrape of GET /metrics over loopback from a port the endpoint chose.
#include "metrics/CMetricsEndpoint.h"

#include "metrics/CServerMetrics.h"
#include "KvrTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// The whole answer to one HTTP/1.0 request on 127.0.0.1:uiPort; empty when nothing answers.
std::string HttpGet(unsigned int uiPort, const std::string& strPath)
{
    int iSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(uiPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bounds each read to ten seconds, so an endpoint that accepts the connection but never
    // finishes its answer cannot hang the test.
    timeval timeout = {10, 0};
    setsockopt(iSocket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string strAnswer;
    if (connect(iSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    {
        // HTTP/1.0 connections are not kept alive by default, and the read loop below relies on
        // that: it takes the peer's close as the end of the answer.
        std::string strRequest = "GET " + strPath + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (write(iSocket, strRequest.data(), strRequest.size()) == ssize_t(strRequest.size()))
        {
            char szBuffer[4096];
            ssize_t iRead;
            // Stops at 0 when the peer closes and at -1 on an error or the timeout; whatever
            // arrived before then is still returned.
            while ((iRead = read(iSocket, szBuffer, sizeof szBuffer)) > 0)
                strAnswer.append(szBuffer, size_t(iRead));
        }
    }
    close(iSocket);
    return strAnswer;
}
} // namespace

TEST(MetricsEndpoint, Addresses)
{
    struct SCase
    {
        const char* szText;
        bool bValid;
        const char* szHost;
        unsigned int uiPort;
        bool bLoopback;
    } cases[] = {
        {"127.0.0.1:9464", true, "127.0.0.1", 9464, true},
        {"127.3.2.1:1", true, "127.3.2.1", 1, true},
        {"localhost:9464", true, "127.0.0.1", 9464, true},
        {"[::1]:0", true, "::1", 0, true},
        {"0.0.0.0:9464", true, "0.0.0.0", 9464, false},
        {"192.168.1.10:65535", true, "192.168.1.10", 65535, false},
        {"[::]:9464", true, "::", 9464, false},
        {"[::ffff:127.0.0.1]:9464", true, "::ffff:127.0.0.1", 9464, false},
        {"127.0.0.1:65536", false, "", 0, false},
        {"127.0.0.1:", false, "", 0, false},
        {"127.0.0.1:-1", false, "", 0, false},
        {"127.0.0.1", false, "", 0, false},
        {":9464", false, "", 0, false},
        {"game.example:9464", false, "", 0, false},
        {"::1:9464", false, "", 0, false},
        {"[::1]9464", false, "", 0, false},
        {"[::1:9464", false, "", 0, false},
        {"", false, "", 0, false},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szText);
        SMetricsAddress address;
        std::string strError;
        // A wrong verdict ends the whole test here, because the checks below need an address that
        // was really parsed.
        ASSERT_EQ(ParseMetricsAddress(c.szText, address, strError), c.bValid) << strError;
        if (!c.bValid)
        {
            EXPECT_FALSE(strError.empty());
            continue;
        }
        EXPECT_EQ(address.strHost, c.szHost);
        EXPECT_EQ(address.uiPort, c.uiPort);
        EXPECT_EQ(address.bLoopback, c.bLoopback);
    }
}

TEST(MetricsEndpoint, ServesTheMetricsOnLoopbackOnly)
{
    if (KvrTest::RunningUnderEmulation())
        GTEST_SKIP() << "the endpoint's threads do not work under emulation";
    auto pMetrics = std::make_shared<CServerMetrics>("9.8.7-test", 0);
    // Exactly one frame is observed, which is what makes the scraped kvrdx_frames_total equal 1
    // further down.
    pMetrics->ObserveFrame({12000, 0, false}, 40000);

    CMetricsEndpoint endpoint;
    std::string strError;
    // Not loopback and not declared public: refused before anything listens.
    EXPECT_FALSE(endpoint.Open("0.0.0.0:0", false, pMetrics, strError));
    EXPECT_NE(strError.find("--metrics-public"), std::string::npos) << strError;
    EXPECT_FALSE(endpoint.IsOpen());

    // Port 0 lets the system pick a free port, so the test cannot collide with another listener;
    // GetPort must then report the real port, not 0.
    ASSERT_TRUE(endpoint.Open("127.0.0.1:0", false, pMetrics, strError)) << strError;
    ASSERT_NE(endpoint.GetPort(), 0u);
    EXPECT_EQ(endpoint.GetUrl(), "http://127.0.0.1:" + std::to_string(endpoint.GetPort()) + "/metrics");
    std::string strAnswer = HttpGet(endpoint.GetPort(), "/metrics");
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test on the status line.
    EXPECT_EQ(strAnswer.rfind("HTTP/1.1 200", 0), 0u) << strAnswer;
    EXPECT_NE(strAnswer.find("Content-Type: text/plain"), std::string::npos) << strAnswer;
    // The newlines on both sides pin the whole line: a value of 10 or a longer metric name ending
    // the same way would not match.
    EXPECT_NE(strAnswer.find("\nkvrdx_frames_total 1\n"), std::string::npos) << strAnswer;
    EXPECT_EQ(HttpGet(endpoint.GetPort(), "/other").find("kvrdx_"), std::string::npos);

    // A port that is taken is an error, not an exception.
    CMetricsEndpoint second;
    // The first endpoint is still open and holds this port, so the second bind has to fail.
    EXPECT_FALSE(second.Open("127.0.0.1:" + std::to_string(endpoint.GetPort()), false, pMetrics, strError));
    EXPECT_NE(strError.find("cannot be served"), std::string::npos) << strError;

    // Read before Close, so the last check uses the port that was really served.
    unsigned int uiPort = endpoint.GetPort();
    endpoint.Close();
    // With the listener gone the connect fails, and HttpGet returns its still empty string.
    EXPECT_EQ(HttpGet(uiPort, "/metrics"), "");
}
