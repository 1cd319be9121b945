// Fuzz target: the framework's record reader (DFileTFile) over a file in
// memory. The input is both the file's bytes and the list of operations
// run on it (typed reads, seeks, skips). Bounds: inputs of at most 64 KiB,
// at most 512 operations. Oracles, against a model of the file: every
// typed read answers the file's bytes when they are all there and 0 (the
// empty string) when the file ends first, the position never leaves
// 0 .. length, a checked seek or skip succeeds exactly when its target lies
// inside the file, and Read reports true only for a complete read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/file/path.h"
#include "game/framework/dfile.h"
#include "support/fuzzreader.h"

using namespace TR50;

namespace {

constexpr size_t kMaxInput = 64 * 1024;
constexpr int kMaxOperations = 512;

void Check(bool condition)
{
    if (!condition) std::abort();
}

// The bytes at the model position, or nothing when fewer than n remain;
// the position moves over what there is, as the file does.
bool Take(const uint8_t* data, int64_t size, int64_t& pos, int64_t n, uint8_t* out)
{
    const int64_t left = size - pos;
    const int64_t got = left < n ? left : n;
    std::memcpy(out, data + pos, size_t(got));
    pos += got;
    return got == n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput) return 0;
    const char* name = "fuzz/records.bin";
    RegisterMemoryFile(name, data, size);
    DFileTFile file;
    Check(file.Open(name, 1));
    const int64_t length = int64_t(size);
    Check(file.GetLength() == length);
    int64_t pos = 0;
    TR50Test::FuzzReader ops{data, size};
    for (int i = 0; i < kMaxOperations && !ops.Empty(); ++i) {
        uint8_t b[65536];
        switch (ops.Byte() % 9) {
        case 0: {
            const uint32_t got = file.ReadTag();
            const bool whole = Take(data, length, pos, 4, b);
            Check(got == (whole ? uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3] : 0u));
            break;
        }
        case 1: {
            const int32_t got = file.ReadInt32();
            const bool whole = Take(data, length, pos, 4, b);
            Check(got == (whole ? int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                          uint32_t(b[3]) << 24)
                                : 0));
            break;
        }
        case 2: {
            const uint16_t got = file.ReadInt16();
            const bool whole = Take(data, length, pos, 2, b);
            Check(got == (whole ? uint16_t(b[0] | b[1] << 8) : 0));
            break;
        }
        case 3: {
            const uint8_t got = file.ReadByte();
            Check(got == (Take(data, length, pos, 1, b) ? b[0] : 0));
            break;
        }
        case 4: {
            const str got = file.ReadString();
            int64_t n = 0;
            if (Take(data, length, pos, 2, b)) n = b[0] | b[1] << 8;
            const bool whole = n > 0 && Take(data, length, pos, n, b);
            // The text stops at its first zero byte, as every str does.
            const std::string expected = whole ? std::string(reinterpret_cast<const char*>(b), strnlen(
                                                     reinterpret_cast<const char*>(b), size_t(n)))
                                               : std::string();
            Check(expected == got.c_str());
            break;
        }
        case 5: {
            const int low = ops.Byte(), high = ops.Byte();
            const int64_t target = int64_t(int16_t(low | high << 8));
            const bool inside = target >= 0 && target <= length;
            Check(file.SeekChecked(target) == inside);
            pos = inside ? target : length;
            break;
        }
        case 6: {
            const int64_t distance = int64_t(int8_t(ops.Byte())) * 7;
            const int64_t target = pos + distance;
            const bool inside = target >= 0 && target <= length;
            Check(file.Skip(distance) == inside);
            pos = inside ? target : length;
            break;
        }
        case 7: {
            const int64_t count = ops.Byte();
            Check(file.Read(b, count) == (length - pos >= count));
            pos = pos + count < length ? pos + count : length;
            break;
        }
        default:
        {
            const int64_t target = ops.Byte();
            Check(file.Seek(target));
            pos = target <= length ? target : length;
        }
            break;
        }
        Check(file.Tell() == pos);
        Check(pos >= 0 && pos <= length);
        Check(file.AtEnd() == (pos == length));
    }
    Check(!file.Write(data, 1));
    file.Close();
    Check(file.Tell() == -1 && file.AtEnd() && !file.IsOpen());
    RegisterMemoryFile(name, nullptr, 0);
    return 0;
}
