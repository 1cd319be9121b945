// The names of temporary files in a folder listing: the input is split at
// its first line feed into a target's file name and a listed name. Oracle: a
// name is taken as the target's temporary file exactly when it is the
// target's name, ".part-", a process id of 1 to 2147483647 written
// in at most ten digits (leading zeros allowed), "-" and six
// characters other than '/' and NUL; the id read is the one written.
#include <cstdint>
#include <string>

#include "fuzzsupport.h"
#include "platform/tempfile.h"

using namespace TR50;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\n');
    const std::string target = split == std::string::npos ? std::string("scores.dat") : input.substr(0, split);
    const std::string name = split == std::string::npos ? input : input.substr(split + 1);
    int pid = -1;
    const bool is = IsTemporaryFileName(name, target, &pid);
    const std::string prefix = target + ".part-";
    bool expected = !target.empty() && name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0;
    long long value = 0;
    size_t at = prefix.size();
    if (expected) {
        size_t digits = 0;
        while (at < name.size() && name[at] >= '0' && name[at] <= '9' && digits < 10) {
            value = value * 10 + (name[at++] - '0');
            ++digits;
        }
        expected = digits > 0 && value >= 1 && value <= 0x7fffffff && at < name.size() && name[at] == '-' &&
                   name.size() - at - 1 == 6 && name.find_first_of(std::string("/\0", 2), at + 1) == std::string::npos;
    }
    FUZZ_CHECK(is == expected);
    if (is) FUZZ_CHECK(pid == int(value));
    return 0;
}
