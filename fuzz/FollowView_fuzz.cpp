// Fuzzes what kvrdx-ctl attach shows of a following server's bytes: whatever the server sends,
// and however the bytes are split over reads, the text shown holds no control character but
// its line ends and is valid UTF-8, and the split changes nothing.
#include "FollowView.h"

#include "control/AdminProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{
void Check(bool bCondition)
{
    if (!bCondition)
        std::abort();
}

void CheckShown(const std::string& strShown)
{
    for (size_t uiPos = 0; uiPos < strShown.size();)
    {
        char32_t c = 0;
        size_t uiLength = AdminProtocol::DecodeUtf8Char(strShown, uiPos, c);
        Check(uiLength > 0);
        Check(c == '\n' || (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0)));
        uiPos += uiLength;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    if (uiSize < 1)
        return 0;
    // The first byte picks the read size; every line also counts as a command sent, so that
    // ends of replies meet commands of every kind.
    size_t uiChunk = size_t(pData[0] % 16) + 1;
    std::string_view svStream(reinterpret_cast<const char*>(pData + 1), uiSize - 1);

    AttachSession::CFollowView whole, pieces;
    for (const char* szCommand : {"reset", "print x", "quit"})
    {
        whole.NoteCommandSent(szCommand);
        pieces.NoteCommandSent(szCommand);
    }
    std::string strWhole = whole.Take(svStream);
    std::string strPieces;
    for (size_t uiPos = 0; uiPos < svStream.size(); uiPos += uiChunk)
        strPieces += pieces.Take(svStream.substr(uiPos, uiChunk));
    CheckShown(strWhole);
    Check(strWhole == strPieces);
    Check(whole.GetState() == pieces.GetState());
    Check(whole.GetRepliesOutstanding() == pieces.GetRepliesOutstanding());
    return 0;
}
