// One POST through libcurl.
#include "HttpPost.h"

#include "CrashUploadConfig.h"

#include <curl/curl.h>
#include <zlib.h>

#include <mutex>

namespace CrashTool
{
namespace
{
// Sends one body by HTTP POST with libcurl, gzipped on request, and reports the outcome in an
// SHttpAnswer. PostBody compresses first, then sets up a handle of its own, runs the blocking
// transfer while CollectAnswer gathers the reply, and frees header list and handle. Only the
// one-time libcurl initialisation is shared between calls.
constexpr size_t kMaxAnswerBytes = 1 << 20;

size_t CollectAnswer(char* pData, size_t uiSize, size_t uiCount, void* pContext)
{
    std::string& strBody = *static_cast<std::string*>(pContext);
    const size_t uiBytes = uiSize * uiCount;
    if (strBody.size() < kMaxAnswerBytes)
        strBody.append(pData, std::min(uiBytes, kMaxAnswerBytes - strBody.size()));
    // Reports the full count even when bytes past the limit were dropped; a smaller number would
    // make libcurl abort the transfer with a write error.
    return uiBytes;
}
} // namespace

// Gives "" only on failure: even empty input compresses to a gzip header and trailer.
std::string GzipCompress(const std::string& strData)
{
    z_stream stream{};
    // 15 window bits + 16: a gzip header and trailer instead of zlib's.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return "";
    // deflateBound needs the initialised stream and gives room for the worst case, so a single
    // deflate call with Z_FINISH can complete.
    std::string strOut(deflateBound(&stream, uLong(strData.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(strData.data()));
    stream.avail_in = uInt(strData.size());
    stream.next_out = reinterpret_cast<Bytef*>(strOut.data());
    stream.avail_out = uInt(strOut.size());
    const int iResult = deflate(&stream, Z_FINISH);
    strOut.resize(stream.total_out);
    deflateEnd(&stream);
    return iResult == Z_STREAM_END ? strOut : "";
}

SHttpAnswer PostBody(const SHttpSettings& settings, const std::string& strUrl,
                     const std::string& strContentType, const std::string& strBody, bool bGzip)
{
    static std::once_flag s_initialised;
    // Threads arriving together wait here until the initialisation has finished.
    std::call_once(s_initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    SHttpAnswer answer;
    // strSent must live until the transfer ends, because CURLOPT_POSTFIELDS keeps only the
    // pointer.
    std::string strSent = bGzip ? GzipCompress(strBody) : strBody;
    if (bGzip && strSent.empty())
    {
        answer.strError = "the body could not be compressed";
        return answer;
    }
    CURL* pCurl = curl_easy_init();
    if (!pCurl)
    {
        answer.strError = "libcurl could not start a request";
        return answer;
    }
    // Starts empty so that the error branch can tell whether libcurl wrote a message.
    char szError[CURL_ERROR_SIZE] = "";
    curl_slist* pHeaders = nullptr;
    pHeaders = curl_slist_append(pHeaders, ("Content-Type: " + strContentType).c_str());
    if (bGzip)
        pHeaders = curl_slist_append(pHeaders, "Content-Encoding: gzip");
    // No "Expect: 100-continue" round trip: some collectors never answer it.
    pHeaders = curl_slist_append(pHeaders, "Expect:");

    curl_easy_setopt(pCurl, CURLOPT_URL, strUrl.c_str());
    curl_easy_setopt(pCurl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(pCurl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // A redirect is not followed; its 3xx code ends up in lStatus.
    curl_easy_setopt(pCurl, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(pCurl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(pCurl, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 demands that the certificate matches the host name.
    curl_easy_setopt(pCurl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.strCaFile.empty())
        curl_easy_setopt(pCurl, CURLOPT_CAINFO, settings.strCaFile.c_str());
    curl_easy_setopt(pCurl, CURLOPT_CONNECTTIMEOUT, settings.lConnectTimeoutSeconds);
    // Covers the whole transfer, connecting included, so it also caps the connect timeout.
    curl_easy_setopt(pCurl, CURLOPT_TIMEOUT, settings.lTimeoutSeconds);
    curl_easy_setopt(pCurl, CURLOPT_USERAGENT, "kvrdx-crash/" KVR_VERSION);
    curl_easy_setopt(pCurl, CURLOPT_HTTPHEADER, pHeaders);
    curl_easy_setopt(pCurl, CURLOPT_POST, 1L);
    curl_easy_setopt(pCurl, CURLOPT_POSTFIELDS, strSent.data());
    // The explicit size lets the body contain NUL bytes; without it libcurl would measure with
    // strlen.
    curl_easy_setopt(pCurl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(strSent.size()));
    curl_easy_setopt(pCurl, CURLOPT_WRITEFUNCTION, CollectAnswer);
    curl_easy_setopt(pCurl, CURLOPT_WRITEDATA, &answer.strBody);
    curl_easy_setopt(pCurl, CURLOPT_ERRORBUFFER, szError);

    const CURLcode result = curl_easy_perform(pCurl);
    // CURLE_OK means that an answer arrived, even a 404 or 500, so success must be judged by
    // lStatus.
    if (result == CURLE_OK)
    {
        answer.bAnswered = true;
        curl_easy_getinfo(pCurl, CURLINFO_RESPONSE_CODE, &answer.lStatus);
    }
    else
    {
        answer.bTimedOut = result == CURLE_OPERATION_TIMEDOUT;
        // libcurl's text may quote parts of the address, so it is masked before it leaves this
        // function.
        answer.strError = HideUrlSecrets(szError[0] ? szError : curl_easy_strerror(result), strUrl);
    }
    // The handle refers to this list without copying it, so it is freed only after the transfer.
    curl_slist_free_all(pHeaders);
    curl_easy_cleanup(pCurl);
    return answer;
}
} // namespace CrashTool
