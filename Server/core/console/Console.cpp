// The emit path: every line of console text, the core's and the modules', is formatted once
// and goes from here to the admin transcript, the server log and the console.
#include "console/Console.h"

#include "operations/CServerLog.h"
#include "operations/JournalStream.h"

#include <cstdio>
#include <syslog.h>

namespace
{
// The console of the current run, or null before the first set-up.
CConsole* g_pOutputConsole = nullptr;
// What the console printed since StartConsoleTranscript, while it is active.
bool g_bTranscriptActive = false;
SString g_strTranscript;
// The errors emitted since TakeErrorText last took them.
SString g_strErrorText;
// The admin socket's followers, or null.
CConsoleTextListener* g_pTextListener = nullptr;
// Whether the next byte written to standard output starts a line.
bool g_bStdoutAtLineStart = true;

int SyslogLevel(EConsoleSeverity eSeverity)
{
    switch (eSeverity)
    {
    case EConsoleSeverity::Warning:
        return LOG_WARNING;
    case EConsoleSeverity::Error:
        return LOG_ERR;
    case EConsoleSeverity::Critical:
        return LOG_CRIT;
    case EConsoleSeverity::Info:
        break;
    }
    return LOG_INFO;
}

void EmitFormatted(EConsoleSeverity eSeverity, const char* szFormat, va_list vl)
{
    SString strText;
    strText.vFormat(szFormat, vl);
    EmitConsoleText(eSeverity, strText);
}
} // namespace

CConsole::~CConsole()
{
    if (g_pOutputConsole == this)
        g_pOutputConsole = nullptr;
}

void SetOutputConsole(CConsole* pConsole)
{
    g_pOutputConsole = pConsole;
}

void SetConsoleTextListener(CConsoleTextListener* pListener)
{
    g_pTextListener = pListener;
}

CConsoleTextListener* GetConsoleTextListener()
{
    return g_pTextListener;
}

void EmitConsoleText(EConsoleSeverity eSeverity, const SString& strText)
{
    if (g_bTranscriptActive)
        g_strTranscript += strText;
    if (eSeverity != EConsoleSeverity::Info)
        g_strErrorText += strText;
    LogConsoleText(strText.data(), strText.size());
    if (g_pOutputConsole)
        g_pOutputConsole->Write(eSeverity, strText);
    else
        WriteConsoleTextToStdout(eSeverity, strText);
    if (g_pTextListener && g_pTextListener->IsListening())
        g_pTextListener->OnConsoleText(strText);
}

void Print(const char* szFormat, ...)
{
    va_list vl;
    va_start(vl, szFormat);
    EmitFormatted(EConsoleSeverity::Info, szFormat, vl);
    va_end(vl);
}

void PrintError(const char* szFormat, ...)
{
    va_list vl;
    va_start(vl, szFormat);
    EmitFormatted(EConsoleSeverity::Error, szFormat, vl);
    va_end(vl);
}

SString TakeErrorText()
{
    SString strText;
    strText.swap(g_strErrorText);
    return strText;
}

void WriteConsoleTextToStdout(EConsoleSeverity eSeverity, const SString& strText)
{
    if (strText.empty())
        return;
    const char* szPrefix =
        JournalStream::IsStdoutJournal() ? JournalStream::LevelPrefix(SyslogLevel(eSeverity)) : "";
    if (!*szPrefix)
        std::fputs(strText.c_str(), stdout);
    else
    {
        size_t uiStart = 0;
        while (uiStart < strText.size())
        {
            size_t uiEnd = strText.find('\n', uiStart);
            uiEnd = uiEnd == SString::npos ? strText.size() : uiEnd + 1;
            bool bEmptyLine = strText[uiStart] == '\n';
            if (g_bStdoutAtLineStart && !bEmptyLine)
                std::fputs(szPrefix, stdout);
            std::fwrite(strText.data() + uiStart, 1, uiEnd - uiStart, stdout);
            g_bStdoutAtLineStart = strText[uiEnd - 1] == '\n';
            uiStart = uiEnd;
        }
        return;
    }
    g_bStdoutAtLineStart = strText.back() == '\n';
}

void ConsoleVPrintf(const char* szFormat, va_list vl)
{
    if (!szFormat || (g_pOutputConsole && !g_pOutputConsole->ShowsModuleText()))
        return;
    // A mod that prints a lot to a plain console with nothing else listening need not have
    // every print formatted into a string first.
    if (!g_bTranscriptActive && !GetServerLog().IsActive() && !JournalStream::IsStdoutJournal() &&
        !(g_pTextListener && g_pTextListener->IsListening()) &&
        (!g_pOutputConsole || g_pOutputConsole->WritesToStandardOutput()))
    {
        std::vfprintf(stdout, szFormat, vl);
        return;
    }
    EmitFormatted(EConsoleSeverity::Info, szFormat, vl);
}

void StartConsoleTranscript()
{
    g_strTranscript.clear();
    g_bTranscriptActive = true;
}

SString TakeConsoleTranscript()
{
    g_bTranscriptActive = false;
    SString strText;
    strText.swap(g_strTranscript);
    return strText;
}
