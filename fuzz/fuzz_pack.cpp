// Pack mounting and member reads: the input is a pack file. Every member the
// directory names is opened through the file layer and read whole, forwards
// and after seeks; no read may leave the pack whatever its directory says.
// The pack is written to one file in the process's own folder under $TMPDIR
// (fuzztempdir.h), mounted again under the same path for every input (so it
// keeps its pack number and one pack is mounted at a time).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/file/file.h"
#include "core/file/pack.h"
#include "core/file/path.h"
#include "fuzztempdir.h"

using namespace TR50;

namespace {

const std::string& PackPath() {
    static const std::string path = TR50Fuzz::FuzzTempFolder("fuzz_pack") + "/input.cvp";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = PackPath();
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return 0;
    std::fwrite(data, 1, size, out);
    std::fclose(out);

    ClearFileIndex();
    MountPackFile(str(("::" + path).c_str()));
    // The same path is the same pack: mounting never adds another.
    if (GetMountedPackCount() > 1) __builtin_trap();
    str name;
    int members = 0;
    while (FileIndexNext(str(), name, true) && members++ < 256) {
        TFile file;
        if (!file.Open(name, kFileModeRead)) continue;
        char buffer[4096];
        int length = file.GetLength();
        while (!file.Eof() && file.Read(buffer, sizeof buffer) > 0) {
        }
        file.Seek(length / 2, kSeekStart);
        file.Read(buffer, 17);
        file.Unget();
        file.Seek(-3, kSeekEnd);
        file.Read(buffer, sizeof buffer);
        file.Seek(5, kSeekCurrent);
        file.Read(buffer, 1);
    }
    ClearFileIndex();
    return 0;
}
