// Reads a fuzz input a byte at a time; past its end every byte reads 0, so
// a target can take what it needs without checking the length each time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TR50Test {

struct FuzzReader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool Empty() const { return at >= size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
};

}  // namespace TR50Test
