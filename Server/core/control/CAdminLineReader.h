// CAdminLineReader: cuts the byte stream of one admin client into request lines.
#pragma once

#include <cstddef>
#include <string>

// Collects the bytes a client sent and hands them out as whole lines. A line ends with "\n"
// and may be at most kMaxLineBytes long with it; the "\n" and one "\r" before it are not
// part of the line handed out. Bytes after the last "\n" wait for the rest of their line.
//
// Once a line is too long the reader stops for good: the client is not speaking the protocol
// and nothing after the long line can be trusted to start a new line.
//
//   Append("say hi\nst") -> NextLine: "say hi"; NextLine: NoLine (waits for "st...")
//   Append("atus\r\n")   -> NextLine: "status"
//   4,096 bytes without "\n" -> TooLong
class CAdminLineReader
{
public:
    static constexpr size_t kMaxLineBytes = 4096;

    enum class EResult
    {
        NoLine,  // no whole line yet
        Line,    // strLine holds the next line
        TooLong, // a line passed kMaxLineBytes; the reader takes no more
    };

    // Adds bytes the client sent. Bytes that arrive after a too-long line are dropped.
    void Append(const char* pBytes, size_t uiCount);

    // The client will send nothing more: bytes after the last "\n" become a line of their own.
    //   "a\nb" -> "a", "b";  "a\n" -> "a" (nothing added)
    void EndInput();

    // The next whole line, if there is one.
    EResult NextLine(std::string& strLine);

    // Bytes held that were not handed out yet. The caller reads from the client only while
    // this is below a line's size, so a client that sends faster than its lines are run
    // waits in its socket buffer, not in the server's memory.
    size_t GetPendingBytes() const { return m_strBuffer.size() - m_uiStart; }

    bool HasFailed() const { return m_bTooLong; }

private:
    std::string m_strBuffer;
    size_t m_uiStart = 0;   // where the bytes not yet handed out begin
    size_t m_uiScanned = 0; // bytes after m_uiStart already known to hold no "\n"
    bool m_bTooLong = false;
};
