// CMetricsEndpoint: the HTTP endpoint that serves the server's metrics to a Prometheus scraper.
#include "metrics/CMetricsEndpoint.h"

#include <prometheus/exposer.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <exception>

bool ParseMetricsAddress(const std::string& strText, SMetricsAddress& address, std::string& strError)
{
    std::string strHost, strPort;
    if (!strText.empty() && strText[0] == '[')
    {
        size_t uiClose = strText.find(']');
        if (uiClose == std::string::npos || uiClose + 1 >= strText.size() || strText[uiClose + 1] != ':')
        {
            strError = "an IPv6 address is written [ADDRESS]:PORT";
            return false;
        }
        strHost = strText.substr(1, uiClose - 1);
        strPort = strText.substr(uiClose + 2);
    }
    else
    {
        size_t uiColon = strText.rfind(':');
        if (uiColon == std::string::npos || strText.find(':') != uiColon)
        {
            strError = "the address is written ADDRESS:PORT";
            return false;
        }
        strHost = strText.substr(0, uiColon);
        strPort = strText.substr(uiColon + 1);
        if (strHost == "localhost")
            strHost = "127.0.0.1";
    }
    if (strPort.empty() || strPort.size() > 5 ||
        strPort.find_first_not_of("0123456789") != std::string::npos || std::atoi(strPort.c_str()) > 65535)
    {
        strError = "the port must be a number from 0 to 65535";
        return false;
    }
    in_addr ipv4 = {};
    in6_addr ipv6 = {};
    bool bIpv6 = strText[0] == '[';
    if (bIpv6 ? inet_pton(AF_INET6, strHost.c_str(), &ipv6) != 1
              : inet_pton(AF_INET, strHost.c_str(), &ipv4) != 1)
    {
        strError = "\"" + strHost + "\" is not a numeric IP address";
        return false;
    }
    address.strHost = strHost;
    address.uiPort = unsigned(std::atoi(strPort.c_str()));
    address.bIpv6 = bIpv6;
    address.bLoopback = bIpv6 ? IN6_IS_ADDR_LOOPBACK(&ipv6) : (ntohl(ipv4.s_addr) >> 24) == 127;
    return true;
}

CMetricsEndpoint::CMetricsEndpoint() = default;

CMetricsEndpoint::~CMetricsEndpoint()
{
    Close();
}

bool CMetricsEndpoint::Open(const std::string& strAddress, bool bPublic,
                            const std::shared_ptr<prometheus::Collectable>& pCollectable,
                            std::string& strError)
{
    Close();
    SMetricsAddress address;
    std::string strWhy;
    if (!ParseMetricsAddress(strAddress, address, strWhy))
    {
        strError = "--metrics " + strAddress + ": " + strWhy;
        return false;
    }
    if (!address.bLoopback && !bPublic)
    {
        strError =
            "--metrics " + strAddress +
            " is not a loopback address; the metrics tell anyone who can reach them when the server is "
            "busy, so give --metrics-public too to serve them there";
        return false;
    }
    std::string strListen = (address.bIpv6 ? "[" + address.strHost + "]" : address.strHost) + ":" +
                            std::to_string(address.uiPort);
    try
    {
        // One thread: scrapes are rare, and each is answered from atomics in microseconds.
        m_pExposer = std::make_unique<prometheus::Exposer>(strListen, 1);
        m_pExposer->RegisterCollectable(pCollectable);
        std::vector<int> ports = m_pExposer->GetListeningPorts();
        m_uiPort = ports.empty() ? address.uiPort : unsigned(ports.front());
    }
    catch (const std::exception& e)
    {
        m_pExposer.reset();
        strError = "The metrics cannot be served at " + strAddress + ": " + e.what();
        return false;
    }
    m_strAddress = strAddress;
    m_Listening = address;
    return true;
}

void CMetricsEndpoint::Close()
{
    m_pExposer.reset();
    m_strAddress.clear();
    m_uiPort = 0;
}

std::string CMetricsEndpoint::GetUrl() const
{
    std::string strHost = m_Listening.bIpv6 ? "[" + m_Listening.strHost + "]" : m_Listening.strHost;
    return "http://" + strHost + ":" + std::to_string(m_uiPort) + "/metrics";
}
