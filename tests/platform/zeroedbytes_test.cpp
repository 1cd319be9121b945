// Zeroed blocks: zeroed at every size (from calloc and from a mapping of its
// own), writable to its last byte, and handed over whole by a move.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "platform/zeroedbytes.h"

using TR50::TZeroedBytes;

namespace {

TEST(ZeroedBytesTest, BlocksOfEverySizeStartZeroedAndMoveWhole) {
    // Small, just below and at the mapped size, mapped with its length
    // rounded to whole huge pages, mapped with a tail in small pages.
    const size_t sizes[] = {1, 4096, TZeroedBytes::kMappedFrom - 1, TZeroedBytes::kMappedFrom,
                            3 * TZeroedBytes::kMappedFrom + 5, (size_t(2) << 20) + 4097};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        TZeroedBytes bytes(size);
        EXPECT_EQ(bytes.size(), size);
        if (bytes.size() != size)
            continue;
        EXPECT_NE(bytes.data(), nullptr);
        if (!bytes.data())
            continue;
        size_t nonZero = 0;
        for (size_t i = 0; i < size; ++i) nonZero += bytes.data()[i] != 0;
        EXPECT_EQ(nonZero, 0u);
        bytes.data()[0] = 1;
        bytes.data()[size - 1] = 2;
        const uint8_t* where = bytes.data();
        TZeroedBytes moved(std::move(bytes));
        EXPECT_TRUE(bytes.empty());
        EXPECT_EQ(bytes.data(), nullptr);
        EXPECT_EQ(moved.data(), where);
        EXPECT_EQ(moved.data()[size - 1], 2);
        TZeroedBytes other(16);
        other = std::move(moved);
        EXPECT_EQ(other.data(), where);
        EXPECT_EQ(other.size(), size);
    }
    TZeroedBytes none(0);
    EXPECT_TRUE(none.empty());
}

}  // namespace
