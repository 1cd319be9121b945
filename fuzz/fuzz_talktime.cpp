// The reading time of a script's line (ComputeTalkTime) on arbitrary text:
// bytes of any value, invalid UTF-8, runs of separators. The rule walks the
// text once and allocates nothing, so any length a script string can have
// is accepted. Oracles: the time is finite, at least 3 s, and equals 3 +
// 0.2 per word + 0.4 per "!", ",", "." or "?", with words counted here
// independently as the non-empty pieces between separators.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "game/framework/sfxmanager.h"

using namespace TR50;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    str text(bytes.c_str());
    std::string seen = text.c_str();
    const char* separators = " !,.?";
    double words = 0, punctuation = 0;
    size_t at = 0;
    while (at < seen.size()) {
        size_t end = seen.find_first_of(separators, at);
        if (end == std::string::npos) end = seen.size();
        if (end > at) ++words;
        if (end < seen.size() && seen[end] != ' ') ++punctuation;
        at = end + 1;
    }
    double expected = 3.0 + 0.2 * words + 0.4 * punctuation;
    float got = ComputeTalkTime(text);
    if (!std::isfinite(got) || got < 3.0f) abort();
    if (std::fabs(got - expected) > 1e-5 * expected + 1e-5) abort();
    return 0;
}
