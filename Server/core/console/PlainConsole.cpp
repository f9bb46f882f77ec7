// The plain and the silent console: standard output for text, standard input polled for keys.
#include "console/PlainConsole.h"

#include "console/CLineEditor.h"
#include "console/Console.h"
#include "console/CPlainInputDecoder.h"

#include <algorithm>
#include <cstdio>
#include <langinfo.h>
#include <poll.h>
#include <strings.h>
#include <unistd.h>

namespace
{
// True when a read of standard input will not block: data, end of input or an error waits.
//
// Standard input is never made non-blocking: on a terminal its open file description is
// shared with standard output and error (and with the shell), so O_NONBLOCK there makes
// writes fail with EAGAIN once the terminal's buffer is full and stdio drops the text, and a
// shell that clears the flag while the job is stopped (Ctrl-Z, fg) turns every later read
// into a wait for a whole line. A poll with no timeout touches nothing that is shared.
bool IsStandardInputReady()
{
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 0) != 1)
        return false;
    // POLLHUP: the writer has gone, the read returns end of input at once. POLLNVAL (no
    // descriptor 0) is never worth a read.
    return (input.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// Bytes read from standard input and not yet taken as keys belong to the process, not to one
// run: the lines typed (or piped) after a "reset" are the next run's.
CPlainInputDecoder g_PlainInputDecoder;

// One character from standard input, without waiting.
bool ReadPlainChar(wchar_t& wcOut)
{
    if (g_PlainInputDecoder.NextChar(wcOut))
        return true;
    if (!IsStandardInputReady())
        return false;
    char buffer[64];
    size_t uiWanted = std::min(sizeof(buffer), g_PlainInputDecoder.GetFreeSpace());
    ssize_t iRead = read(STDIN_FILENO, buffer, uiWanted);
    if (iRead <= 0)
        return false; // no data yet, end of input, or an error: try again next frame
    g_PlainInputDecoder.Feed(buffer, size_t(iRead));
    return g_PlainInputDecoder.NextChar(wcOut);
}

class CPlainConsole : public CConsole
{
public:
    EConsoleMode GetMode() const override { return EConsoleMode::Plain; }
    bool ShowsModuleText() const override { return true; }
    bool WritesToStandardOutput() const override { return true; }
    void Write(EConsoleSeverity eSeverity, const SString& strText) override
    {
        WriteConsoleTextToStdout(eSeverity, strText);
    }
    std::optional<SString> ReadKey(CLineEditor& editor) override
    {
        wchar_t wcKey;
        if (!ReadPlainChar(wcKey))
            return std::nullopt;
        if (g_PlainInputDecoder.TakeSkippedBytes())
            m_bLineLostBytes = true;
        std::optional<SString> strEntered =
            editor.HandleKey(ClassifyConsoleChar(wint_t(wcKey)), wcKey, nullptr);
        if (!strEntered)
            return strEntered;
        // A line that lost bytes on the way is not what was typed: running it would hand the
        // mod a silently shortened command. An empty line runs nothing.
        bool bLostBytes = m_bLineLostBytes;
        m_bLineLostBytes = false;
        if (!bLostBytes)
            return strEntered;
        // Under a UTF-8 locale the bytes were not text at all; advice to switch locales would
        // only mislead.
        const char* szCodeset = nl_langinfo(CODESET);
        bool bUtf8 = strcasecmp(szCodeset, "UTF-8") == 0 || strcasecmp(szCodeset, "utf8") == 0;
        PrintError("The entered line was not run: it holds bytes that are not characters in the locale's "
                   "character set (%s).%s\n",
                   szCodeset, bUtf8 ? "" : " Start the server under a UTF-8 locale to enter such text.");
        return SString();
    }
    CInputLineScreen* GetInputScreen() override { return nullptr; }
    bool HasStatusLine() const override { return false; }
    void DrawStatus(const char*) override {}
    void UpdateAfterFrame() override {}
    void Resize() override {}
    void Refresh() override {}
    bool WaitsForQuitKeyOnFailure() const override { return false; }
    void Close() override {}

private:
    bool m_bLineLostBytes = false; // bytes of the line being entered were skipped
};

class CSilentConsole final : public CPlainConsole
{
public:
    explicit CSilentConsole(bool bReadsKeys) : m_bReadsKeys(bReadsKeys) {}
    EConsoleMode GetMode() const override { return EConsoleMode::Silent; }
    bool ShowsModuleText() const override { return false; }
    std::optional<SString> ReadKey(CLineEditor& editor) override
    {
        if (!m_bReadsKeys)
            return std::nullopt;
        return CPlainConsole::ReadKey(editor);
    }

private:
    bool m_bReadsKeys;
};
} // namespace

std::unique_ptr<CConsole> MakePlainConsole()
{
    return std::make_unique<CPlainConsole>();
}

std::unique_ptr<CConsole> MakeSilentConsole(bool bReadsKeys)
{
    return std::make_unique<CSilentConsole>(bReadsKeys);
}
