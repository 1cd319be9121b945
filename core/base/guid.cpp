// GUIDs from getrandom, falling back to /dev/urandom and then to the
// standard library's random device when the system call is unavailable.
#include "core/base/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace TR50 {

namespace {

bool FillFromGetrandom(unsigned char* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        // May deliver fewer bytes than asked, so the loop resumes at done until the buffer is
        // full.
        ssize_t n = getrandom(out + done, size - done, 0);
        if (n < 0) {
            // A call interrupted by a signal is retried; any other error makes NewGuid try the
            // next source.
            if (errno == EINTR) continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

bool FillFromUrandom(unsigned char* out, size_t size) {
    FILE* f = std::fopen("/dev/urandom", "rb");
    if (!f) return false;
    // A short read counts as failure.
    bool ok = std::fread(out, 1, size, f) == size;
    std::fclose(f);
    return ok;
}

}  // namespace

TGuid NewGuid() {
    unsigned char bytes[16];
    // Each fallback refills the whole buffer, so a partial fill from a failed source does not
    // matter.
    if (!FillFromGetrandom(bytes, sizeof(bytes)) && !FillFromUrandom(bytes, sizeof(bytes))) {
        std::random_device device;
        for (size_t i = 0; i < sizeof(bytes); i += 4) {
            uint32_t v = device();
            std::memcpy(bytes + i, &v, 4);
        }
    }
    TGuid guid;
    std::memcpy(guid.words, bytes, sizeof(bytes));
    return guid;
}

str GuidToText(const TGuid& guid) {
    // Four words of eight zero-padded digits plus the terminator: 4 * 8 + 1 = 33. A word 0x1f
    // prints as 0000001f.
    char text[33];
    std::snprintf(text, sizeof(text), "%08x%08x%08x%08x", guid.words[0], guid.words[1],
                  guid.words[2], guid.words[3]);
    return str(text);
}

str NewGuidText() { return GuidToText(NewGuid()); }

}  // namespace TR50
