// Path resolution: turns engine paths into locations through the
// process-wide file index, and keeps the exclusion list read from the token
// file. Engine paths are asset-relative names (images/logo.png), names with
// the prefixes "user:", "common:" or "desktop:", names beginning with
// "assets/", and "::" followed by a disk path, which bypasses everything.
//
// Index keys are lower-case with "/" separators; engine paths may use "\" or
// "/". A location is a disk path (kept in its real case), a pack member
// "@pack:offset,size" or a memory block "&address,size".
//
// Locks: the index mutex is always taken before the exclusion mutex and
// before the pack mutex (pack.h). Both mutexes here are recursive.
#pragma once

#include <cstddef>

#include "core/base/str.h"

namespace TR50 {

class TMutex;

// Creates the index and exclusion mutexes on first call; they live until the
// process ends.
void EnsureFileSystemMutexes();
TMutex* GetFileIndexMutex();
TMutex* GetExclusionMutex();

// The roots of "user:", "common:" and "desktop:" (an empty folder disables
// its prefix). Trailing separators are dropped; "\" becomes "/".
void SetFileSystemFolders(const str& userFolder, const str& commonFolder,
                          const str& desktopFolder);
str GetFileLayerUserFolder();
str GetFileLayerCommonFolder();
str GetFileLayerDesktopFolder();

// The asset folder that MountFileSystem indexes and whose keys carry no
// prefix; "assets" (relative to the current folder) until set.
void SetAssetFolder(const str& folder);
str GetAssetFolder();

// Raised when metrics are on: MountFileSystem then reads "glintmark.txt"
// instead of "final.txt".
void SetGlintmarkTokenFile(bool useGlintmark);

// Called first by MountFileSystem to register built-in memory files (the
// system cursor image). Null disables it.
using TFileSystemMountHook = void (*)();
void SetFileSystemMountHook(TFileSystemMountHook hook);

// The location of an engine path, or an empty str. checkExisting asks for a
// location that can be read (and, for prefixed names, written) now, and
// honours the exclusion list. Prefixed names are cached in the index the
// first time. A name whose ".." would climb out of its data folder never
// resolves.
str ResolvePath(const str& name, bool checkExisting);

// Reads the token file, then indexes the asset folder and (unless the
// setting "activex" is "1") the user and common data folders.
void MountFileSystem();

// Adds the folder's packs and then its files to the index, recursively.
// With an empty prefix the keys are relative to the asset folder.
void IndexFolder(const str& folder, const str& prefix);

// Adds (or, with add false, removes) every whitespace-separated name of the
// text; "-*" empties the list and makes the result true.
bool ParseExclusionList(const char* text, bool add);
// True when the key is not in the exclusion list.
bool IsFileAllowed(const str& key);

// Enters "&address,size" for the lower-cased name; a null address removes
// the name's entry.
void RegisterMemoryFile(const str& name, const void* address, size_t size);

// Steps to the next indexed key inside the folder prefix (given without a
// trailing "/"; "user:" style prefixes work too). Start with an empty name
// and call until false. Without includeSubFolders only the folder's own
// files are returned.
bool FileIndexNext(const str& prefix, str& name, bool includeSubFolders);

// Removes every index entry.
void ClearFileIndex();

// Sets one index entry; used by the pack mount. Key and location are stored
// as given.
void SetFileIndexEntry(const str& key, const str& location);
// The location stored for a key, or empty.
str GetFileIndexEntry(const str& key);
size_t GetFileIndexSize();

}  // namespace TR50
