// Counts the heap allocations a thread makes, drivers' included: malloc,
// calloc and realloc, and the C++ allocation functions (which the heap may
// define apart from malloc), are taken over for the whole program and
// forwarded to the heap's own: mimalloc's where the build links it (see
// platform/memory.h), else the C library's. Include in one source file of a
// program only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#if TILLORY_MIMALLOC
#include <mimalloc.h>
#define TILLORY_HEAP_MALLOC mi_malloc
#define TILLORY_HEAP_CALLOC mi_calloc
#define TILLORY_HEAP_REALLOC mi_realloc
#define TILLORY_HEAP_ALIGNED(align, n) mi_malloc_aligned(n, align)
#define TILLORY_HEAP_FREE mi_free
#else
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}
#define TILLORY_HEAP_MALLOC __libc_malloc
#define TILLORY_HEAP_CALLOC __libc_calloc
#define TILLORY_HEAP_REALLOC __libc_realloc
#define TILLORY_HEAP_ALIGNED(align, n) __libc_memalign(align, n)
#define TILLORY_HEAP_FREE __libc_free
#endif

namespace TR50Bench {

// Allocations made by this thread so far.
inline thread_local uint64_t t_allocations = 0;

inline uint64_t ThreadAllocations() { return t_allocations; }

// One counted allocation of n bytes for new (aligned when align is not 0).
inline void* CountedNew(size_t n, size_t align)
{
    ++t_allocations;
    if (n == 0) n = 1;
    void* const p = align ? TILLORY_HEAP_ALIGNED(align, n) : TILLORY_HEAP_MALLOC(n);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace TR50Bench

extern "C" {
void* malloc(size_t n) {
    ++TR50Bench::t_allocations;
    return TILLORY_HEAP_MALLOC(n);
}
void* calloc(size_t n, size_t size) {
    ++TR50Bench::t_allocations;
    return TILLORY_HEAP_CALLOC(n, size);
}
void* realloc(void* p, size_t n) {
    ++TR50Bench::t_allocations;
    return TILLORY_HEAP_REALLOC(p, n);
}
}

void* operator new(size_t n) { return TR50Bench::CountedNew(n, 0); }
void* operator new[](size_t n) { return TR50Bench::CountedNew(n, 0); }
void* operator new(size_t n, std::align_val_t a) { return TR50Bench::CountedNew(n, size_t(a)); }
void* operator new[](size_t n, std::align_val_t a) { return TR50Bench::CountedNew(n, size_t(a)); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    try {
        return TR50Bench::CountedNew(n, 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p) noexcept { TILLORY_HEAP_FREE(p); }
void operator delete[](void* p) noexcept { TILLORY_HEAP_FREE(p); }
void operator delete(void* p, size_t) noexcept { TILLORY_HEAP_FREE(p); }
void operator delete[](void* p, size_t) noexcept { TILLORY_HEAP_FREE(p); }
void operator delete(void* p, std::align_val_t) noexcept { TILLORY_HEAP_FREE(p); }
void operator delete[](void* p, std::align_val_t) noexcept { TILLORY_HEAP_FREE(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { TILLORY_HEAP_FREE(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { TILLORY_HEAP_FREE(p); }
