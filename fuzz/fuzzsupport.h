// Helpers shared by the fuzz targets.
#pragma once

#include "core/base/log.h"

namespace TR50Fuzz {

// Turns the engine log off, once per process: targets write no log file.
inline void SilenceLog() {
    static bool once = [] {
        TR50::SetLogFolder(nullptr);
        return true;
    }();
    (void)once;
}

}  // namespace TR50Fuzz
