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
// The prefix of a line of syslog level iLevel (LOG_CRIT "<2>", LOG_ERR "<3>", LOG_WARNING
// "<4>", ...); "" for LOG_INFO and below, which is what journald assumes without a prefix.
const char* LevelPrefix(int iLevel);
// LevelPrefix(iLevel) when standard error is the journal, else "". Async-signal-safe.
const char* StderrPrefix(int iLevel);
} // namespace JournalStream
