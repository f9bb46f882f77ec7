// Finding the journal's stream and the level prefixes of its lines.
#include "operations/JournalStream.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace
{
// Tells whether standard output and standard error lead to the journal, and supplies level
// prefixes for lines. Detect compares the device and inode in JOURNAL_STREAM with each
// descriptor's own and stores two flags for the queries. Until it runs both are false, so
// StderrPrefix returns an empty string.
std::atomic<bool> s_bStdoutJournal{false};
std::atomic<bool> s_bStderrJournal{false};

// A decimal number up to szEnd (exclusive), or false.
bool ParseDecimal(const char* szBegin, const char* szEnd, unsigned long long& ullValue)
{
    if (szBegin == szEnd)
        return false;
    ullValue = 0;
    for (const char* p = szBegin; p != szEnd; ++p)
    {
        if (*p < '0' || *p > '9')
            return false;
        unsigned long long ullNext = ullValue * 10 + unsigned(*p - '0');
        // After a wrap-around the division no longer gives back the old value.
        if (ullNext / 10 != ullValue)
            return false; // too large
        ullValue = ullNext;
    }
    return true;
}
} // namespace

namespace JournalStream
{
// For "8:1234" the descriptor must have device 8 and inode 1234; "8:" and "8:12:3" fail, since
// both parts must be digits only.
bool IsNamedStream(const char* szJournalStream, int iFd)
{
    if (!szJournalStream)
        return false;
    const char* szColon = szJournalStream;
    while (*szColon && *szColon != ':')
        ++szColon;
    if (*szColon != ':')
        return false;
    const char* szEnd = szColon + 1;
    while (*szEnd)
        ++szEnd;
    unsigned long long ullDevice = 0, ullInode = 0;
    if (!ParseDecimal(szJournalStream, szColon, ullDevice) || !ParseDecimal(szColon + 1, szEnd, ullInode))
        return false;
    struct stat st;
    if (fstat(iFd, &st) != 0)
        return false;
    return static_cast<unsigned long long>(st.st_dev) == ullDevice &&
           static_cast<unsigned long long>(st.st_ino) == ullInode;
}

void Detect()
{
    const char* szJournalStream = std::getenv("JOURNAL_STREAM");
    // Each descriptor is checked by itself, as one may be redirected elsewhere; an unset variable
    // clears both flags.
    s_bStdoutJournal = IsNamedStream(szJournalStream, STDOUT_FILENO);
    s_bStderrJournal = IsNamedStream(szJournalStream, STDERR_FILENO);
}

bool IsStdoutJournal()
{
    return s_bStdoutJournal.load(std::memory_order_relaxed);
}

bool IsStderrJournal()
{
    return s_bStderrJournal.load(std::memory_order_relaxed);
}

const char* LevelPrefix(int iLevel)
{
    static const char* const s_pPrefixes[] = {"<0>", "<1>", "<2>", "<3>", "<4>", "<5>"};
    // LOG_INFO is 6, so levels 0 to 5 index the table; others get no prefix.
    return iLevel >= 0 && iLevel < LOG_INFO ? s_pPrefixes[iLevel] : "";
}

const char* StderrPrefix(int iLevel)
{
    return IsStderrJournal() ? LevelPrefix(iLevel) : "";
}
} // namespace JournalStream
