// The emit path: every line of console text, the core's and the modules', is formatted once
// and goes from here to the admin transcript, the server log and the console.
#include "console/Console.h"

#include "operations/CServerLog.h"

#include <cstdio>

namespace
{
// The console of the current run, or null before the first set-up.
CConsole* g_pOutputConsole = nullptr;
// What the console printed since StartConsoleTranscript, while it is active.
bool g_bTranscriptActive = false;
SString g_strTranscript;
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

void EmitConsoleText(EConsoleSeverity eSeverity, const SString& strText)
{
    if (g_bTranscriptActive)
        g_strTranscript += strText;
    LogConsoleText(strText.data(), strText.size());
    if (g_pOutputConsole)
        g_pOutputConsole->Write(eSeverity, strText);
    else
        std::fputs(strText.c_str(), stdout);
}

void Print(const char* szFormat, ...)
{
    va_list vl;
    va_start(vl, szFormat);
    SString strText;
    strText.vFormat(szFormat, vl);
    va_end(vl);
    EmitConsoleText(EConsoleSeverity::Info, strText);
}

void ConsoleVPrintf(const char* szFormat, va_list vl)
{
    if (!szFormat || (g_pOutputConsole && !g_pOutputConsole->ShowsModuleText()))
        return;
    // A mod that prints a lot to a plain console with nothing else listening need not have
    // every print formatted into a string first.
    if (!g_bTranscriptActive && !GetServerLog().IsActive() &&
        (!g_pOutputConsole || g_pOutputConsole->WritesToStandardOutput()))
    {
        std::vfprintf(stdout, szFormat, vl);
        return;
    }
    SString strText;
    strText.vFormat(szFormat, vl);
    EmitConsoleText(EConsoleSeverity::Info, strText);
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
