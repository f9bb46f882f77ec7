// Lines for the systemd journal: whether standard output or error is the journal's stream, and
// the level prefix journald reads off a line and strips.
//
// Design note. A service's standard output and error reach the journal through a stream that
// systemd names in JOURNAL_STREAM ("<device>:<inode>" of that stream, both decimal). Every line
// arrives at the info level unless it starts with a kernel-style prefix such as "<3>", which
// journald turns into the line's priority and removes. The prefix is only ever written where
// the stream really is the journal: never on a terminal, into a pipe or into the server log.
// Which of the two streams is the journal is found once at start-up, so that the crash path
// can ask without a system call.
#pragma once

// How serious a line is, as journald files it (syslog's levels).
enum class ELineSeverity
{
    Info,     // no prefix
    Warning,  // "<4>": a full log disk, a log that cannot be opened
    Error,    // "<3>": start-up failures and errors
    Critical, // "<2>": the crash line
};

namespace JournalStream
{
// Whether the file open as iFd is the stream szJournalStream names. False for a null, empty or
// malformed value and for a descriptor that is not open.
//   "64768:1234" and fd 1 a socket with st_dev 64768, st_ino 1234  ->  true
bool IsNamedStream(const char* szJournalStream, int iFd);
// Looks at standard output and error against the JOURNAL_STREAM of the environment; called at
// each start of a run (a daemon's streams go elsewhere once it detaches).
void Detect();
// As Detect found them; async-signal-safe.
bool IsStdoutJournal();
bool IsStderrJournal();
// "<2>", "<3>", "<4>" or "" for Info.
const char* LevelPrefix(ELineSeverity eSeverity);
} // namespace JournalStream
