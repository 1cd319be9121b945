// Hand-made pairs.
#include "core/lk/lockstub.h"

void Mutexes(TMutex& m, std::mutex& s)
{ m.Lock(); Work(); m.Unlock();
  s.lock(); s.unlock(); }
void Pixels(TTexture* t)
{ unsigned* p; int n;
  if (t->Lock(&p, &n, 0)) { Work(); t->Unlock(); } }
struct THolder : TMutex {
    void Member()
    { Lock(); Work();
      Unlock(); } };
// A comment that says m.Unlock() is no release; nor is a string:
const char* kText = "m.Unlock()";
void Os(pthread_mutex_t* p)
{ pthread_mutex_lock(p); pthread_mutex_unlock(p); }
