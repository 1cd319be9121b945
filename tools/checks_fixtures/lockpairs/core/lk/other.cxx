/*
 * Unlocks the caller's mutex without taking it first.
 */
#include "core/lk/lockstub.h"
void FromCxx(TMutex& m)
{
    m.Unlock();
}
