// Pack file builder: collects members from memory, files or a folder tree
// and writes them as one ".cvp" pack.
#include "core/file/packbuilder.h"

#include "platform/tempfile.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace TR50 {

namespace fs = std::filesystem;

namespace {

// The largest int32: the pack reader takes offsets and sizes as signed 32-bit values and skips
// negative ones.
constexpr uint64_t kMaxPackSize = 0x7fffffff;

// Lowest byte first, whatever the machine's byte order: 528 is written as 10 02 00 00 (hex).
void PutInt32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::string WithForwardSlashes(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// Appends exactly expected bytes to out. A file that has shrunk since it was added fails, and out
// returns to its former length; of a file that has grown, only the first expected bytes are taken.
bool ReadWholeFile(const std::string& path, uint64_t expected, std::vector<uint8_t>& out,
                   std::string* error) {
    FILE* file = std::fopen(path.c_str(), "rb");
    size_t start = out.size();
    out.resize(start + expected);
    size_t got = 0;
    if (file) {
        // An empty file needs no read, but it must still open.
        got = expected ? std::fread(out.data() + start, 1, expected, file) : 0;
        std::fclose(file);
    }
    if (!file || got != expected) {
        if (error)
            *error = "cannot read " + path;
        out.resize(start);
        return false;
    }
    return true;
}

}  // namespace

// The name limit comes from the one-byte length field in the directory. why may be null when the
// caller needs no reason.
bool TPackBuilder::CheckAdd(const std::string& name, uint64_t size, std::string* why) const {
    if (name.empty() || name.size() > 255) {
        if (why)
            *why = "member name must have 1 to 255 bytes: " + name;
        return false;
    }
    // The 9 is the fixed part of an entry: 1 length byte, 4 for the offset, 4 for the size. A
    // 7-byte name with 100 bytes of data adds 116, taking an empty builder from 8 to 124.
    if (m_total + 9 + name.size() + size > kMaxPackSize) {
        if (why)
            *why = "pack would outgrow 2 GB at " + name;
        return false;
    }
    return true;
}

bool TPackBuilder::AddMember(const std::string& name, const void* data, size_t size) {
    Member member;
    member.name = WithForwardSlashes(name);
    // A null data pointer is accepted only for an empty member.
    if (!CheckAdd(member.name, size, nullptr) || (size && !data))
        return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    member.bytes.assign(bytes, bytes + size);
    member.size = size;
    // Counted before the move below, which takes the name out of member.
    m_total += 9 + member.name.size() + size;
    m_members.push_back(std::move(member));
    return true;
}

// Records only the path and the present size; the bytes are read in Build, so the file must stay
// in place and keep at least this size until then.
bool TPackBuilder::AddFile(const std::string& name, const std::string& diskPath) {
    std::error_code error;
    uint64_t size = fs::file_size(diskPath, error);
    if (error)
        return false;
    Member member;
    member.name = WithForwardSlashes(name);
    if (!CheckAdd(member.name, size, nullptr))
        return false;
    member.diskPath = diskPath;
    member.size = size;
    m_total += 9 + member.name.size() + size;
    m_members.push_back(std::move(member));
    return true;
}

bool TPackBuilder::AddFolder(const std::string& folder, const std::string& skipPath,
                             std::string* error) {
    std::error_code code;
    fs::path root(folder);
    if (!fs::is_directory(root, code)) {
        if (error)
            *error = "not a folder: " + folder;
        return false;
    }
    // Collected first and added after sorting, because the directory walk has no fixed order.
    std::vector<std::pair<std::string, std::string>> files;  // name, disk path
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, code);
    for (; !code && it != fs::recursive_directory_iterator(); it.increment(code)) {
        // Kept apart from code, so trouble with a single entry does not end the walk as a listing
        // error.
        std::error_code entryError;
        if (!it->is_regular_file(entryError))
            continue;
        // Compares the files themselves, not the spelling of their paths. If skipPath does not
        // exist yet, the call reports an error and false, and nothing is skipped.
        if (!skipPath.empty() && fs::equivalent(it->path(), skipPath, entryError))
            continue;
        // With root "data", the file "data/maps/a.txt" gets the name "maps/a.txt".
        std::string name = it->path().lexically_relative(root).generic_string();
        files.emplace_back(name, it->path().string());
    }
    if (code) {
        if (error)
            *error = "cannot list " + folder + ": " + code.message();
        return false;
    }
    std::sort(files.begin(), files.end());
    for (const auto& [name, path] : files) {
        std::error_code sizeError;
        uint64_t size = fs::file_size(path, sizeError);
        std::string why;
        // CheckAdd runs here first because AddFile does not pass on the reason. Members added
        // before a failing one stay in the builder.
        if (sizeError || !CheckAdd(name, size, &why) || !AddFile(name, path)) {
            if (error)
                *error = sizeError ? "cannot examine " + path : why;
            return false;
        }
    }
    return true;
}

uint64_t TPackBuilder::DirectorySize() const {
    // Magic and entry count, 4 bytes each. Names of 5 and 7 bytes then give 8 + 14 + 16 = 38, the
    // offset of the first member's data.
    uint64_t size = 8;
    for (const Member& member : m_members)
        size += 9 + member.name.size();
    return size;
}

bool TPackBuilder::Build(std::vector<uint8_t>* out, std::string* error) const {
    out->clear();
    // m_total has grown with each member by its entry and data, so it equals the finished size.
    out->reserve(static_cast<size_t>(m_total));
    out->insert(out->end(), {'C', 'V', 'P', 'K'});
    PutInt32(*out, static_cast<uint32_t>(m_members.size()));
    // Offsets count from the start of the pack. After a directory of 38 bytes, members of 100 and
    // 20 bytes get offsets 38 and 138.
    uint64_t offset = DirectorySize();
    for (const Member& member : m_members) {
        out->push_back(static_cast<uint8_t>(member.name.size()));
        out->insert(out->end(), member.name.begin(), member.name.end());
        PutInt32(*out, static_cast<uint32_t>(offset));
        PutInt32(*out, static_cast<uint32_t>(member.size));
        offset += member.size;
    }
    // Must follow the directory's order, with exactly member.size bytes each, or the offsets
    // written above would no longer fit. On failure out is left partly filled.
    for (const Member& member : m_members) {
        if (member.diskPath.empty())
            out->insert(out->end(), member.bytes.begin(), member.bytes.end());
        else if (!ReadWholeFile(member.diskPath, member.size, *out, error))
            return false;
    }
    return true;
}

bool TPackBuilder::WriteFile(const std::string& path, std::string* error) const {
    std::vector<uint8_t> bytes;
    // The pack is complete in memory before any file is created, so an unreadable member leaves
    // the target untouched.
    if (!Build(&bytes, error))
        return false;
    // Written beside the target and renamed over it, so that a process that
    // has the old pack mapped keeps reading the old bytes.
    std::string temporary;
    const int fd = CreateTemporaryFile(path, &temporary);
    FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!file) {
        // When fdopen fails, the descriptor still belongs to this function and must be closed
        // here.
        if (fd >= 0) {
            ::close(fd);
            std::remove(temporary.c_str());
            EndTemporaryFile(temporary);
        }
        if (error)
            *error = "cannot create " + path;
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that it runs even after a failed write; buffered data may also fail
    // only at this point.
    ok = std::fclose(file) == 0 && ok;
    ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        std::remove(temporary.c_str());
        if (error)
            *error = "cannot write " + path;
    }
    // Reached on success and failure alike, once the temporary name has been renamed or removed.
    EndTemporaryFile(temporary);
    return ok;
}

int BuildPackFromFolder(const std::string& folder, const std::string& outPath, std::string* error) {
    TPackBuilder builder;
    // outPath is also the file to skip, so a pack from an earlier run inside the folder is not
    // packed into the new one.
    if (!builder.AddFolder(folder, outPath, error))
        return -1;
    if (!builder.WriteFile(outPath, error))
        return -1;
    // An empty folder gives 0, with a pack of just the 8 header bytes.
    return static_cast<int>(builder.GetMemberCount());
}

}  // namespace TR50
