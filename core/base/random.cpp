// The reference MT19937 generator: init_genrand, init_by_array and
// genrand_int32 with the standard tempering.
#include "core/base/random.h"

namespace TR50 {

namespace {
constexpr int kN = TRandom::kStateSize;
constexpr int kM = 397;
constexpr uint32_t kMatrixA = 0x9908b0dfu;
constexpr uint32_t kUpperMask = 0x80000000u;
constexpr uint32_t kLowerMask = 0x7fffffffu;
}  // namespace

TRandom::TRandom() {
    static const uint32_t kDefaultKey[4] = {0xd4c4cf4bu, 0x3e2019a7u, 0xe6489797u, 0x5746fcb5u};
    SeedArray(kDefaultKey, 4);
}

void TRandom::Seed(uint32_t seed) {
    m_state[0] = seed;
    for (int i = 1; i < kN; ++i) {
        uint32_t prev = m_state[i - 1];
        m_state[i] = 1812433253u * (prev ^ (prev >> 30)) + uint32_t(i);
    }
    // Marks the block as used up, so the next Next() runs Generate() before handing out a word.
    m_index = kN;
}

void TRandom::SeedArray(const uint32_t* key, int length) {
    static const uint32_t kZero = 0;
    if (!key || length < 1) {
        key = &kZero;
        length = 1;
    }
    Seed(19650218u);
    int i = 1, j = 0;
    // Runs max(624, length) rounds so that every key word and every state word takes part; a
    // 4-word key is cycled 156 times.
    for (int k = (kN > length ? kN : length); k; --k) {
        uint32_t prev = m_state[i - 1];
        m_state[i] = (m_state[i] ^ ((prev ^ (prev >> 30)) * 1664525u)) + key[j] + uint32_t(j);
        ++i;
        ++j;
        if (i >= kN) {
            // Word 0 takes the last word's value so that m_state[i - 1] continues the chain when i
            // restarts at 1.
            m_state[0] = m_state[kN - 1];
            i = 1;
        }
        if (j >= length) j = 0;
    }
    for (int k = kN - 1; k; --k) {
        uint32_t prev = m_state[i - 1];
        m_state[i] = (m_state[i] ^ ((prev ^ (prev >> 30)) * 1566083941u)) - uint32_t(i);
        ++i;
        if (i >= kN) {
            m_state[0] = m_state[kN - 1];
            i = 1;
        }
    }
    // Guarantees a nonzero state, since an all-zero one would produce zeros forever.
    m_state[0] = 0x80000000u;
    m_index = kN;
}

void TRandom::Generate() {
    static const uint32_t kMag01[2] = {0u, kMatrixA};
    int k = 0;
    for (; k < kN - kM; ++k) {
        uint32_t y = (m_state[k] & kUpperMask) | (m_state[k + 1] & kLowerMask);
        m_state[k] = m_state[k + kM] ^ (y >> 1) ^ kMag01[y & 1u];
    }
    // From k = 227 the offset is -227, so this reads words already renewed in this pass, starting
    // with m_state[0].
    for (; k < kN - 1; ++k) {
        uint32_t y = (m_state[k] & kUpperMask) | (m_state[k + 1] & kLowerMask);
        m_state[k] = m_state[k + (kM - kN)] ^ (y >> 1) ^ kMag01[y & 1u];
    }
    // The last word pairs with the new m_state[0], so this must come after both loops.
    uint32_t y = (m_state[kN - 1] & kUpperMask) | (m_state[0] & kLowerMask);
    m_state[kN - 1] = m_state[kM - 1] ^ (y >> 1) ^ kMag01[y & 1u];
    m_index = 0;
}

uint32_t TRandom::Next() {
    // Every constructor seeds, so the state is always initialised here.
    if (m_index >= kN) Generate();
    uint32_t y = m_state[m_index++];
    // Tempering changes only the returned copy; the stored word must stay raw for the next
    // Generate().
    y ^= (y >> 11);
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= (y >> 18);
    return y;
}

double TRandom::Real53() {
    // The first draw gives the high 27 bits and the second the low 26: a * 2^26 + b stays below
    // 2^53, so the result never reaches 1.
    uint32_t a = Next() >> 5, b = Next() >> 6;
    return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
}

}  // namespace TR50
