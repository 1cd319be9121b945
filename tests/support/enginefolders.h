// Points an engine run's per-user, desktop, runtime and all-users folders
// into a temporary root (XDG_DATA_HOME = <root>/data, the system data root
// <root>/common, ...) and sets the environment and the system data root
// back afterwards, so tests that run EngineMain never touch real folders.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/file/folders.h"

namespace TR50Test {

class EngineFolders {
public:
    EngineFolders() = default;
    ~EngineFolders() { Leave(); }
    EngineFolders(const EngineFolders&) = delete;
    EngineFolders& operator=(const EngineFolders&) = delete;

    void Enter(const std::string& root)
    {
        Leave();
        for (const char* name : kEnvironment) {
            const char* value = getenv(name);
            m_saved.emplace_back(value ? value : "", value != nullptr);
        }
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("XDG_DESKTOP_DIR", (root + "/desktop").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
        TR50::CreateFolderPath((root + "/run").c_str());
        TR50::CreateFolderPath((root + "/common").c_str());
        TR50::SetSystemDataRoot((root + "/common").c_str());
    }
    void Leave()
    {
        if (m_saved.empty()) return;
        TR50::SetSystemDataRoot("/var/lib");
        for (size_t i = 0; i < m_saved.size(); ++i) {
            if (m_saved[i].second) setenv(kEnvironment[i], m_saved[i].first.c_str(), 1);
            else unsetenv(kEnvironment[i]);
        }
        m_saved.clear();
    }

private:
    static constexpr const char* kEnvironment[] = {"XDG_DATA_HOME", "XDG_DESKTOP_DIR", "XDG_RUNTIME_DIR"};
    std::vector<std::pair<std::string, bool>> m_saved;
};

}  // namespace TR50Test
