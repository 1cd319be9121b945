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

// The folder for per-session runtime files: $XDG_RUNTIME_DIR when set and
// absolute, else "/tmp". No trailing slash.
std::string GetRuntimeFolder();

// A lock that only one process can hold at a time, named by a file and a
// slot in it (one byte of the file, locked for the open file, so that two
// holders in one process exclude each other too). Held until Release or
// destruction (or the process ends).
class TInstanceLock {
public:
    TInstanceLock() = default;
    ~TInstanceLock() { Release(); }
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    enum class Result { Acquired, HeldElsewhere, Unavailable };
    // Tries to take slot `slot` (0 or more) of the lock named `name` (a file
    // name, no slashes) in `folder` without waiting, after releasing what
    // this object held. Unavailable: the lock file cannot be opened or
    // locked (the check cannot be made).
    Result Acquire(const std::string& folder, const std::string& name, int slot = 0);
    void Release();
    bool Holds() const { return m_fd >= 0; }
    // The slot held (meaningful while Holds()).
    int GetSlot() const { return m_slot; }
    // The lock file's path of the last Acquire.
    const std::string& GetPath() const { return m_path; }

private:
    int m_fd = -1;
    int m_slot = 0;
    std::string m_path;
};

}  // namespace TR50
