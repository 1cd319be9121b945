// TRandom: the reference MT19937 Mersenne Twister (624 state words and an
// index). The default constructor seeds with a fixed key, so generators built
// that way repeat their sequence from run to run.
#pragma once

#include <cstdint>

namespace TR50 {

class TRandom {
public:
    static constexpr int kStateSize = 624;

    // Seeds with the array method from 0xd4c4cf4b, 0x3e2019a7, 0xe6489797,
    // 0x5746fcb5.
    TRandom();
    explicit TRandom(uint32_t seed) { Seed(seed); }

    // The reference init_genrand.
    void Seed(uint32_t seed);
    // The reference init_by_array. A null key or a length below 1 seeds as
    // the single word 0 would.
    void SeedArray(const uint32_t* key, int length);

    // The reference genrand_int32.
    uint32_t Next();
    // A double in [0, 1) with 53 random bits (the reference res53 form); draws
    // two words.
    double Real53();
    // One word scaled into [0, 1) as a float.
    float NextFloat() { return WordToFloat(Next()); }

    // The scaling NextFloat uses: word x 2.3283063671497593e-10, just below
    // 2^-32, so the largest word still gives a float below 1.0.
    static float WordToFloat(uint32_t word) {
        return float(double(word) * 2.3283063671497593e-10);
    }

private:
    void Generate();

    uint32_t m_state[kStateSize];
    int m_index = kStateSize + 1;
};

}  // namespace TR50
