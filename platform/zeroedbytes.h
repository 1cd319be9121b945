// TZeroedBytes: a block of zeroed bytes (texture levels, surfaces, decoded
// images, sound buffers), moved rather than copied. A block of 1.5 MB or
// more is mapped on its own, starting on a huge-page (2 MB) boundary, and the
// system is asked to back it with huge pages: filling a full-screen image
// then takes a handful of page faults instead of one per 4 KB, which on a
// virtual machine costs milliseconds. Its length is rounded up to whole huge
// pages where that adds at most a third of the block (a 3 MB image holds
// 4 MB), else its last part stays in small pages. Smaller blocks come from
// calloc, which hands out fresh memory without writing it: its pages are
// met only as they are used.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TR50 {

class TZeroedBytes {
public:
    TZeroedBytes() = default;
    // size zeroed bytes; throws std::bad_alloc when they cannot be had.
    explicit TZeroedBytes(size_t size);
    ~TZeroedBytes() { Release(); }
    TZeroedBytes(TZeroedBytes&& other) noexcept;
    TZeroedBytes& operator=(TZeroedBytes&& other) noexcept;
    TZeroedBytes(const TZeroedBytes&) = delete;
    TZeroedBytes& operator=(const TZeroedBytes&) = delete;

    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    // The size from which a block is mapped on its own.
    static constexpr size_t kMappedFrom = size_t(3) << 19;

private:
    void Release();

    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_mapped = 0;  // bytes mapped for the block, 0 for calloc's
};

}  // namespace TR50
