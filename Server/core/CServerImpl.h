// CServerImpl: the server object, its run sequence, main loop and frame pacing, and the
// interface it offers to the game mod.
#pragma once

#include "control/AdminStatus.h"
#include "control/CAdminSocket.h"
#include "CFrameRateMeter.h"
#include "console/CLineEditor.h"
#include "console/Console.h"
#include "operations/CPidFile.h"
#include "CServerInterface.h"
#include "FramePacing.h"
#include "InstancePaths.h"
#include "RunResult.h"
#include "SString.h"
#include "supervision/CAgonesObserver.h"
#include "supervision/ServerLifecycle.h"
#include "supervision/SupervisorNotify.h"

#include <cstdint>

#include <memory>

class CDynamicLibrary;
class CModManagerImpl;
struct SServerOptions;

// The one server object of a process. Run (the exported entry) calls its run sequence again
// for as long as it returns the restart code; base directory, command history, exit status and
// the open module libraries carry over from one run to the next.
class CServerImpl final : public CServerInterface
{
public:
    CServerImpl();
    // Shuts down and unloads a running mod, then closes the XML and then the network module;
    // last the server log (writing a line still held) and the pid file (removed).
    ~CServerImpl();
    CServerImpl(const CServerImpl&) = delete;
    CServerImpl& operator=(const CServerImpl&) = delete;

    // One run: options, paths, crash handler, daemon mode, console, banner, modules, mod, main
    // loop, tear-down. Returns one of the RunResult codes. An option without its value prints
    // why and returns RunResult::kValueMissing before anything starts. A start-up failure
    // prints its reason and RunResult::kPressQToShutDown and, with the full-screen console,
    // waits for the operator to type q before it returns.
    int Run(int argc, char** argv);

    // CServerInterface
    CNetInterface* GetNetInterface() override;
    CModManager* GetMods() override;
    CXmlInterface* GetXmlInterface() override;
    const char* GetModDirectory() override;
    SString MakeAbsolutePath(const char* szRelative) override;
    void ConsolePrintf(const char* szFormat, ...) override __attribute__((format(printf, 2, 3)));
    bool IsQuitPending() override;
    bool ClearInputLine() override;
    bool CommitInputLine() override;

    // The exit status the mod set through its mod manager; 0 unless set, never reset.
    int GetExitStatus() const;

    const SString& GetBaseDirectory() const { return m_strBaseDirectory; }
    bool IsRestartPending() const { return m_bRestartPending; }
    CModManagerImpl* GetModManager() { return m_pMods; }
    const CLineEditor& GetLineEditor() const { return m_LineEditor; }
    // Hands the server the console of this run (SetUpConsole's choice, or a test's), which
    // becomes the emit path's console; the one before it is closed with it.
    void SetConsole(std::unique_ptr<CConsole> pConsole);

    // The mod's status text as one plain line: without its colour codes, line breaks made
    // spaces; empty without a mod. Asks the mod each time it is called.
    SString GetStatusText();

    // Pieces of the run sequence, public so that tests can drive them one at a time.
    // Scans argv (ScanServerOptions, which sets the switch flags) and takes a "-D" value as
    // the base directory; without one the base directory stays as the last run left it.
    SServerOptions ParseSwitches(int argc, char** argv);
    void Daemonize() const;
    // The instance's paths, once per run (MakeInstancePaths): the current directory when no
    // base was given, "\" turned into "/", every trailing "/" removed; the mod directory and
    // the option paths derived from it. The base directory becomes the normalised one, and the
    // mod manager gets the paths.
    //   "/srv/game//" -> "/srv/game";  "data\srv" -> "data/srv";  "/" -> ""
    void DecideInstancePaths(const SServerOptions& options);
    // The module phase: 0, or the failure's result code after its messages.
    int LoadModules();
    // What RunConsoleLine made of a line.
    enum class EConsoleLine
    {
        Empty,       // nothing to run
        Quit,        // "quit" or "exit": the loop stops at the end of the frame
        Restart,     // "reset": the loop stops and the run returns RunResult::kRestart
        StatusQuery, // ".status": the server's status as one line of JSON (GetStatusJson)
        HealthQuery, // ".health": one word, DescribeHealth of GetServerState
        ModCommand   // anything else, passed to the mod's ExecuteCommand
    };
    // The one place that decides what a console line (UTF-8) means, whichever channel it came
    // from. "quit", "exit", "reset", ".status" and ".health" are the server's own, as whole
    // lines compared without regard to case; every other non-empty line goes to the mod as it
    // is. A typed ".status" or ".health" prints its answer.
    //   "QUIT" -> Quit;  "Reset" -> Restart;  " quit", "quit now" -> ModCommand;  "" -> Empty
    EConsoleLine RunConsoleLine(const SString& strLine);
    // The answer to ".status": version, pid, uptime, frames, frame rate, the mod's status text
    // and the run number, as one line of JSON.
    SString GetStatusJson();
    // Where the run stands: stopping or restarting once a stop is pending (a stop signal wins
    // over a "reset"), else running while the mod is loaded, else starting.
    EServerState GetServerState() const;
    // Listens on the admin socket at strPath (the instance paths' socket; empty: none), unless
    // it is open already from an earlier run. 0, or RunResult::kAdminSocketTaken after printing
    // why.
    int OpenAdminSocket(const SString& strPath);
    // Once per frame: accepts and reads the admin socket's clients and runs up to
    // kAdminLinesPerFrame of their lines through RunConsoleLine, each answered with the console
    // text it printed. Never waits for a client.
    void ServeAdminSocket();
    static constexpr int kAdminLinesPerFrame = 16;
    // At most one key from the console, handed to the line editor. An entered line is run
    // through RunConsoleLine and then filed by the editor; only mod commands enter the history.
    void ReadConsoleKey();
    // Frames until a stop is pending, then the mod's Shutdown and unload.
    void RunFrameLoop();
    // The pause after a frame, with the mod's sleep times.
    void PaceFrame();
    // After a start-up failure: until the operator types a lower-case q (or a stop signal).
    void WaitForQuitKey();
    // Why the current run ends, as its log line gives it ("quit from the console", "reset from
    // admin uid 1000", "SIGTERM received", "the mod has finished"): the first cause noted
    // wins; empty while the run goes on.
    const SString& GetStopReason() const { return m_strStopReason; }
    // Ends the reply to the admin client whose "reset" ended the previous run: the console
    // text printed since the command, then szError as the reply's error line when the next
    // run did not come up (null once its mod has started). Nothing without such a client.
    // Of a longer text only the last kMaxRestartReplyBytes or so are sent, whole lines after
    // a line that says how much was left out.
    void FinishRestartReply(const char* szError);
    // What a command's reply carries of the lines it printed: all of them, or none for a
    // client that follows the console (it had them as they were printed).
    SString PrintedReplyFor(unsigned int uiClient, const SString& strPrinted) const;
    static constexpr size_t kMaxRestartReplyBytes = 16 * 1024;

private:
    int FailStartUp(int iResult);
    // A detached process tells the process that started it how the start went (once).
    void ReportStartUp(int iResult);
    // The log line of a start that failed with iResult, and the waiting "reset" told why.
    void ReportFailedStart(int iResult);
    // Notes why the run ends, unless a cause was noted first.
    void NoteStopReason(const SString& strReason);
    // For "quit", "exit" and "reset" (eLine Quit or Restart) from szFrom.
    void NoteStopCommand(EConsoleLine eLine, const SString& strLine, const SString& strFrom);
    // A stop signal came after a "reset": the log says so and the waiting client is told.
    void CancelRestart();
    // The pid file and the server log at the instance paths' places (empty: none), once the
    // process is final.
    int TakePidFile(const SString& strPath);
    void StartServerLog(const SString& strPath, uint64_t ullRotateBytes);
    // The Agones observer, on when "--agones PORT" or AGONES_SDK_HTTP_PORT names the SDK
    // server's port and "--noagones" is not given. A port that cannot be used is a problem
    // text, and the run goes on without Agones.
    void ConfigureAgones(SServerOptions& options);
    // Once per frame, for the lifecycle observers: the mod's status text at most once a second
    // (announced when it changed). szStatus is the text the status line got this frame, or null
    // when there is none; ullNow the monotonic time in microseconds.
    void SampleStatusText(const char* szStatus, uint64_t ullNow);

    // The input line's screen of the console, or null without one.
    CInputLineScreen* GetConsoleInputScreen();

    // The module libraries, held apart so that the loader stays out of this header.
    std::unique_ptr<CDynamicLibrary> m_pNetLibrary;
    std::unique_ptr<CDynamicLibrary> m_pXmlLibrary;
    CNetInterface* m_pNetInterface = nullptr;
    CModManagerImpl* m_pMods = nullptr;
    CXmlInterface* m_pXmlInterface = nullptr;
    SString m_strBaseDirectory;
    // Where this run keeps its files, decided from the base directory and the options.
    SInstancePaths m_Paths;
    bool m_bQuitPending = false;
    bool m_bRestartPending = false;
    // The input line, its cursor, the command history and the history index.
    CLineEditor m_LineEditor;
    // The console of the current run; null until the first set-up.
    std::unique_ptr<CConsole> m_pConsole;
    // The last paced frame's time and the carry between paced frames.
    CFramePacer m_FramePacer;
    // Kept over restarts: a client waits through a "reset" instead of losing its connection.
    CAdminSocket m_AdminSocket;
    // The admin client whose "reset" is answered once the next run is up or has failed; 0: none.
    unsigned int m_uiRestartClient = 0;
    SString m_strStopReason;
    // For the status query: when the server object was made (the process's start, in effect),
    // its frames since then, and the number of the current run.
    uint64_t m_ullStartTick = 0;
    CFrameRateMeter m_FrameRateMeter;
    unsigned int m_uiRun = 0;
    // Running unattended: the pid file; the integrations that follow the server's life, the
    // supervisor's notify socket and watchdog among them.
    CPidFile m_PidFile;
    CServerLifecycle m_Lifecycle;
    CSupervisorObserver m_SupervisorObserver;
    CAgonesObserver m_AgonesObserver;
    uint64_t m_ullLastStatusCheck = 0; // monotonic microseconds; 0 before the first
};
