// The collector's side of an upload: the multipart/form-data body of one POST and the crash id
// read back from the collector's answer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace CrashTool
{
// One part of a form: a plain field when strFileName is empty, else a file.
struct SFormPart
{
    std::string strName;
    std::string strData;
    std::string strFileName;    // empty for a plain field
    std::string strContentType; // for a file; empty gives application/octet-stream
};

// A boundary that occurs in none of the parts' names, file names or data, so that no part can
// end early: "kvrdx-" followed by hex digits, the first free one of a sequence that starts
// from uiSeed. Always the same for the same parts and seed.
std::string ChooseBoundary(const std::vector<SFormPart>& parts, unsigned long long uiSeed = 0);

// The body of a multipart/form-data request with the parts in order (RFC 7578): each part
// opens with "--" + boundary and its Content-Disposition; the body ends with
// "--" + boundary + "--\r\n". A quote, CR or LF in a name or file name is written as %22,
// %0D or %0A, as browsers do, so that the header line stays one line.
// Example: one field ("prod", "KVR") with boundary "b" gives
//   "--b\r\nContent-Disposition: form-data; name=\"prod\"\r\n\r\nKVR\r\n--b--\r\n"
std::string BuildMultipartBody(const std::vector<SFormPart>& parts, const std::string& strBoundary);

// The Content-Type header value for a body built with strBoundary.
std::string MultipartContentType(const std::string& strBoundary);

// The crash id in a collector's answer to an accepted upload: the value after "CrashID="
// (Socorro: "CrashID=bp-<uuid>"), else the "id" member of a JSON object (Sentry), else the
// first non-empty line of the body. Whitespace inside the id becomes '_' and bytes outside
// printable ASCII become '?', so that the id is one word on one line; at most 128 characters.
// An empty body gives "".
std::string ReadCollectorId(std::string_view svBody);

// A short, printable excerpt of an answer's body for an error message: its first non-empty
// line, at most 160 characters, control bytes and non-ASCII replaced by '?'.
std::string AnswerExcerpt(std::string_view svBody);
} // namespace CrashTool
