// A lock over a byte range of a file, held through an open file description
// (it excludes every other holder, in this process too) until Release or
// destruction.
#pragma once

#include <cstdint>
#include <string>

namespace TR50 {

class TFileRangeLock {
public:
    TFileRangeLock() = default;
    ~TFileRangeLock() { Release(); }
    TFileRangeLock(const TFileRangeLock&) = delete;
    TFileRangeLock& operator=(const TFileRangeLock&) = delete;

    // Takes a write lock on [start, start + length) of the existing file at
    // path without waiting. False when the file cannot be opened or another
    // holder has any lock in the range.
    bool TryLock(const std::string& path, int64_t start, int64_t length);
    // True while the path still names the file that was locked (it was not
    // renamed, removed or replaced since).
    bool StillNamedBy(const std::string& path) const;
    // True while a lock is held on the file with this device and inode.
    bool Holds(uint64_t device, uint64_t inode) const;
    void Release();

private:
    int m_fd = -1;
};

}  // namespace TR50
