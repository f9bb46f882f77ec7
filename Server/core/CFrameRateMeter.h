// CFrameRateMeter: counts the server's frames and tells the recent frame rate.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Counts frames and keeps a sample of the count every tenth of a second for the last five
// seconds, so the rate over the last five seconds costs no memory per frame, however high
// the frame rate. Times are milliseconds of the caller's clock (the tick counter).
class CFrameRateMeter
{
public:
    static constexpr uint64_t kWindowMs = 5000;
    static constexpr uint64_t kSampleIntervalMs = 100;

    // The meter starts at ullStartMs with no frames.
    explicit CFrameRateMeter(uint64_t ullStartMs);

    // Counts one frame that ended at ullNowMs.
    void CountFrame(uint64_t ullNowMs);

    uint64_t GetFrames() const { return m_ullFrames; }

    // Frames per second over the last five seconds (to the nearest sample, so over 4.9 to
    // 5 s), or since the start when the meter is younger. 0 at the start.
    //   start at 0, a frame every 25 ms, asked at 10,000 -> 40
    //   start at 0, 20 frames up to 1,000, asked at 1,000 -> 20
    double GetFramesPerSecond(uint64_t ullNowMs) const;

private:
    struct SSample
    {
        uint64_t ullTimeMs;
        uint64_t ullFrames;
    };
    // One sample per interval over the window, plus the one the window starts from.
    static constexpr size_t kSamples = kWindowMs / kSampleIntervalMs + 1;

    std::array<SSample, kSamples> m_Samples{};
    size_t m_uiNewest = 0; // index of the newest sample
    size_t m_uiCount = 1;  // samples held
    uint64_t m_ullFrames = 0;
};
