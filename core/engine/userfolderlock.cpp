// The one-copy rule of a user data folder (see userfolderlock.h).
#include "core/engine/userfolderlock.h"

#include <cstdint>
#include <cstdio>

namespace TR50 {

namespace {

// The runtime lock's file name for a user folder: named after its canonical
// path, so every path that leads to the folder names the same lock. FNV-1a:
// the same on every build, unlike std::hash.
std::string RuntimeLockName(const std::string& userFolder) {
    std::string path = GetCanonicalPath(userFolder);
    if (path.empty()) path = userFolder;
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : path) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    char name[64];
    std::snprintf(name, sizeof name, "tr50-instance-%016llx.lock", static_cast<unsigned long long>(hash));
    return name;
}

}  // namespace

TUserFolderLock::TUserFolderLock(const std::string& userFolder, const std::string& fallbackName) {
    const std::string runtime = GetRuntimeFolder();
    if (!userFolder.empty()) {
        m_places[m_placeCount].folder = userFolder;
        m_places[m_placeCount++].name = kLockName;
        if (!runtime.empty()) {
            m_places[m_placeCount].folder = runtime;
            m_places[m_placeCount++].name = RuntimeLockName(userFolder);
        }
    } else if (!runtime.empty() && !fallbackName.empty()) {
        m_places[m_placeCount].folder = runtime;
        m_places[m_placeCount++].name = fallbackName;
    }
}

std::string TUserFolderLock::RuntimeLockPath(const std::string& userFolder) {
    const std::string runtime = GetRuntimeFolder();
    if (userFolder.empty() || runtime.empty()) return std::string();
    return runtime + "/" + RuntimeLockName(userFolder);
}

TUserFolderLock::Result TUserFolderLock::Acquire(int slot) {
    Release();
    int held = 0;
    for (int i = 0; i < m_placeCount; ++i) {
        Place& place = m_places[i];
        switch (place.lock.Acquire(place.folder, place.name, slot)) {
        case TInstanceLock::Result::Acquired: ++held; break;
        case TInstanceLock::Result::HeldElsewhere: Release(); return Result::HeldElsewhere;
        case TInstanceLock::Result::Unavailable: break;
        }
    }
    if (held == 0) return Result::NoLock;
    m_holds = true;
    m_slot = slot;
    return Result::Acquired;
}

TUserFolderLock::Result TUserFolderLock::AcquireFreeSlot(int slots) {
    for (int slot = 0; slot < slots; ++slot) {
        Result result = Acquire(slot);
        if (result != Result::HeldElsewhere) return result;
    }
    return Result::HeldElsewhere;
}

void TUserFolderLock::Release() {
    for (int i = 0; i < m_placeCount; ++i) m_places[i].lock.Release();
    m_holds = false;
}

}  // namespace TR50
