// TFileRangeLock (see filerangelock.h): open file description locks.
#include "platform/filerangelock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TR50 {

// Opens the file and locks the range through that open description, so the lock lasts while m_fd
// stays open. The two queries compare device and inode numbers, and both answer false when m_fd is
// -1.
bool TFileRangeLock::TryLock(const std::string& path, int64_t start, int64_t length)
{
    Release();
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    // Zeroed because open file description locks require l_pid to be 0.
    struct flock range = {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = off_t(start);
    range.l_len = off_t(length);
    if (fcntl(fd, F_OFD_SETLK, &range) != 0) {
        close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

bool TFileRangeLock::StillNamedBy(const std::string& path) const
{
    // The path is read with lstat, so a symbolic link now standing there does not match, even one
    // leading to the locked file.
    struct stat held = {}, named = {};
    return m_fd >= 0 && fstat(m_fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

bool TFileRangeLock::Holds(uint64_t device, uint64_t inode) const
{
    struct stat held = {};
    return m_fd >= 0 && fstat(m_fd, &held) == 0 && uint64_t(held.st_dev) == device && uint64_t(held.st_ino) == inode;
}

void TFileRangeLock::Release()
{
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}

}  // namespace TR50
