// The Mersenne Twister against the reference MT19937 outputs.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/base/random.h"

using namespace TR50;

TEST(Random, SeedMatchesReferenceInitGenrand) {
    TRandom r;
    r.Seed(5489);
    const uint32_t expected[] = {3499211612u, 581869302u, 3890346734u, 3586334585u, 545404204u};
    for (uint32_t e : expected) EXPECT_EQ(r.Next(), e);
    // The 10000th output of the default-seeded reference generator.
    r.Seed(5489);
    // Seeding again has to bring the generator back to its start even though five numbers were
    // already drawn.
    uint32_t last = 0;
    for (int i = 0; i < 10000; ++i) last = r.Next();
    EXPECT_EQ(last, 4123659995u);
}

TEST(Random, SeedArrayMatchesReferenceInitByArray) {
    const uint32_t key[] = {0x123, 0x234, 0x345, 0x456};
    TRandom r;
    r.SeedArray(key, 4);
    const uint32_t expected[] = {1067595299u, 955945823u, 477289528u, 4107218783u, 4228976476u};
    for (uint32_t e : expected) EXPECT_EQ(r.Next(), e);
    // Output 1000 of the reference listing (index 999).
    r.SeedArray(key, 4);
    // The loop leaves the 1000th number in last; the array seed, too, must clear what was drawn
    // before.
    uint32_t last = 0;
    for (int i = 0; i < 1000; ++i) last = r.Next();
    EXPECT_EQ(last, 3460025646u);
}

TEST(Random, DefaultSeedIsTheFixedKey) {
    const uint32_t key[] = {0xd4c4cf4b, 0x3e2019a7, 0xe6489797, 0x5746fcb5};
    TRandom a, b;
    b.SeedArray(key, 4);
    // Has no seed of its own, and neither has a; both must follow b, which gets the key
    // explicitly.
    TRandom c;
    // The reference init_by_array with that key starts with these words.
    const uint32_t expected[] = {3734551226u, 2527198112u, 2434004870u};
    {
        TRandom d;
        for (uint32_t e : expected) EXPECT_EQ(d.Next(), e);
    }
    // The generator keeps 624 words of state, so 700 draws make it refill them on the way.
    for (int i = 0; i < 700; ++i) {  // crosses one regeneration
        uint32_t va = a.Next();
        EXPECT_EQ(va, b.Next());
        EXPECT_EQ(va, c.Next());
    }
}

TEST(Random, FloatsStayBelowOne) {
    // Converted to float, this largest word rounds up to 2^32, so a plain division by 2^32 would
    // give exactly 1.
    EXPECT_LT(TRandom::WordToFloat(4294967295u), 1.0f);
    EXPECT_EQ(TRandom::WordToFloat(0), 0.0f);
    TRandom r(1);
    for (int i = 0; i < 1000; ++i) {
        double d = r.Real53();
        EXPECT_GE(d, 0.0);
        EXPECT_LT(d, 1.0);
        float f = r.NextFloat();
        EXPECT_GE(f, 0.0f);
        EXPECT_LT(f, 1.0f);
    }
}

TEST(Random, Real53UsesTwoWords) {
    TRandom a(77), b(77);
    // The first word gives 27 bits and the second 26, together the 53 bits of a double's
    // precision. 67108864 is 2^26 and 9007199254740992 is 2^53.
    uint32_t hi = b.Next() >> 5, lo = b.Next() >> 6;
    EXPECT_EQ(a.Real53(), (hi * 67108864.0 + lo) / 9007199254740992.0);
    // Both generators have used two words, so they are still in step.
    EXPECT_EQ(a.Next(), b.Next());
}
