// Fuzzes what the server does with the bytes an admin client sends and with the text it sends
// back: the line reader against a plain splitting of the same stream, fed in chunks of the
// fuzzer's choosing; the command-text check against the library's own UTF-8 decoder; and
// the framing of reply lines and JSON strings, which must come back whole and well-formed.
#include "control/AdminProtocol.h"
#include "control/AdminStatus.h"
#include "control/CAdminLineReader.h"
#include "WString.h"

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

// The lines of the stream as the protocol defines them, up to the first over-long one.
std::vector<std::string> ReferenceLines(const std::string& strStream, bool& bTooLong)
{
    std::vector<std::string> lines;
    bTooLong = false;
    size_t uiStart = 0;
    for (;;)
    {
        size_t uiEnd = strStream.find('\n', uiStart);
        size_t uiLength = (uiEnd == std::string::npos ? strStream.size() : uiEnd + 1) - uiStart;
        if (uiLength >= CAdminLineReader::kMaxLineBytes + (uiEnd == std::string::npos ? 0 : 1))
        {
            bTooLong = true;
            return lines;
        }
        if (uiEnd == std::string::npos)
            return lines;
        std::string strLine = strStream.substr(uiStart, uiEnd - uiStart);
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        lines.push_back(strLine);
        uiStart = uiEnd + 1;
    }
}

void CheckCommandText(const std::string& strLine)
{
    // The strict decoder agrees with the library's decoder wherever it accepts a character,
    // and rejects only what the library's accepts beyond Unicode or rejects too.
    bool bAllValid = true, bAnyControl = false;
    for (size_t uiPos = 0; uiPos < strLine.size();)
    {
        char32_t c = 0;
        size_t uiLength = AdminProtocol::DecodeUtf8Char(strLine, uiPos, c);
        wchar_t wc = 0;
        int iLibrary = ZodavaRidi::Utf8DecodeChar(
            &wc, reinterpret_cast<const unsigned char*>(strLine.data() + uiPos), int(strLine.size() - uiPos));
        if (uiLength > 0)
        {
            Check(iLibrary == int(uiLength) && char32_t(wc) == c);
            bAnyControl = bAnyControl || c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0);
            uiPos += uiLength;
        }
        else
        {
            Check(iLibrary <= 0 || iLibrary > 4 || (wc >= 0xD800 && wc <= 0xDFFF) || wc > 0x10FFFF);
            bAllValid = false;
            ++uiPos;
        }
    }
    Check((AdminProtocol::FindCommandTextProblem(strLine) == nullptr) == (bAllValid && !bAnyControl));
}

void CheckFraming(const std::string& strText)
{
    std::string strWire;
    AdminProtocol::AppendReplyLines(strWire, strText);
    AdminProtocol::AppendEndOfReply(strWire);
    std::string strRebuilt;
    size_t uiStart = 0, uiEnd;
    bool bEnded = false;
    while ((uiEnd = strWire.find('\n', uiStart)) != std::string::npos)
    {
        Check(!bEnded);
        std::string_view svText;
        auto eKind = AdminProtocol::ClassifyServerLine(
            std::string_view(strWire).substr(uiStart, uiEnd - uiStart), svText);
        if (eKind == AdminProtocol::EAdminLineKind::EndOfReply)
            bEnded = true;
        else
        {
            Check(eKind == AdminProtocol::EAdminLineKind::ReplyLine);
            strRebuilt.append(svText);
            strRebuilt += '\n';
        }
        uiStart = uiEnd + 1;
    }
    Check(bEnded && uiStart == strWire.size());
    std::string strExpected = strText;
    if (!strExpected.empty() && strExpected.back() != '\n')
        strExpected += '\n';
    Check(strRebuilt == strExpected);

    // A JSON string: quoted, valid UTF-8, no raw control characters, no unescaped quote.
    std::string strJson;
    AppendJsonString(strJson, strText);
    Check(strJson.size() >= 2 && strJson.front() == '"' && strJson.back() == '"');
    for (size_t uiPos = 1; uiPos + 1 < strJson.size();)
    {
        char32_t c = 0;
        size_t uiLength = AdminProtocol::DecodeUtf8Char(strJson, uiPos, c);
        Check(uiLength > 0 && c >= 0x20 && c != '"');
        if (c == '\\')
        {
            Check(uiPos + 2 < strJson.size());
            char cEscaped = strJson[uiPos + 1];
            Check(cEscaped == '"' || cEscaped == '\\' || cEscaped == 'u');
            uiLength = cEscaped == 'u' ? 6 : 2;
        }
        uiPos += uiLength;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    if (uiSize < 1 || uiSize > 20000)
        return 0;
    // The first byte seeds the chunk sizes, so the same stream is tried cut in many ways.
    uint32_t uiSeed = pData[0] | 1u;
    std::string strStream(reinterpret_cast<const char*>(pData + 1), uiSize - 1);

    bool bTooLong = false;
    std::vector<std::string> expected = ReferenceLines(strStream, bTooLong);

    CAdminLineReader reader;
    std::vector<std::string> lines;
    bool bFailed = false;
    for (size_t uiPos = 0; uiPos < strStream.size() && !bFailed;)
    {
        uiSeed = uiSeed * 1103515245u + 12345u;
        size_t uiChunk = 1 + (uiSeed >> 16) % 5000;
        if (uiChunk > strStream.size() - uiPos)
            uiChunk = strStream.size() - uiPos;
        reader.Append(strStream.data() + uiPos, uiChunk);
        uiPos += uiChunk;
        std::string strLine;
        CAdminLineReader::EResult eResult;
        while ((eResult = reader.NextLine(strLine)) == CAdminLineReader::EResult::Line)
        {
            Check(strLine.size() < CAdminLineReader::kMaxLineBytes);
            lines.push_back(strLine);
        }
        bFailed = eResult == CAdminLineReader::EResult::TooLong;
    }
    // The end of the input completes an unended last line, and only that.
    if (!bFailed)
    {
        reader.EndInput();
        std::string strLine;
        while (reader.NextLine(strLine) == CAdminLineReader::EResult::Line)
            lines.push_back(strLine);
        size_t uiLastEnd = strStream.rfind('\n');
        std::string strRest = strStream.substr(uiLastEnd == std::string::npos ? 0 : uiLastEnd + 1);
        if (!bTooLong && !strRest.empty())
        {
            if (strRest.back() == '\r')
                strRest.pop_back();
            expected.push_back(strRest);
        }
    }
    Check(lines == expected);
    Check(bFailed == bTooLong);
    Check(bFailed == reader.HasFailed());

    for (const std::string& strLine : lines)
    {
        CheckCommandText(strLine);
        CheckFraming(strLine);
    }
    CheckFraming(strStream.substr(0, 8192));
    return 0;
}
