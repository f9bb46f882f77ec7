// The list of lifecycle observers and the announcements made to it.
#include "supervision/ServerLifecycle.h"

#include <algorithm>

// Keeps a list of plain observer pointers, which it does not own, and passes an event on by
// calling them one after another on the caller's thread. An announcement returns once the last
// observer has. The loops walk the list itself, so it must not be changed from inside a callback.
void CServerLifecycle::AddObserver(CServerLifecycleObserver& observer)
{
    if (std::find(m_Observers.begin(), m_Observers.end(), &observer) == m_Observers.end())
        m_Observers.push_back(&observer);
}

void CServerLifecycle::RemoveObserver(CServerLifecycleObserver& observer)
{
    m_Observers.erase(std::remove(m_Observers.begin(), m_Observers.end(), &observer), m_Observers.end());
}

void CServerLifecycle::AnnounceModStarted()
{
    for (CServerLifecycleObserver* pObserver : m_Observers)
        pObserver->OnModStarted();
}

void CServerLifecycle::AnnounceStatusText(const SString& strStatus)
{
    // The text is remembered even while the list is empty, so an observer added later hears
    // nothing until the text changes: after "A", a second "A" stops here.
    if (strStatus == m_strLastStatus)
        return;
    m_strLastStatus = strStatus;
    for (CServerLifecycleObserver* pObserver : m_Observers)
        pObserver->OnStatusTextChanged(strStatus);
}

void CServerLifecycle::AnnounceRestarting()
{
    for (CServerLifecycleObserver* pObserver : m_Observers)
        pObserver->OnRestarting();
}

void CServerLifecycle::AnnounceStopping()
{
    for (CServerLifecycleObserver* pObserver : m_Observers)
        pObserver->OnStopping();
}

void CServerLifecycle::AnnounceStopped()
{
    for (CServerLifecycleObserver* pObserver : m_Observers)
        pObserver->OnStopped();
}

void CServerLifecycle::AnnounceFrameFinished(uint64_t ullStartMicroseconds, uint64_t ullEndMicroseconds)
{
    for (CServerLifecycleObserver* pObserver : m_Observers)
        pObserver->OnFrameFinished(ullStartMicroseconds, ullEndMicroseconds);
}
