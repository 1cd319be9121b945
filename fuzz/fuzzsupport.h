// Helpers shared by the fuzz targets.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "core/base/log.h"
#include "core/base/settings.h"
#include "core/file/path.h"

// An oracle of a target: names the failed check's line before aborting, so
// the crash report says which property broke.
#define FUZZ_CHECK(condition)                                             \
    do {                                                                  \
        if (!(condition)) {                                               \
            std::fprintf(stderr, "oracle failed at line %d\n", __LINE__); \
            std::abort();                                                 \
        }                                                                 \
    } while (false)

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
