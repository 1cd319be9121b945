// A temporary folder for a fuzz target's files, one per process:
// "<$TMPDIR, else /tmp>/<target>.<process id>", made on first use and
// removed at a normal exit. libFuzzer ends a run that crashed, timed out or
// ran out of memory with _Exit, which runs no exit handler: so the first use
// also removes the folders of the same target whose process is gone.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace TR50Fuzz {

// $TMPDIR when it names an absolute folder, else /tmp; no trailing slash.
inline std::string TempRoot() {
    const char* env = std::getenv("TMPDIR");
    std::string root = (env && env[0] == '/') ? env : "/tmp";
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

// The process id a folder name "<target>.<id>" carries, or 0.
inline pid_t TempFolderOwner(const std::string& name, const std::string& target) {
    const std::string prefix = target + ".";
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 9 || name.compare(0, prefix.size(), prefix) != 0)
        return 0;
    const std::string digits = name.substr(prefix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    return pid_t(std::stol(digits));
}

// True while a process with this id exists (of any user).
inline bool ProcessAlive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// The calling process's folder (see above); aborts when it cannot be made.
inline const std::string& FuzzTempFolder(const char* target) {
    static const std::string* folder = [target] {
        namespace fs = std::filesystem;
        const fs::path root = TempRoot();
        std::vector<fs::path> orphans;
        std::error_code error;
        for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
            pid_t owner = TempFolderOwner(it->path().filename().string(), target);
            if (owner > 0 && owner != getpid() && !ProcessAlive(owner)) orphans.push_back(it->path());
        }
        for (const fs::path& orphan : orphans) fs::remove_all(orphan, error);
        auto* made = new std::string((root / (std::string(target) + "." + std::to_string(getpid()))).string());
        fs::remove_all(*made, error);  // left by a process that had this id before
        error.clear();
        fs::create_directories(*made, error);
        if (error) {
            std::fprintf(stderr, "cannot make the temporary folder %s\n", made->c_str());
            std::abort();
        }
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(*folder, ignored);
        });
        return made;
    }();
    return *folder;
}

}  // namespace TR50Fuzz
