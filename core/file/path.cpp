// Path resolution, the process-wide file index and the exclusion list.
// The index maps lower-case engine names to locations; it is filled once by
// walking the asset, user and common folders, grows as prefixed names are
// resolved and memory files registered, and is emptied at shutdown.
#include "core/file/path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <limits.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/file/pack.h"
#include "core/base/settings.h"
#include "core/base/strformat.h"
#include "core/base/thread.h"

namespace TR50 {

namespace {

// Deeper folder trees than this are not walked.
constexpr int kMaxIndexDepth = 48;

// Folders one walk has entered, by device and inode: a folder reached again
// (through a link to itself or to one already walked) is skipped, so links
// can neither loop nor multiply the walk.
using VisitedFolders = std::set<std::pair<dev_t, ino_t>>;
// Token files of this size or more are ignored.
constexpr long kMaxTokenFileSize = 100000;

struct FileSystemState {
    std::map<std::string, std::string> index;
    std::set<std::string> exclusions;
    std::string userFolder;
    std::string commonFolder;
    std::string desktopFolder;
    std::string assetFolder = "assets";
    bool glintmark = false;
    TFileSystemMountHook mountHook = nullptr;
};

// Lives until the process ends, so that files closed from static
// destructors still find it.
FileSystemState& State() {
    static FileSystemState* state = new FileSystemState;
    return *state;
}

std::string ToStd(const str& text) { return std::string(text.c_str()); }

str ToStr(const std::string& text) {
    return str(text.c_str(), static_cast<int>(text.size()));
}

void LowerAscii(std::string& text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
}

void ForwardSlashes(std::string& text) {
    for (char& c : text)
        if (c == '\\')
            c = '/';
}

// An engine name as index key: lower-case ASCII with "/" separators.
std::string MakeKey(const char* name) {
    std::string key = name ? name : "";
    ForwardSlashes(key);
    LowerAscii(key);
    return key;
}

// A folder as stored: "/" separators, no trailing separator.
std::string MakeFolder(const str& folder) {
    std::string result = ToStd(folder);
    ForwardSlashes(result);
    while (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}

bool StartsWith(const std::string& text, const char* head) {
    return text.compare(0, std::strlen(head), head) == 0;
}

// Folds "." and ".." out of a relative name. False when a ".." would climb
// above the start or nothing is left.
bool NormaliseRelative(const std::string& rest, std::string* out) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t slash = rest.find('/', start);
        if (slash == std::string::npos)
            slash = rest.size();
        std::string part = rest.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (parts.empty())
                return false;
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    if (parts.empty())
        return false;
    out->clear();
    for (const std::string& part : parts) {
        if (!out->empty())
            *out += '/';
        *out += part;
    }
    return true;
}

bool IsExcluded(const std::string& key) {
    TMutexLock lock(GetExclusionMutex());
    return State().exclusions.count(key) != 0;
}

std::string ResolveLocked(const std::string& original, bool checkExisting);

// Names of the player's folders and the disk, never of content.
bool IsPrefixedKey(const std::string& key) {
    return StartsWith(key, "::") || StartsWith(key, "user:") || StartsWith(key, "common:") ||
           StartsWith(key, "desktop:");
}

// "user:", "common:" and "desktop:" names: the data folder and the rest of
// the name. Empty when the prefix is disabled, the rest climbs out of the
// folder or (with the check) the file cannot be read and written.
std::string ResolvePrefixed(const std::string& key, const std::string& original,
                            const std::string& folder, size_t prefixLength,
                            bool checkExisting) {
    if (folder.empty())
        return std::string();
    std::string rest;
    if (!NormaliseRelative(key.substr(prefixLength), &rest))
        return std::string();
    std::string location = folder + "/" + rest;
    if (checkExisting && access(location.c_str(), R_OK | W_OK) != 0) {
        // A file made outside the engine may carry capitals: try the name
        // as it was written before giving up.
        std::string asWritten = original.substr(prefixLength);
        ForwardSlashes(asWritten);
        if (!NormaliseRelative(asWritten, &rest))
            return std::string();
        location = folder + "/" + rest;
        if (access(location.c_str(), R_OK | W_OK) != 0)
            return std::string();
    }
    State().index[key] = location;
    return location;
}

std::string ResolveLocked(const std::string& original, bool checkExisting) {
    FileSystemState& state = State();
    std::string key = MakeKey(original.c_str());
    auto found = state.index.find(key);
    // A prefixed name is answered from the index only by a location that
    // is not content (a pack member never names a player's file).
    if (found != state.index.end() && !(IsPrefixedKey(key) && found->second.compare(0, 1, "@") == 0))
        return found->second;

    if (StartsWith(key, "::")) {
        // The bypass keeps the case of the name: file systems here are
        // case-sensitive.
        std::string path = original.substr(2);
        ForwardSlashes(path);
        if (path.empty() || access(path.c_str(), R_OK) != 0)
            return std::string();
        // Keep a disk file whose name starts like a pack member or memory
        // block location from being taken for one.
        if (path[0] == '@' || path[0] == '&')
            path = "./" + path;
        return path;
    }

    if (checkExisting && IsExcluded(key))
        return std::string();

    if (StartsWith(key, "user:"))
        return ResolvePrefixed(key, original, state.userFolder, 5, checkExisting);
    if (StartsWith(key, "common:"))
        return ResolvePrefixed(key, original, state.commonFolder, 7, checkExisting);
    if (StartsWith(key, "desktop:"))
        return ResolvePrefixed(key, original, state.desktopFolder, 8, checkExisting);

    if (StartsWith(key, "assets/")) {
        // Any number of the prefixes go in one step.
        size_t skip = 0;
        while (key.compare(skip, 7, "assets/") == 0)
            skip += 7;
        return ResolveLocked(original.substr(skip), false);
    }

    return std::string();
}

// The key base of a walked folder without prefix: its path relative to the
// asset folder ("" for the asset folder itself).
std::string AssetRelativeBase(const std::string& folder) {
    const std::string& assets = State().assetFolder;
    std::string base;
    if (folder == assets)
        base.clear();
    else if (!assets.empty() && folder.size() > assets.size() &&
             folder.compare(0, assets.size(), assets) == 0 && folder[assets.size()] == '/')
        base = folder.substr(assets.size() + 1);
    else if (folder.size() >= 6 && MakeKey(folder.substr(0, 6).c_str()) == "assets")
        base = folder.size() > 7 ? folder.substr(7) : std::string();
    else
        base = folder;
    LowerAscii(base);
    if (!base.empty() && base.back() != '/')
        base += '/';
    return base;
}

bool IsFolder(const std::string& path, const struct dirent* entry) {
    if (entry->d_type == DT_DIR)
        return true;
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK)
        return false;
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void IndexFolderLocked(const std::string& folder, const std::string& givenPrefix, int depth,
                       VisitedFolders& visited) {
    if (depth > kMaxIndexDepth)
        return;
    struct stat self;
    if (stat(folder.c_str(), &self) != 0)
        return;
    if (!visited.insert({self.st_dev, self.st_ino}).second) {
        DebugOut(StrFormat("Folder %s was indexed already; skipped", LogSafeName(folder.c_str())));
        return;
    }
    // Packs are mounted from the asset tree only; the user, common and desktop
    // folders (whose keys carry a prefix ending in ':') hold no packs.
    if (givenPrefix.find(':') == std::string::npos)
        MountPackFiles(ToStr(folder));

    std::string prefix = givenPrefix == "." ? std::string() : givenPrefix;
    LowerAscii(prefix);
    std::string base = prefix.empty() ? AssetRelativeBase(folder) : std::string();

    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    while (const struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::string lowerName = name;
        LowerAscii(lowerName);
        std::string key = prefix + base + lowerName;
        if (IsExcluded(key))
            continue;
        if (prefix.empty() && lowerName.find(':') != std::string::npos) {
            // Content may not take a name of the player's files.
            DebugOut(StrFormat("Asset %s has a ':' in its name; not indexed",
                               LogSafeName((folder + "/" + name).c_str())));
            continue;
        }
        std::string path = folder + "/" + name;
        if (IsFolder(path, entry)) {
            if (lowerName == ".svn" || lowerName == ".cvs")
                continue;
            IndexFolderLocked(path, prefix.empty() ? std::string() : prefix + lowerName + "/",
                              depth + 1, visited);
            continue;
        }
        State().index[key] = path;
    }
    closedir(dir);
}

}  // namespace

void EnsureFileSystemMutexes() {
    GetFileIndexMutex();
    GetExclusionMutex();
}

TMutex* GetFileIndexMutex() {
    static TMutex* mutex = new TMutex;
    return mutex;
}

TMutex* GetExclusionMutex() {
    static TMutex* mutex = new TMutex;
    return mutex;
}

void SetFileSystemFolders(const str& userFolder, const str& commonFolder,
                          const str& desktopFolder) {
    TMutexLock lock(GetFileIndexMutex());
    FileSystemState& state = State();
    // Names under a prefix whose folder changes were resolved into the old
    // folder: they go from the index, so they resolve afresh into the new one.
    struct Change {
        std::string& folder;
        std::string now;
        const char* prefix;
    };
    Change changes[] = {{state.userFolder, MakeFolder(userFolder), "user:"},
                        {state.commonFolder, MakeFolder(commonFolder), "common:"},
                        {state.desktopFolder, MakeFolder(desktopFolder), "desktop:"}};
    for (Change& change : changes) {
        if (change.folder == change.now)
            continue;
        change.folder = change.now;
        for (auto it = state.index.lower_bound(change.prefix);
             it != state.index.end() && StartsWith(it->first, change.prefix);)
            it = state.index.erase(it);
    }
}

str GetFileLayerUserFolder() {
    TMutexLock lock(GetFileIndexMutex());
    return ToStr(State().userFolder);
}

str GetFileLayerCommonFolder() {
    TMutexLock lock(GetFileIndexMutex());
    return ToStr(State().commonFolder);
}

str GetFileLayerDesktopFolder() {
    TMutexLock lock(GetFileIndexMutex());
    return ToStr(State().desktopFolder);
}

void SetAssetFolder(const str& folder) {
    TMutexLock lock(GetFileIndexMutex());
    State().assetFolder = MakeFolder(folder);
}

str GetAssetFolder() {
    TMutexLock lock(GetFileIndexMutex());
    return ToStr(State().assetFolder);
}

void SetGlintmarkTokenFile(bool useGlintmark) {
    TMutexLock lock(GetFileIndexMutex());
    State().glintmark = useGlintmark;
}

void SetFileSystemMountHook(TFileSystemMountHook hook) {
    TMutexLock lock(GetFileIndexMutex());
    State().mountHook = hook;
}

str ResolvePath(const str& name, bool checkExisting) {
    EnsureFileSystemMutexes();
    if (name.ByteLength() >= PATH_MAX) {
        DebugOut(StrFormat("Path refused: %d bytes is longer than the system allows", name.ByteLength()));
        return str();
    }
    TMutexLock lock(GetFileIndexMutex());
    return ToStr(ResolveLocked(ToStd(name), checkExisting));
}

void MountFileSystem() {
    EnsureFileSystemMutexes();
    TFileSystemMountHook hook;
    const char* tokenFile;
    std::string assets;
    {
        TMutexLock lock(GetFileIndexMutex());
        hook = State().mountHook;
        tokenFile = State().glintmark ? "glintmark.txt" : "final.txt";
        assets = State().assetFolder;
    }
    if (hook)
        hook();

    // The token file is read from the current folder, not through the index.
    if (FILE* token = std::fopen(tokenFile, "rb")) {
        long length = -1;
        if (std::fseek(token, 0, SEEK_END) == 0)
            length = std::ftell(token);
        if (length >= 0 && length < kMaxTokenFileSize && std::fseek(token, 0, SEEK_SET) == 0) {
            std::vector<char> text(static_cast<size_t>(length) + 1, 0);
            size_t got = std::fread(text.data(), 1, static_cast<size_t>(length), token);
            text[got] = 0;
            ParseExclusionList(text.data(), true);
        }
        std::fclose(token);
    }

    IndexFolder(ToStr(assets), str());
    if (std::strcmp(TSettings::Get("activex", "").c_str(), "1") == 0)
        return;
    str user = GetFileLayerUserFolder();
    if (user.c_str()[0])
        IndexFolder(user, str("user:"));
    str common = GetFileLayerCommonFolder();
    if (common.c_str()[0])
        IndexFolder(common, str("common:"));
}

void IndexFolder(const str& folder, const str& prefix) {
    EnsureFileSystemMutexes();
    TMutexLock lock(GetFileIndexMutex());
    std::string path = MakeFolder(folder);
    if (path.empty())
        return;
    VisitedFolders visited;
    IndexFolderLocked(path, ToStd(prefix), 0, visited);
}

bool ParseExclusionList(const char* text, bool add) {
    EnsureFileSystemMutexes();
    if (!text)
        return false;
    TMutexLock lock(GetExclusionMutex());
    std::set<std::string>& list = State().exclusions;
    bool cleared = false;
    const char* separators = " \t\n\r";
    const char* p = text;
    while (*p) {
        p += std::strspn(p, separators);
        size_t length = std::strcspn(p, separators);
        if (!length)
            break;
        std::string token = MakeKey(std::string(p, length).c_str());
        p += length;
        if (token == "-*") {
            list.clear();
            cleared = true;
        } else if (add) {
            list.insert(token);
        } else {
            list.erase(token);
        }
    }
    return cleared;
}

bool IsFileAllowed(const str& key) {
    EnsureFileSystemMutexes();
    return !IsExcluded(MakeKey(key.c_str()));
}

void RegisterMemoryFile(const str& name, const void* address, size_t size) {
    EnsureFileSystemMutexes();
    TMutexLock lock(GetFileIndexMutex());
    std::string key = MakeKey(name.c_str());
    if (!address) {
        State().index.erase(key);
        return;
    }
    char location[64];
    std::snprintf(location, sizeof location, "&%" PRIuPTR ",%zu",
                  reinterpret_cast<uintptr_t>(address), size);
    State().index[key] = location;
}

bool FileIndexNext(const str& prefix, str& name, bool includeSubFolders) {
    EnsureFileSystemMutexes();
    std::string folder = MakeKey(prefix.c_str());
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    std::string current = MakeKey(name.c_str());
    // Keys inside a plain folder continue with "/" after its name; "user:"
    // style prefixes and the empty prefix (the top level) need none.
    size_t inside = folder.size();
    bool needsSlash = !folder.empty() && folder.back() != ':';
    if (needsSlash)
        ++inside;

    TMutexLock lock(GetFileIndexMutex());
    const std::map<std::string, std::string>& index = State().index;
    auto it = index.lower_bound(current.empty() ? folder : current);
    if (it != index.end() && !current.empty() && it->first == current)
        ++it;
    for (; it != index.end(); ++it) {
        const std::string& key = it->first;
        if (key.compare(0, folder.size(), folder) != 0)
            return false;
        if (key.size() <= inside || (needsSlash && key[folder.size()] != '/'))
            continue;
        if (!includeSubFolders && key.find('/', inside) != std::string::npos)
            continue;
        name = ToStr(key);
        return true;
    }
    return false;
}

void ClearFileIndex() {
    EnsureFileSystemMutexes();
    TMutexLock lock(GetFileIndexMutex());
    State().index.clear();
}

void SetFileIndexEntry(const str& key, const str& location) {
    EnsureFileSystemMutexes();
    TMutexLock lock(GetFileIndexMutex());
    State().index[ToStd(key)] = ToStd(location);
}

str GetFileIndexEntry(const str& key) {
    EnsureFileSystemMutexes();
    TMutexLock lock(GetFileIndexMutex());
    auto found = State().index.find(ToStd(key));
    return found == State().index.end() ? str() : ToStr(found->second);
}

size_t GetFileIndexSize() {
    EnsureFileSystemMutexes();
    TMutexLock lock(GetFileIndexMutex());
    return State().index.size();
}

}  // namespace TR50
