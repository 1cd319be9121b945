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
// A name pasted in a condition: the check cannot see the name it makes.
#define LK_PASTE(a, b) a##b
#if LK_PASTE(__GNU, C__) >= 12
void Pasted(TMutex& m) { m.Unlock(); }
#endif
// A name split by a line splice is read whole.
#if __GN\
UC__ >= 12
void Spliced(TMutex& m) { m.Unlock(); }
#endif
// Digit separators open no character literal that hides what follows.
#if 1'000 && __GNUC__ >= 12 && 0'1
void Separated(TMutex& m) { m.Unlock(); }
#endif
// Each compiler looks for a header in its own folders first.
#if __has_include(<quadmath.h>)
void Quad(TMutex& m) { m.Unlock(); }
#endif
// A library's macro that each compiler is given its own way.
#include <cstdlib>
#if __HAVE_FLOAT128
void Float128(TMutex& m) { m.Unlock(); }
#endif
// A raw string's quote ends no literal early.
const unsigned long rawAround = sizeof(R"(")") + __GNUC__ + sizeof(R"(")");
