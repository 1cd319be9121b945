// Facts about the running process: its executable, its command line as one
// text, and the single-instance lock.
#pragma once

#include <string>

namespace TR50 {

// The full path of the running executable, empty when it cannot be read.
std::string GetExecutablePath();

// Joins program arguments (without the program name) into one command-line
// text separated by spaces. An empty argument becomes "", and one that
// contains a space is put in double quotes: after its first "=" when that
// comes before the space (-wd="/my folder"), else as a whole.
std::string BuildCommandLine(int argc, const char* const* argv);

// This process's id.
int GetProcessId();

// The folder for this user's runtime files (locks): $XDG_RUNTIME_DIR when
// set and absolute; else "tr50-<uid>" in the temporary folder ($TMPDIR when
// absolute, else "/tmp"), made with mode 0700 and used only when it is a
// real folder (not a link) owned by this user that no one else may write:
// the temporary folder is shared, and a folder planted there would let
// another user hold or remove the locks. Empty when there is none. No
// trailing slash.
std::string GetRuntimeFolder();

// The name of a lock file in the runtime folder for a file or folder:
// "tr50-<kind>-<hash>.lock", with the 64-bit FNV-1a hash (hex) of the path's
// canonical form (the path as given when it cannot be resolved), so every
// path that leads to the same place names the same lock. FNV-1a: the same
// on every build, unlike std::hash.
std::string RuntimeLockName(const std::string& kind, const std::string& path);

// The canonical path of an existing file or folder (links, "." and ".."
// resolved), empty when it cannot be resolved.
std::string GetCanonicalPath(const std::string& path);

// A lock that only one process can hold at a time, named by a file and a
// slot in it (one byte of the file, locked for the open file, so that two
// holders in one process exclude each other too). Slot 0 is also held as a
// lock of the whole file (flock), which needs no write access: a copy that
// may only read the lock file (another user's, one left by a start through
// sudo) or finds a folder in its place still takes slot 0 there, and every
// holder of slot 0 excludes it. Held until Release or destruction (or the
// process ends).
class TInstanceLock {
public:
    TInstanceLock() = default;
    ~TInstanceLock() { Release(); }
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    enum class Result { Acquired, HeldElsewhere, Unavailable };
    // Tries to take slot `slot` (0 or more) of the lock named `name` (a file
    // name, no slashes) in `folder` without waiting, after releasing what
    // this object held. Unavailable: the lock file cannot be opened for
    // writing or locked (the check cannot be made here). A lock file that
    // this process may read but not write (another user's, or on a
    // read-only file system) still shows whether another process holds the
    // slot: HeldElsewhere then; slot 0 is taken on it as a whole.
    Result Acquire(const std::string& folder, const std::string& name, int slot = 0);
    // Takes slot 0 of the lock like Acquire, but waits while another holder
    // has it (on a lock file this process may only read, or a folder in its
    // place, as a whole).
    Result AcquireWaiting(const std::string& folder, const std::string& name);
    // Locks the folder itself as a whole (the folder opened for reading),
    // waiting while another holder has it when `wait`: the place every copy
    // of a user finds when a lock file in the folder cannot be opened at
    // all. Unavailable when the folder cannot be opened.
    Result AcquireFolder(const std::string& folder, bool wait);
    void Release();
    bool Holds() const { return m_fd >= 0; }
    // The slot held (meaningful while Holds()).
    int GetSlot() const { return m_slot; }
    // The lock file's path of the last Acquire.
    const std::string& GetPath() const { return m_path; }

private:
    Result Take(const std::string& folder, const std::string& name, int slot, bool wait);
    // Locks the open file or folder fd as a whole and keeps it as the slot-0
    // hold; closes it when that fails.
    Result TakeWhole(int fd, bool wait);

    int m_fd = -1;
    int m_slot = 0;
    std::string m_path;
};

}  // namespace TR50
