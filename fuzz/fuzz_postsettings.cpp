// The statistics server's post-settings answer ("user:postsettings.xml",
// read through the same XML helper as the settings file): the first four
// bytes give today's date, the rest is the answer.
//
// Bounds: the answer is read up to 64 KB; the XML helper's size and nesting
// limits apply. Oracles: the same answer gives the same rule; a rule that
// disables the statistics on a day disables them on every earlier day; a
// disabling answer names the rule it uses.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/engine/application.h"
#include "core/base/log.h"
#include "fuzzsupport.h"

using namespace TR50;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TR50Fuzz::SilenceLog();
    if (size < 4) return 0;
    int32_t today;
    std::memcpy(&today, data, 4);
    const char* text = reinterpret_cast<const char*>(data + 4);
    size_t length = size - 4;
    bool disabled = PostSettingsTextDisabled(text, length, today);
    if (PostSettingsTextDisabled(text, length, today) != disabled) std::abort();
    if (disabled) {
        std::string_view answer(text, length);
        if (answer.find("disablepostmetrics") == std::string_view::npos || answer.find("until") == std::string_view::npos)
            std::abort();
        if (today > INT32_MIN && !PostSettingsTextDisabled(text, length, today - 1)) std::abort();
    }
    return 0;
}
