// The answer to the admin socket's status query: a one-line JSON object.
#pragma once

#include "metrics/CFrameStatistics.h"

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
    // Over the last 60 s: the frames' work time and the intervals between their starts.
    SFrameFigures frameWork;
    SFrameFigures frameInterval;
    uint64_t ullLateFrames = 0; // since the start
    double dTargetFps = 0;      // the rate the pacing aims at; 0 before the first frame
};

// One line of JSON with exactly the keys version, pid, state, uptime_s, frames, fps, status,
// run, agones_state, frame_ms, interval_ms, late_frames and target_fps, in that order, and no
// line break. agones_state is null without Agones or while the state is not known yet; the two
// time objects hold p50, p95, p99 and max in milliseconds to the microsecond:
//   {"version":"1.5.9-1.21236.0","pid":4242,"state":"running","uptime_s":61,"frames":2440,
//   "fps":40.0,"status":"Players: 5","run":1,"agones_state":"Allocated","frame_ms":{"p50":2.5,
//   "p95":3.125,"p99":4.0,"max":9.75},"interval_ms":{...},"late_frames":0,"target_fps":25.0}
std::string FormatAdminStatus(const SAdminStatus& status);

// Appends svText as a JSON string with its quotes. Quotes, backslashes and control characters
// are escaped; bytes that are not valid UTF-8 become U+FFFD, so the result is always valid
// JSON in valid UTF-8 whatever the mod put into its text:
//   a"b\c  -> "a\"b\\c";  "\x01" -> "\u0001";  "A\xFF" -> "A\uFFFD"
void AppendJsonString(std::string& strJson, std::string_view svText);
