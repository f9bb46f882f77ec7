// Tests of the process figures: a stat line of our own with an awkward command name, and the
// live figures of this test process against what it knows about itself.
#include "metrics/ProcessFigures.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <unistd.h>

TEST(ProcessFigures, ParsesAStatLine)
{
    // Fields 3 to 24: state ... utime (250) stime (50) ... starttime (1000) vsize rss (300 pages).
    const char* szStat = "4242 (a (b) c) S 1 4242 4242 0 -1 4194560 100 0 0 0 250 50 0 0 20 0 3 0 1000 "
                         "123456789 300 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 17 2 0 0 0 0 0\n";
    SProcessFigures figures;
    ASSERT_TRUE(ParseProcessStat(szStat, 1700000000, 100, 4096, figures));
    EXPECT_DOUBLE_EQ(figures.dCpuSeconds, 3.0);
    EXPECT_DOUBLE_EQ(figures.dStartTimeSeconds, 1700000010.0);
    EXPECT_EQ(figures.ullVirtualBytes, 123456789u);
    EXPECT_EQ(figures.ullResidentBytes, 300u * 4096);

    const char* bad[] = {"", "4242 (name", "4242 (name) S 1 2 3",
                         "4242 (name) S 1 2 3 4 5 6 7 8 9 10 11 12 13"};
    for (const char* szBad : bad)
    {
        SCOPED_TRACE(szBad);
        EXPECT_FALSE(ParseProcessStat(szBad, 0, 100, 4096, figures));
    }
}

TEST(ProcessFigures, FiguresOfThisProcess)
{
    SProcessFigures before;
    ASSERT_TRUE(ReadProcessFigures(before));
    int iFile = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(iFile, 0);
    // Some CPU time, so that the clock-tick figure moves.
    timespec start = {}, now = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    do
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    while ((now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec) < 50000000);
    SProcessFigures after;
    ASSERT_TRUE(ReadProcessFigures(after));
    close(iFile);

    EXPECT_EQ(after.ullOpenFds, before.ullOpenFds + 1);
    EXPECT_GE(after.dCpuSeconds, before.dCpuSeconds + 0.03);
    EXPECT_GT(after.ullResidentBytes, 0u);
    EXPECT_GE(after.ullVirtualBytes, after.ullResidentBytes);
    EXPECT_GT(after.ullMaxFds, after.ullOpenFds);
    // This process started since boot, and not in the future.
    double dNow = double(time(nullptr));
    EXPECT_LE(after.dStartTimeSeconds, dNow + 1);
    EXPECT_GT(after.dStartTimeSeconds, dNow - 24 * 3600);
    EXPECT_DOUBLE_EQ(after.dStartTimeSeconds, before.dStartTimeSeconds);
}
