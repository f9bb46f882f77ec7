// Fuzzes the upload's multipart body and the crash id read from an answer: the boundary occurs
// in no part, the body splits back into exactly the parts given, and an id from any bytes is
// one printable word of at most 128 characters.
#include "CrashUploadForm.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace CrashTool;

namespace
{
void CheckId(const std::string& strBody)
{
    const std::string strId = ReadCollectorId(strBody);
    if (strId.size() > 128)
        std::abort();
    for (char c : strId)
    {
        if (c < 0x21 || c > 0x7e)
            std::abort();
    }
    const std::string strExcerpt = AnswerExcerpt(strBody);
    if (strExcerpt.size() > 160)
        std::abort();
    for (char c : strExcerpt)
    {
        if (c < 0x20 || c > 0x7e)
            std::abort();
    }
    // Socorro's answer wins wherever it stands: the id is the word after "CrashID=".
    const size_t uiCrashId = strBody.find("CrashID=");
    if (uiCrashId != std::string::npos)
    {
        const std::string strRest = strBody.substr(uiCrashId + 8);
        const std::string strWord = strRest.substr(0, strRest.find_first_of(" \t\r\n"));
        if (!strWord.empty() && strWord.size() <= 128 &&
            strWord.find_first_of(std::string("\0", 1)) == std::string::npos)
        {
            bool bPrintable = true;
            for (char c : strWord)
                bPrintable = bPrintable && c >= 0x21 && c <= 0x7e;
            if (bPrintable && strId != strWord)
                std::abort();
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    if (uiSize > 8192)
        return 0;
    const std::string strInput(reinterpret_cast<const char*>(pData), uiSize);
    CheckId(strInput);

    // The input as parts: fields separated by 0xff, each "name\x01data[\x01filename]".
    std::vector<SFormPart> parts;
    size_t uiPos = 0;
    while (uiPos <= strInput.size() && parts.size() < 16)
    {
        const size_t uiEnd = std::min(strInput.find('\xff', uiPos), strInput.size());
        const std::string strPiece = strInput.substr(uiPos, uiEnd - uiPos);
        SFormPart part;
        const size_t uiFirst = strPiece.find('\x01');
        part.strName = strPiece.substr(0, uiFirst);
        if (uiFirst != std::string::npos)
        {
            const size_t uiSecond = strPiece.find('\x01', uiFirst + 1);
            part.strData = strPiece.substr(
                uiFirst + 1, uiSecond == std::string::npos ? std::string::npos : uiSecond - uiFirst - 1);
            if (uiSecond != std::string::npos)
                part.strFileName = strPiece.substr(uiSecond + 1);
        }
        parts.push_back(part);
        uiPos = uiEnd + 1;
    }
    const std::string strBoundary = ChooseBoundary(parts, uiSize);
    for (const SFormPart& part : parts)
    {
        if (part.strData.find(strBoundary) != std::string::npos ||
            part.strName.find(strBoundary) != std::string::npos ||
            part.strFileName.find(strBoundary) != std::string::npos)
            std::abort();
    }
    const std::string strBody = BuildMultipartBody(parts, strBoundary);
    const std::string strDelimiter = "--" + strBoundary;
    const std::string strClose = strDelimiter + "--\r\n";
    if (strBody.size() < strClose.size() ||
        strBody.compare(strBody.size() - strClose.size(), strClose.size(), strClose))
        std::abort();
    // Split as a receiver does: at each delimiter; every part has one header block ending in
    // an empty line, and its data follows unchanged up to the CRLF before the next delimiter.
    size_t uiAt = 0;
    for (const SFormPart& part : parts)
    {
        if (strBody.compare(uiAt, strDelimiter.size() + 2, strDelimiter + "\r\n") != 0)
            std::abort();
        const size_t uiHeadersEnd = strBody.find("\r\n\r\n", uiAt);
        const size_t uiNext = strBody.find("\r\n" + strDelimiter, uiAt);
        if (uiHeadersEnd == std::string::npos || uiNext == std::string::npos || uiHeadersEnd + 4 > uiNext)
            std::abort();
        const std::string strHeaders = strBody.substr(uiAt, uiHeadersEnd - uiAt);
        // Header lines: the delimiter, Content-Disposition and, for a file, Content-Type.
        size_t uiLines = 1;
        for (size_t ui = strHeaders.find("\r\n"); ui != std::string::npos;
             ui = strHeaders.find("\r\n", ui + 2))
            ++uiLines;
        if (uiLines != (part.strFileName.empty() ? 2u : 3u))
            std::abort();
        if (strBody.compare(uiHeadersEnd + 4, uiNext - uiHeadersEnd - 4, part.strData) != 0)
            std::abort();
        uiAt = uiNext + 2;
    }
    if (uiAt != strBody.size() - strClose.size())
        std::abort();
    return 0;
}
