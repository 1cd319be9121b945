// Tests are not engine code: not read.
#include "core/lk/lockstub.h"
void Test(TMutex& m) { m.Lock(); m.Unlock(); }
