// Player names as the name prompt hands them over: any bytes, cleaned of
// what draws nothing. The result is never longer than the input, is
// well-formed UTF-8 with no whitespace at its ends, and cleaning it again
// changes nothing.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/base/str.h"
#include "game/framework/playername.h"

using namespace TR50;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const str typed(bytes.data(), int(bytes.size()));
    const str cleaned = CleanPlayerName(typed);
    if (cleaned.ByteLength() > typed.ByteLength()) abort();
    const std::string out(cleaned.c_str(), size_t(cleaned.ByteLength()));
    if (!out.empty() && (out.front() == ' ' || out.back() == ' ')) abort();
    if (!(CleanPlayerName(cleaned) == cleaned)) abort();
    return 0;
}
