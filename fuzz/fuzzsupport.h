// Helpers shared by the fuzz targets.
#pragma once

#include "core/base/log.h"
#include "core/base/settings.h"
#include "core/file/path.h"

namespace TR50Fuzz {

// Turns the engine log off, once per process: targets write no log file.
inline void SilenceLog() {
    static bool once = [] {
        TR50::SetLogFolder(nullptr);
        return true;
    }();
    (void)once;
}

// No log, no user folder (the preferences store then lives in memory) and a
// cipher key, once per process.
inline void UseMemoryPreferences() {
    static bool once = [] {
        TR50::SetLogFolder(nullptr);
        TR50::SetFileSystemFolders(TR50::str(), TR50::str(), TR50::str());
        TR50::TSettings::Set("encryptionkey", "FuzzKey");
        return true;
    }();
    (void)once;
}

}  // namespace TR50Fuzz
