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
        // A std::string with an explicit length, since the text with a zero byte would otherwise
        // end at "nul".
        std::string strText;
        // The expected text includes the surrounding quotes, which AppendJsonString adds itself.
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
        // Starts with text already in the string to show that the function appends and does not
        // overwrite.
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
    // One decimal is written, so 39.96 comes out as 40.0 with its zero kept.
    status.dFramesPerSecond = 39.96;
    status.strStatus = "Players: \"5\"";
    status.uiRun = 3;
    // The whole line is compared, so a new, renamed or moved key fails here. The Agones fields are
    // left at their defaults, which gives null.
    EXPECT_EQ(FormatAdminStatus(status),
              "{\"version\":\"1.5.9-1.21236.0\",\"pid\":4242,\"state\":\"restarting\",\"uptime_s\":61,"
              "\"frames\":2440,\"fps\":40.0,\"status\":\"Players: \\\"5\\\"\",\"run\":3,"
              "\"agones_state\":null}");
}

TEST(AdminStatus, AgonesStateIsAStringOnceKnown)
{
    struct SCase
    {
        bool bEnabled;
        const char* szState;
        // Checked as the end of the line, closing brace included, so agones_state must stay the
        // last key.
        const char* szTail;
    } cases[] = {
        {false, "", ",\"agones_state\":null}"},
        {false, "Allocated", ",\"agones_state\":null}"}, // off: whatever is left over is not shown
        {true, "", ",\"agones_state\":null}"},           // on, not told yet
        {true, "Allocated", ",\"agones_state\":\"Allocated\"}"},
        {true, "Odd\"\n", ",\"agones_state\":\"Odd\\\"\\u000a\"}"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szState);
        SAdminStatus status;
        status.bAgonesEnabled = c.bEnabled;
        status.strAgonesState = c.szState;
        std::string strJson = FormatAdminStatus(status);
        std::string strTail = c.szTail;
        // Without this check a result shorter than the tail would make the subtraction below wrap
        // around, and substr would throw.
        ASSERT_GE(strJson.size(), strTail.size());
        EXPECT_EQ(strJson.substr(strJson.size() - strTail.size()), strTail);
    }
}

TEST(AdminStatus, EachStateHasItsNameAndOnlyRunningIsHealthy)
{
    struct SCase
    {
        EServerState eState;
        const char* szName;
        // The health word equals the state's name except for Running, which reports "ok".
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
        // The quotes and the comma around the name make the match exact, so a longer name that
        // merely contains it would not pass.
        EXPECT_NE(FormatAdminStatus(status).find(std::string("\"state\":\"") + c.szName + "\","),
                  std::string::npos);
    }
}

TEST(AdminStatus, FramesPerSecondIsAlwaysAJsonNumber)
{
    // JSON has no way to write NaN or infinity, so these are expected as 0.0, and so is a negative
    // rate. Rounding may add a digit: 999.96 becomes 1000.0.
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
        // The comma in the searched text ends the number, so 12.34 would not pass for 12.3.
        EXPECT_NE(FormatAdminStatus(status).find(c.szExpected), std::string::npos)
            << FormatAdminStatus(status);
    }
    // A locale with a decimal comma must not leak into the JSON.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
    {
        // Reached only where the German locale is installed, as setlocale returns null otherwise.
        // 12.5 needs no rounding, so only the decimal sign could differ.
        SAdminStatus status;
        status.dFramesPerSecond = 12.5;
        EXPECT_NE(FormatAdminStatus(status).find("\"fps\":12.5,"), std::string::npos);
        // The locale belongs to the whole process, so it is set back for the tests that run later.
        std::setlocale(LC_NUMERIC, "C");
    }
}
