// Builds pack files (".cvp") that the pack reader mounts: "CVPK", the entry
// count, the directory (name length, name, offset, size; little-endian) and
// then the members' bytes one after the other in directory order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TR50 {

class TPackBuilder {
public:
    // Adds a member from bytes in memory. Names use "/" separators ("\" is
    // turned into "/"). False (nothing added) for an empty name, a name
    // longer than 255 bytes or a pack that would outgrow 2 GB.
    bool AddMember(const std::string& name, const void* data, size_t size);
    // Adds a member whose bytes are read from a disk file when the pack is
    // written. False when the file cannot be examined.
    bool AddFile(const std::string& name, const std::string& diskPath);
    // Adds every file below the folder, named by its path relative to the
    // folder, in byte order of the names. skipPath, when not empty, names a
    // file to leave out (the pack being written). False when the folder
    // cannot be listed or a member cannot be added; error tells why.
    bool AddFolder(const std::string& folder, const std::string& skipPath, std::string* error);

    size_t GetMemberCount() const { return m_members.size(); }

    // The whole pack in memory (members from disk are read now). False when
    // a disk member cannot be read.
    bool Build(std::vector<uint8_t>* out, std::string* error) const;
    // Writes the pack to a file, replacing it whole (a process that has the
    // old file mapped keeps its bytes); on failure nothing is left behind.
    bool WriteFile(const std::string& path, std::string* error) const;

private:
    struct Member {
        std::string name;
        std::vector<uint8_t> bytes;  // used when diskPath is empty
        std::string diskPath;
        uint64_t size = 0;
    };
    bool CheckAdd(const std::string& name, uint64_t size, std::string* why) const;
    uint64_t DirectorySize() const;

    std::vector<Member> m_members;
    uint64_t m_total = 8;  // header, directory and members so far
};

// The cvpack command: packs every file of folder into outPath. Returns the
// number of members written, or -1 with error set.
int BuildPackFromFolder(const std::string& folder, const std::string& outPath, std::string* error);

}  // namespace TR50
