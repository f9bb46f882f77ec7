// The multipart/form-data body of an upload and the crash id read back from the answer.
#include "CrashUploadForm.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace CrashTool
{
namespace
{
// Writes form parts as one multipart/form-data body and reduces a collector's answer to one
// printable line. For a request, ChooseBoundary must first see the same parts that
// BuildMultipartBody then writes, and the same boundary must go into MultipartContentType.
// ReadCollectorId and AnswerExcerpt work on the answer through string views and copy only the text
// they return, with MakePrintable as the last filter.
std::string EscapeHeaderValue(const std::string& strValue)
{
    std::string strOut;
    for (char c : strValue)
    {
        if (c == '"')
            strOut += "%22";
        else if (c == '\r')
            strOut += "%0D";
        else if (c == '\n')
            strOut += "%0A";
        else
            strOut += c;
    }
    return strOut;
}

// Searching the unescaped names is enough: escaping inserts only sequences that start with '%',
// and a boundary has neither that character nor a digit before its "kvrdx-".
bool OccursInAnyPart(const std::vector<SFormPart>& parts, const std::string& strNeedle)
{
    for (const SFormPart& part : parts)
    {
        if (part.strData.find(strNeedle) != std::string::npos ||
            part.strName.find(strNeedle) != std::string::npos ||
            part.strFileName.find(strNeedle) != std::string::npos ||
            part.strContentType.find(strNeedle) != std::string::npos)
            return true;
    }
    return false;
}

// Printable ASCII only; whitespace becomes cReplaceSpace (or stays when it is a blank).
std::string MakePrintable(std::string_view svText, size_t uiMax, char cSpace)
{
    std::string strOut;
    for (char c : svText)
    {
        if (strOut.size() >= uiMax)
            break;
        // char may be signed; without the cast, bytes from 0x80 up could be negative.
        const unsigned char uc = static_cast<unsigned char>(c);
        if (uc == ' ' || uc == '\t')
            strOut += cSpace;
        else if (uc < 0x21 || uc > 0x7e)
            strOut += '?';
        else
            strOut += c;
    }
    return strOut;
}

std::string_view Trim(std::string_view sv)
{
    const char* szBlank = " \t\r\n";
    const size_t uiStart = sv.find_first_not_of(szBlank);
    if (uiStart == std::string_view::npos)
        return {};
    const size_t uiEnd = sv.find_last_not_of(szBlank);
    return sv.substr(uiStart, uiEnd - uiStart + 1);
}

// The result points into svBody and is valid only as long as that text is.
std::string_view FirstNonEmptyLine(std::string_view svBody)
{
    while (!svBody.empty())
    {
        const size_t uiEnd = svBody.find('\n');
        std::string_view svLine = Trim(svBody.substr(0, uiEnd));
        if (!svLine.empty())
            return svLine;
        // Without this exit uiEnd + 1 would wrap to 0, nothing would be removed and a blank last
        // line would loop forever.
        if (uiEnd == std::string_view::npos)
            break;
        svBody.remove_prefix(uiEnd + 1);
    }
    return {};
}

constexpr size_t kMaxIdLength = 128;
} // namespace

std::string ChooseBoundary(const std::vector<SFormPart>& parts, unsigned long long uiSeed)
{
    for (unsigned long long ui = uiSeed;; ++ui)
    {
        char szBoundary[40];
        // The multiplier is odd, so different values of ui give different products modulo 2^64 and
        // no candidate repeats until all are used. Seed 0 starts with sixteen zeros. The text
        // takes 22 characters plus the terminator.
        std::snprintf(szBoundary, sizeof(szBoundary), "kvrdx-%016llx", ui * 0x9e3779b97f4a7c15ULL);
        if (!OccursInAnyPart(parts, szBoundary))
            return szBoundary;
    }
}

std::string BuildMultipartBody(const std::vector<SFormPart>& parts, const std::string& strBoundary)
{
    std::string strBody;
    size_t uiSize = 0;
    // 160 is an allowance per part for the fixed header text; a low estimate costs only a
    // reallocation.
    for (const SFormPart& part : parts)
        uiSize += part.strData.size() + part.strName.size() + part.strFileName.size() + 160;
    strBody.reserve(uiSize);
    for (const SFormPart& part : parts)
    {
        strBody += "--" + strBoundary + "\r\n";
        strBody += "Content-Disposition: form-data; name=\"" + EscapeHeaderValue(part.strName) + "\"";
        // A plain field gets no Content-Type line, even if strContentType is set.
        if (!part.strFileName.empty())
        {
            strBody += "; filename=\"" + EscapeHeaderValue(part.strFileName) + "\"\r\n";
            strBody +=
                "Content-Type: " + (part.strContentType.empty() ? std::string("application/octet-stream")
                                                                : EscapeHeaderValue(part.strContentType));
        }
        // Ends the last header line, whichever branch wrote it, and adds the blank line before the
        // data.
        strBody += "\r\n\r\n";
        strBody += part.strData;
        // This CRLF belongs to the next delimiter and not to the data, so the receiver gets the
        // part's bytes unchanged.
        strBody += "\r\n";
    }
    strBody += "--" + strBoundary + "--\r\n";
    return strBody;
}

std::string MultipartContentType(const std::string& strBoundary)
{
    return "multipart/form-data; boundary=" + strBoundary;
}

std::string ReadCollectorId(std::string_view svBody)
{
    const std::string_view svCrashId = "CrashID=";
    const size_t uiCrashId = svBody.find(svCrashId);
    if (uiCrashId != std::string_view::npos)
    {
        std::string_view svRest = svBody.substr(uiCrashId + svCrashId.size());
        // Without whitespace after the id, npos makes substr take the rest. "CrashID=bp-12\nx"
        // gives "bp-12".
        const size_t uiEnd = svRest.find_first_of(" \t\r\n");
        std::string strId = MakePrintable(svRest.substr(0, uiEnd), kMaxIdLength, '_');
        if (!strId.empty())
            return strId;
    }
    const std::string_view svTrimmed = Trim(svBody);
    if (!svTrimmed.empty() && svTrimmed.front() == '{')
    {
        // With exceptions turned off, malformed JSON gives a discarded value, which is no object,
        // and the first line is used instead.
        const nlohmann::json answer = nlohmann::json::parse(svTrimmed, nullptr, false);
        if (answer.is_object())
        {
            const auto it = answer.find("id");
            if (it != answer.end() && it->is_string())
                return MakePrintable(it->get_ref<const std::string&>(), kMaxIdLength, '_');
            // A numeric id is written as its JSON text, 42 as "42". Other types, such as null,
            // fall through to the first line.
            if (it != answer.end() && it->is_number())
                return MakePrintable(it->dump(), kMaxIdLength, '_');
        }
    }
    return MakePrintable(FirstNonEmptyLine(svBody), kMaxIdLength, '_');
}

std::string AnswerExcerpt(std::string_view svBody)
{
    return MakePrintable(FirstNonEmptyLine(svBody), 160, ' ');
}
} // namespace CrashTool
