// The server's life as integrations see it: an observer interface and the list the run
// sequence announces to.
//
// Design note. The run sequence knows none of the things that follow it (a supervisor's notify
// socket, an orchestrator, metrics, a live console): it announces six events to a list, and
// each integration is an observer on that list. Everything runs on the server's one thread, in
// the frame loop or in the run sequence around it, so an observer must return quickly and may
// not call back into the server; one that hangs stops the frame loop like a mod that hangs.
#pragma once

#include "SString.h"

#include <cstdint>
#include <vector>

class CServerLifecycleObserver
{
public:
    virtual ~CServerLifecycleObserver() = default;

    // The mod of a run has started (the first run, or one after "reset"): the server is ready.
    virtual void OnModStarted() {}
    // The mod's status text as one plain line, each time it differs from the last one
    // announced; sampled at most once a second.
    virtual void OnStatusTextChanged(const SString& strStatus) { (void)strStatus; }
    // A "reset" ends this run; another one follows.
    virtual void OnRestarting() {}
    // The server stops: after a quit, a stop signal, the mod finishing, or a failed start.
    virtual void OnStopping() {}
    // The server has stopped for good: the mod's Shutdown has returned and the process ends
    // next. Not after a "reset", nor after a start that failed before the mod was up.
    virtual void OnStopped() {}
    // A frame of the loop has ended, pause included; the monotonic times in microseconds when
    // it started and ended. Sent by the frame loop itself, so it vouches for the loop.
    virtual void OnFrameFinished(uint64_t ullStartMicroseconds, uint64_t ullEndMicroseconds)
    {
        (void)ullStartMicroseconds;
        (void)ullEndMicroseconds;
    }
};

// The observers of one server, called in the order they were added.
class CServerLifecycle
{
public:
    // Adding an observer that is on the list already changes nothing. The observer must
    // outlive the list or be removed first.
    void AddObserver(CServerLifecycleObserver& observer);
    void RemoveObserver(CServerLifecycleObserver& observer);
    bool HasObservers() const { return !m_Observers.empty(); }

    void AnnounceModStarted();
    // Passed on only when strStatus differs from the text announced before (none at first, so
    // an empty first text is not announced).
    void AnnounceStatusText(const SString& strStatus);
    void AnnounceRestarting();
    void AnnounceStopping();
    void AnnounceStopped();
    void AnnounceFrameFinished(uint64_t ullStartMicroseconds, uint64_t ullEndMicroseconds);

private:
    std::vector<CServerLifecycleObserver*> m_Observers;
    SString m_strLastStatus;
};
