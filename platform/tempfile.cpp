// Temporary files beside a file being saved (see tempfile.h).
#include "platform/tempfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

namespace TR50 {

namespace {

// The six characters mkostemp puts in place of its X's.
constexpr size_t kRandomPart = 6;

std::mutex& SeamMutex() {
    static std::mutex mutex;
    return mutex;
}

TTemporaryFileSeam& Seam() {
    static TTemporaryFileSeam seam;
    return seam;
}

// The folder and the name of a path ("." for a bare name).
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        *folder = ".";
        *name = path;
    } else {
        *folder = slash == 0 ? "/" : path.substr(0, slash);
        *name = path.substr(slash + 1);
    }
}

bool ProcessIsGone(int pid) {
    // EPERM: it runs, as another user.
    return pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// Tries to make a new temporary file a few times: a cleaner in another
// PID namespace may take a file for stale in the moment between its making
// and its lock.
constexpr int kCreateTries = 8;

// The lock of each temporary file of this process, held on a descriptor of
// its own (a duplicate of the saver's, so that the saver closing its
// descriptor before the rename keeps the lock), with the file's identity.
struct HeldFile {
    int fd;
    dev_t device;
    ino_t inode;
};

std::mutex& HeldMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, HeldFile>& Held() {
    static std::map<std::string, HeldFile> held;
    return held;
}

// Whether the path names the file of that identity now.
bool NamesFile(const std::string& path, dev_t device, ino_t inode) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

// Ends the locks of files that are gone from their names (a saver that
// never called EndTemporaryFile).
void EndLocksOfGoneFiles() {
    std::lock_guard<std::mutex> guard(HeldMutex());
    for (auto it = Held().begin(); it != Held().end();) {
        if (NamesFile(it->first, it->second.device, it->second.inode)) {
            ++it;
            continue;
        }
        ::close(it->second.fd);
        it = Held().erase(it);
    }
}

// Removes the file when no saver holds its lock: the lock is taken (never
// waited for) and held over the removal, so that a saver that made the file
// a moment ago either holds it first or finds it gone and makes another. A
// file that cannot be opened (a link; another user's) is decided by its
// process id alone, as its name says.
// lock-by-hand: a file lock tried without waiting, ended by the close on every path
bool RemoveIfNotHeld(const std::string& path) {
    struct stat info {};
    // Only files: a folder of that name is no one's temporary file.
    if (::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return ::unlink(path.c_str()) == 0;
    // A file system without such locks: the process id alone decides.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
    struct stat opened {};
    const bool removed = free && ::fstat(fd, &opened) == 0 && NamesFile(path, opened.st_dev, opened.st_ino) &&
                         ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removed;
}

}  // namespace

bool IsTemporaryFileName(const std::string& name, const std::string& targetName, int* pid) {
    const std::string prefix = targetName + ".part-";
    if (targetName.empty() || name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    size_t at = prefix.size();
    long long value = 0;
    const size_t digitsStart = at;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9' && at - digitsStart < 10) {
        value = value * 10 + (name[at] - '0');
        ++at;
    }
    if (at == digitsStart || value <= 0 || value > 0x7fffffff || at >= name.size() || name[at] != '-') return false;
    if (name.size() - at - 1 != kRandomPart) return false;
    for (size_t i = at + 1; i < name.size(); ++i)
        if (name[i] == '/' || name[i] == '\0') return false;
    if (pid) *pid = int(value);
    return true;
}

int RemoveStaleTemporaryFiles(const std::string& target) {
    std::string folder, name;
    SplitPath(target, &folder, &name);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        int pid = 0;
        if (IsTemporaryFileName(entry->d_name, name, &pid) && ProcessIsGone(pid)) stale.push_back(entry->d_name);
    }
    ::closedir(dir);
    int removed = 0;
    for (const std::string& file : stale)
        if (RemoveIfNotHeld(folder + "/" + file)) ++removed;
    return removed;
}

// lock-by-hand: the saver's file lock lasts until EndTemporaryFile closes the descriptor kept in Held()
int CreateTemporaryFile(const std::string& target, std::string* path) {
    {
        std::lock_guard<std::mutex> guard(SeamMutex());
        if (Seam()) return Seam()(target, path);
    }
    RemoveStaleTemporaryFiles(target);
    EndLocksOfGoneFiles();
    for (int attempt = 0; attempt < kCreateTries; ++attempt) {
        std::string name = target + ".part-" + std::to_string(::getpid()) + "-" + std::string(kRandomPart, 'X');
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return -1;
        // Locked, and still named so (a cleaner that took it first has
        // removed it), it is this save's for good. On a file system without
        // such locks the process id alone keeps it, as its name says.
        struct stat info {};
        const bool lockedByOther = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (lockedByOther || ::fstat(fd, &info) != 0 || info.st_nlink == 0 ||
            !NamesFile(name, info.st_dev, info.st_ino)) {
            ::close(fd);
            continue;
        }
        // Without a descriptor to spare, the lock lasts while the saver's
        // descriptor is open (the process id keeps the file after that).
        const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (held >= 0) {
            std::lock_guard<std::mutex> guard(HeldMutex());
            auto [it, added] = Held().emplace(name, HeldFile{held, info.st_dev, info.st_ino});
            if (!added) {
                ::close(it->second.fd);
                it->second = HeldFile{held, info.st_dev, info.st_ino};
            }
        }
        *path = name;
        return fd;
    }
    errno = EAGAIN;
    return -1;
}

void EndTemporaryFile(const std::string& path) {
    std::lock_guard<std::mutex> guard(HeldMutex());
    auto it = Held().find(path);
    if (it == Held().end()) return;
    ::close(it->second.fd);
    Held().erase(it);
}

void SetTemporaryFileSeam(TTemporaryFileSeam seam) {
    std::lock_guard<std::mutex> guard(SeamMutex());
    Seam() = std::move(seam);
}

}  // namespace TR50
