// Code only the play build (NDEBUG) compiles.
#include "core/lk/lockstub.h"
void Checked(TMutex& m)
{
#ifdef NDEBUG
    m.Unlock();
#else
    Work();
#endif
}
