// The replaced operator new of the render test program (see newhooks.h).
#include "render/newhooks.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool t_count = false;
thread_local long t_count_n = 0;
thread_local long t_failIn = 0;  // allocations until the failing one; 0 none
thread_local bool t_failed = false;
}  // namespace

namespace TR50Test {

void CountNew(bool on) { t_count = on; }
long NewCount() { return t_count_n; }
void ResetNewCount() { t_count_n = 0; }
void FailNthNew(long n) {
    t_failIn = n;
    t_failed = false;
}
bool NewFailed() { return t_failed; }

}  // namespace TR50Test

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TILLORY_SANITIZED_NEW 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TILLORY_SANITIZED_NEW 1
#endif
#endif

#ifdef TILLORY_SANITIZED_NEW
// The sanitizers intercept malloc and free: what goes through them here is
// watched as the sanitizers' own operator new would be.
static void* RawAlloc(std::size_t n) { return std::malloc(n); }
static void RawFree(void* p) { std::free(p); }
#else
// The C library's allocator under another name, so that the compiler does
// not pair our free with its own idea of new.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void __libc_free(void*);
static void* RawAlloc(std::size_t n) { return __libc_malloc(n); }
static void RawFree(void* p) { __libc_free(p); }
#endif

void* operator new(std::size_t n) {
    if (t_count) ++t_count_n;
    if (t_failIn > 0 && --t_failIn == 0) {
        t_failed = true;
        throw std::bad_alloc();
    }
    if (void* p = RawAlloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { RawFree(p); }
void operator delete(void* p, std::size_t) noexcept { RawFree(p); }
// The other forms that the forms above may free (a buffer the library takes
// with nothrow new and gives back with plain delete) allocate the same way.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return RawAlloc(n ? n : 1); }
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return RawAlloc(n ? n : 1); }
void operator delete(void* p, const std::nothrow_t&) noexcept { RawFree(p); }
void operator delete[](void* p) noexcept { RawFree(p); }
void operator delete[](void* p, std::size_t) noexcept { RawFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { RawFree(p); }
