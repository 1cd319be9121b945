// Process facts and the single-instance lock (see process.h).
#include "platform/process.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace TR50 {

std::string GetExecutablePath() {
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return std::string();
        if (size_t(n) < buffer.size()) return std::string(buffer.data(), size_t(n));
        buffer.resize(buffer.size() * 2);
    }
}

namespace {

// text in double quotes, a quote inside it doubled.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + '"';
}

}  // namespace

std::string BuildCommandLine(int argc, const char* const* argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i] ? argv[i] : "";
        if (i > 0) line += ' ';
        size_t equals = arg.find('=');
        size_t special = arg.find_first_of(" \"");
        if (arg.empty()) {
            line += "\"\"";
        } else if (special == std::string::npos) {
            line += arg;
        } else if (equals != std::string::npos && equals < special) {
            // "-wd=/my folder" becomes -wd="/my folder": switches that take a
            // quoted value expect the quote right after their "=".
            line += arg.substr(0, equals + 1) + Quoted(arg.substr(equals + 1));
        } else {
            line += Quoted(arg);
        }
    }
    return line;
}

int GetProcessId() { return int(getpid()); }

std::string GetRuntimeFolder() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    std::string folder;
    if (dir && dir[0] == '/') {
        folder = dir;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    } else {
        const char* temp = std::getenv("TMPDIR");
        folder = (temp && temp[0] == '/') ? temp : "/tmp";
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        folder += "/tr50-" + std::to_string(geteuid());
        mkdir(folder.c_str(), 0700);
        struct stat info {};
        if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
            (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return std::string();
    }
    return folder;
}

std::string RuntimeLockName(const std::string& kind, const std::string& path) {
    std::string canonical = GetCanonicalPath(path);
    if (canonical.empty()) canonical = path;
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : canonical) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    char digits[20];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return "tr50-" + kind + "-" + digits + ".lock";
}

std::string GetCanonicalPath(const std::string& path) {
    if (path.empty()) return std::string();
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return std::string();
    std::string out = resolved;
    free(resolved);
    return out;
}

TInstanceLock::Result TInstanceLock::Acquire(const std::string& folder, const std::string& name, int slot) {
    return Take(folder, name, slot, false);
}

TInstanceLock::Result TInstanceLock::AcquireWaiting(const std::string& folder, const std::string& name) {
    return Take(folder, name, 0, true);
}

TInstanceLock::Result TInstanceLock::Take(const std::string& folder, const std::string& name, int slot,
                                          bool wait) {
    Release();
    std::string file = name;
    // File names are limited to 255 bytes; long names keep their start and
    // get a hash of the whole name so that they stay distinct.
    if (file.size() > 200) {
        char hash[20];
        snprintf(hash, sizeof hash, "%016zx", std::hash<std::string>{}(name));
        file = file.substr(0, 180) + "_" + hash;
    }
    m_path = folder + "/" + file;
    if (slot < 0) return Result::Unavailable;
    // A lock of the open file description (not of the process, as plain
    // record locks are): it excludes another holder in this process too, and
    // no other close of the file drops it.
    struct flock range = {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = slot;
    range.l_len = 1;
    // The folder may be shared (/tmp): never follow a planted link. Readable
    // by all (it holds nothing): a process of another user, or one started
    // without root's rights beside one started through sudo, that cannot
    // take the lock still sees it held.
    int fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        // A lock file this process may only read (another user's, one left
        // by a start through sudo, a read-only folder) or one that is a
        // folder cannot hold a range lock; it still tells whether someone
        // else holds the slot, and slot 0 is still taken on it as a whole.
        const int err = errno;
        if (err != EACCES && err != EPERM && err != EROFS && err != EISDIR) return Result::Unavailable;
        int probe = open(m_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (probe < 0) return Result::Unavailable;
        struct stat info {};
        const bool plain = fstat(probe, &info) == 0 && S_ISREG(info.st_mode);
        const bool held = plain && !wait && fcntl(probe, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
        if (held || slot != 0 || (!plain && !S_ISDIR(info.st_mode))) {
            close(probe);
            return held ? Result::HeldElsewhere : Result::Unavailable;
        }
        return TakeWhole(probe, wait);
    }
    int done;
    do {
        done = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range);
    } while (done != 0 && wait && errno == EINTR);
    if (done != 0) {
        int err = errno;
        close(fd);
        return err == EAGAIN || err == EACCES ? Result::HeldElsewhere : Result::Unavailable;
    }
    // Slot 0 is also taken on the file as a whole, as a holder that can
    // only read the file takes it.
    if (slot == 0) return TakeWhole(fd, wait);
    m_fd = fd;
    m_slot = slot;
    return Result::Acquired;
}

// lock-by-hand: the instance-lock guard class itself, which holds the lock until its Release or its
// end
TInstanceLock::Result TInstanceLock::TakeWhole(int fd, bool wait) {
    int done;
    do {
        done = flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (done != 0 && wait && errno == EINTR);
    if (done != 0) {
        const int err = errno;
        close(fd);
        return err == EWOULDBLOCK ? Result::HeldElsewhere : Result::Unavailable;
    }
    m_fd = fd;
    m_slot = 0;
    return Result::Acquired;
}

TInstanceLock::Result TInstanceLock::AcquireFolder(const std::string& folder, bool wait) {
    Release();
    m_path = folder;
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Result::Unavailable;
    return TakeWhole(fd, wait);
}

void TInstanceLock::Release() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}

}  // namespace TR50
