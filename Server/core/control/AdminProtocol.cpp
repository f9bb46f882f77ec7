// The admin socket's wire format, spoken by the server and by kvrdx-ctl.
#include "control/AdminProtocol.h"

#include <strings.h>

namespace AdminProtocol
{
// Builds and takes apart single protocol lines, with no state and no I/O of its own. The Append
// functions add finished lines to a string the caller owns, so a full reply is the output of
// AppendReplyLines closed by one AppendEndOfReply. ClassifyServerLine is the reading side, and
// ParseDroppedLines then looks into an error line's text. Command text is checked through
// DecodeUtf8Char, whereas console output passes through with its bytes unchanged.
void AppendReplyLines(std::string& strWire, std::string_view svOutput)
{
    while (!svOutput.empty())
    {
        size_t uiEnd = svOutput.find('\n');
        std::string_view svLine = svOutput.substr(0, uiEnd);
        // One byte of the limit goes to the prefix, which leaves 65535 for text.
        constexpr size_t kMaxText = kMaxServerLineBytes - 1;
        bool bCut = svLine.size() > kMaxText;
        if (bCut)
        {
            // Back to the start of a character: a cut sequence would be two invalid ones.
            size_t uiCut = kMaxText;
            // The byte at uiCut is the first one left out. With a 3-byte character at 65534 to
            // 65536, byte 65535 is a continuation byte, so the cut moves to 65534 and the whole
            // character opens the next line.
            for (size_t uiBack = 0; uiBack < 3 && (static_cast<unsigned char>(svLine[uiCut]) & 0xc0) == 0x80;
                 ++uiBack)
                --uiCut;
            if ((static_cast<unsigned char>(svLine[uiCut]) & 0xc0) == 0x80)
                uiCut = kMaxText; // not UTF-8 here anyway
            svLine = svLine.substr(0, uiCut);
        }
        strWire += kReplyLinePrefix;
        strWire.append(svLine);
        strWire += '\n';
        if (bCut)
        {
            // Only the text already sent is dropped, not a newline: uiEnd was found before the cut
            // and the rest of the line still has to go out.
            svOutput.remove_prefix(svLine.size());
            continue;
        }
        // Without this exit, npos + 1 would wrap to 0, remove nothing and loop forever.
        if (uiEnd == std::string_view::npos)
            break;
        svOutput.remove_prefix(uiEnd + 1);
    }
}

void AppendErrorLine(std::string& strWire, std::string_view svReason)
{
    strWire += kErrorLinePrefix;
    for (char c : svReason)
        strWire += c == '\n' ? ' ' : c;
    strWire += '\n';
}

void AppendEndOfReply(std::string& strWire)
{
    strWire += kEndOfReply;
    strWire += '\n';
}

namespace
{
// Whether svLine is the whole query svQuery, letters in any case.
bool IsQuery(std::string_view svLine, std::string_view svQuery)
{
    // Comparing sizes first keeps a longer line that merely begins with the query from matching.
    return svLine.size() == svQuery.size() && strncasecmp(svLine.data(), svQuery.data(), svQuery.size()) == 0;
}
} // namespace

bool IsStatusCommand(std::string_view svLine)
{
    return IsQuery(svLine, kStatusCommand);
}

bool IsHealthCommand(std::string_view svLine)
{
    return IsQuery(svLine, kHealthCommand);
}

bool IsFollowCommand(std::string_view svLine)
{
    return IsQuery(svLine, kFollowCommand);
}

void AppendDroppedLinesLine(std::string& strWire, size_t uiLines)
{
    AppendErrorLine(strWire, std::to_string(uiLines) + std::string(kDroppedLinesText));
}

bool ParseDroppedLines(std::string_view svReason, size_t& uiLines)
{
    size_t uiDigits = 0;
    size_t uiValue = 0;
    // Nineteen digits always fit a 64-bit size_t; a twentieth stays in the rest and makes the text
    // comparison below fail.
    while (uiDigits < svReason.size() && uiDigits < 19 && svReason[uiDigits] >= '0' &&
           svReason[uiDigits] <= '9')
        uiValue = uiValue * 10 + size_t(svReason[uiDigits++] - '0');
    if (uiDigits == 0 || svReason.substr(uiDigits) != kDroppedLinesText)
        return false;
    uiLines = uiValue;
    return true;
}

size_t DecodeUtf8Char(std::string_view svText, size_t uiPos, char32_t& cOut)
{
    if (uiPos >= svText.size())
        return 0;
    auto Byte = [&](size_t i) { return static_cast<unsigned char>(svText[uiPos + i]); };
    unsigned char ucLead = Byte(0);
    if (ucLead < 0x80)
    {
        cOut = ucLead;
        return 1;
    }
    size_t uiLength;
    char32_t cValue, cMinimum;
    // The lead byte gives the length and its payload bits; cMinimum is the smallest value that
    // needs that length.
    if (ucLead >= 0xC2 && ucLead <= 0xDF)
        uiLength = 2, cValue = ucLead & 0x1F, cMinimum = 0x80;
    else if (ucLead >= 0xE0 && ucLead <= 0xEF)
        uiLength = 3, cValue = ucLead & 0x0F, cMinimum = 0x800;
    else if (ucLead >= 0xF0 && ucLead <= 0xF4)
        uiLength = 4, cValue = ucLead & 0x07, cMinimum = 0x10000;
    else
        return 0; // a continuation byte, an overlong two-byte lead (C0, C1) or past U+10FFFF
    if (svText.size() - uiPos < uiLength)
        return 0;
    for (size_t i = 1; i < uiLength; ++i)
    {
        if ((Byte(i) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cValue = (cValue << 6) | (Byte(i) & 0x3F);
    }
    // Lead bytes alone cannot rule these out: E0 80 80 decodes to 0, below 0x800, and F4 90 80 80
    // to 0x110000.
    if (cValue < cMinimum || cValue > 0x10FFFF || (cValue >= 0xD800 && cValue <= 0xDFFF))
        return 0;
    cOut = cValue;
    return uiLength;
}

const char* FindCommandTextProblem(std::string_view svLine)
{
    for (size_t uiPos = 0; uiPos < svLine.size();)
    {
        char32_t c = 0;
        size_t uiLength = DecodeUtf8Char(svLine, uiPos, c);
        if (uiLength == 0)
            return "the command is not valid UTF-8 text";
        // The same characters the console's line editor refuses to insert.
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0))
            return "the command contains a control character";
        uiPos += uiLength;
    }
    return nullptr;
}

EAdminLineKind ClassifyServerLine(std::string_view svLine, std::string_view& svText)
{
    // Cleared first, so that only reply and error lines leave text; that text is a view into
    // svLine's storage.
    svText = {};
    if (svLine.empty())
        return EAdminLineKind::Unknown;
    switch (svLine.front())
    {
    case kReplyLinePrefix:
        svText = svLine.substr(1);
        return EAdminLineKind::ReplyLine;
    case kErrorLinePrefix:
        svText = svLine.substr(1);
        return EAdminLineKind::ErrorLine;
    case kEndOfReply:
        return svLine.size() == 1 ? EAdminLineKind::EndOfReply : EAdminLineKind::Unknown;
    default:
        break;
    }
    if (svLine == kDenied)
        return EAdminLineKind::Denied;
    if (svLine == kBusy)
        return EAdminLineKind::Busy;
    return EAdminLineKind::Unknown;
}
} // namespace AdminProtocol
