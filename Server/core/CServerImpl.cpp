// CServerImpl: the server object, its run sequence, main loop and frame pacing, and the
// interface it offers to the game mod.
//
// Design note. Everything runs on the thread that called Run: the console, every call into
// the mod, the pacing sleeps. The only thing that reaches in from outside is a stop signal;
// its handler sets a flag (SignalHandling) that the loop folds into m_bQuitPending at the end
// of a frame and that ends a frame pause early, so a stop costs at most one frame and always
// runs the mod's Shutdown.
#include "CServerImpl.h"

#include "AdminProtocol.h"
#include "AdminStatus.h"
#include "CDynamicLibrary.h"
#include "CModManagerImpl.h"
#include "CServerLog.h"
#include "Console.h"
#include "ConsoleInput.h"
#include "ConsoleText.h"
#include "CoreVersion.h"
#include "CrashHandler.h"
#include "Daemonize.h"
#include "InstallLayout.h"
#include "ModuleLoading.h"
#include "SignalHandling.h"
#include "Switches.h"
#include "UnattendedOptions.h"
#include "WString.h"
#include "ZodavaRidi.Path.h"
#include "ZodavaRidi.Time.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <unistd.h>

namespace
{
constexpr int kStatusTextSize = 80;

bool IsFullScreenConsole()
{
    return !g_bQuietMode && !g_bPlainConsole;
}

uint64_t MonotonicMicroseconds()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
}

// A status text fit for the supervisor's one-line field: its colour codes removed, and any
// line break made a space, so that a mod's text can never start a message line of its own.
SString StatusForSupervisor(const char* szStatus)
{
    SString strStatus = RemoveConsoleColourCodes(szStatus, strnlen(szStatus, kStatusTextSize));
    for (char& c : strStatus)
        if (c == '\n' || c == '\r')
            c = ' ';
    return strStatus;
}
} // namespace

CServerImpl::CServerImpl()
    : m_pNetLibrary(std::make_unique<CDynamicLibrary>()), m_pXmlLibrary(std::make_unique<CDynamicLibrary>()),
      m_ullStartTick(ZodavaRidi::GetMonotonicTickCount()), m_FrameRateMeter(m_ullStartTick)
{
    g_pInputLineWindow = nullptr;
    g_pStatusLineWindow = nullptr;
    m_pMods = new CModManagerImpl(this);
}

CServerImpl::~CServerImpl()
{
    delete m_pMods;
    m_pMods = nullptr;
    m_pXmlLibrary->Unload();
    m_pNetLibrary->Unload();
    GetServerLog().Close();
    m_PidFile.Release();
}

int CServerImpl::Run(int argc, char** argv)
{
    ++m_uiRun;
    ParseSwitches(argc, argv);
    SUnattendedOptions options = ParseUnattendedOptions(argc, argv);
    InstallSignalHandlers(g_bRunAsDaemon);
    // Before anything that leaves a trace (the dump folder, a detached process, a module): a
    // second server on the same pid file stops here, where its message can still be seen.
    if (int iResult = TakePidFile(options.strPidFile); iResult != RunResult::kStopped)
        return iResult;
    // The base directory as the switches left it: the "-D" value, or empty on a first run.
    if (!g_bCrashDumpsOff)
        InstallCrashHandler(m_strBaseDirectory);
    if (g_bRunAsDaemon)
        Daemonize();
    // From here on this is the process that stays.
    if (m_PidFile.IsHeld() && !m_PidFile.WritePid())
        std::fprintf(stderr, "The pid file %s cannot be written: %s\n", m_PidFile.GetPath().c_str(),
                     std::strerror(errno));
    StartServerLog(options.bLogEnabled, options.strLogFile, options.ullLogRotateBytes);
    m_Notifier.Configure(std::getenv("NOTIFY_SOCKET"));
    m_Watchdog.Configure(std::getenv("WATCHDOG_USEC"), std::getenv("WATCHDOG_PID"), getpid());
    SetUpConsole();
    NormaliseBaseDirectory();
    if (!g_bQuietMode)
        Print("KVR:ORBA Server for KVR:DX\n\n");
    for (const SString& strProblem : options.problems)
        Print("%s\n", strProblem.c_str());
    // Before the modules: a second server on the same socket must not start a second mod.
    if (int iResult = OpenAdminSocket(options.strAdminSocket); iResult != 0)
    {
        Print("%s", RunResult::kPressQToShutDown);
        return FailStartUp(iResult);
    }

    if (int iResult = LoadModules(); iResult != 0)
        return FailStartUp(iResult);

    if (!m_pMods->LoadMod(InstallLayout::kModName, argc, argv))
    {
        Print("%s", RunResult::kPressQToShutDown);
        return FailStartUp(RunResult::kModFailed);
    }
    // A detached server's starting process waits for this before it exits.
    ReportStartUpOutcome(RunResult::kStopped);

    m_Notifier.Send("READY=1");
    RunFrameLoop();
    CloseConsoleWindows();

    // A stop signal wins over a "reset" typed in the same frame: the operator wants it gone.
    if (IsStopRequested())
        m_bRestartPending = false;
    // A stopping server lets its clients go, with the replies they have not read yet. A
    // restarting one keeps them; they are served again once the next run's loop is up.
    if (!m_bRestartPending)
        m_AdminSocket.Close();
    if (m_bRestartPending)
    {
        m_bQuitPending = false;
        m_bRestartPending = false;
        return RunResult::kRestart;
    }
    return RunResult::kStopped;
}

int CServerImpl::FailStartUp(int iResult)
{
    ReportStartUpOutcome(iResult);
    m_Notifier.Send("STOPPING=1");
    if (!IsFullScreenConsole())
        return iResult;
    WaitForQuitKey();
    CloseConsoleWindows();
    return iResult;
}

int CServerImpl::TakePidFile(const SString& strOption)
{
    if (strOption.empty())
        return RunResult::kStopped;
    SString strPath = ResolveAgainstBaseDirectory(m_strBaseDirectory, strOption);
    switch (m_PidFile.Acquire(strPath))
    {
    case CPidFile::EAcquire::Acquired:
        return RunResult::kStopped;
    case CPidFile::EAcquire::Held:
        Print("The pid file %s is held by process %ld: a server is running with it already. Give each server "
              "of an installation its own --pidfile.\n",
              strPath.c_str(), long(m_PidFile.GetHolderPid()));
        return RunResult::kPidFileTaken;
    case CPidFile::EAcquire::Failed:
        break;
    }
    Print("The pid file %s cannot be created or locked: %s\n", strPath.c_str(),
          std::strerror(m_PidFile.GetError()));
    return RunResult::kPidFileTaken;
}

void CServerImpl::StartServerLog(bool bEnabled, const SString& strOption, uint64_t ullRotateBytes)
{
    CServerLog& log = GetServerLog();
    if (!bEnabled)
    {
        log.Close();
        return;
    }
    SString strPath = ResolveAgainstBaseDirectory(m_strBaseDirectory, strOption);
    // A restarted run keeps logging into the open file.
    if (log.IsActive() && log.GetPath() == strPath)
        return;
    if (!log.Open(strPath, ullRotateBytes))
        std::fprintf(stderr, "The server log %s cannot be opened: %s; its lines are counted until it can.\n",
                     strPath.c_str(), std::strerror(errno));
}

SString CServerImpl::GetStatusText()
{
    char szStatus[kStatusTextSize] = {};
    m_pMods->GetStatusText(szStatus, kStatusTextSize);
    return StatusForSupervisor(szStatus);
}

void CServerImpl::NotifySupervisor(const char* szStatus)
{
    if (!m_Notifier.IsEnabled())
        return;
    uint64_t ullNow = MonotonicMicroseconds();
    if (m_Watchdog.IsPingDue(ullNow))
        m_Notifier.Send("WATCHDOG=1");
    if (m_ullLastStatusCheck != 0 && ullNow - m_ullLastStatusCheck < 1000000)
        return;
    m_ullLastStatusCheck = ullNow;
    // Without a status line nothing else asks the mod for the text: ask here, once a second.
    SString strStatus = szStatus ? StatusForSupervisor(szStatus) : GetStatusText();
    if (strStatus == m_strLastStatus)
        return;
    m_strLastStatus = strStatus;
    m_Notifier.Send("STATUS=" + strStatus);
}

void CServerImpl::ParseSwitches(int argc, char** argv)
{
    ::ParseSwitches(argc, argv, m_strBaseDirectory);
}

void CServerImpl::Daemonize() const
{
    ::Daemonize();
}

void CServerImpl::NormaliseBaseDirectory()
{
    if (m_strBaseDirectory.empty())
        m_strBaseDirectory = ZodavaRidi::GetCurrentDirectoryPath();
    m_strBaseDirectory = m_strBaseDirectory.Replace("\\", "/").TrimEnd("/");
    m_strModDirectory = InstallLayout::ModDirectory(m_strBaseDirectory, InstallLayout::kModName);
    m_pMods->SetBaseDirectory(m_strBaseDirectory);
}

int CServerImpl::LoadModules()
{
    // Objects of a previous run belong to libraries that this phase closes and reopens; until
    // it succeeds again there are none to hand out.
    m_pNetInterface = nullptr;
    m_pXmlInterface = nullptr;
    return LoadServerModules({*m_pNetLibrary, *m_pXmlLibrary, m_pNetInterface, m_pXmlInterface},
                             m_strBaseDirectory, m_strModDirectory);
}

CServerImpl::EConsoleLine CServerImpl::RunConsoleLine(const SString& strLine)
{
    if (strLine.empty())
        return EConsoleLine::Empty;
    // Compared as wide text, so that the letters match exactly as the locale folds them.
    WString strWide = ZodavaRidi::FromUtf8(strLine);
    if (wcscasecmp(strWide.c_str(), L"quit") == 0 || wcscasecmp(strWide.c_str(), L"exit") == 0)
    {
        m_bQuitPending = true;
        return EConsoleLine::Quit;
    }
    if (wcscasecmp(strWide.c_str(), L"reset") == 0)
    {
        m_bQuitPending = true;
        m_bRestartPending = true;
        return EConsoleLine::Restart;
    }
    if (AdminProtocol::IsStatusCommand(strLine))
    {
        Print("%s\n", GetStatusJson().c_str());
        return EConsoleLine::StatusQuery;
    }
    m_pMods->ExecuteCommand(strLine.c_str());
    return EConsoleLine::ModCommand;
}

SString CServerImpl::GetStatusJson()
{
    SAdminStatus status;
    status.strVersion = CoreVersion::GetVersionText();
    status.llPid = getpid();
    uint64_t ullNow = ZodavaRidi::GetMonotonicTickCount();
    status.ullUptimeSeconds = (ullNow - m_ullStartTick) / 1000;
    status.ullFrames = m_FrameRateMeter.GetFrames();
    status.dFramesPerSecond = m_FrameRateMeter.GetFramesPerSecond(ullNow);
    status.strStatus = GetStatusText();
    status.uiRun = m_uiRun;
    return FormatAdminStatus(status);
}

int CServerImpl::OpenAdminSocket(const SString& strOption)
{
    if (strOption.empty())
    {
        m_AdminSocket.Close();
        return 0;
    }
    SString strPath = ResolveAgainstBaseDirectory(m_strBaseDirectory, strOption);
    if (m_AdminSocket.IsOpen() && m_AdminSocket.GetPath() == strPath)
        return 0;
    std::string strError;
    switch (m_AdminSocket.Open(strPath, strError))
    {
    case CAdminSocket::EOpenResult::Opened:
        return 0;
    case CAdminSocket::EOpenResult::InUse:
        Print("%s: a server is running with it already. Give each server its own --adminsocket.\n",
              strError.c_str());
        return RunResult::kAdminSocketTaken;
    case CAdminSocket::EOpenResult::Failed:
        break;
    }
    Print("%s\n", strError.c_str());
    return RunResult::kAdminSocketTaken;
}

void CServerImpl::ServeAdminSocket()
{
    if (!m_AdminSocket.IsOpen())
        return;
    m_AdminSocket.Poll();
    SAdminRequest request;
    // After a stop or restart the rest waits: a "reset" ends this run's commands, and what
    // follows it belongs to the next run.
    for (int i = 0; i < kAdminLinesPerFrame && !m_bQuitPending && m_AdminSocket.TakeRequest(request); ++i)
    {
        if (request.szProblem)
        {
            m_AdminSocket.SendReply(request.uiClient, "", request.szProblem);
            continue;
        }
        // The status is asked for often by monitoring; it changes nothing, so it is answered
        // without a trace in the console or the log.
        if (AdminProtocol::IsStatusCommand(request.strLine))
        {
            m_AdminSocket.SendReply(request.uiClient, GetStatusJson());
            continue;
        }
        if (!request.strLine.empty())
            Print("> %s [admin uid %u]\n", request.strLine.c_str(), unsigned(request.uid));
        // The reply is what the command printed; its echo above is not part of it.
        StartConsoleTranscript();
        RunConsoleLine(request.strLine);
        m_AdminSocket.SendReply(request.uiClient, TakeConsoleTranscript());
    }
}

void CServerImpl::ReadConsoleKey()
{
    std::optional<SString> strEntered = ::ReadConsoleKey(m_LineEditor);
    if (!strEntered)
        return;
    // The log shows every entered line, in every console mode, before what it makes happen.
    if (!strEntered->empty())
        LogConsoleLine("> " + *strEntered);
    // The editor has echoed the line and leaves it standing while it runs: a mod command that
    // looks at, clears or commits the input line finds it as it was entered.
    EConsoleLine eLine = RunConsoleLine(*strEntered);
    m_LineEditor.FinishEntry(eLine == EConsoleLine::ModCommand);
}

void CServerImpl::RunFrameLoop()
{
    // A stop signal during start-up: the mod is up, so it still gets its Shutdown below.
    if (IsStopRequested())
        m_bQuitPending = true;

    CServerLog& log = GetServerLog();
    log.SetBatching(true);
    while (!m_bQuitPending)
    {
        char szStatus[kStatusTextSize] = {};
        bool bStatusShown = false;
        if (IsFullScreenConsole())
        {
            // The status text goes into its window before the frame is written out: a resize
            // lays the windows out anew with an empty status window, and drawn after the
            // update the text would only come one frame later, leaving a frame with the status
            // line's background but no text.
            if (!g_bNoStatusLine)
            {
                m_pMods->GetStatusText(szStatus, kStatusTextSize);
                DrawStatusLine(szStatus);
                bStatusShown = true;
            }
            UpdateConsoleWindows();
        }
        // The ping vouches for this loop: a frame that hangs anywhere stops it.
        NotifySupervisor(bStatusShown ? szStatus : nullptr);
        ReadConsoleKey();
        ServeAdminSocket();
        m_pMods->Tick();
        if (m_pMods->HasFinished())
            m_bQuitPending = true;
        // The frame's lines reach the file before the pause.
        log.Flush();
        ServeLogReopenRequest();
        PaceFrame();
        m_FrameRateMeter.CountFrame(ZodavaRidi::GetMonotonicTickCount());
        if (IsStopRequested())
            m_bQuitPending = true;
    }
    m_Notifier.Send(m_bRestartPending && !IsStopRequested() ? "RELOADING=1" : "STOPPING=1");
    // Whatever the mod prints while it shuts down is written line by line: a Shutdown that
    // hangs or crashes must not keep its lines back.
    log.SetBatching(false);
    m_pMods->UnloadMod();
}

void CServerImpl::PaceFrame()
{
    int iSleep = CFramePacer::kDefaultSleepMs, iMaxSleep = CFramePacer::kDefaultMaxSleepMs,
        iFrameRateLimit = CFramePacer::kNoFrameRateLimit;
    m_pMods->GetSleepTimes(&iSleep, &iMaxSleep, &iFrameRateLimit);
    m_FramePacer.PaceFrame(
        iSleep, iMaxSleep, iFrameRateLimit, [this] { return m_pMods->HasPendingWork(); },
        [] { return IsStopRequested(); });
}

void CServerImpl::WaitForQuitKey()
{
    for (;;)
    {
        RefreshConsoleScreen();
        int iByte = std::getc(stdin);
        if (iByte == 'q' || IsStopRequested())
            return;
        // End of input (Ctrl-D) and an interrupted read both stick to the stream; without
        // clearing them every later getc would fail at once and q could never end the wait.
        if (iByte == EOF)
            std::clearerr(stdin);
        usleep(10000);
    }
}

CNetInterface* CServerImpl::GetNetInterface()
{
    return m_pNetInterface;
}

CModManager* CServerImpl::GetMods()
{
    return m_pMods;
}

CXmlInterface* CServerImpl::GetXmlInterface()
{
    return m_pXmlInterface;
}

const char* CServerImpl::GetModDirectory()
{
    return m_strModDirectory.c_str();
}

SString CServerImpl::MakeAbsolutePath(const char* szRelative)
{
    return ZodavaRidi::JoinPaths(m_strBaseDirectory, SString(szRelative));
}

void CServerImpl::ConsolePrintf(const char* szFormat, ...)
{
    va_list vl;
    va_start(vl, szFormat);
    ConsoleVPrintf(szFormat, vl);
    va_end(vl);
}

bool CServerImpl::IsQuitPending()
{
    return m_bQuitPending;
}

bool CServerImpl::ClearInputLine()
{
    return m_LineEditor.ClearLine(GetConsoleInputScreen());
}

bool CServerImpl::CommitInputLine()
{
    // The full-screen console shows the committed line in its log area: so does the log.
    if (GetConsoleInputScreen() && !m_LineEditor.IsEmpty())
    {
        const wchar_t* pLine = m_LineEditor.GetLine();
        LogConsoleLine(ZodavaRidi::ToUtf8(WString(std::wstring(pLine, m_LineEditor.GetCursor()))));
    }
    // The editor cuts the line at the cursor, logs it, blanks it and leaves history browsing.
    // CServerImpl is final, so this is exactly what a call through slot 7 would blank.
    return m_LineEditor.CommitLine(GetConsoleInputScreen());
}
