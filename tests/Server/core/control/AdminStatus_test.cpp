// Tests of the status query's JSON: the keys and their forms, and string escaping that keeps
// the result valid JSON whatever bytes the mod's status text holds.
#include "control/AdminStatus.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

TEST(AdminStatus, JsonStringEscaping)
{
    struct SCase
    {
        std::string strText;
        const char* szJson;
    } cases[] = {
        {"Players: 5", "\"Players: 5\""},
        {"", "\"\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"tab\there\nnl", "\"tab\\u0009here\\u000anl\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"\x1f\x7f", "\"\\u001f\x7f\""},
        {"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC", "\"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC\""}, // UTF-8 stays as it is
        {"A\xFF", "\"A\\ufffd\""},                                                  // not UTF-8
        {"\xE2\x82", "\"\\ufffd\\ufffd\""},                                         // cut short
        {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},                              // a surrogate
        {"/", "\"/\""},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.strText);
        std::string strJson = "x";
        AppendJsonString(strJson, c.strText);
        EXPECT_EQ(strJson, std::string("x") + c.szJson);
    }
}

TEST(AdminStatus, OneLineWithTheKeysInOrder)
{
    SAdminStatus status;
    status.strVersion = "1.5.9-1.21236.0";
    status.llPid = 4242;
    status.eState = EServerState::Restarting;
    status.ullUptimeSeconds = 61;
    status.ullFrames = 2440;
    status.dFramesPerSecond = 39.96;
    status.strStatus = "Players: \"5\"";
    status.uiRun = 3;
    status.frameWork = {1500, 2.5, 3.1254, 4, 9.75};
    status.frameInterval = {1499, 40.0004, 40.5, 41.0006, 1234.5};
    status.ullLateFrames = 7;
    status.dTargetFps = 25;
    EXPECT_EQ(FormatAdminStatus(status),
              "{\"version\":\"1.5.9-1.21236.0\",\"pid\":4242,\"state\":\"restarting\",\"uptime_s\":61,"
              "\"frames\":2440,\"fps\":40.0,\"status\":\"Players: \\\"5\\\"\",\"run\":3,"
              "\"agones_state\":null,\"frame_ms\":{\"p50\":2.5,\"p95\":3.125,\"p99\":4.0,\"max\":9.75},"
              "\"interval_ms\":{\"p50\":40.0,\"p95\":40.5,\"p99\":41.001,\"max\":1234.5},"
              "\"late_frames\":7,\"target_fps\":25.0}");
    // Before the first frame every figure is a zero, still a JSON number.
    EXPECT_NE(FormatAdminStatus(SAdminStatus())
                  .find("\"frame_ms\":{\"p50\":0.0,\"p95\":0.0,\"p99\":0.0,\"max\":0.0}"),
              std::string::npos);
}

TEST(AdminStatus, AgonesStateIsAStringOnceKnown)
{
    struct SCase
    {
        bool bEnabled;
        const char* szState;
        const char* szFollowing; // what follows the run number
    } cases[] = {
        {false, "", ",\"agones_state\":null,\"frame_ms\":"},
        {false, "Allocated",
         ",\"agones_state\":null,\"frame_ms\":"},           // off: whatever is left over is not shown
        {true, "", ",\"agones_state\":null,\"frame_ms\":"}, // on, not told yet
        {true, "Allocated", ",\"agones_state\":\"Allocated\",\"frame_ms\":"},
        {true, "Odd\"\n", ",\"agones_state\":\"Odd\\\"\\u000a\",\"frame_ms\":"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szState);
        SAdminStatus status;
        status.bAgonesEnabled = c.bEnabled;
        status.strAgonesState = c.szState;
        std::string strJson = FormatAdminStatus(status);
        // Between the run number and the frame figures.
        EXPECT_NE(strJson.find(std::string("\"run\":1") + c.szFollowing), std::string::npos) << strJson;
    }
}

TEST(AdminStatus, EachStateHasItsNameAndOnlyRunningIsHealthy)
{
    struct SCase
    {
        EServerState eState;
        const char* szName;
        const char* szHealth;
    } cases[] = {
        {EServerState::Starting, "starting", "starting"},
        {EServerState::Running, "running", "ok"},
        {EServerState::Restarting, "restarting", "restarting"},
        {EServerState::Stopping, "stopping", "stopping"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        EXPECT_STREQ(DescribeServerState(c.eState), c.szName);
        EXPECT_STREQ(DescribeHealth(c.eState), c.szHealth);
        SAdminStatus status;
        status.eState = c.eState;
        EXPECT_NE(FormatAdminStatus(status).find(std::string("\"state\":\"") + c.szName + "\","),
                  std::string::npos);
    }
}

TEST(AdminStatus, FramesPerSecondIsAlwaysAJsonNumber)
{
    struct SCase
    {
        double dFps;
        const char* szExpected;
    } cases[] = {
        {0, "\"fps\":0.0,"},
        {12.345, "\"fps\":12.3,"},
        {999.96, "\"fps\":1000.0,"},
        {-1, "\"fps\":0.0,"},
        {std::numeric_limits<double>::quiet_NaN(), "\"fps\":0.0,"},
        {std::numeric_limits<double>::infinity(), "\"fps\":0.0,"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.dFps);
        SAdminStatus status;
        status.dFramesPerSecond = c.dFps;
        EXPECT_NE(FormatAdminStatus(status).find(c.szExpected), std::string::npos)
            << FormatAdminStatus(status);
    }
    // A locale with a decimal comma must not leak into the JSON.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
    {
        SAdminStatus status;
        status.dFramesPerSecond = 12.5;
        EXPECT_NE(FormatAdminStatus(status).find("\"fps\":12.5,"), std::string::npos);
        std::setlocale(LC_NUMERIC, "C");
    }
}
