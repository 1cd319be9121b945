// The one-copy rule of a user data folder and the claim of a log file there
// that no other running copy writes.
//
// Copies on one folder meet at two lock places: the folder's own lock file
// ("instance.lock"), and a lock in this user's runtime folder named after
// the folder's canonical path (GetRuntimeFolder), which still works when the
// folder's lock file cannot be opened (left by a start through sudo,
// replaced by something that is not a file) or the folder is read-only.
// Each lock file has slots: slot 0 is the running game's (its log is
// "logfile.txt"), slot n that of a copy beside it (--multiple; its log is
// "logfile<n+1>.txt"). A copy holds its slot in every place it can open, and
// a slot counts as another copy's when any place says so: two copies share
// a slot only when no place can be had by both. A lock file that a copy may
// only read (left by a start through sudo) or a folder in its place still
// holds slot 0 for it (see TInstanceLock), so the running game's slot is
// found whatever runtime folder a copy has.
#pragma once

#include <string>

#include "platform/process.h"

namespace TR50 {

class TUserFolderLock {
public:
    enum class Result {
        Acquired,       // held in every place that can be had (at least one)
        HeldElsewhere,  // another copy holds it in some place
        NoLock,         // no place can be had at all: copies cannot be told apart
    };

    // The lock places of a user folder: "<folder>/instance.lock" and, when
    // there is a runtime folder, "<runtime>/tr50-instance-<hash>.lock" with
    // the 64-bit FNV-1a hash of the folder's canonical path in hex. Without
    // a user folder (empty), only `fallbackName` in the runtime folder.
    explicit TUserFolderLock(const std::string& userFolder, const std::string& fallbackName = std::string());

    // Takes slot `slot` in every place, after releasing what was held.
    Result Acquire(int slot);
    // Takes the first of slots 0 .. slots-1 that no other copy holds.
    // HeldElsewhere when every one is held.
    Result AcquireFreeSlot(int slots);
    void Release();
    bool Holds() const { return m_holds; }
    // True while the lock is held in the user folder's own place (its lock
    // file, taken as a whole when it may only be read or is a folder), which
    // every copy of the user finds whatever its environment. False while
    // only the runtime folder's lock is held: a copy started with another
    // runtime folder ($XDG_RUNTIME_DIR set or not, another $TMPDIR) would not
    // see it.
    bool HoldsInUserFolder() const { return m_holds && m_inUserFolder; }
    // The slot held (meaningful while Holds()).
    int GetSlot() const { return m_slot; }

    // The lock file in the runtime folder for a user folder, empty when
    // there is no runtime folder or no user folder.
    static std::string RuntimeLockPath(const std::string& userFolder);

    static constexpr const char* kLockName = "instance.lock";

private:
    struct Place {
        std::string folder, name;
        TInstanceLock lock;
    };
    Place m_places[2];
    int m_placeCount = 0;
    bool m_holds = false;
    bool m_inUserFolder = false;
    bool m_hasUserFolder = false;
    int m_slot = 0;
};

}  // namespace TR50
