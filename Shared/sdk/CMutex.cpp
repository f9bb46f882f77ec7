// CMutex over a heap-allocated POSIX mutex, and the main-thread test.
#include "CMutex.h"

CMutex::CMutex() : m_pMutex(new pthread_mutex_t)
{
    pthread_mutex_init(m_pMutex, nullptr);
}

CMutex::~CMutex()
{
    pthread_mutex_destroy(m_pMutex);
    delete m_pMutex;
}

void CMutex::Lock()
{
    pthread_mutex_lock(m_pMutex);
}

void CMutex::Unlock()
{
    pthread_mutex_unlock(m_pMutex);
}

namespace ZodavaRidi
{
bool IsMainThread()
{
    // A function-level static is initialised exactly once, and concurrent first callers wait
    // for that initialisation, so all threads agree on which one came first.
    static const pthread_t s_MainThread = pthread_self();
    return pthread_equal(s_MainThread, pthread_self()) != 0;
}
} // namespace ZodavaRidi
