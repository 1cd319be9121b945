// Fuzzes what window descriptions hand the window tree: hot-key texts (any
// bytes, normalised and registered) and coded coordinates (any 32-bit
// position, size and parent extent, resolved with every align bit).
#include <cstdint>
#include <cstring>

#include "core/window/modalwindow.h"
#include "core/window/window.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace TR50;
    if (size >= 13) {
        int32_t v[3];
        std::memcpy(v, data, sizeof(v));
        const uint8_t bits = data[12];
        int32_t p = v[0], s = v[1];
        ResolveWindowAxis(p, s, v[2], (bits & 4) != 0, (bits & 1) != 0, (bits & 2) != 0);
    }
    // Hot-key texts are bounded by the description they come from; 4 KB is
    // far beyond any real key name.
    if (size > 4096) return 0;
    str text(reinterpret_cast<const char*>(data), int(size));
    str normal = NormalizeHotKey(text);
    TModalWindow modal;
    modal.RegisterHotKey(text, "button");
    modal.RegisterHotKey(normal, "");
    return 0;
}
