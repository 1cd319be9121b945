// The per-user and all-users data folders, the desktop folder and path
// helpers. Data folders sit below XDG roots: per-user "$XDG_DATA_HOME"
// (default "~/.local/share"), all-users the system data root ("/var/lib")
// when it is writable, else the per-user root. Below the root come the
// publisher folder (setting "publisher", "Corvane" when absent, none when
// empty) and the game's sub-folder. Folder results end with "/".
#pragma once

#include "core/base/str.h"

namespace TR50 {

// The full (absolute, normalised) form of a path; either separator is
// accepted, the result uses "/". A relative path is taken from the current
// directory. Empty on failure.
str GetFullPath(const str& name);
// There are no short paths here: the full path itself.
str GetShortPath(const str& path);

// The desktop folder, created when missing, full path with a trailing "/":
// "$XDG_DESKTOP_DIR", else the XDG user-dirs entry, else "~/Desktop".
// 0 on success; -1 when it cannot be found, no buffer is given or the
// buffer is too small.
int GetDesktopFolderPath(char* buffer, int size);

// The data folder for the game's sub-folder: the root (all-users when common
// is set), the publisher folder and subFolder, each created, with a trailing
// "/". 0 on success; -1 when subFolder or buffer is missing or the root
// cannot be found. When size is too small for the path and its terminating
// zero, the size needed (path length + 1) is returned and nothing is
// created.
int GetDataFolderPath(bool common, const char* subFolder, char* buffer, int size);

// The same as str results; empty on failure.
str GetDataFolder(bool common, const str& subFolder);
// Why the last GetDataFolderPath (or GetDataFolder) of this thread failed,
// for a message: no root ("neither XDG_DATA_HOME nor HOME names a folder"),
// or the folder that could not be made and the system's reason. Empty
// after a success.
str GetDataFolderFailure();
str GetDesktopFolder();

// The all-users root used when it is writable ("/var/lib" by default).
// Tests point it elsewhere.
void SetSystemDataRoot(const str& root);

// Creates a folder and every missing parent; true when it exists afterwards.
bool CreateFolderPath(const str& path);

}  // namespace TR50
