// A temporary folder for the files of a fuzz target, one per process:
// "<$TMPDIR, else /tmp>/<target>.<process id>". libFuzzer ends a run that
// crashed, timed out or ran out of memory with _Exit, which skips exit
// handlers, so besides removing its own folder at a normal exit, the first
// use removes the folders of the same target left by processes that are gone.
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

// The process id in a folder name "<target>.<digits>", or 0.
inline pid_t TempOwner(const std::string& name, const std::string& target) {
    const std::string head = target + ".";
    if (name.size() <= head.size() || name.size() > head.size() + 9 || name.compare(0, head.size(), head) != 0)
        return 0;
    const std::string digits = name.substr(head.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    return pid_t(std::stol(digits));
}

// The process's folder for the target, made on first use (an abort when it
// cannot be made). Leftovers of dead processes are removed first.
inline const std::string& TempFolderOnce(const char* target) {
    static const std::string* folder = [target] {
        namespace fs = std::filesystem;
        const char* env = std::getenv("TMPDIR");
        const fs::path root = (env && env[0] == '/') ? env : "/tmp";
        std::error_code error;
        std::vector<fs::path> dead;
        for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
            const pid_t owner = TempOwner(it->path().filename().string(), target);
            if (owner > 0 && owner != getpid() && kill(owner, 0) != 0 && errno == ESRCH) dead.push_back(it->path());
        }
        for (const fs::path& path : dead) fs::remove_all(path, error);
        auto* made = new std::string((root / (std::string(target) + "." + std::to_string(getpid()))).string());
        fs::remove_all(*made, error);  // a dead process that had this id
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
