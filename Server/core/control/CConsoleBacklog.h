// CConsoleBacklog: the newest console lines, kept for clients that start following the console.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Cuts console text into lines and keeps the newest kCapacity of them. Text arrives in pieces
// as it is printed; a piece without its "\n" waits for the rest of its line, and a line that
// grows past kMaxLineBytes without one is cut there, so that one endless print costs a bounded
// amount of memory. The ring reuses its strings, so a steady flow of lines allocates nothing
// once the ring has filled with lines of that length.
class CConsoleBacklog
{
public:
    static constexpr size_t kCapacity = 1000;
    static constexpr size_t kMaxLineBytes = 8 * 1024;

    explicit CConsoleBacklog(size_t uiCapacity = kCapacity);

    // Adds printed text and calls fnLine(std::string_view) for each line it completes, without
    // the "\n", after the line has been kept.
    //   "a\nb" -> fnLine("a"), "b" waits;  then "c\n" -> fnLine("bc")
    template <typename FnLine> void AddText(std::string_view svText, FnLine&& fnLine)
    {
        while (!svText.empty())
        {
            size_t uiEnd = svText.find('\n');
            size_t uiRoom = kMaxLineBytes - m_strPartialLine.size();
            if (uiEnd == std::string_view::npos && svText.size() < uiRoom)
            {
                m_strPartialLine.append(svText);
                return;
            }
            size_t uiTake = uiEnd == std::string_view::npos ? uiRoom : std::min(uiEnd, uiRoom);
            m_strPartialLine.append(svText.substr(0, uiTake));
            svText.remove_prefix(uiTake);
            if (!svText.empty() && svText.front() == '\n' && uiTake == uiEnd)
                svText.remove_prefix(1);
            fnLine(std::string_view(KeepPartialLine()));
        }
    }

    // The kept lines, oldest first: GetLine(0) is the oldest, GetLine(GetCount() - 1) the newest.
    size_t GetCount() const { return m_uiCount; }
    std::string_view GetLine(size_t uiIndex) const;

private:
    // Moves the partial line into the ring and returns the kept copy.
    const std::string& KeepPartialLine();

    std::vector<std::string> m_Lines;
    size_t m_uiFirst = 0; // the slot of the oldest line
    size_t m_uiCount = 0;
    std::string m_strPartialLine;
};
