// No release by hand here.
#include "core/lk/lockstub.h"
#include <condition_variable>
void Notify(std::mutex& m, std::condition_variable& c, bool& ready)
{
    std::unique_lock<std::mutex> lock(m);
    ready = true;
    // Unlocking before notify_one lets a woken thread take m at once; the destructor then sees no
    // ownership and does not unlock again.
    lock.unlock();
    c.notify_one();
}
void Award(TAward& award, TDoor* door) { award.Unlock(); door->unlock(); }
void Signal(TCvSemaphore& s) { s.Release(); }
void Guarded(TMutex& m) { TMutexLock lock(m); Work(); }
class TBuffer { public: void Unlock(); };
void TBuffer::Unlock() {}
