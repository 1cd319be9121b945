/*
 * Takes locks of several kinds, mostly around Work, and gives them back by explicit calls;
 * Dependent only unlocks.
 */
#include "core/lk/lockstub.h"
#include <semaphore.h>
void Newed(TMutex& m)
{
    auto* guard = new TMutexLock(m);
    Work();
    // The guard lives on the heap, so its destructor runs here, not at scope end.
    delete guard;
}
void Kept(TMutex& m)
{
    TMutexLock lock(m); lock.Keep();
}
void SemaphoreAsMutex(TCvSemaphore& s)
{
    s.Acquire(); Work();
    s.Release();
}
void Spin(pthread_spinlock_t* s)
{
    pthread_spin_lock(s); Work();
    pthread_spin_unlock(s);
}
void SpinClass(TSpinLock& s)
{
    s.lock(); Work();
    s.unlock();
}
void FileLock(int fd)
{
    flock(fd, LOCK_EX); Work();
    flock(fd, LOCK_UN);
}
template <class T>
void Dependent(T& lock)
{
    lock.unlock();
}
