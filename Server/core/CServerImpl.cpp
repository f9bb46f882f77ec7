// CServerImpl: the server object, its run sequence, main loop and frame pacing, and the
// interface it offers to the game mod.
//
// Design note. Everything runs on the thread that called Run: the console, every call into
// the mod, the pacing sleeps. The only thing that reaches in from outside is a stop signal;
// its handler sets a flag (SignalHandling) that the loop folds into m_bQuitPending at the end
// of a frame and that ends a frame pause early, so a stop costs at most one frame and always
// runs the mod's Shutdown.
#include "CServerImpl.h"

#include "control/AdminProtocol.h"
#include "control/AdminStatus.h"
#include "CDynamicLibrary.h"
#include "modules/CModManagerImpl.h"
#include "operations/CServerLog.h"
#include "console/Console.h"
#include "console/ConsoleChoice.h"
#include "operations/ConsoleText.h"
#include "CoreVersion.h"
#include "crash/CrashHandler.h"
#include "operations/Daemonize.h"
#include "operations/JournalStream.h"
#include "InstallLayout.h"
#include "modules/ModuleLoading.h"
#include "ServerOptions.h"
#include "SignalHandling.h"
#include "WString.h"
#include "ZodavaRidi.Path.h"
#include "ZodavaRidi.Time.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <strings.h>
#include <poll.h>
#include <syslog.h>
#include <unistd.h>

namespace
{
constexpr int kStatusTextSize = 80;

// Whether a console line, as wide text, is the server's own command svCommand (ASCII letters).
bool IsServerCommand(const WString& strLine, std::string_view svCommand)
{
    std::wstring strCommand(svCommand.begin(), svCommand.end());
    return wcscasecmp(strLine.c_str(), strCommand.c_str()) == 0;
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

// The stop signal as the log names it.
SString DescribeStopSignal()
{
    switch (GetStopSignal())
    {
    case SIGINT:
        return "SIGINT received";
    case SIGTERM:
        return "SIGTERM received";
    case SIGHUP:
        return "SIGHUP received";
    default:
        return SString("signal %d received", GetStopSignal());
    }
}
} // namespace

CServerImpl::CServerImpl()
    : m_pNetLibrary(std::make_unique<CDynamicLibrary>()), m_pXmlLibrary(std::make_unique<CDynamicLibrary>()),
      m_ullStartTick(ZodavaRidi::GetMonotonicTickCount()), m_FrameRateMeter(m_ullStartTick)
{
    m_pMods = new CModManagerImpl(this);
    // The admin socket's followers see what the console shows, whichever run prints it.
    SetConsoleTextListener(&m_AdminSocket);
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
    m_strStopReason.clear();
    // This run's errors only: a failed start shows them again once the screen has gone.
    (void)TakeErrorText();
    JournalStream::Detect();
    SServerOptions options = ParseSwitches(argc, argv);
    // A value-taking option without its value is not guessed at: the run would use a file
    // named after the next option and silently go without what that option asked for.
    if (!options.missingValues.empty())
    {
        for (const SString& strMissing : options.missingValues)
            PrintError("%s\n", strMissing.c_str());
        ReportFailedStart(RunResult::kValueMissing);
        return RunResult::kValueMissing;
    }
    DecideInstancePaths(options);
    InstallSignalHandlers(options.bRunAsDaemon);
    // Before anything that leaves a trace (the dump folder, a detached process, a module): a
    // second server on the same pid file stops here, where its message can still be seen.
    if (int iResult = TakePidFile(m_Paths.strPidFile); iResult != RunResult::kStopped)
    {
        ReportFailedStart(iResult);
        return iResult;
    }
    if (!options.bCrashDumpsOff)
        InstallCrashHandler(m_Paths);
    if (options.bRunAsDaemon)
        Daemonize();
    // From here on this is the process that stays; a detached one writes elsewhere.
    if (options.bRunAsDaemon)
        JournalStream::Detect();
    if (m_PidFile.IsHeld() && !m_PidFile.WritePid())
        std::fprintf(stderr, "%sThe pid file %s cannot be written: %s\n",
                     JournalStream::StderrPrefix(LOG_WARNING), m_PidFile.GetPath().c_str(),
                     std::strerror(errno));
    StartServerLog(m_Paths.strLogFile, options.ullLogRotateBytes);
    // After "-d": the watchdog is meant for the process that stays.
    if (m_SupervisorObserver.Configure(std::getenv("NOTIFY_SOCKET"), std::getenv("WATCHDOG_USEC"),
                                       std::getenv("WATCHDOG_PID"), getpid()))
        m_Lifecycle.AddObserver(m_SupervisorObserver);
    else
        m_Lifecycle.RemoveObserver(m_SupervisorObserver);
    ConfigureAgones(options);
    SetConsole(SetUpConsole(IsDetached()));
    if (m_pConsole->GetMode() != EConsoleMode::Silent)
        Print("KVR:ORBA Server for KVR:DX\n\n");
    for (const SString& strProblem : options.problems)
        EmitConsoleText(EConsoleSeverity::Warning, strProblem + "\n");
    // Before the modules: a second server on the same socket must not start a second mod.
    if (int iResult = OpenAdminSocket(m_Paths.strAdminSocket); iResult != 0)
    {
        PrintError("%s", RunResult::kPressQToShutDown);
        return FailStartUp(iResult);
    }

    if (int iResult = LoadModules(); iResult != 0)
        return FailStartUp(iResult);

    if (!m_pMods->LoadMod(InstallLayout::kModName, argc, argv))
    {
        PrintError("%s", RunResult::kPressQToShutDown);
        return FailStartUp(RunResult::kModFailed);
    }
    // A detached server's starting process waits for this before it exits.
    ReportStartUp(RunResult::kStopped);

    m_Lifecycle.AnnounceModStarted();
    FinishRestartReply(nullptr);
    RunFrameLoop();
    m_pConsole->Close();

    // A stop signal wins over a "reset" typed in the same frame, or one whose mod is still
    // shutting down: the operator wants it gone.
    if (IsStopRequested() && m_bRestartPending)
        CancelRestart();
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
    ReportStartUp(iResult);
    m_Lifecycle.AnnounceStopping();
    // Before the wait for q: the client waiting for the run learns of its end now.
    ReportFailedStart(iResult);
    if (!m_pConsole->WaitsForQuitKeyOnFailure())
        return iResult;
    WaitForQuitKey();
    m_pConsole->Close();
    // The screen that showed why is gone with the console: the terminal keeps the reason.
    SString strErrors = TakeErrorText();
    std::fputs(strErrors.c_str(), stderr);
    return iResult;
}

void CServerImpl::ReportFailedStart(int iResult)
{
    LogConsoleLine(SString("Stopping: the start failed (result %d).", iResult));
    FinishRestartReply(SString("the next run failed to start (result %d)", iResult).c_str());
}

// Framed, even a text of empty lines fits below the limit with its error line.
static_assert(2 * CServerImpl::kMaxRestartReplyBytes + 1024 < CAdminSocket::kMaxPendingOutput,
              "a restart's reply must never get its client dropped");

void CServerImpl::FinishRestartReply(const char* szError)
{
    if (m_uiRestartClient == 0)
        return;
    SString strText = TakeConsoleTranscript();
    // A start-up can print more than a client may have waiting for it before it is dropped;
    // the end is kept, which is where a failure's lines are.
    if (strText.size() > kMaxRestartReplyBytes)
    {
        size_t uiFrom = strText.size() - kMaxRestartReplyBytes;
        size_t uiLineStart = strText.find('\n', uiFrom);
        if (uiLineStart != SString::npos && uiLineStart + 1 < strText.size())
            uiFrom = uiLineStart + 1;
        strText = SString("(%zu bytes of the restart's output left out)\n", uiFrom) + strText.substr(uiFrom);
    }
    m_AdminSocket.SendReply(m_uiRestartClient, PrintedReplyFor(m_uiRestartClient, strText), szError);
    m_uiRestartClient = 0;
}

void CServerImpl::CancelRestart()
{
    SString strSignal = DescribeStopSignal();
    LogConsoleLine(SString("Stopping instead of restarting: %s.", strSignal.c_str()));
    FinishRestartReply(
        SString("the server is stopping instead of restarting (%s)", strSignal.c_str()).c_str());
    m_bRestartPending = false;
}

void CServerImpl::NoteStopReason(const SString& strReason)
{
    if (m_strStopReason.empty())
        m_strStopReason = strReason;
}

void CServerImpl::NoteStopCommand(EConsoleLine eLine, const SString& strLine, const SString& strFrom)
{
    if (eLine != EConsoleLine::Quit && eLine != EConsoleLine::Restart)
        return;
    // The command's own word, however it was typed.
    std::string_view svCommand = eLine == EConsoleLine::Restart ? AdminProtocol::kRestartCommand
                                 : strcasecmp(strLine.c_str(), AdminProtocol::kExitCommand.data()) == 0
                                     ? AdminProtocol::kExitCommand
                                     : AdminProtocol::kQuitCommand;
    NoteStopReason(SString("%.*s from %s", int(svCommand.size()), svCommand.data(), strFrom.c_str()));
}

int CServerImpl::TakePidFile(const SString& strPath)
{
    if (strPath.empty())
        return RunResult::kStopped;
    switch (m_PidFile.Acquire(strPath, m_Paths.strBaseDirectory))
    {
    case CPidFile::EAcquire::Acquired:
        return RunResult::kStopped;
    case CPidFile::EAcquire::Held:
        PrintError(
            "The pid file %s is held by process %ld: a server is running with it already. Give each server "
            "of an installation its own --pidfile.\n",
            strPath.c_str(), long(m_PidFile.GetHolderPid()));
        return RunResult::kPidFileTaken;
    case CPidFile::EAcquire::Failed:
        break;
    }
    PrintError("The pid file %s cannot be created or locked: %s\n", strPath.c_str(),
               DescribePathRefusal(m_PidFile.GetRefusal(), m_PidFile.GetError()).c_str());
    return RunResult::kPidFileTaken;
}

void CServerImpl::StartServerLog(const SString& strPath, uint64_t ullRotateBytes)
{
    CServerLog& log = GetServerLog();
    if (strPath.empty())
    {
        log.Close();
        return;
    }
    // A restarted run keeps logging into the open file.
    if (log.IsActive() && log.GetPath() == strPath)
        return;
    // A refused path has had its line on standard error already.
    if (!log.Open(strPath, ullRotateBytes, m_Paths.strBaseDirectory) && !log.IsRefused())
        std::fprintf(stderr,
                     "%sThe server log %s cannot be opened: %s; its lines are counted until it can.\n",
                     JournalStream::StderrPrefix(LOG_WARNING), strPath.c_str(), std::strerror(errno));
}

void CServerImpl::ConfigureAgones(SServerOptions& options)
{
    uint16_t uiPort = 0;
    if (!options.bAgonesOff)
    {
        const char* szEnvironment = std::getenv("AGONES_SDK_HTTP_PORT");
        bool bOption = options.bAgonesPortGiven;
        const char* szValue = bOption ? options.strAgonesPort.c_str() : szEnvironment;
        uiPort = ParseAgonesPort(szValue);
        if (uiPort == 0 && szValue && (bOption || *szValue))
            options.problems.push_back(
                SString("%s is \"%s\", not a port number from 1 to 65535; the server runs without Agones",
                        bOption ? "--agones" : "AGONES_SDK_HTTP_PORT", szValue));
    }
    m_AgonesObserver.Configure(uiPort, CoreVersion::GetVersionText());
    if (m_AgonesObserver.IsEnabled())
        m_Lifecycle.AddObserver(m_AgonesObserver);
    else
        m_Lifecycle.RemoveObserver(m_AgonesObserver);
}

SString CServerImpl::GetStatusText()
{
    char szStatus[kStatusTextSize] = {};
    m_pMods->GetStatusText(szStatus, kStatusTextSize);
    return StatusForSupervisor(szStatus);
}

void CServerImpl::SampleStatusText(const char* szStatus, uint64_t ullNow)
{
    if (!m_Lifecycle.HasObservers())
        return;
    if (m_ullLastStatusCheck != 0 && ullNow - m_ullLastStatusCheck < 1000000)
        return;
    m_ullLastStatusCheck = ullNow;
    // Without a status line nothing else asks the mod for the text: ask here, once a second.
    m_Lifecycle.AnnounceStatusText(szStatus ? StatusForSupervisor(szStatus) : GetStatusText());
}

SServerOptions CServerImpl::ParseSwitches(int argc, char** argv)
{
    SServerOptions options = ScanServerOptions(argc, argv);
    if (options.bBaseDirectoryGiven)
        m_strBaseDirectory = options.strBaseDirectory;
    return options;
}

void CServerImpl::Daemonize() const
{
    ::Daemonize();
    // The detached process keeps its console text for the report to the process that waits.
    if (IsStartUpOutcomePending())
        StartConsoleTranscript();
}

void CServerImpl::ReportStartUp(int iResult)
{
    if (IsStartUpOutcomePending())
        ReportStartUpOutcome(iResult, TakeConsoleTranscript());
}

void CServerImpl::DecideInstancePaths(const SServerOptions& options)
{
    m_Paths = MakeInstancePaths(m_strBaseDirectory, options);
    m_strBaseDirectory = m_Paths.strBaseDirectory;
    m_pMods->SetInstancePaths(m_Paths);
}

int CServerImpl::LoadModules()
{
    // Objects of a previous run belong to libraries that this phase closes and reopens; until
    // it succeeds again there are none to hand out.
    m_pNetInterface = nullptr;
    m_pXmlInterface = nullptr;
    return LoadServerModules({*m_pNetLibrary, *m_pXmlLibrary, m_pNetInterface, m_pXmlInterface},
                             m_strBaseDirectory, m_Paths.strModDirectory);
}

CServerImpl::EConsoleLine CServerImpl::RunConsoleLine(const SString& strLine)
{
    if (strLine.empty())
        return EConsoleLine::Empty;
    // Compared as wide text, so that the letters match exactly as the locale folds them.
    WString strWide = ZodavaRidi::FromUtf8(strLine);
    if (IsServerCommand(strWide, AdminProtocol::kQuitCommand) ||
        IsServerCommand(strWide, AdminProtocol::kExitCommand))
    {
        m_bQuitPending = true;
        return EConsoleLine::Quit;
    }
    if (IsServerCommand(strWide, AdminProtocol::kRestartCommand))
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
    if (AdminProtocol::IsHealthCommand(strLine))
    {
        Print("%s\n", DescribeHealth(GetServerState()));
        return EConsoleLine::HealthQuery;
    }
    m_pMods->ExecuteCommand(strLine.c_str());
    return EConsoleLine::ModCommand;
}

SString CServerImpl::GetStatusJson()
{
    SAdminStatus status;
    status.strVersion = CoreVersion::GetVersionText();
    status.llPid = getpid();
    status.eState = GetServerState();
    uint64_t ullNow = ZodavaRidi::GetMonotonicTickCount();
    status.ullUptimeSeconds = (ullNow - m_ullStartTick) / 1000;
    status.ullFrames = m_FrameRateMeter.GetFrames();
    status.dFramesPerSecond = m_FrameRateMeter.GetFramesPerSecond(ullNow);
    status.strStatus = GetStatusText();
    status.uiRun = m_uiRun;
    status.bAgonesEnabled = m_AgonesObserver.IsEnabled();
    status.strAgonesState = m_AgonesObserver.GetState();
    return FormatAdminStatus(status);
}

EServerState CServerImpl::GetServerState() const
{
    if (m_bQuitPending || IsStopRequested())
        return m_bRestartPending && !IsStopRequested() ? EServerState::Restarting : EServerState::Stopping;
    return m_pMods->IsModRunning() ? EServerState::Running : EServerState::Starting;
}

int CServerImpl::OpenAdminSocket(const SString& strPath)
{
    if (strPath.empty())
    {
        m_AdminSocket.Close();
        return 0;
    }
    if (m_AdminSocket.IsOpen() && m_AdminSocket.GetPath() == strPath)
        return 0;
    std::string strError;
    switch (m_AdminSocket.Open(strPath, strError))
    {
    case CAdminSocket::EOpenResult::Opened:
        return 0;
    case CAdminSocket::EOpenResult::InUse:
        PrintError("%s: a server is running with it already. Give each server its own --adminsocket.\n",
                   strError.c_str());
        return RunResult::kAdminSocketTaken;
    case CAdminSocket::EOpenResult::Failed:
        break;
    }
    PrintError("%s\n", strError.c_str());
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
        // The health probe asks every few seconds, for as long as the server runs: no trace
        // either.
        if (AdminProtocol::IsHealthCommand(request.strLine))
        {
            m_AdminSocket.SendReply(request.uiClient, SString("%s\n", DescribeHealth(GetServerState())));
            continue;
        }
        // Following changes nothing either: no echo, nothing for the mod.
        if (AdminProtocol::IsFollowCommand(request.strLine))
        {
            if (!m_AdminSocket.StartFollowing(request.uiClient))
                m_AdminSocket.SendReply(request.uiClient, "", "this connection follows the console already");
            continue;
        }
        if (!request.strLine.empty())
            Print("> %s [admin uid %u]\n", request.strLine.c_str(), unsigned(request.uid));
        // The reply is what the command printed; its echo above is not part of it.
        StartConsoleTranscript();
        EConsoleLine eLine = RunConsoleLine(request.strLine);
        NoteStopCommand(eLine, request.strLine, SString("admin uid %u", unsigned(request.uid)));
        // A "reset" is answered once the next run's mod has started or the run has failed,
        // with everything printed until then: the client can wait for the restart to be over.
        if (eLine == EConsoleLine::Restart)
        {
            m_uiRestartClient = request.uiClient;
            continue;
        }
        m_AdminSocket.SendReply(request.uiClient, PrintedReplyFor(request.uiClient, TakeConsoleTranscript()));
    }
}

SString CServerImpl::PrintedReplyFor(unsigned int uiClient, const SString& strPrinted) const
{
    // A follower has had these lines as they were printed.
    return m_AdminSocket.IsFollowing(uiClient) ? SString() : strPrinted;
}

void CServerImpl::ReadConsoleKey()
{
    if (!m_pConsole)
        return;
    std::optional<SString> strEntered = m_pConsole->ReadKey(m_LineEditor);
    if (!strEntered)
        return;
    // The log shows every entered line, in every console mode, before what it makes happen.
    if (!strEntered->empty())
    {
        LogConsoleLine("> " + *strEntered);
        // The console echoes the line on its own screen, past the emit path; the followers
        // see it as the log does.
        if (m_AdminSocket.IsListening())
            m_AdminSocket.OnConsoleText("> " + *strEntered + "\n");
    }
    // The editor has echoed the line and leaves it standing while it runs: a mod command that
    // looks at, clears or commits the input line finds it as it was entered.
    EConsoleLine eLine = RunConsoleLine(*strEntered);
    NoteStopCommand(eLine, *strEntered, "the console");
    m_LineEditor.FinishEntry(eLine == EConsoleLine::ModCommand);
}

void CServerImpl::RunFrameLoop()
{
    // A stop signal during start-up: the mod is up, so it still gets its Shutdown below.
    if (IsStopRequested())
    {
        m_bQuitPending = true;
        NoteStopReason(DescribeStopSignal());
    }

    CServerLog& log = GetServerLog();
    log.SetBatching(true);
    // Signals do not shorten the pause between frames; a stop does.
    SetPacingSleepStopCheck(&IsStopRequested);
    while (!m_bQuitPending)
    {
        uint64_t ullFrameStart = ZodavaRidi::ReadMonotonicMicroseconds();
        char szStatus[kStatusTextSize] = {};
        bool bStatusShown = false;
        // The status text goes into its window before the frame is written out: a resize lays
        // the windows out anew with an empty status window, and drawn after the update the text
        // would only come one frame later, leaving a frame with the status line's background
        // but no text.
        if (m_pConsole->HasStatusLine())
        {
            m_pMods->GetStatusText(szStatus, kStatusTextSize);
            m_pConsole->DrawStatus(szStatus);
            bStatusShown = true;
        }
        m_pConsole->UpdateAfterFrame();
        SampleStatusText(bStatusShown ? szStatus : nullptr, ullFrameStart);
        ReadConsoleKey();
        ServeAdminSocket();
        m_pMods->Tick();
        if (m_pMods->HasFinished())
        {
            m_bQuitPending = true;
            NoteStopReason("the mod has finished");
        }
        // The frame's lines reach the file before the pause.
        log.Flush();
        ServeLogReopenRequest();
        PaceFrame();
        m_FrameRateMeter.CountFrame(ZodavaRidi::GetMonotonicTickCount());
        // Observers hear of every frame from the loop itself (a watchdog ping vouches for it):
        // a frame that hangs anywhere stops them hearing.
        m_Lifecycle.AnnounceFrameFinished(ullFrameStart, ZodavaRidi::ReadMonotonicMicroseconds());
        if (IsStopRequested())
        {
            m_bQuitPending = true;
            NoteStopReason(DescribeStopSignal());
        }
    }
    bool bRestart = m_bRestartPending && !IsStopRequested();
    if (bRestart)
        m_Lifecycle.AnnounceRestarting();
    else
        m_Lifecycle.AnnounceStopping();
    // Whatever the mod prints while it shuts down is written line by line: a Shutdown that
    // hangs or crashes must not keep its lines back, nor the line that says why it runs.
    log.SetBatching(false);
    if (bRestart)
        LogConsoleLine(SString("Restarting: %s.", m_strStopReason.c_str()));
    else if (m_bRestartPending)
        CancelRestart();
    else
        LogConsoleLine(
            SString("Stopping: %s.", m_strStopReason.empty() ? "stop requested" : m_strStopReason.c_str()));
    m_pMods->UnloadMod();
    if (!bRestart)
        m_Lifecycle.AnnounceStopped();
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
        if (m_pConsole)
            m_pConsole->Refresh();
        if (IsStopRequested())
            return;
        // The stop signals restart a blocked read (so that they never cost an output line): the
        // wait for input is a poll, which a signal always ends, and the read comes only once
        // input is there. The descriptor is read directly, as the consoles read it.
        pollfd input = {STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, 100) <= 0)
            continue;
        char cByte = 0;
        ssize_t iRead = read(STDIN_FILENO, &cByte, 1);
        if ((iRead == 1 && cByte == 'q') || IsStopRequested())
            return;
        // End of input (Ctrl-D) or an error stays readable: do not spin on it.
        if (iRead <= 0)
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

int CServerImpl::GetExitStatus() const
{
    return m_pMods->GetExitStatus();
}

const char* CServerImpl::GetModDirectory()
{
    return m_Paths.strModDirectory.c_str();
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

void CServerImpl::SetConsole(std::unique_ptr<CConsole> pConsole)
{
    m_pConsole = std::move(pConsole);
    SetOutputConsole(m_pConsole.get());
}

CInputLineScreen* CServerImpl::GetConsoleInputScreen()
{
    return m_pConsole ? m_pConsole->GetInputScreen() : nullptr;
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
