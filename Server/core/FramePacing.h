// Frame pacing of the main loop: the pause after each frame, by default a sleep and then short
// polls, or paced to a frame rate that the mod asks for.
#pragma once

#include <cstdint>
#include <functional>

// Where the pacing reads the time and sleeps; tests replace it with a clock that only moves
// when slept on.
class CFramePacingClock
{
public:
    // The millisecond tick count.
    virtual uint64_t GetTickCount();
    // Sleeps about uiMilliseconds. A signal does not end the sleep early, unless the check set
    // with SetPacingSleepStopCheck says a stop was requested: every signal that interrupted a
    // sleep would otherwise shorten a frame's pause, and a storm of them would lift the frame
    // rate far above its limit.
    virtual void SleepMilliseconds(unsigned int uiMilliseconds);

protected:
    ~CFramePacingClock() = default;
};

// The real clock: the library's monotonic tick counter and a sleep to a monotonic deadline.
CFramePacingClock& GetSystemPacingClock();
// What the real clock's sleep asks after a signal interrupted it: true ends the sleep (a stop
// must not wait for the pause); null (the default) always resumes it. Not for signal handlers.
void SetPacingSleepStopCheck(bool (*pfnStopRequested)());

// Keeps the time of the last paced frame and the carry between paced frames.
//
// Design note. Paced to a frame rate, a frame sleeps until about 30 % of its period is left,
// minus the carry, then measures where it actually is: the difference from the ideal period
// becomes the carry of the next frame, clamped to [-0.9, 0.1] periods. Sleeping short and
// carrying the error keeps the mean rate on the limit although a sleep only has millisecond
// resolution and always oversleeps a little; the clamp stops one long frame (a slow Tick,
// a suspended process) from being paid back with a burst of frames.
class CFramePacer
{
public:
    // The pause a mod gets unless it asks for another: a 20 ms sleep, then 1 ms polls until
    // 40 ms have passed, and no frame-rate limit.
    static constexpr int kDefaultSleepMs = 20;
    static constexpr int kDefaultMaxSleepMs = 40;
    static constexpr int kNoFrameRateLimit = 0;

    explicit CFramePacer(CFramePacingClock& clock = GetSystemPacingClock()) : m_Clock(clock) {}

    // One frame's pause. iSleep, iMaxSleep and iFrameRateLimit are what the mod manager's
    // GetSleepTimes left (the defaults above unless the mod changed them).
    //   iFrameRateLimit > 0: paced to that rate, as in the design note.
    //   otherwise: sleep min(iSleep, iMaxSleep) ms clamped to [1, 50], then up to
    //   min(iMaxSleep - that, 50) (at least 1) polls of 1 ms, each asking fnHasPendingWork
    //   first and stopping at true or once iMaxSleep ms have passed since the pause began.
    // fnStopRequested (may be empty) ends the pause early: a stop must not wait for it.
    void PaceFrame(int iSleep, int iMaxSleep, int iFrameRateLimit,
                   const std::function<bool()>& fnHasPendingWork,
                   const std::function<bool()>& fnStopRequested = {});

    double m_dLastFrameTime = 0; // tick count at the end of the last paced frame (ms)
    double m_dFrameCarry = 0;    // time carried over between paced frames (ms)

private:
    void PaceToFrameRate(int iFrameRateLimit, bool bStopRequested);
    void SleepThenPoll(int iSleep, int iMaxSleep, const std::function<bool()>& fnHasPendingWork,
                       const std::function<bool()>& fnStopRequested);

    CFramePacingClock& m_Clock;
};
