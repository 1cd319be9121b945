// Fuzzes the user-data cipher's decoding side: DecryptString of any text
// (Base64 with any characters), and raw Decrypt of any bytes, with the size
// query first as callers do.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/data/stringcipher.h"

using namespace TR50;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TStringCipher cipher("FuzzGameKey");
    if (size > 1 << 20) return 0;
    str text(reinterpret_cast<const char*>(data), int(size));
    cipher.DecryptString(text);
    for (bool base64 : {false, true}) {
        int need = cipher.Decrypt(data, int(size), nullptr, 0, base64);
        std::vector<uint8_t> out(static_cast<size_t>(need > 0 ? need : 0));
        cipher.Decrypt(data, int(size), out.data(), need, base64);
    }
    return 0;
}
