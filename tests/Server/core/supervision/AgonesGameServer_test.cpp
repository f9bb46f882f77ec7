// Tests of what the server reads from the Agones SDK server: GameServer objects in both field
// spellings and with fields of the wrong type, the watch stream cut into pieces of every size,
// and the port values the server accepts.
#include "supervision/AgonesGameServer.h"
#include "supervision/CAgonesObserver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Annotations = std::vector<std::pair<std::string, std::string>>;

// Each text is parsed into an object that already holds a state. Where the whole text is a valid
// JSON object, a bad field falls back to its empty value without failing the parse; any other text
// fails as a whole.
TEST(AgonesGameServer, ReadsStateAnnotationsAndHealth)
{
    struct SCase
    {
        const char* szJson;
        bool bParsed;
        const char* szState;
        // Compared in order: the first case has "b" before "a" in its JSON and expects "a" first,
        // so the result is sorted by key.
        Annotations annotations;
        bool bDisabled;
        // Zero means no usable period. The string "7" gives 7 and the number 2.5 is cut to 2,
        // while -4 and "5s" both give 0.
        int64_t llPeriod;
    } cases[] = {
        {R"({"object_meta":{"name":"gs-1","annotations":{"b":"2","a":"1"}},
             "spec":{"health":{"disabled":false,"periodSeconds":3,"failureThreshold":3}},
             "status":{"state":"Allocated","address":"10.0.0.7","ports":[{"name":"default","port":7031}]}})",
         true,
         "Allocated",
         {{"a", "1"}, {"b", "2"}},
         false,
         3},
        // The other spelling, a period written as a string, health switched off.
        {R"({"objectMeta":{"annotations":{"k":"v"}},"spec":{"health":{"disabled":true,"period_seconds":"7"}},
             "status":{"state":"Ready"}})",
         true,
         "Ready",
         {{"k", "v"}},
         true,
         7},
        // Fields of the wrong type, or out of range, are absent.
        {R"({"object_meta":{"annotations":{"n":5,"s":"x"}},"spec":{"health":{"disabled":"yes","periodSeconds":-4}},
             "status":{"state":7}})",
         true,
         "",
         {{"s", "x"}},
         false,
         0},
        {R"({"spec":{"health":{"periodSeconds":"5s"}},"status":"Ready"})", true, "", {}, false, 0},
        {R"({"spec":{"health":{"periodSeconds":2.5}}})", true, "", {}, false, 2},
        {R"({})", true, "", {}, false, 0},
        {R"([{"status":{"state":"Ready"}}])", false, "", {}, false, 0},
        {R"("Ready")", false, "", {}, false, 0},
        {R"({"status":{"state":"Ready"})", false, "", {}, false, 0}, // cut short
        {"", false, "", {}, false, 0},
        {"<html>\xff</html>", false, "", {}, false, 0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szJson);
        SAgonesGameServer gameServer;
        // A reused object must not keep its old state. The cases that expect an empty state would
        // fail here if the parser wrote only the fields it found.
        gameServer.strState = "left over";
        ASSERT_EQ(ParseAgonesGameServer(c.szJson, gameServer), c.bParsed);
        // After a failed parse the object's contents are left unchecked, so callers should rely on
        // the return value alone.
        if (!c.bParsed)
            continue;
        EXPECT_EQ(gameServer.strState, c.szState);
        EXPECT_EQ(gameServer.annotations, c.annotations);
        EXPECT_EQ(gameServer.bHealthDisabled, c.bDisabled);
        EXPECT_EQ(gameServer.llHealthPeriodSeconds, c.llPeriod);
    }
}

// The results of the whole stream, fed in pieces of iPiece bytes.
std::vector<std::string> ReadStream(const std::string& strStream, size_t uiPiece)
{
    // One reader serves the whole stream, because it has to hold the unfinished line from one
    // piece to the next.
    CAgonesWatchReader reader;
    std::vector<std::string> results;
    for (size_t uiPos = 0; uiPos < strStream.size(); uiPos += uiPiece)
    {
        // The last piece may be shorter, since substr stops at the end of the string.
        std::string strPiece = strStream.substr(uiPos, uiPiece);
        reader.Append(strPiece.data(), strPiece.size());
        SAgonesGameServer gameServer;
        // One piece can complete several lines, so the reader is drained until it reports Nothing,
        // which means it needs more bytes. Calling Next once per Append would leave results behind
        // when the stream arrives whole.
        for (;;)
        {
            CAgonesWatchReader::EResult eResult = reader.Next(gameServer);
            if (eResult == CAgonesWatchReader::EResult::Nothing)
                break;
            if (eResult == CAgonesWatchReader::EResult::GameServer)
                results.push_back("gs " + gameServer.strState);
            else if (eResult == CAgonesWatchReader::EResult::BadLine)
                results.push_back("bad");
            else
            {
                // The remaining result is the line that outgrew the limit. It ends the reading for
                // good, so the rest of the stream is not fed.
                results.push_back("too long");
                EXPECT_TRUE(reader.HasFailed());
                return results;
            }
        }
    }
    return results;
}

TEST(AgonesWatchReader, SplitsTheStreamWhateverThePieces)
{
    // Empty and blank lines give no result, and a line may end in "\r\n". The error object, the
    // result that is a string and the text that is not JSON give one "bad" each, and the reader
    // goes on to the next line. The Shutdown object has no newline, so it must not be reported.
    const std::string strStream = "{\"result\":{\"status\":{\"state\":\"Scheduled\"}}}\n"
                                  "\n"
                                  "  \r\n"
                                  "{\"result\":{\"status\":{\"state\":\"Ready\"}}}\r\n"
                                  "{\"error\":{\"code\":14,\"message\":\"unavailable\"}}\n"
                                  "{\"result\":\"Allocated\"}\n"
                                  "not json at all\n"
                                  "{\"result\":{\"status\":{\"state\":\"Allocated\"}}}\n"
                                  "{\"result\":{\"status\":{\"state\":\"Shutdown\"}}}"; // not ended yet
    const std::vector<std::string> expected = {"gs Scheduled", "gs Ready", "bad",
                                               "bad",          "bad",      "gs Allocated"};
    // Pieces of one byte cut at every possible place, even between "\r" and "\n"; the last size
    // delivers everything in a single Append. The results must not depend on the cut.
    for (size_t uiPiece : {size_t(1), size_t(2), size_t(7), size_t(64), strStream.size()})
    {
        SCOPED_TRACE(uiPiece);
        EXPECT_EQ(ReadStream(strStream, uiPiece), expected);
    }
}

TEST(AgonesWatchReader, ALineTooLongEndsTheReading)
{
    // The padding alone fills the limit, so the JSON around it takes the line over.
    std::string strHuge =
        "{\"result\":{\"pad\":\"" + std::string(CAgonesWatchReader::kMaxLineBytes, 'x') + "\"}}\n";
    std::string strReady = "{\"result\":{\"status\":{\"state\":\"Ready\"}}}\n";
    std::string strExact = "{\"result\":{\"status\":{\"state\":\"Ready\"},\"p\":\"";
    // The 3 leaves room for the closing quote and two braces, so that prefix, padding and ending
    // add up to exactly kMaxLineBytes.
    strExact += std::string(CAgonesWatchReader::kMaxLineBytes - strExact.size() - 3, 'z') + "\"}}";
    ASSERT_EQ(strExact.size(), CAgonesWatchReader::kMaxLineBytes);
    // Added after the size check because the newline does not count towards the limit.
    strExact += '\n';
    struct SCase
    {
        std::string strStream;
        // In the first case a good line follows the huge one and is not expected: nothing is read
        // after the failure. The line before it is still delivered.
        std::vector<std::string> expected;
    } cases[] = {
        {strReady + strHuge + strReady, {"gs Ready", "too long"}},
        // Unended, it fails as soon as it has outgrown the limit.
        {strReady + std::string(CAgonesWatchReader::kMaxLineBytes + 1, 'y'), {"gs Ready", "too long"}},
        // Exactly at the limit is still a line.
        {strExact, {"gs Ready"}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.strStream.size());
        EXPECT_EQ(ReadStream(c.strStream, 65536), c.expected);
    }
}

// Zero is the answer for every refused text, so port 0 itself cannot be chosen. Leading zeros are
// accepted, as "00080" gives 80, but signs, spaces, hexadecimal and trailing letters are not. The
// range has to be checked before narrowing to 16 bits: 65536 would wrap to 0 unnoticed, but 99999
// would become 34463, a plausible port.
TEST(AgonesObserver, ReadsOnlyPlainPortNumbers)
{
    struct SCase
    {
        const char* szValue;
        uint16_t uiPort;
    } cases[] = {
        {"9358", 9358}, {"1", 1},     {"65535", 65535}, {"00080", 80}, {nullptr, 0}, {"", 0},
        {"0", 0},       {"65536", 0}, {"99999", 0},     {" 9358", 0},  {"9358 ", 0}, {"9358x", 0},
        {"-1", 0},      {"+80", 0},   {"0x50", 0},      {"123456", 0}, {"nine", 0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szValue ? c.szValue : "(null)");
        EXPECT_EQ(ParseAgonesPort(c.szValue), c.uiPort);
    }
}

// Off, the observer sends nothing and every event is harmless.
TEST(AgonesObserver, OffWithoutAPort)
{
    CAgonesObserver observer;
    // Port 0 is also what ParseAgonesPort returns for a missing or malformed value, so such a
    // setting leaves the observer off.
    observer.Configure(0, "1.0");
    EXPECT_FALSE(observer.IsEnabled());
    observer.OnModStarted();
    observer.OnFrameFinished(0, 1000);
    observer.OnStopping();
    observer.OnStopped();
    // With no GameServer read, the state stays empty and the health period keeps its default
    // rather than becoming 0.
    EXPECT_EQ(observer.GetState(), "");
    EXPECT_EQ(observer.GetHealthPeriodSeconds(), CAgonesObserver::kDefaultHealthPeriodSeconds);
}
} // namespace
