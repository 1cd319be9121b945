// Temporary files beside a file being saved. Every saver writes its data
// into a temporary file of its own in the target's folder and renames it
// into place only when everything was written, so that a failed or killed
// save never leaves a cut target behind.
//
// The temporary file is "<target>.part-<process id>-XXXXXX", made by
// mkostemp: a new file (O_EXCL, so never a link or a file that is already
// there), owner-only (0600), closed on exec. Its saver holds a lock on it
// (flock, exclusive) from before anyone may take it for stale until
// EndTemporaryFile, past the rename. A file nobody holds locked and whose
// process id runs no process here was left by a save that never finished (a
// kill between write and rename), and the next save of the same target
// removes it. The lock is what tells a live save in a sandbox or container
// (another PID namespace, where the process id means nothing here) from a
// dead one; the process id keeps the files of running processes here that
// hold no lock (older versions', a file the cleaner cannot open, a file
// system without such locks).
#pragma once

#include <functional>
#include <string>

namespace TR50 {

// Creates the temporary file for `target` (a disk path) and sets *path to
// its name; returns its descriptor, open for writing, or -1 (errno set) when
// it cannot be made. The file is locked as its saver's until
// EndTemporaryFile(*path), whether or not the descriptor was closed. Removes
// the target's stale temporary files first (see RemoveStaleTemporaryFiles).
int CreateTemporaryFile(const std::string& target, std::string* path);

// The saver is done with the temporary file (renamed into place, removed,
// or given up): its lock ends. Nothing for a path that holds none. A lock
// left held is ended by a later CreateTemporaryFile once the file is gone.
void EndTemporaryFile(const std::string& path);

// Removes the temporary files of `target` that no saver holds locked and
// whose process has ended (no process of that id runs here); files of
// running processes, locked files, and names of any other shape, are left.
// Returns the number removed.
int RemoveStaleTemporaryFiles(const std::string& target);

// True when `name` (a file name, no folder) has the shape of a temporary
// file of the file named `targetName`; *pid (may be null) gets its process id.
bool IsTemporaryFileName(const std::string& name, const std::string& targetName, int* pid = nullptr);

// For tests: when set, CreateTemporaryFile calls this instead of making the
// file (the seam names the file and opens it, with the same contract). Set
// before any save that should use it starts; empty to return to normal.
using TTemporaryFileSeam = std::function<int(const std::string& target, std::string* path)>;
void SetTemporaryFileSeam(TTemporaryFileSeam seam);

}  // namespace TR50
