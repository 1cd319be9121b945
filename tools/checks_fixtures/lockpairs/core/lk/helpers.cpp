// A semaphore used as a mutex through a pair of helpers the file marks.
#include "core/lk/lockstub.h"
#include <semaphore.h>
sem_t g_slot;
// lock-acquire: takes the one slot
void TakeSlot() { sem_wait(&g_slot); }
// lock-release: gives the slot back
void GiveSlot() { sem_post(&g_slot); }
void UsesSlot()
{
    TakeSlot();
    Work();
    GiveSlot();
}
struct TSlotGuard {
    // lock-by-hand: the slot's guard itself
    TSlotGuard() { TakeSlot(); }
    // lock-by-hand: the slot's guard itself
    ~TSlotGuard() { GiveSlot(); }
};
void Guarded() { TSlotGuard guard; Work(); }
// lock-acquire: a mutex taken for the caller, the mark above an attribute line
[[nodiscard]]
bool TakeMutex(TMutex& m) { return m.Lock(); }
