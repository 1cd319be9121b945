// This program's operator new (newhooks.cpp) counts the allocations a
// thread makes while asked to, and can make one of them fail with
// std::bad_alloc, as an allocation that finds no memory does. It forwards
// to malloc, so the sanitizers' builds still watch every block (and report
// the ones a failed build leaks).
#pragma once

namespace TR50Test {

// Counting on this thread: on or off, and the count so far.
void CountNew(bool on);
long NewCount();
void ResetNewCount();

// The nth allocation of this thread from now on (1 the next one) throws
// std::bad_alloc, once; 0 fails none.
void FailNthNew(long n);
// Whether the armed failure has happened (its allocation was reached).
bool NewFailed();

}  // namespace TR50Test
