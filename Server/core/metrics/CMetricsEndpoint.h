// CMetricsEndpoint: the HTTP endpoint that serves the server's metrics to a Prometheus scraper.
#pragma once

#include <memory>
#include <string>

namespace prometheus
{
class Collectable;
class Exposer;
} // namespace prometheus

// An address the endpoint may listen on, as "--metrics" gives it.
struct SMetricsAddress
{
    std::string strHost; // numeric: "127.0.0.1" or "::1"
    unsigned int uiPort = 0;
    bool bLoopback = false;
    bool bIpv6 = false;
};

// Reads "HOST:PORT": HOST a numeric IPv4 address, an IPv6 address in brackets, or "localhost"
// (taken as 127.0.0.1); PORT 0..65535, 0 asking for any free port. False with the reason in
// strError otherwise.
//   "127.0.0.1:9464" -> 127.0.0.1, 9464, loopback;  "[::1]:0" -> ::1, 0, loopback
//   "0.0.0.0:9464" -> not loopback;  "host:9464", "127.0.0.1", ":9464" -> false
bool ParseMetricsAddress(const std::string& strText, SMetricsAddress& address, std::string& strError);

class CMetricsEndpoint
{
public:
    CMetricsEndpoint();
    ~CMetricsEndpoint();
    CMetricsEndpoint(const CMetricsEndpoint&) = delete;
    CMetricsEndpoint& operator=(const CMetricsEndpoint&) = delete;

    // Serves pCollectable's families at GET /metrics on strAddress. An address other than
    // loopback is refused unless bPublic: the figures tell an outsider when the server is busy.
    // False with the reason in strError when the address is refused or cannot be listened on.
    // The endpoint answers from threads of its own until Close.
    bool Open(const std::string& strAddress, bool bPublic,
              const std::shared_ptr<prometheus::Collectable>& pCollectable, std::string& strError);
    void Close();
    bool IsOpen() const { return m_pExposer != nullptr; }
    // What Open was given, and the port it listens on (the one chosen for port 0).
    const std::string& GetAddress() const { return m_strAddress; }
    unsigned int GetPort() const { return m_uiPort; }
    // "http://127.0.0.1:9464/metrics", "http://[::1]:9464/metrics".
    std::string GetUrl() const;

private:
    std::unique_ptr<prometheus::Exposer> m_pExposer;
    std::string m_strAddress;
    SMetricsAddress m_Listening;
    unsigned int m_uiPort = 0;
};
