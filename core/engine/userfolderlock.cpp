// The one-copy rule of a user data folder (see userfolderlock.h).
#include "core/engine/userfolderlock.h"

namespace TR50 {

// Claims one numbered slot for a running copy, in up to two lock files. The constructor only lists
// the places, the user folder's own first because Acquire recognises it by index 0. Acquire then
// tries each place, and a single refusal undoes the whole claim, while AcquireFreeSlot repeats
// this for rising slot numbers.
TUserFolderLock::TUserFolderLock(const std::string& userFolder, const std::string& fallbackName) {
    const std::string runtime = GetRuntimeFolder();
    if (!userFolder.empty()) {
        m_hasUserFolder = true;
        m_places[m_placeCount].folder = userFolder;
        m_places[m_placeCount++].name = kLockName;
        if (!runtime.empty()) {
            m_places[m_placeCount].folder = runtime;
            m_places[m_placeCount++].name = RuntimeLockName("instance", userFolder);
        }
    } else if (!runtime.empty() && !fallbackName.empty()) {
        m_places[m_placeCount].folder = runtime;
        m_places[m_placeCount++].name = fallbackName;
    }
}

// Must build the same name as the constructor, or the path returned would not be the file locked.
std::string TUserFolderLock::RuntimeLockPath(const std::string& userFolder) {
    const std::string runtime = GetRuntimeFolder();
    if (userFolder.empty() || runtime.empty()) return std::string();
    return runtime + "/" + RuntimeLockName("instance", userFolder);
}

TUserFolderLock::Result TUserFolderLock::Acquire(int slot) {
    Release();
    int held = 0;
    m_inUserFolder = false;
    for (int i = 0; i < m_placeCount; ++i) {
        Place& place = m_places[i];
        switch (place.lock.Acquire(place.folder, place.name, slot)) {
        case TInstanceLock::Result::Acquired:
            ++held;
            // The first place is the user folder's own, when there is one.
            if (i == 0 && m_hasUserFolder) m_inUserFolder = true;
            break;
        // Gives back a place already taken in this pass, so a refused copy does not keep half a
        // slot.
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
        // NoLock ends the search too; with slot 0 held elsewhere and slot 1 free, it stops at 1.
        if (result != Result::HeldElsewhere) return result;
    }
    return Result::HeldElsewhere;
}

void TUserFolderLock::Release() {
    for (int i = 0; i < m_placeCount; ++i) m_places[i].lock.Release();
    // The slot number stays stale here, so it counts only while Holds() is true.
    m_holds = false;
}

}  // namespace TR50
