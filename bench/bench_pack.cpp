// Reading every member of a pack of 2,000 small files through TFile,
// against reading the same files loose from disk through TFile and with
// plain stdio as the reference.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file/file.h"
#include "core/file/pack.h"
#include "core/file/packbuilder.h"
#include "core/file/path.h"

namespace {

constexpr int kFileCount = 2000;

// The three name lists are filled in the same loop, so index i names the same bytes in the pack,
// in the indexed folder and on disk, and the benchmarks compare equal work.
struct Fixture {
    std::string root;
    std::vector<std::string> packedNames;
    std::vector<std::string> looseNames;
    std::vector<std::string> diskPaths;
    size_t totalBytes = 0;

    Fixture() {
        // mkdtemp overwrites the X's in place, so the pattern has to be a writable array, not a
        // pointer to a literal.
        char pattern[] = "/tmp/tr50benchpack.XXXXXX";
        root = mkdtemp(pattern);
        std::string loose = root + "/loose";
        std::filesystem::create_directories(loose);
        TR50::TPackBuilder builder;
        std::string bytes;
        for (int i = 0; i < kFileCount; ++i) {
            // Small files of 256 to about 4 KB.
            bytes.assign(256 + (i * 37) % 3840, static_cast<char>('a' + i % 26));
            char name[32];
            std::snprintf(name, sizeof name, "file%04d.bin", i);
            std::string path = loose + "/" + name;
            FILE* out = std::fopen(path.c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
            builder.AddMember(std::string("packed/") + name, bytes.data(), bytes.size());
            packedNames.push_back(std::string("packed/") + name);
            looseNames.push_back(std::string("loose/") + name);
            diskPaths.push_back(path);
            totalBytes += bytes.size();
        }
        std::string error;
        std::string pack = root + "/bench.cvp";
        // The pack is written only after the loop has added every member, and has to be on disk
        // before the mount below.
        if (!builder.WriteFile(pack, &error))
            std::fprintf(stderr, "bench_pack: %s\n", error.c_str());
        TR50::MountPackFile(TR50::str(("::" + pack).c_str()));
        // The prefix matches the one put before each entry of looseNames; change both together or
        // the loose opens fail.
        TR50::IndexFolder(TR50::str(loose.c_str()), TR50::str("loose/"));
    }
    ~Fixture() {
        std::error_code error;
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        std::filesystem::remove_all(root, error);
    }
};

Fixture& GetFixture() {
    // Built on the first call and shared by the benchmarks after that; the folder is removed at
    // program exit.
    static Fixture fixture;
    return fixture;
}

void ReadThroughTFile(benchmark::State& state, const std::vector<std::string>& names) {
    // The largest file is at most 256 + 3839 = 4095 bytes, so reading a whole file fits. Raise
    // this if the sizes in Fixture grow.
    std::vector<char> buffer(8192);
    size_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& name : names) {
            // A new TFile for each name keeps its construction, open and destruction inside the
            // timed work.
            TR50::TFile file;
            if (!file.Open(TR50::str(name.c_str()), TR50::kFileModeRead)) {
                state.SkipWithError("open failed");
                return;
            }
            int length = file.GetLength();
            bytes += static_cast<size_t>(file.Read(buffer.data(), length));
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    // The byte count already covers every iteration, while the item count below has to be
    // multiplied by them.
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}

void BM_PackMembersThroughTFile(benchmark::State& state) {
    // The argument is evaluated before the timed loop starts, so building the fixture is not
    // measured.
    ReadThroughTFile(state, GetFixture().packedNames);
}

void BM_LooseFilesThroughTFile(benchmark::State& state) {
    ReadThroughTFile(state, GetFixture().looseNames);
}

// Reference: the same loose files with plain stdio, no engine layer.
void BM_LooseFilesWithStdio(benchmark::State& state) {
    std::vector<char> buffer(8192);
    size_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& path : GetFixture().diskPaths) {
            FILE* file = std::fopen(path.c_str(), "rb");
            if (!file) {
                state.SkipWithError("open failed");
                return;
            }
            // Asks for the full buffer rather than the file's length; fread stops at the end of
            // the file and returns its size.
            bytes += std::fread(buffer.data(), 1, buffer.size(), file);
            std::fclose(file);
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetItemsProcessed(state.iterations() * kFileCount);
}

}  // namespace

// One iteration is a pass over all 2,000 files, so 10 ms shown means 5 microseconds a file.
BENCHMARK(BM_PackMembersThroughTFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LooseFilesThroughTFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LooseFilesWithStdio)->Unit(benchmark::kMillisecond);
