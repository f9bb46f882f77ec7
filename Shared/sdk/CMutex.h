// CMutex, the library's mutex for file-level locks, and IsMainThread.
#pragma once

#include <pthread.h>

// A plain POSIX mutex with default attributes: not recursive and without error checking, so a
// thread must never lock one it already holds, and every Lock is paired with an Unlock on the
// same thread. The mutex lives on the heap and the object is neither copied nor moved, so a
// file-level instance keeps one identity for the whole process.
class CMutex
{
public:
    CMutex();
    ~CMutex();
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;
    CMutex(CMutex&&) = delete;
    CMutex& operator=(CMutex&&) = delete;

    // Waits as long as needed.
    void Lock();
    void Unlock();

private:
    pthread_mutex_t* m_pMutex;
};

// Holds a CMutex for the lifetime of a scope.
class CMutexLock
{
public:
    // Locks the mutex now and unlocks it when the scope ends.
    explicit CMutexLock(CMutex& mutex) : m_Mutex(mutex) { m_Mutex.Lock(); }
    ~CMutexLock() { m_Mutex.Unlock(); }
    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;

private:
    CMutex& m_Mutex;
};

namespace ZodavaRidi
{
// True when the calling thread is the one that first called IsMainThread in this process.
// The first call decides (concurrent first calls agree on one of them), so the main thread
// should ask early, before it starts any other thread that might ask. Identities are POSIX
// thread identities, which the system may hand to a new thread once the first one has ended.
bool IsMainThread();
} // namespace ZodavaRidi
