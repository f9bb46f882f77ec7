// What the server reads from the GameServer objects of the Agones SDK server: the state, the
// annotations and the health settings, from one object or from the watch stream's lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The parts of one GameServer object that the server acts on. A field the object lacks keeps
// its value here: an empty state, no annotations, health on with no period.
struct SAgonesGameServer
{
    std::string strState; // status.state: "Scheduled", "Ready", "Allocated", "Unhealthy", ...
    std::vector<std::pair<std::string, std::string>> annotations; // object_meta.annotations, sorted
    bool bHealthDisabled = false;                                 // spec.health.disabled
    int64_t llHealthPeriodSeconds = 0; // spec.health.periodSeconds; 0 when absent or not above 0
};

// Reads one GameServer object (the body of GET /gameserver). Accepts both spellings of the
// field names ("object_meta" and "objectMeta", "period_seconds" and "periodSeconds") and a
// number written as a string ("5"). False when svJson is not a JSON object; fields of the wrong
// type are treated as absent.
//   {"status":{"state":"Ready"},"spec":{"health":{"periodSeconds":2}}} -> "Ready", 2 s
//   {"status":{"state":7}}                                              -> true, state ""
//   [1,2]                                                              -> false
bool ParseAgonesGameServer(std::string_view svJson, SAgonesGameServer& gameServerOut);

// The watch stream, GET /watch/gameserver: newline-delimited JSON objects, each
// {"result":{...GameServer...}}, arriving in pieces of any size. Fed the bytes as they come,
// it hands back one line at a time. A line longer than kMaxLineBytes ends the stream's
// reading for good (the connection is then dropped and a new one starts a new reader).
class CAgonesWatchReader
{
public:
    static constexpr size_t kMaxLineBytes = 1024 * 1024;

    enum class EResult
    {
        Nothing,    // no whole line is waiting
        GameServer, // the next line held a GameServer: gameServerOut has it
        BadLine,    // the next line was not {"result":{object}}; it is skipped
        TooLong     // a line outgrew kMaxLineBytes: nothing more is read
    };

    void Append(const char* pData, size_t uiSize);
    // The next line's meaning; empty lines (a keep-alive) are skipped, a "\r" before the
    // "\n" is ignored.
    EResult Next(SAgonesGameServer& gameServerOut);
    bool HasFailed() const { return m_bFailed; }

private:
    std::string m_strBuffer;
    size_t m_uiStart = 0;
    bool m_bFailed = false;
};
