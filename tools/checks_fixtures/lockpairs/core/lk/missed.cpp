/*
 * Unlocks by many routes: qualified names, a member pointer, std::invoke, a call operator, an
 * exception handler, a macro and a global's initialiser.
 */
#include "core/lk/lockstub.h"
#include <functional>
#include "core/lk/inline.inl"
void Qualified(pthread_mutex_t* p)
{
    ::pthread_mutex_unlock(p);
}
struct TDerived : TMutex {
    void Done()
    { TMutex::Unlock(); }
};
void QualifiedMember(TMutex& m)
{ m.TMutex::Unlock(); }
void MemberPointer(TMutex& m)
{
    auto release = &TMutex::Unlock;
    (m.*release)();
}
void Invoke(TMutex& m)
{ std::invoke(&TMutex::Unlock, m); }
struct Functor {
    void operator()(TMutex& m) const
    { m.Unlock(); }
};
void TryBlock(TMutex& m)
try {
    Work();
} catch (...) {
    m.Unlock();
}
void FromMacro(TMutex& m)
{
    RELEASE(m);
}
TMutex g_mutex;
// The comma operator discards Unlock's void result and yields true for the bool.
bool g_released = (g_mutex.Unlock(), true);
