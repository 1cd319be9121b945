// Pack files: mounting their directories into the file index, mapping them
// read-only, and the TFlatFileMap back end that reads members from the
// mapped view. Directories are checked when a pack is mounted and every
// member location is checked against the view when it is opened, so no
// read leaves the view whatever a pack holds.
#include "core/file/pack.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/file/path.h"
#include "core/base/thread.h"

namespace TR50 {

namespace {

// The mounted packs, indexed by pack number. Lives until the process ends.
std::vector<TFileMapHandler>& MountedPacks() {
    // Not locked here: callers take the pack mutex before touching the vector, since a push_back
    // in MountPackFile may move its elements.
    static std::vector<TFileMapHandler>* packs = new std::vector<TFileMapHandler>;
    return *packs;
}

// The argument is a name from a file: shown with its control characters
// masked.
void LogLine(const char* format, const char* argument) {
    // snprintf cuts a long line to the buffer and still terminates it. The format must hold
    // exactly one %s.
    char line[1024];
    std::snprintf(line, sizeof line, format, LogSafeName(argument).c_str());
    DebugOut(line);
}

// Puts four little-endian bytes together: 10 02 00 00 (hex) gives 528. A stored FF FF FF FF comes
// out as -1, which MountPackFile drops as a negative offset or size. On a short read *value is
// left alone.
bool ReadInt32(TFile& file, int32_t* value) {
    uint8_t bytes[4];
    if (file.Read(bytes, 4) != 4)
        return false;
    *value = static_cast<int32_t>(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 |
                                  uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24);
    return true;
}

// Reads a decimal number (with optional sign) that must be followed by one
// of the given characters or the end of the text.
bool ParseNumber(const char* text, long long* value) {
    if (!text || !*text)
        return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // look like a failed parse.
    errno = 0;
    *value = std::strtoll(text, &end, 10);
    // end == text means that no digits were found.
    return errno == 0 && end != text;
}

}  // namespace

TMutex* GetPackMutex() {
    static TMutex* mutex = new TMutex;
    return mutex;
}

// --- TFileMapData ------------------------------------------------------------

TFileMapData::~TFileMapData() { Close(); }

bool TFileMapData::Open(const str& path) {
    // Lets an object be opened again without leaking its earlier mapping.
    Close();
    std::string name = path.c_str();
    // Mount paths carry "::" for the engine's own path resolution; the system calls below need the
    // bare disk path.
    if (name.compare(0, 2, "::") == 0)
        name = name.substr(2);
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(name, error);
    if (error || name.empty())
        return false;
    m_fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return false;
    struct stat info;
    // An empty file is refused here because mmap does not accept a length of zero.
    if (fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
        Close();
        return false;
    }
    void* view = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, m_fd, 0);
    // mmap reports failure with MAP_FAILED, which is not null, so a null test would miss it.
    if (view == MAP_FAILED) {
        Close();
        return false;
    }
    m_view = static_cast<const uint8_t*>(view);
    m_viewSize = static_cast<uint64_t>(info.st_size);
    // The mapping stays valid without the descriptor.
    ::close(m_fd);
    // Without this reset, Close would close the number a second time, by then perhaps another
    // file's descriptor.
    m_fd = -1;
    return true;
}

// Works from any state, including a half-finished Open that has a descriptor but no view yet.
// Resetting the fields makes a second call do nothing.
void TFileMapData::Close() {
    if (m_view)
        munmap(const_cast<uint8_t*>(m_view), static_cast<size_t>(m_viewSize));
    if (m_fd >= 0)
        ::close(m_fd);
    m_view = nullptr;
    m_viewSize = 0;
    m_fd = -1;
}

// --- TFileMapHandler ---------------------------------------------------------

bool TFileMapHandler::Open(const str& path) {
    // Stored before the mapping is tried, so a pack that failed to map is still found by its path
    // when it is mounted again.
    m_path = path;
    // A fresh mapping: member handles still open on an older one keep it.
    m_data = std::make_shared<TFileMapData>();
    return m_data->Open(path);
}

// Drops this handler's reference only; the path stays, and open members keep the mapping alive
// through their own references.
void TFileMapHandler::Close() { m_data.reset(); }

// Null both when no mapping object exists and when the object exists but its Open failed;
// TFlatFileMap::Open tests for this.
const uint8_t* TFileMapHandler::GetView() const {
    return m_data ? m_data->GetView() : nullptr;
}

uint64_t TFileMapHandler::GetViewSize() const {
    return m_data ? m_data->GetViewSize() : 0;
}

// --- TFlatFileMap ------------------------------------------------------------

TFlatFileMap::~TFlatFileMap() { Close(); }

// Splits the location at its marks: "@2:528,100" is pack 2, offset 528, size 100. ParseNumber
// stops at the first character that is not a digit, so the whole string can be passed from each
// mark on. The lock is held until the mapping reference is taken, because a mount on another
// thread may replace the slot.
bool TFlatFileMap::Open(const str& location, int mode) {
    TMutexLock lock(GetPackMutex());
    Close();
    const char* text = location.c_str();
    long long pack = -1;
    if (text[0] != '@' || !ParseNumber(text + 1, &pack))
        return false;
    std::vector<TFileMapHandler>& packs = MountedPacks();
    if (pack < 0 || pack >= static_cast<long long>(packs.size()))
        return false;
    const TFileMapHandler& handler = packs[static_cast<size_t>(pack)];
    if (!handler.GetView()) {
        LogLine("error reading %s from flat file", text);
        return false;
    }
    const char* colon = std::strchr(text, ':');
    const char* comma = std::strchr(text, ',');
    long long offset = 0, size = 0;
    if (!colon || !comma || !ParseNumber(colon + 1, &offset) || !ParseNumber(comma + 1, &size)) {
        Close();
        return false;
    }
    uint64_t viewSize = handler.GetViewSize();
    // Negative values are ruled out first, so the casts keep their value and the unsigned sum
    // cannot wrap. The INT32_MAX limit lets GetLength and Tell return int. A member of size 0 at
    // the very end of the view is accepted.
    if (offset < 0 || size < 0 || size > INT32_MAX ||
        static_cast<uint64_t>(offset) + static_cast<uint64_t>(size) > viewSize) {
        LogLine("error reading %s from flat file", text);
        return false;
    }
    // With its own reference, m_base stays valid after the lock is released, even when the pack is
    // mounted anew and its slot gets another mapping.
    m_view = handler.GetData();
    m_base = handler.GetView() + offset;
    m_mode = mode;
    m_size = static_cast<uint32_t>(size);
    m_position = 0;
    m_end = false;
    return true;
}

// In the closed state size and position are 0 and the end flag is set, so Read returns 0 and Eof
// true. The view is released last, as that may unmap the memory m_base pointed into.
void TFlatFileMap::Close() {
    m_base = nullptr;
    m_size = 0;
    m_position = 0;
    m_end = true;
    m_view.reset();
}

void TFlatFileMap::Unget() {
    Seek(-1, kSeekCurrent);
    m_end = false;
}

// A target outside 0 to m_size puts the position at the end and still returns true; only an
// unknown origin gives false. A target equal to m_size counts as inside and clears the end flag,
// so Eof turns true only after a further read.
bool TFlatFileMap::Seek(int offset, int origin) {
    int64_t target;
    switch (origin) {
    case kSeekCurrent: target = int64_t(m_position) + offset; break;
    case kSeekStart: target = offset; break;
    case kSeekEnd: target = int64_t(m_size) + offset; break;
    default: return false;
    }
    if (target < 0 || target > int64_t(m_size)) {
        m_position = m_size;
    } else {
        m_position = static_cast<uint32_t>(target);
        m_end = false;
    }
    return true;
}

int TFlatFileMap::GetLength() { return static_cast<int>(m_size); }

int TFlatFileMap::Tell() { return static_cast<int>(m_position); }

int TFlatFileMap::Read(void* buffer, int count) {
    if (count <= 0 || !buffer)
        return 0;
    uint32_t n = static_cast<uint32_t>(count);
    // Widened to 64 bits so the sum cannot wrap. With size 12 and position 8, a read of 10 returns
    // 4 and sets the flag; a read of exactly 4 leaves it clear.
    if (uint64_t(m_position) + n > m_size) {
        m_end = true;
        n = m_size - m_position;
    }
    // After Close m_base is null, and memcpy must not be given a null pointer even for zero bytes.
    if (n)
        std::memcpy(buffer, m_base + m_position, n);
    m_position += n;
    return static_cast<int>(n);
}

// Members are read-only, as the view is mapped with PROT_READ; 0 tells the caller that nothing was
// written.
int TFlatFileMap::Write(const void*, int) { return 0; }

bool TFlatFileMap::Eof() { return m_end; }

// --- Mounting ----------------------------------------------------------------

void MountPackFiles(const str& folder) {
    // An empty folder is the current one.
    std::string path = folder.c_str();
    // For an empty folder the head stays empty; adding "/" would point at the root of the disk.
    std::string head = path.empty() ? std::string() : path + "/";
    DIR* dir = opendir(path.empty() ? "." : path.c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (const struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.find(".cvp") == std::string::npos)
            continue;
        struct stat info;
        // stat follows links, so a link to a pack is accepted, while a folder with ".cvp" in its
        // name is not.
        if (stat((head + name).c_str(), &info) == 0 && S_ISREG(info.st_mode))
            names.push_back(name);
    }
    closedir(dir);
    // readdir gives no fixed order. Sorting settles which pack wins a shared name: with a.cvp and
    // b.cvp, the entry from b.cvp stays.
    std::sort(names.begin(), names.end());
    // Each pack is read from the folder it was found in.
    for (const std::string& name : names) {
        // The "::" prefix makes the path resolve as a disk path with its case kept.
        std::string packPath = "::" + head + name;
        MountPackFile(str(packPath.c_str(), static_cast<int>(packPath.size())));
    }
}

int MountPackFile(const str& packPath) {
    EnsureFileSystemMutexes();
    // Lock order: the index before the packs.
    TMutexLock indexLock(GetFileIndexMutex());
    // Both locks are held to the end: the number chosen below must still fit the vector at the
    // push_back, and nobody may open a member before its pack is mapped. SetFileIndexEntry locks
    // the index mutex again, so this relies on TMutex allowing the same thread to re-enter.
    TMutexLock packLock(GetPackMutex());
    std::vector<TFileMapHandler>& packs = MountedPacks();
    const char* path = packPath.c_str();

    // A new path gets the next free slot, a known one its old slot. With two packs mounted, a
    // third path becomes 2, and remounting the first gives 0 again.
    size_t number = packs.size();
    for (size_t i = 0; i < packs.size(); ++i) {
        if (std::strcmp(packs[i].GetPath().c_str(), path) == 0) {
            number = i;
            break;
        }
    }

    TFile file;
    if (!file.Open(packPath, kFileModeRead))
        return -1;
    char magic[4];
    if (file.Read(magic, 4) != 4 || std::memcmp(magic, "CVPK", 4) != 0)
        return -1;
    const int64_t fileLength = file.GetLength();

    int32_t count = 0;
    // A file that ends after the magic is mounted as a pack without entries.
    if (!ReadInt32(file, &count))
        count = 0;
    for (int32_t i = 0; i < count; ++i) {
        uint8_t length = 0;
        // The length byte is at most 255, which leaves room for the terminating zero.
        char name[256];
        int32_t offset = 0, size = 0;
        if (file.Read(&length, 1) != 1 || file.Read(name, length) != length ||
            !ReadInt32(file, &offset) || !ReadInt32(file, &size)) {
            LogLine("Pack %s: directory ends early; later entries ignored", path);
            break;
        }
        name[length] = 0;
        // Summed in 64 bits, since two int32 values can exceed int32. The whole record has been
        // read by now, so skipping it leaves the file at the next one.
        if (offset < 0 || size < 0 || int64_t(offset) + size > fileLength) {
            char line[600];
            std::snprintf(line, sizeof line, "Pack %s: entry %s lies outside the file; skipped",
                          LogSafeName(path).c_str(), LogSafeName(name).c_str());
            DebugOut(line);
            continue;
        }
        // SetFileIndexEntry stores the key as given, so it must get the form lookups use:
        // "Maps\Town.TXT" becomes "maps/town.txt".
        std::string key = name;
        for (char& c : key) {
            if (c == '\\')
                c = '/';
            else if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        if (key.empty())
            continue;
        if (key.find(':') != std::string::npos) {
            // "user:", "common:" and "::" names belong to the player's files
            // and the disk; content never answers for them.
            char line[600];
            std::snprintf(line, sizeof line, "Pack %s: entry %s has a ':' in its name; skipped",
                          LogSafeName(path).c_str(), LogSafeName(name).c_str());
            DebugOut(line);
            continue;
        }
        char location[64];
        std::snprintf(location, sizeof location, "@%zu:%d,%d", number, offset, size);
        // A name already in the index, from this pack or an earlier source, is overwritten.
        SetFileIndexEntry(str(key.c_str(), static_cast<int>(key.size())), str(location));
    }
    file.Close();

    TFileMapHandler handler;
    // A pack that fails to map still takes its slot, so the numbers already written to the index
    // match the vector; opening its members then fails on the null view.
    if (!handler.Open(packPath))
        LogLine("Failed to open flat file %s", path);
    if (number == packs.size())
        packs.push_back(handler);
    else
        packs[number] = handler;
    return static_cast<int>(number);
}

int GetMountedPackCount() {
    TMutexLock lock(GetPackMutex());
    // Remounted packs count once, and packs whose mapping failed are included.
    return static_cast<int>(MountedPacks().size());
}

}  // namespace TR50
