// Counts the heap allocations a thread makes, drivers' included: malloc,
// calloc and realloc are taken over for the whole program and forwarded to
// the C library's own. Include in one source file of a program only.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
}

namespace TR50Bench {

// Allocations made by this thread so far.
inline thread_local uint64_t t_allocations = 0;

inline uint64_t ThreadAllocations() { return t_allocations; }

}  // namespace TR50Bench

extern "C" {
void* malloc(size_t n) {
    ++TR50Bench::t_allocations;
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    ++TR50Bench::t_allocations;
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    ++TR50Bench::t_allocations;
    return __libc_realloc(p, n);
}
}
