// The whole game program for tests: EngineMain with the game shell's five
// callbacks on the null display and a hand-driven frame clock, its folders
// under a temporary root and its assets written there, with a given world
// behind the world seam. The test hands the display to its world so that
// the world can queue window messages (a close ends the run).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/base/settings.h"
#include "core/engine/enginemain.h"
#include "core/file/folders.h"
#include "game/framework/gameshell.h"
#include "game/framework/gameworld.h"
#include "platform/framework.h"
#include "platform/nulldisplay.h"
#include "platform/process.h"
#include "support/enginefolders.h"
#include "support/tempfolder.h"

namespace TR50Test {

class GameProgramFixture : public ::testing::Test {
protected:
    explicit GameProgramFixture(const char* gameName) : m_gameName(gameName) {}
    // Called by the test's SetUp: the folders, the null display (then in
    // `display`), the frame clock, and the world behind the seam.
    void SetUpProgram(TR50::TGameWorld& world)
    {
        folders.Enter(root);
        TR50::CreateFolderPath((root + "/program/assets/quest").c_str());
        TR50::CreateFolderPath((root + "/program/assets/scripts").c_str());
        auto nullDisplay = std::make_unique<TR50::TNullDisplay>();
        display = nullDisplay.get();
        TR50::TFramework::Get().SetDisplay(std::move(nullDisplay));
        TR50::TFramework::Get().SetClock(std::make_shared<TR50::TManualClock>());
        TR50::TFramework::Get().SetLostDeviceWait(0);
        TR50::SetGameWorld(&world);
    }
    void TearDown() override
    {
        TR50::SetGameWorld(nullptr);
        TR50::TFramework::Get().Reset();
        TR50::TFramework::Get().SetDisplay(nullptr);
        TR50::TFramework::Get().SetClock(nullptr);
        TR50::TSettings::Clear();
        folders.Leave();
    }

    void WriteAsset(const std::string& name, const std::string& text)
    {
        std::ofstream(root + "/program/assets/" + name) << text;
    }
    // The engine clears the settings store at its end: each run starts
    // from these.
    int Run()
    {
        TR50::TSettings::Clear();
        TR50::TSettings::Set("gamename", m_gameName.c_str());
        TR50::TSettings::Set("exepath", TR50::GetExecutablePath().c_str());
        TR50::TSettings::Set("programdir", (root + "/program/").c_str());
        return TR50::EngineMain(nullptr, nullptr, "--multiple", 1, TR50::OnGameInit, TR50::OnGameEvent,
                                TR50::OnGameRender, TR50::OnGameUpdate, TR50::OnGameShutdown, false);
    }
    std::string Log()
    {
        std::ifstream in(root + "/data/Corvane/" + m_gameName + "/logfile.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    EngineFolders folders;
    TempFolder temp{"game_program_test"};
    std::string root = temp.Path();
    TR50::TNullDisplay* display = nullptr;

private:
    std::string m_gameName;
};

}  // namespace TR50Test
