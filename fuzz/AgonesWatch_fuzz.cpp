// Fuzzes what the server does with the bytes of the Agones SDK server's watch stream and its
// GameServer replies: the stream reader, fed in pieces of the fuzzer's choosing, against a plain
// splitting of the same stream into lines read one by one; and the GameServer reader on the
// whole input, whose annotations must come back sorted and whose period is never below 0.
#include "supervision/AgonesGameServer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
void Check(bool bCondition)
{
    if (!bCondition)
        std::abort();
}

// What each whole line of the stream means, as the stream is defined: "gs <state>", "bad",
// or "too long" (and nothing after it).
std::vector<std::string> ReferenceResults(const std::string& strStream)
{
    std::vector<std::string> results;
    size_t uiStart = 0;
    for (;;)
    {
        size_t uiEnd = strStream.find('\n', uiStart);
        size_t uiLength = (uiEnd == std::string::npos ? strStream.size() : uiEnd) - uiStart;
        if (uiLength > CAgonesWatchReader::kMaxLineBytes)
        {
            results.push_back("too long");
            return results;
        }
        if (uiEnd == std::string::npos)
            return results;
        std::string strLine = strStream.substr(uiStart, uiLength);
        uiStart = uiEnd + 1;
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        if (strLine.find_first_not_of(" \t") == std::string::npos)
            continue;
        nlohmann::json line = nlohmann::json::parse(strLine, nullptr, false);
        if (!line.is_object() || !line.contains("result") || !line["result"].is_object())
        {
            results.push_back("bad");
            continue;
        }
        const nlohmann::json& result = line["result"];
        std::string strState;
        if (result.contains("status") && result["status"].is_object() && result["status"].contains("state") &&
            result["status"]["state"].is_string())
            strState = result["status"]["state"].get<std::string>();
        results.push_back("gs " + strState);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    if (uiSize < 1 || uiSize > 100000)
        return 0;
    uint32_t uiSeed = pData[0] | 1u;
    std::string strStream(reinterpret_cast<const char*>(pData + 1), uiSize - 1);

    CAgonesWatchReader reader;
    std::vector<std::string> results;
    bool bFailed = false;
    for (size_t uiPos = 0; uiPos < strStream.size() && !bFailed;)
    {
        uiSeed = uiSeed * 1103515245u + 12345u;
        size_t uiPiece = std::min<size_t>(1 + (uiSeed >> 16) % 300, strStream.size() - uiPos);
        reader.Append(strStream.data() + uiPos, uiPiece);
        uiPos += uiPiece;
        SAgonesGameServer gameServer;
        for (;;)
        {
            CAgonesWatchReader::EResult eResult = reader.Next(gameServer);
            if (eResult == CAgonesWatchReader::EResult::Nothing)
                break;
            if (eResult == CAgonesWatchReader::EResult::GameServer)
            {
                Check(std::is_sorted(gameServer.annotations.begin(), gameServer.annotations.end()));
                Check(gameServer.llHealthPeriodSeconds >= 0);
                results.push_back("gs " + gameServer.strState);
            }
            else if (eResult == CAgonesWatchReader::EResult::BadLine)
                results.push_back("bad");
            else
            {
                results.push_back("too long");
                bFailed = true;
                break;
            }
        }
    }
    Check(bFailed == reader.HasFailed());
    Check(results == ReferenceResults(strStream));

    SAgonesGameServer gameServer;
    if (ParseAgonesGameServer(strStream, gameServer))
    {
        Check(std::is_sorted(gameServer.annotations.begin(), gameServer.annotations.end()));
        Check(gameServer.llHealthPeriodSeconds >= 0);
        Check(nlohmann::json::parse(strStream, nullptr, false).is_object());
    }
    return 0;
}
