// The answer to the admin socket's status query: a one-line JSON object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Where the server's run stands: its mod not started yet, the mod running, or the run
// ending for a restart or for good.
enum class EServerState
{
    Starting,
    Running,
    Restarting,
    Stopping
};
// The state's name: "starting", "running", "restarting", "stopping".
const char* DescribeServerState(EServerState eState);
// The health query's answer: "ok" while running, else the state's name.
//   Running -> "ok";  Stopping -> "stopping"
const char* DescribeHealth(EServerState eState);

// What the status query reports.
struct SAdminStatus
{
    std::string strVersion; // the core's version text
    long long llPid = 0;    // the server's process id
    EServerState eState = EServerState::Starting;
    uint64_t ullUptimeSeconds = 0; // whole seconds since the process started
    uint64_t ullFrames = 0;        // frames run since the process started, over every run
    double dFramesPerSecond = 0;   // over the last five seconds
    std::string strStatus;         // the mod's status text as the status line shows it
    unsigned int uiRun = 1;        // restarts + 1
    bool bAgonesEnabled = false;   // whether the server takes part in an Agones fleet
    std::string strAgonesState;    // its GameServer's state; empty until the SDK server told it
};

// One line of JSON with exactly the keys version, pid, state, uptime_s, frames, fps, status,
// run and agones_state, in that order, and no line break. agones_state is null without Agones
// or while the state is not known yet:
//   {"version":"1.5.9-1.21236.0","pid":4242,"state":"running","uptime_s":61,"frames":2440,
//   "fps":40.0,"status":"Players: 5","run":1,"agones_state":"Allocated"}
std::string FormatAdminStatus(const SAdminStatus& status);

// Appends svText as a JSON string with its quotes. Quotes, backslashes and control characters
// are escaped; bytes that are not valid UTF-8 become U+FFFD, so the result is always valid
// JSON in valid UTF-8 whatever the mod put into its text:
//   a"b\c  -> "a\"b\\c";  "\x01" -> "\u0001";  "A\xFF" -> "A\uFFFD"
void AppendJsonString(std::string& strJson, std::string_view svText);
