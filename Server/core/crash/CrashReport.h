// Building blocks of the crash report that stay usable inside crash-signal handling: fixed
// buffers instead of heap strings, plain system calls instead of buffered streams, and a
// watchdog that ends the process if the report gets stuck anyway.
//
// Design note. The report is written from Breakpad's minidump callback, on the crashing thread,
// while the crash signal is being handled. Whatever the crash interrupted is left half done:
// often that is the allocator itself (heap corruption is a common cause of crashes), holding
// its arena lock or walking corrupted chunk headers. A report that calls malloc, formats into
// std::string or writes through FILE* can then deadlock or fault again, and a hung server is
// worse than a dead one because nothing restarts it. So nothing here allocates: text is built
// in caller-provided storage (static in the crash path), files are written with open/write,
// directories are made with mkdir, and symbol texts come from backtrace_symbols_fd through a
// pipe rather than from backtrace_symbols, which mallocs. A few library calls still take
// locks of their own (localtime_r, dladdr, endwin); the watchdog covers those.
#pragma once

#include <cstddef>
#include <ctime>

namespace CrashReport
{
// The largest backtrace a report lists.
constexpr int kMaxBacktraceFrames = 100;
// The build-type text in the report header and in the crash log's name.
constexpr const char* kBuildTypeText = "custom";
// Longest symbol text kept for one frame; longer texts are cut.
constexpr size_t kMaxFrameTextLength = 2048;
// Room for a whole report: header, 100 frames of the longest text and the closing line.
constexpr size_t kReportCapacity = 256 * 1024;
// Room for a path in the dump folder.
constexpr size_t kPathCapacity = 4096 + 128;

// Text in storage the caller owns, always zero-terminated, never reallocated. Appends that do
// not fit are cut at the capacity and remembered in IsTruncated().
//   char buf[8]; CFixedText t(buf, sizeof buf); t.Append("abc").AppendNumber(7, 3);  // "abc007"
//   t.Append("xyz");                                                // "abc007x", truncated
class CFixedText
{
public:
    // uiCapacity counts the terminating zero, so the text holds at most uiCapacity - 1 bytes.
    // A capacity of 0 is not allowed.
    CFixedText(char* pStorage, size_t uiCapacity);
    CFixedText(const CFixedText&) = delete;
    CFixedText& operator=(const CFixedText&) = delete;

    CFixedText& Clear();
    // Shortens the text to uiLength bytes; a longer length changes nothing.
    CFixedText& CutTo(size_t uiLength);
    // A null text appends nothing.
    CFixedText& Append(const char* szText);
    CFixedText& Append(const char* pText, size_t uiLength);
    CFixedText& Append(char c);
    // Decimal, left-padded with zeros to at least iMinDigits digits; a negative value gets its
    // '-' in front of the padding: AppendNumber(-5, 3) gives "-005".
    CFixedText& AppendNumber(long long iValue, int iMinDigits = 1);
    // "0x" and lower-case hexadecimal digits, as printf's %p prints a non-null pointer.
    CFixedText& AppendHex(unsigned long long uiValue);

    const char* CStr() const { return m_pStorage; }
    size_t Length() const { return m_uiLength; }
    bool IsEmpty() const { return m_uiLength == 0; }
    bool IsTruncated() const { return m_bTruncated; }
    bool Equals(const char* szOther) const;

private:
    char* m_pStorage;
    size_t m_uiCapacity;
    size_t m_uiLength = 0;
    bool m_bTruncated = false;
};

// Fixed text with its storage inside: for small texts only, since it lives wherever the object
// does (crash handling may run on a small alternate signal stack).
template <size_t N> class CFixedTextBuffer : public CFixedText
{
public:
    CFixedTextBuffer() : CFixedText(m_Storage, N) {}

private:
    char m_Storage[N];
};

// The core's short version text: "1.5.9".
void AppendVersion(CFixedText& text);

// Crash file names: "server_" szTag "_" YYYYMMDD "_" HHMM szExtension from the broken-down
// local time. Seconds are not part of the name.
//   tag "1.5.9", 3 March 2026 14:05, ".dmp"  ->  "server_1.5.9_20260303_1405.dmp"
//   tag "custom", same time, ".log"          ->  "server_custom_20260303_1405.log"
void AppendCrashFileName(CFixedText& text, const char* szTag, const std::tm& when, const char* szExtension);
// The minidump name: the tag is the version text.
void AppendDumpFileName(CFixedText& text, const std::tm& when);

// The local time now, from the crash clock (time() unless a test replaced it) and localtime_r.
std::tm ReadLocalTime();
// Replaces the clock read by ReadLocalTime; null restores time(). For tests.
void SetClockForTesting(std::time_t (*pfnNow)());

// Where the symbol text of a return address comes from.
class IFrameTextSource
{
public:
    // Appends the text for pAddress (without a line end); false when there is none, in which
    // case nothing was appended.
    virtual bool AppendFrameText(void* pAddress, CFixedText& out) = 0;

protected:
    ~IFrameTextSource() = default;
};

// The text backtrace_symbols would give for an address ("file(symbol+0x1f) [0x55...]"),
// obtained without allocating: backtrace_symbols_fd writes it into a pipe and it is read back.
// When the pipe cannot be made (no descriptors left), every frame falls back to its bare
// address in the same bracketed form the C library uses when it knows nothing of an address:
// "[0x55d0c0ffee12]". Texts longer than kMaxFrameTextLength are cut.
class CFrameSymbolizer : public IFrameTextSource
{
public:
    CFrameSymbolizer();
    ~CFrameSymbolizer();
    CFrameSymbolizer(const CFrameSymbolizer&) = delete;
    CFrameSymbolizer& operator=(const CFrameSymbolizer&) = delete;

    bool AppendFrameText(void* pAddress, CFixedText& out) override;
    bool HasSymbols() const { return m_iReadFd >= 0; }

private:
    int m_iReadFd = -1;
    int m_iWriteFd = -1;
};

// The crash report:
//   KVR:DX Server v1.5.9-r21236-custom crash report.
//   2026-03-03 14:05
//   Caught 2 addresses ...
//   (empty line)
//   Backtrace:
//   #0 - <text of frame 0>
//   #1 - <text of frame 1>
//   ---------------- ... (80 dashes)
// A frame without text is left out; the others keep their own index.
void FormatCrashReport(CFixedText& out, const std::tm& when, void* const* ppAddresses, int iCount,
                       IFrameTextSource& frameTexts);

// Captures the calling thread's return addresses, at most kMaxBacktraceFrames. Call
// PrepareBacktrace once beforehand in a normal context: the first backtrace loads the unwinder
// library, which allocates.
int CaptureBacktrace(void** ppAddresses);
void PrepareBacktrace();

// File operations for the crash path: plain system calls, results reported, nothing printed.
//
// The dump folder may have been tampered with, so no operation here follows a symbolic link in
// the last component of a path, and anything but a regular file (a FIFO that would block, a
// device) is refused: the write fails, and the crash path goes on with its next file. Folders
// are made with mode 0750 and files with 0640 (before the umask): crash reports show what the
// server was doing, which is no business of other users.
namespace File
{
// Creates every missing folder leading to the last component of szPath, not the last
// component itself: "a/b/c.log" makes "a" and "a/b", "a/b/" makes "a" and "a/b".
bool EnsureParentDirectories(const char* szPath);
// Appends the bytes to the file, creating it. All or nothing: when the bytes do not all fit
// (disk full, file size limit), the file is cut back to its length before the call, so a
// reader never sees half an append. Appenders of other processes wait for each other (a lock
// held for longer than half a second is not waited for).
bool AppendText(const char* szPath, const char* pText, size_t uiLength);
// Replaces the file with one holding the bytes, whole or not at all: they are written to a new
// file beside it (the same name with ".<pid>.new"), which is then renamed over it. When anything
// fails (a full disk, the file size limit, a folder in the file's place), the new file is removed,
// the old file is kept as it was and iError gets the errno. A link in the file's place is
// replaced, never written through.
bool ReplaceText(const char* szPath, const char* pText, size_t uiLength, int& iError);
// A short reason for an errno of a failed crash-file write, for the crash log ("the disk is
// full"); never null.
const char* DescribeWriteError(int iError);
// Whether szPath is a regular file (not a link) holding a whole minidump: the signature "MDMP"
// and the format's version, and a stream directory whose every stream lies inside the file. A
// dump whose writing was cut short (a full disk, a file size limit) fails the last test even
// when its header was written.
bool IsCompleteMinidump(const char* szPath);
bool MoveWithoutReplacing(const char* szFrom, const char* szTo, CFixedText& newPath);
} // namespace File

// Ends the process after uiSeconds unless it has ended by then. The end is by the signal
// iEndSignal with its default action (so the exit status shows the crash signal), or by
// _exit(1) when iEndSignal is 0. SIGALRM is taken over and unblocked on the calling thread, so
// a thread stuck on a lock is interrupted even while it is handling another signal.
void ArmWatchdog(unsigned uiSeconds, int iEndSignal);
} // namespace CrashReport
