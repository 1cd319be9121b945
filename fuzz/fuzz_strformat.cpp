// StrFormat patterns: the input is a pattern filled with one argument of
// every kind, in an order the first bytes choose.
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/str.h"
#include "core/base/strformat.h"

using namespace TR50;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const str text("text \xC3\xA9 value");
    static const int anInt = -1234;
    static const unsigned anUnsigned = 4000000000u;
    static const unsigned char aByte = 200;
    static const long long aWide = -(1LL << 40);
    static const unsigned long long aWideUnsigned = ~0ULL;
    static const double aDouble = 3.14159e-7;
    static const char aChar = 'q';
    static const char* const aText = "plain";
    static const bool aBool = true;
    static const void* const aPointer = &anInt;
    const TFormatArg all[] = {anInt, anUnsigned, aByte, aWide, aWideUnsigned, aDouble,
                              aChar, aText, text, aBool, aPointer};
    constexpr int kKinds = sizeof all / sizeof all[0];
    // Byte 0: how many arguments (0 to 7); byte 1 seeds their order.
    int count = data[0] % 8;
    std::vector<TFormatArg> args;
    for (int i = 0; i < count; ++i) args.push_back(all[(data[1] + i * 7) % kKinds]);
    std::string pattern(reinterpret_cast<const char*>(data) + 2, size - 2);
    str out = StrFormatArgs(pattern.c_str(), static_cast<int>(pattern.size()), args.data(), count);
    (void)out.ByteLength();
    return 0;
}
