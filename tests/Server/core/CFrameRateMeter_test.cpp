// Tests of the frame-rate meter against times the test chooses.
#include "CFrameRateMeter.h"

#include <gtest/gtest.h>

namespace
{
// Frames every uiPeriodMs from ullFromMs up to and including ullToMs.
void RunFrames(CFrameRateMeter& meter, uint64_t ullFromMs, uint64_t ullToMs, uint64_t uiPeriodMs)
{
    // The end is inclusive, so 25 to 10000 every 25 ms counts 400 frames; a period of 0 would
    // never end.
    for (uint64_t t = ullFromMs; t <= ullToMs; t += uiPeriodMs)
        meter.CountFrame(t);
}
} // namespace

TEST(CFrameRateMeter, RateOverTheLastFiveSeconds)
{
    struct SCase
    {
        const char* szName;
        uint64_t ullStart;
        // Two phases of steady frames: [from, to] every period.
        uint64_t ullFrom1, ullTo1, ullPeriod1;
        // An end time of 0 means the phase is absent, and its other values are then ignored.
        uint64_t ullFrom2, ullTo2, ullPeriod2;
        uint64_t ullAskAt;
        // With half the window stalled, asking at 12500 looks back to 7500: about 250 frames up to
        // 10000, over five seconds, give 50. The tolerance of 1 allows five frames of difference
        // at the window's edge.
        double dExpected, dTolerance;
    } cases[] = {
        {"steady 40 fps", 0, 25, 10000, 25, 0, 0, 1, 10000, 40, 0.5},
        {"younger than the window: since the start", 0, 50, 1000, 50, 0, 0, 1, 1000, 20, 0.01},
        {"the start is not at zero", 123456, 123481, 126456, 25, 0, 0, 1, 126456, 40, 0.01},
        {"only the last five seconds count", 0, 1, 20000, 1, 20005, 40000, 5, 40000, 200, 2},
        {"a slow phase long ago is forgotten", 0, 100, 10000, 100, 10010, 30000, 10, 30000, 100, 1},
        {"stalled for longer than the window", 0, 20, 5000, 20, 0, 0, 1, 12000, 0, 0.01},
        {"half of the window stalled", 0, 10, 10000, 10, 0, 0, 1, 12500, 50, 1},
        {"asked at the start", 500, 0, 0, 1, 0, 0, 1, 500, 0, 0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CFrameRateMeter meter(c.ullStart);
        // "asked at the start" skips both phases, so the rate is asked with no frames and no time
        // elapsed, and must be 0.
        if (c.ullTo1 > 0)
            RunFrames(meter, c.ullFrom1, c.ullTo1, c.ullPeriod1);
        if (c.ullTo2 > 0)
            RunFrames(meter, c.ullFrom2, c.ullTo2, c.ullPeriod2);
        EXPECT_NEAR(meter.GetFramesPerSecond(c.ullAskAt), c.dExpected, c.dTolerance);
    }
}

TEST(CFrameRateMeter, CountsEveryFrame)
{
    CFrameRateMeter meter(0);
    // 100 seconds of frames, far beyond the five-second window: the total must keep those the rate
    // has forgotten.
    RunFrames(meter, 1, 100000, 1);
    EXPECT_EQ(meter.GetFrames(), 100000u);
}
