// The directory walk of the file index: the input builds a small folder
// tree in a temporary folder, two bytes per step (at most 40 steps): a
// folder, a file, or a link to one of the folders made so far (itself, a
// parent, a sibling), then the tree is indexed. The tree is made in the
// process's own folder under $TMPDIR (fuzztempdir.h).
//
// Bounds: folders at most 48 deep; each folder (by device and inode) walked
// once. Oracles: the walk ends (the fuzzer's time-out catches a loop), and
// every file made is indexed exactly once, whatever the links.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/file/path.h"
#include "fuzztempdir.h"

using namespace TR50;

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The process's own temporary folder (fuzztempdir.h).
    static const std::string* base = [] {
        SetLogFolder(nullptr);
        return &TR50Fuzz::FuzzTempFolder("fuzz_dirwalk");
    }();
    const std::string root = *base + "/t";
    std::error_code error;
    fs::remove_all(root, error);
    fs::create_directories(root);

    std::vector<std::string> folders{root};
    int files = 0;
    size_t steps = size / 2 > 40 ? 40 : size / 2;
    for (size_t i = 0; i < steps; ++i) {
        uint8_t op = data[2 * i], arg = data[2 * i + 1];
        const std::string& where = folders[arg % folders.size()];
        std::string name = where + "/" + std::to_string(i);
        switch (op % 3) {
        case 0:
            if (fs::create_directory(name, error)) folders.push_back(name);
            break;
        case 1:
            if (FILE* f = std::fopen((name + ".f").c_str(), "w")) {
                std::fclose(f);
                ++files;
            }
            break;
        default:
            if (symlink(folders[(arg / 7 + op / 3) % folders.size()].c_str(), (name + ".l").c_str()) != 0) std::abort();
            break;
        }
    }

    ClearFileIndex();
    IndexFolder(str(root.c_str()), str("user:"));
    int indexed = 0;
    str entry;
    while (FileIndexNext(str("user:"), entry, true)) {
        if (++indexed > files) std::abort();
    }
    if (indexed != files) std::abort();
    ClearFileIndex();
    return 0;
}
