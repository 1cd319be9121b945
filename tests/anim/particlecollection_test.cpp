#include <gtest/gtest.h>

#include <vector>

#include "core/anim/particlecollection.h"

using namespace TR50;

namespace {

std::vector<float*> Live(const TParticleCollection& c) {
    std::vector<float*> out;
    for (auto it = c.liveList.Begin(); it != c.liveList.End(); ++it)
        out.push_back(*it);
    return out;
}

}  // namespace

TEST(ParticleCollection, HandsOutLastBlockFirstAndReusesRemovedBlocks) {
    TParticleCollection c;
    c.Reset(3, 5);
    EXPECT_EQ(c.stride, 20);
    EXPECT_EQ(c.maxParticles, 3);
    EXPECT_FALSE(c.external);
    float* first = c.Create();
    float* second = c.Create();
    EXPECT_EQ(first, c.block + 10);
    EXPECT_EQ(second, c.block + 5);
    EXPECT_EQ(Live(c), (std::vector<float*>{second, first}));  // newest first
    EXPECT_EQ(c.GetCount(), 2);

    auto it = c.liveList.BeginHandle();
    ++it;  // at `first`
    ASSERT_TRUE(c.Remove(it));
    EXPECT_TRUE(it == c.liveList.End());  // moved on past the removed one
    EXPECT_FALSE(c.Remove(it));
    EXPECT_EQ(c.GetCount(), 1);
    EXPECT_EQ(c.Create(), first);  // the removed block is the next one reused
    EXPECT_EQ(c.Create(), c.block);
    EXPECT_EQ(c.Create(), nullptr);  // no free block left
    EXPECT_EQ(c.GetCount(), 3);

    // Reset and Clear drop every live particle.
    c.Reset(2, 1);
    EXPECT_EQ(c.GetCount(), 0);
    EXPECT_TRUE(c.liveList.IsEmpty());
    EXPECT_EQ(c.freeList.Size(), 2u);
    c.Clear();
    EXPECT_EQ(c.block, nullptr);
    EXPECT_EQ(c.Create(), nullptr);
}

TEST(ParticleCollection, ExternalStorageIsUsedAndKept) {
    std::vector<float> storage(8, 7.0f);
    {
        TParticleCollection c;
        c.Reset(2, 4, storage.data());
        EXPECT_TRUE(c.external);
        float* p = c.Create();
        EXPECT_EQ(p, storage.data() + 4);
        p[0] = 1.0f;
        c.Reset(-1, 4);  // negative counts make an empty collection
        EXPECT_EQ(c.maxParticles, 0);
        EXPECT_FALSE(c.external);
        EXPECT_EQ(c.Create(), nullptr);
    }
    EXPECT_EQ(storage[4], 1.0f);  // still the caller's
}
