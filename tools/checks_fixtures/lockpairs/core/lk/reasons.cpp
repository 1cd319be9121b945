// A mark that gives no reason passes nothing; a reason on the comment lines
// below the mark is a reason.
#include "core/lk/lockstub.h"
// lock-by-hand:
void NoReason(TMutex& m)
{
    m.Lock();
}
// lock-acquire:
void SaysNothing(TMutex& m)
{
    m.Lock();
}
// lock-by-hand:
//   hands the lock to its caller
void ReasonBelow(TMutex& m) { m.Lock(); }
// lock-by-hand: -
void Dash(TMutex& m) { m.Lock(); }
// lock-by-hand: ok
void OneWord(TMutex& m) { m.Lock(); }
