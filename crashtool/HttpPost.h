// One HTTP(S) POST through libcurl, with the limits and checks an unattended upload needs.
#pragma once

#include <string>

namespace CrashTool
{
struct SHttpSettings
{
    std::string strCaFile;            // certificates to trust instead of the system's; "" for the system's
    long lConnectTimeoutSeconds = 10; // to open the connection
    long lTimeoutSeconds = 120;       // for the whole request and answer
};

struct SHttpAnswer
{
    bool bAnswered = false; // an HTTP answer arrived (any status)
    long lStatus = 0;       // its status code
    std::string strBody;    // its body, the first MiB at most
    std::string strError;   // why there is no answer; never holds the URL's path or query
    bool bTimedOut = false; // the time limit ended the request
};

// POSTs strBody with the given Content-Type to strUrl; with bGzip the body is sent gzip
// compressed (Content-Encoding: gzip). TLS peers are verified; proxies come from the
// environment (http_proxy, https_proxy, no_proxy), as libcurl reads them; only http and
// https are used, also after a redirect, which is not followed.
SHttpAnswer PostBody(const SHttpSettings& settings, const std::string& strUrl,
                     const std::string& strContentType, const std::string& strBody, bool bGzip);

// strData as a gzip stream (RFC 1952); empty on failure.
std::string GzipCompress(const std::string& strData);
} // namespace CrashTool
