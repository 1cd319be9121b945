// The whole game on the sample content of a source tree: the game's
// settings under a game name of the caller's (which names its user folder),
// then EngineMain with the game shell's callbacks, a render step of the
// caller's in place of the shell's when given. The display, the clock and
// the folders are the caller's to set beforehand; the result is the exit code.
// EndSampleGame lets go of what a run left behind.
#pragma once

#include <string>

#include "core/base/settings.h"
#include "core/engine/enginemain.h"
#include "game/framework/customcursor.h"
#include "game/framework/gameshell.h"
#include "game/framework/gameworld.h"
#include "platform/framework.h"
#include "platform/process.h"

namespace TR50Test {

inline int RunSampleGame(const char* gameName, const std::string& sourceDir,
                         TR50::TGameRenderFunc render = TR50::OnGameRender)
{
    TR50::TSettings::Clear();
    TR50::ApplyGameSettings();
    TR50::TSettings::Set("gamename", gameName);
    TR50::TSettings::Set("exepath", TR50::GetExecutablePath().c_str());
    TR50::TSettings::Set("programdir", (sourceDir + "/").c_str());
    return TR50::EngineMain(nullptr, nullptr, "--multiple", 1, TR50::OnGameInit, TR50::OnGameEvent, render,
                            TR50::OnGameUpdate, TR50::OnGameShutdown, false);
}

// The world behind the seam, the framework's state, display and clock, the
// settings and the named cursors (the last one a room chose included: the
// next game starts with none), all let go.
inline void EndSampleGame()
{
    TR50::tCursorRegistry::Instance().SetCurrent("");
    TR50::tCursorRegistry::Instance().Clear();
    TR50::SetGameWorld(nullptr);
    TR50::TFramework::Get().Reset();
    TR50::TFramework::Get().SetDisplay(nullptr);
    TR50::TFramework::Get().SetClock(nullptr);
    TR50::TSettings::Clear();
}

}  // namespace TR50Test
