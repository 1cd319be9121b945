// Helpers shared by the file, path and pack tests: small file writers, and a
// fixture with a temporary folder that leaves the process-wide file system
// state as it found it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/file/file.h"
#include "core/file/pack.h"
#include "core/file/packbuilder.h"
#include "core/file/path.h"
#include "support/tempfolder.h"

namespace TR50Test {

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads a whole engine file through TFile; "<missing>" when it cannot open.
inline std::string ReadEngineFile(const std::string& name) {
    TR50::TFile file;
    if (!file.Open(TR50::str(name.c_str()), TR50::kFileModeRead))
        return "<missing>";
    std::string bytes(static_cast<size_t>(file.GetLength()), '\0');
    int got = file.Read(bytes.data(), static_cast<int>(bytes.size()));
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
}

// Builds a pack from (name, bytes) pairs and writes it.
inline void WritePack(const std::string& path,
                      const std::vector<std::pair<std::string, std::string>>& members) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    TR50::TPackBuilder builder;
    for (const auto& [name, bytes] : members)
        builder.AddMember(name, bytes.data(), bytes.size());
    std::string error;
    ASSERT_TRUE(builder.WriteFile(path, &error)) << error;
}

// Little-endian helpers for hand-made (damaged) packs.
inline void PutInt32(std::string& out, int32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(static_cast<uint32_t>(value) >> (8 * i)));
}

inline void PutEntry(std::string& out, const std::string& name, int32_t offset, int32_t size) {
    out.push_back(static_cast<char>(name.size()));
    out += name;
    PutInt32(out, offset);
    PutInt32(out, size);
}

// Empties the file index and the exclusion list and clears the data
// folders before and after each test.
class FileSystemTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }

    static void Reset() {
        TR50::ClearFileIndex();
        TR50::ParseExclusionList("-*", true);
        TR50::SetFileSystemFolders(TR50::str(), TR50::str(), TR50::str());
        TR50::SetAssetFolder(TR50::str("assets"));
        TR50::SetGlintmarkTokenFile(false);
    }

    static std::string Resolve(const std::string& name, bool check) {
        return TR50::ResolvePath(TR50::str(name.c_str()), check).c_str();
    }

    TempFolder temp_{"tr50files."};
};

}  // namespace TR50Test
