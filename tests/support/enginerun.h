// The surroundings of a test that runs the whole start-up through
// EngineMain: a temporary data root (XDG_DATA_HOME and the common data
// folder), the settings the start-up needs, and the display the framework
// is to use. Everything is put back when the object goes away.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "core/engine/application.h"
#include "core/file/folders.h"
#include "core/base/settings.h"
#include "platform/display.h"
#include "platform/framework.h"
#include "platform/process.h"
#include "support/tempfolder.h"

namespace TR50Test {

// Hooks for an EngineMain run that only the start-up matters to.
inline bool AcceptAllEvents(TR50::TPlatformEvent*) { return true; }
inline void DoNothing() {}
inline void NoStep(float) {}

class EngineRun {
public:
    EngineRun(const std::string& gameName, std::unique_ptr<TR50::TDisplay> display)
        : m_temp("engine_run_" + gameName + "_"), m_gameName(gameName) {
        const char* saved = getenv("XDG_DATA_HOME");
        m_hadDataHome = saved != nullptr;
        if (saved) m_savedDataHome = saved;
        setenv("XDG_DATA_HOME", (Root() + "/data").c_str(), 1);
        TR50::CreateFolderPath((Root() + "/common").c_str());
        TR50::SetSystemDataRoot((Root() + "/common").c_str());
        TR50::TSettings::Clear();
        TR50::TSettings::Set("gamename", gameName.c_str());
        TR50::TSettings::Set("exepath", TR50::GetExecutablePath().c_str());
        TR50::TFramework::Get().SetDisplay(std::move(display));
    }
    ~EngineRun() {
        TR50::TFramework::Get().Reset();
        TR50::TFramework::Get().SetDisplay(nullptr);
        TR50::TSettings::Clear();
        TR50::SetSystemDataRoot("/var/lib");
        if (m_hadDataHome) setenv("XDG_DATA_HOME", m_savedDataHome.c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
    }
    EngineRun(const EngineRun&) = delete;
    EngineRun& operator=(const EngineRun&) = delete;

    std::string Root() const { return m_temp.Path(); }
    // The game's user folder, where the log goes.
    std::string UserFolder() const { return Root() + "/data/Corvane/" + m_gameName; }

private:
    TempFolder m_temp;
    std::string m_gameName;
    std::string m_savedDataHome;
    bool m_hadDataHome = false;
};

// Callbacks of a test game that opens the 1024 x 768 display at its start
// and otherwise leaves events and steps alone.
inline bool OpenDisplayAtInit(const char*) {
    TR50::TPlatform::Get()->SetDisplayMode(1024, 768, false, false, 0);
    return true;
}
inline bool AcceptEvent(TR50::TPlatformEvent*) { return true; }
inline void IgnoreStep(float) {}

}  // namespace TR50Test
