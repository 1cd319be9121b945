// Process facts and the single-instance lock (see process.h).
#include "platform/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

std::string GetRuntimeFolder() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = (dir && dir[0] == '/') ? dir : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

TInstanceLock::Result TInstanceLock::Acquire(const std::string& folder, const std::string& name, int slot) {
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
    // The folder may be shared (/tmp): never follow a planted link.
    int fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Result::Unavailable;
    // A lock of the open file description (not of the process, as plain
    // record locks are): it excludes another holder in this process too, and
    // no other close of the file drops it.
    struct flock range = {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = slot;
    range.l_len = 1;
    if (fcntl(fd, F_OFD_SETLK, &range) != 0) {
        int err = errno;
        close(fd);
        return err == EAGAIN || err == EACCES ? Result::HeldElsewhere : Result::Unavailable;
    }
    m_fd = fd;
    m_slot = slot;
    return Result::Acquired;
}

void TInstanceLock::Release() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}

}  // namespace TR50
