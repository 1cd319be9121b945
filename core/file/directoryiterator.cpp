// Directory listing over opendir/readdir.
#include "core/file/directoryiterator.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

namespace TR50 {

// Walks one folder through a single DIR handle kept in m_dir. Open replaces any earlier handle,
// and Next pulls entries from it until readdir runs out, then closes it. A caller therefore opens
// once and loops on Next until it returns false.
bool TDirectoryIterator::Open(const str& folder) {
    Close();
    if (folder.IsEmpty()) return false;
    std::string path = folder.c_str();
    for (char& c : path)
        if (c == '\\') c = '/';
    m_dir = opendir(path.c_str());
    return m_dir != nullptr;
}

bool TDirectoryIterator::Next(str& name, bool* isFolder) {
    DIR* dir = static_cast<DIR*>(m_dir);
    while (dir) {
        dirent* entry = readdir(dir);
        if (!entry) break;
        const char* n = entry->d_name;
        if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0) continue;
        bool folder = entry->d_type == DT_DIR;
        // Some file systems report no type, and a link's type hides its target, so fstatat follows
        // the link; a dangling link counts as no folder.
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat st;
            folder = fstatat(dirfd(dir), n, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        if (!isFolder && folder) continue;
        if (isFolder) *isFolder = folder;
        name = str(n);
        return true;
    }
    Close();
    return false;
}

void TDirectoryIterator::Close() {
    if (m_dir) closedir(static_cast<DIR*>(m_dir));
    m_dir = nullptr;
}

}  // namespace TR50
