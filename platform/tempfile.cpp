// Temporary files beside a file being saved (see tempfile.h).
#include "platform/tempfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
    for (const std::string& file : stale) {
        const std::string path = folder + "/" + file;
        struct stat info {};
        // Only files: a folder of that name is no one's temporary file.
        if (::lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && ::unlink(path.c_str()) == 0) ++removed;
    }
    return removed;
}

int CreateTemporaryFile(const std::string& target, std::string* path) {
    {
        std::lock_guard<std::mutex> guard(SeamMutex());
        if (Seam()) return Seam()(target, path);
    }
    RemoveStaleTemporaryFiles(target);
    std::string name = target + ".part-" + std::to_string(::getpid()) + "-" + std::string(kRandomPart, 'X');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    *path = name;
    return fd;
}

void SetTemporaryFileSeam(TTemporaryFileSeam seam) {
    std::lock_guard<std::mutex> guard(SeamMutex());
    Seam() = std::move(seam);
}

}  // namespace TR50
