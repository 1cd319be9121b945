// Folder lookup below the XDG roots and lexical path normalisation.
#include "core/file/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/settings.h"

namespace TR50 {

namespace {

// Finds the per-user, common and desktop folders, creates them on demand and normalises paths as
// text. A data folder is built from a root, the publisher part and the caller's sub-folder, with
// MakeFolders creating the levels before the path is copied out. The functions returning str wrap
// the buffer versions and answer an empty string on failure. The system root is shared by all
// threads under this lock, while the failure text is kept per thread and must be fetched on the
// thread whose call failed.
std::mutex g_rootLock;
std::string g_systemRoot = "/var/lib";

std::string Slashes(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

std::string WithSlash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

std::string HomeFolder() {
    // A relative HOME is ignored, since it would make the result depend on the current folder; the
    // user's password entry is used instead, and an empty string means neither gave a folder.
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return home;
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return std::string();
}

// Why this thread's last GetDataFolderPath failed.
thread_local std::string t_dataFolderFailure;

// The folder that could not be made and the system's reason.
std::string FolderFailure(const std::string& folder, int error) {
    return "cannot make the folder " + folder + ": " + std::strerror(error);
}

// Creates path and its parents; false when one cannot be made, with the
// reason in *failure when given.
bool MakeFolders(const std::string& path, mode_t mode, std::string* failure = nullptr) {
    if (path.empty()) return false;
    std::string partial;
    size_t pos = 0;
    // For "/a/b" the prefixes are "", "/a" and "/a/b"; the empty one before the leading separator
    // is skipped. The bound includes path.size() so that the last component, which has no
    // separator after it, is also handled.
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        partial = path.substr(0, next);
        // EEXIST is the normal answer for levels already present, but mkdir gives it for a plain
        // file too, which is why the finished path is checked with stat below.
        if (!partial.empty() && mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
            if (failure) *failure = FolderFailure(partial, errno);
            return false;
        }
        pos = next + 1;
    }
    // stat follows links, so a link to a folder is accepted as the folder.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (failure) *failure = FolderFailure(path, errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (failure) *failure = FolderFailure(path, ENOTDIR);
        return false;
    }
    return true;
}

// The per-user data root: "$XDG_DATA_HOME" when it is an absolute path (the
// XDG rules ignore relative ones), else "~/.local/share".
std::string UserDataRoot() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg == '/') return xdg;
    std::string home = HomeFolder();
    if (home.empty()) return std::string();
    return home + "/.local/share";
}

std::string CommonDataRoot() {
    std::string root;
    {
        // The root is copied under the lock so that the access check below runs without holding
        // it.
        std::lock_guard<std::mutex> guard(g_rootLock);
        root = g_systemRoot;
    }
    // Without write access to the system root the common data goes to the user's own root, so both
    // kinds of data folder can then be the same place.
    if (!root.empty() && access(root.c_str(), W_OK) == 0) return root;
    return UserDataRoot();
}

// Expands "$HOME" at the start of a user-dirs value.
std::string ExpandHome(const std::string& value) {
    // The five characters of "$HOME" are replaced and the rest is kept, so with the home folder
    // "/home/u", "$HOME/Desk" becomes "/home/u/Desk".
    if (value.compare(0, 5, "$HOME") == 0) return HomeFolder() + value.substr(5);
    return value;
}

std::string DesktopFromUserDirs() {
    std::string config;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') config = xdg;
    else if (std::string home = HomeFolder(); !home.empty()) config = home + "/.config";
    else return std::string();
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    // A missing file ends the loop at once. A matching line whose value is not an absolute path is
    // passed over, and the search goes on.
    while (std::getline(in, line)) {
        const std::string key = "XDG_DESKTOP_DIR=";
        if (line.compare(0, key.size(), key) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        value = ExpandHome(value);
        if (!value.empty() && value.front() == '/') return value;
    }
    return std::string();
}

bool CopyOut(const std::string& text, char* buffer, int size) {
    // The extra 1 is the terminating zero. A text that does not fit leaves the buffer untouched
    // rather than cut short.
    if (!buffer || size <= 0 || text.size() + 1 > size_t(size)) return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

// The publisher part: "Corvane/" without the setting, nothing when it is
// empty, else its value with one trailing "/".
std::string PublisherPart() {
    if (!TSettings::Has("publisher")) return "Corvane/";
    std::string value = Slashes(TSettings::Get("publisher").c_str());
    while (!value.empty() && value.back() == '/') value.pop_back();
    return value.empty() ? std::string() : value + "/";
}

}  // namespace

str GetFullPath(const str& name) {
    std::string path = Slashes(name.c_str());
    if (path.empty()) return str();
    if (path.front() != '/') {
        std::vector<char> cwd(4096);
        if (!getcwd(cwd.data(), cwd.size())) return str();
        path = std::string(cwd.data()) + "/" + path;
    }
    // Lexical normalisation: "." and empty parts vanish, ".." drops one part.
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        std::string part = path.substr(pos, next - pos);
        // At the root there is nothing to drop, so "/../a" becomes "/a". Links are not looked up:
        // "/a/./b/../c/" becomes "/a/c/" even if b is a link to somewhere else.
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = next + 1;
    }
    std::string out;
    for (const std::string& p : parts) {
        out.push_back('/');
        out.append(p);
    }
    if (out.empty()) out.push_back('/');
    // A trailing separator in the input stays.
    if (out.size() > 1 && path.back() == '/') out += '/';
    return str(out.c_str());
}

str GetShortPath(const str& path) { return GetFullPath(path); }

int GetDesktopFolderPath(char* buffer, int size) {
    if (!buffer) return -1;
    std::string desktop;
    // The environment variable comes first, then the user-dirs file, then "Desktop" in the home
    // folder. Whichever is chosen is created if missing.
    const char* env = std::getenv("XDG_DESKTOP_DIR");
    if (env && *env == '/') desktop = env;
    if (desktop.empty()) desktop = DesktopFromUserDirs();
    if (desktop.empty()) {
        std::string home = HomeFolder();
        if (home.empty()) return -1;
        desktop = home + "/Desktop";
    }
    if (!MakeFolders(desktop, 0755)) return -1;
    std::string full = WithSlash(GetFullPath(desktop.c_str()).c_str());
    return CopyOut(full, buffer, size) ? 0 : -1;
}

int GetDataFolderPath(bool common, const char* subFolder, char* buffer, int size) {
    std::string publisher = PublisherPart();
    std::string& failure = t_dataFolderFailure;
    // Clearing first keeps an older reason from being reported after a call that succeeds or only
    // answers the size needed.
    failure.clear();
    if (!subFolder || !buffer) {
        failure = "no sub-folder or buffer given";
        return -1;
    }
    std::string root = common ? CommonDataRoot() : UserDataRoot();
    if (root.empty()) {
        failure = "neither XDG_DATA_HOME nor HOME names a folder";
        return -1;
    }
    // A root that has to be created is private to the user (0700), while the publisher and
    // sub-folder levels below use 0755.
    if (!MakeFolders(root, 0700, &failure)) return -1;
    std::string folder = WithSlash(GetFullPath(root.c_str()).c_str());
    std::string sub = Slashes(subFolder);
    // The 1 here is for a closing separator and the later one for the terminating zero. Folder
    // "/r/", publisher "p/" and sub-folder "x" need 3 + 2 + 1 + 1 = 7, so a smaller buffer than 8
    // gets 8 as the answer.
    size_t needed = folder.size() + publisher.size() + sub.size() + 1;
    // A positive result is a size to retry with, not a success; at this point the root exists but
    // nothing below it has been made.
    if (size <= 0 || size_t(size) < needed + 1) return int(needed + 1);

    folder += publisher;
    if (!MakeFolders(folder.substr(0, folder.size() - 1), 0755, &failure)) return -1;
    folder += sub;
    folder = WithSlash(folder);
    if (!MakeFolders(folder.substr(0, folder.size() - 1), 0755, &failure)) return -1;
    if (!CopyOut(folder, buffer, size)) {
        failure = "the path does not fit its buffer";
        return -1;
    }
    return 0;
}

str GetDataFolder(bool common, const str& subFolder) {
    char buffer[4096];
    // The positive "buffer too small" answer counts as a failure here as well, and in that case
    // the failure text stays empty.
    if (GetDataFolderPath(common, subFolder.c_str(), buffer, sizeof(buffer)) != 0) return str();
    return str(buffer);
}

str GetDataFolderFailure() { return str(t_dataFolderFailure.c_str()); }

str GetDesktopFolder() {
    char buffer[4096];
    if (GetDesktopFolderPath(buffer, sizeof(buffer)) != 0) return str();
    return str(buffer);
}

void SetSystemDataRoot(const str& root) {
    std::lock_guard<std::mutex> guard(g_rootLock);
    // The new root serves later lookups only; paths already handed out do not change.
    g_systemRoot = Slashes(root.c_str());
}

bool CreateFolderPath(const str& path) { return MakeFolders(Slashes(path.c_str()), 0755); }

}  // namespace TR50
