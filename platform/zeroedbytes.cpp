// Zeroed memory blocks; large ones on huge-page-aligned private mappings.
#include "platform/zeroedbytes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <utility>

namespace TR50 {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

size_t RoundUp(size_t value, size_t step) { return (value + step - 1) / step * step; }

// A fresh private mapping of length bytes (a multiple of the page size)
// starting on a huge-page boundary, advised to use huge pages; null when
// none can be had.
void* MapAligned(size_t length) {
    const size_t reserve = length + kHugePage;
    void* raw = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = RoundUp(start, kHugePage);
    if (aligned > start) munmap(raw, aligned - start);
    const uintptr_t end = start + reserve, used = aligned + length;
    if (end > used) munmap(reinterpret_cast<void*>(used), end - used);
    // Only advice: where huge pages are off the block works as any other.
    madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

}  // namespace

TZeroedBytes::TZeroedBytes(size_t size) {
    if (size == 0) return;
    if (size >= kMappedFrom) {
        static const size_t page = size_t(sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096);
        const size_t whole = RoundUp(size, kHugePage);
        const size_t length = whole - size <= size / 3 ? whole : RoundUp(size, page);
        if (void* p = MapAligned(length)) {
            m_data = static_cast<uint8_t*>(p);
            m_size = size;
            m_mapped = length;
            return;
        }
    }
    m_data = static_cast<uint8_t*>(std::calloc(size, 1));
    if (!m_data) throw std::bad_alloc();
    m_size = size;
}

TZeroedBytes::TZeroedBytes(TZeroedBytes&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_mapped(std::exchange(other.m_mapped, 0)) {}

TZeroedBytes& TZeroedBytes::operator=(TZeroedBytes&& other) noexcept {
    if (this != &other) {
        Release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_mapped = std::exchange(other.m_mapped, 0);
    }
    return *this;
}

void TZeroedBytes::Release() {
    if (m_mapped) munmap(m_data, m_mapped);
    else std::free(m_data);
    m_data = nullptr;
    m_size = m_mapped = 0;
}

}  // namespace TR50
