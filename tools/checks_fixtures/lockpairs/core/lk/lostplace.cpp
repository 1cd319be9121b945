#include "core/lk/lockstub.h"
void Wait(int milliseconds);
void Before() { Wait(1'000); }
void AfterSeparator(TMutex& m)
{
    m.Unlock();
}
#if defined(FIXTURE_WIDE)
void TwoHeaders(TMutex& m, int wide)
{
#else
void TwoHeaders(TMutex& m)
{
#endif
    m.Unlock();
}
void AfterTwoHeaders(TMutex& m)
{ m.Unlock(); }
