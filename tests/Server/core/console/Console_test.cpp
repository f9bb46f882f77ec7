// Tests of the emit path: one print reaches the admin transcript, the server log and the
// console of the run, and the silent console mutes the modules' prints only.
#include "console/Console.h"

#include "KvrTestSupport.h"
#include "operations/CServerLog.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <utility>
#include <vector>

namespace
{
// A console that keeps what it was given.
class CRecordingConsole final : public CConsole
{
public:
    explicit CRecordingConsole(EConsoleMode eMode) : m_eMode(eMode) {}
    EConsoleMode GetMode() const override { return m_eMode; }
    // This answer is what mutes a module's print. With Silent the tests expect "mod 2" to be
    // missing, while "core 1" still arrives.
    bool ShowsModuleText() const override { return m_eMode != EConsoleMode::Silent; }
    bool WritesToStandardOutput() const override { return false; }
    // Each call adds one entry holding its own copy of the text, so the tests can check the
    // number, the order and the severity of the writes.
    void Write(EConsoleSeverity eSeverity, const SString& strText) override
    {
        m_Written.emplace_back(eSeverity, strText);
    }
    std::optional<SString> ReadKey(CLineEditor&) override { return std::nullopt; }
    CInputLineScreen* GetInputScreen() override { return nullptr; }
    bool HasStatusLine() const override { return false; }
    void DrawStatus(const char*) override {}
    void UpdateAfterFrame() override {}
    void Resize() override {}
    void Refresh() override {}
    bool WaitsForQuitKeyOnFailure() const override { return false; }
    void Close() override {}

    std::vector<std::pair<EConsoleSeverity, std::string>> m_Written;

private:
    EConsoleMode m_eMode;
};

// The attribute lets the compiler check the arguments from the second on against the format
// string, as it does for printf.
void ModulePrint(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));
void ModulePrint(const char* szFormat, ...)
{
    va_list vl;
    va_start(vl, szFormat);
    // Takes the va_list entry point, the route the tests use for a module's print, whereas Print
    // is the core's own. The list must be ended after the call and not be read again.
    ConsoleVPrintf(szFormat, vl);
    va_end(vl);
}

// Each line of the server log without its time stamp.
std::vector<std::string> LoggedTexts(const std::string& strPath)
{
    std::vector<std::string> texts;
    std::string strContent = KvrTest::ReadTextFile(strPath);
    size_t uiStart = 0;
    // Steps from one line end to the next, so text after the last "\n" is not returned.
    for (size_t uiEnd; (uiEnd = strContent.find('\n', uiStart)) != std::string::npos; uiStart = uiEnd + 1)
    {
        std::string strLine = strContent.substr(uiStart, uiEnd - uiStart);
        size_t uiSpace = strLine.find(' ');
        // Cuts after the first space, which relies on a time stamp without spaces. A line that
        // came without its stamp would lose its own first word, "core 1" becoming "1", and fail
        // the comparison.
        texts.push_back(uiSpace == std::string::npos ? strLine : strLine.substr(uiSpace + 1));
    }
    return texts;
}

TEST(EmitPath, OnePrintReachesTranscriptLogAndConsole)
{
    struct SCase
    {
        EConsoleMode eMode;
        std::vector<std::string> expected; // on the console, in the transcript and in the log
    };
    const SCase kCases[] = {
        {EConsoleMode::FullScreen, {"core 1\n", "mod 2\n"}},
        {EConsoleMode::Plain, {"core 1\n", "mod 2\n"}},
        {EConsoleMode::Silent, {"core 1\n"}}, // the mod's print is muted everywhere
    };
    for (const SCase& c : kCases)
    {
        SCOPED_TRACE(int(c.eMode));
        KvrTest::CTempDir dir;
        std::string strLog = dir / "server.log";
        // Asserted, because the comparison of the logged lines at the end of the case means
        // nothing without an open log.
        ASSERT_TRUE(GetServerLog().Open(strLog, 0));
        CRecordingConsole console(c.eMode);
        SetOutputConsole(&console);
        // The transcript has to be started before the first print and is taken before the console
        // is unhooked, so it covers exactly the two prints between.
        StartConsoleTranscript();
        Print("core %d\n", 1);
        ModulePrint("mod %d\n", 2);
        std::string strTranscript = TakeConsoleTranscript();
        // The emit path holds a plain pointer to a local object, so it is unhooked before the case
        // ends. The log is closed before LoggedTexts reads its file.
        SetOutputConsole(nullptr);
        GetServerLog().Close();

        std::vector<std::string> written;
        for (const auto& entry : console.m_Written)
        {
            EXPECT_EQ(entry.first, EConsoleSeverity::Info);
            written.push_back(entry.second);
        }
        EXPECT_EQ(written, c.expected);
        std::string strExpected;
        std::vector<std::string> logged;
        for (const std::string& strText : c.expected)
        {
            strExpected += strText;
            // The log is compared line by line without line ends, so "core 1\n" is expected there
            // as "core 1". The transcript is compared as one joined text that keeps them.
            logged.push_back(strText.substr(0, strText.size() - 1));
        }
        EXPECT_EQ(strTranscript, strExpected);
        EXPECT_EQ(LoggedTexts(strLog), logged);
    }
}

TEST(EmitPath, WithoutAConsoleEverythingGoesToStandardOutput)
{
    {
        // A console that ends while it is the emit path's stops being it.
        CRecordingConsole console(EConsoleMode::Silent);
        // A silent console makes the check sharp: were it still in use below, the module's text
        // would be missing from standard output.
        SetOutputConsole(&console);
    }
    testing::internal::CaptureStdout();
    Print("core\n");
    ModulePrint("mod %s\n", "text");
    // Pushes out what stdio still buffers before the captured text is compared.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "core\nmod text\n");
}
} // namespace

namespace
{
// Joins all it hears into one string, so the test checks the text and its order but not how it was
// split into calls.
class CRecordingListener final : public CConsoleTextListener
{
public:
    bool IsListening() const override { return m_bListening; }
    void OnConsoleText(std::string_view svText) override { m_strHeard.append(svText); }

    bool m_bListening = true;
    std::string m_strHeard;
};
} // namespace

// The listener hears what the console shows, without a console too, where the modules' prints
// would otherwise go straight to standard output unformatted.
TEST(EmitPath, ListenerHearsWhatTheConsoleShows)
{
    struct SCase
    {
        const char* szName;
        bool bConsole;
        // Without a console the mode only serves to construct the recording console, which is then
        // not installed.
        EConsoleMode eMode;
        const char* szExpected;
    } cases[] = {
        {"plain", true, EConsoleMode::Plain, "core 1\nmod 2\n"},
        {"silent mutes the mod", true, EConsoleMode::Silent, "core 1\n"},
        {"no console", false, EConsoleMode::Plain, "core 1\nmod 2\n"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CRecordingConsole console(c.eMode);
        CRecordingListener listener;
        SetOutputConsole(c.bConsole ? &console : nullptr);
        SetConsoleTextListener(&listener);
        Print("core %d\n", 1);
        ModulePrint("mod %d\n", 2);
        // Two ways to stop hearing are tried in turn: "core 3" is printed while the listener is
        // set but not listening, "core 4" after it was removed. Neither may show up in the
        // expected text.
        listener.m_bListening = false;
        Print("core %d\n", 3);
        SetConsoleTextListener(nullptr);
        Print("core %d\n", 4);
        SetOutputConsole(nullptr);
        EXPECT_EQ(GetConsoleTextListener(), nullptr);
        EXPECT_EQ(listener.m_strHeard, c.szExpected);
    }
}
