// Code only gcc builds: the checks read every configuration through clang,
// so a compiler test is refused, with the hand-made locks under it.
#include "core/lk/lockstub.h"
void NotClang(TMutex& m)
{
#if !defined(__clang__)
    m.Unlock();
#endif
}
void UnderThreadSanitizer(TMutex& m)
{
#ifdef __SANITIZE_THREAD__
    m.Lock();
#endif
}
// Named in a comment or a string, __GNUC__ tests nothing.
const char* Spelt() { return "__GNUC__"; }
// A library macro that asks the compiler is a compiler test too.
#if __GNUC_PREREQ(12, 0)
void Newer(TMutex& m) { m.Unlock(); }
#endif
