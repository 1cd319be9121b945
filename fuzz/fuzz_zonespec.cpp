// Actor zone specs of the "@left,top,width,height" form: the zone is a
// rectangle exactly when the standard scanner reads four numbers that, and
// whose corners, fit in 32 bits, and otherwise there is no zone; "@hit" switches image
// hit testing on (with an empty zone). The input is the text after the "@" (at most 256 bytes).
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "game/world/girl.h"
#include "game/world/mesh.h"

using namespace TR50;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 256) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    tGirl actor;
    actor.SetName("fuzz");
    actor.LoadZone(str(("@" + text).c_str()));
    const tMesh* zone = actor.GetZone();
    if ((text == "hit") != actor.IsHitTesting()) abort();
    if (text == "hit") {
        if (!zone || zone->IsVertexIndex(0)) abort();
        return 0;
    }

    long long v[4];
    int n = std::sscanf(text.c_str(), "%lld,%lld,%lld,%lld", &v[0], &v[1], &v[2], &v[3]);
    bool fits = n == 4;
    // Every number is a 32-bit integer, and so are the corners it gives.
    for (int i = 0; fits && i < 4; ++i) fits = v[i] >= INT_MIN && v[i] <= INT_MAX;
    if (fits) {
        const long long corners[] = {v[0], v[1], v[0] + v[2], v[1] + v[3]};
        for (long long c : corners) fits = fits && c >= INT_MIN && c <= INT_MAX;
    }
    if (!fits) {
        if (zone) abort();
        return 0;
    }
    if (!zone || zone->GetOwnerName() != str("fuzz") || !zone->IsVertexIndex(0)) abort();
    long long l = LLONG_MAX, t = LLONG_MAX, r = LLONG_MIN, b = LLONG_MIN;
    for (int i = 0; zone->IsVertexIndex(i); ++i) {
        const TVec2 p = zone->GetVertex(i);
        l = std::min(l, (long long)p.x);
        t = std::min(t, (long long)p.y);
        r = std::max(r, (long long)p.x);
        b = std::max(b, (long long)p.y);
    }
    // Vertices are floats: compare at float precision.
    auto same = [](long long a, long long e) { return float(a) == float(e); };
    const long long el = std::min(v[0], v[0] + v[2]), er = std::max(v[0], v[0] + v[2]);
    const long long et = std::min(v[1], v[1] + v[3]), eb = std::max(v[1], v[1] + v[3]);
    if (!same(l, el) || !same(r, er) || !same(t, et) || !same(b, eb)) abort();
    return 0;
}
