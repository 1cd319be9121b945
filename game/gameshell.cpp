// The game's settings function and engine callbacks (see gameshell.h). The
// callbacks: init opens the 1024 by 768 game area; events, updates and
// drawing go to the window manager.
#include "game/gameshell.h"

#include "core/engine/application.h"
#include "core/engine/enginemain.h"
#include "core/base/settings.h"
#include "core/base/strformat.h"
#include "core/render/renderer.h"
#include "core/window/windowmanager.h"

namespace TR50 {

namespace {

// The key the engine's cipher for user data is built from. A value from
// the settings file takes its place, so that it is not fixed in the program.
constexpr const char* kDefaultEncryptionKey = "pKuoWEtrZbCC";

const char* const kModeNames[] = {
    "tillory_adventure",      "tillory_babyfood",     "tillory_booksorting", "tillory_cookiedecorate",
    "tillory_giftstacking",   "tillory_cookiecutting", "tillory_wordscramble",
};

const char* const kMedalNames[] = {
    "tillory_b1_minidesserts", "tillory_b1_tablelinens", "tillory_b2_cookies",     "tillory_b2_babyfood",
    "tillory_b3_turbostroller", "tillory_b3_tobbinsoutfit", "tillory_balloons",    "tillory_recycle",
    "tillory_finish",          "tillory_babyfood",       "tillory_booksorting",   "tillory_cookiedecorate",
    "tillory_giftstacking",    "tillory_cookiecutting",  "tillory_wordscramble",
};

}  // namespace

void ApplyGameSettings() {
    TSettings::Set("gamename", TSettings::GetBool("prerelease") ? "tillory-survey" : "tillory");
    str key = TSettings::Get("encryptionkey");
    TSettings::Set("encryptionkey", key.IsEmpty() ? str(kDefaultEncryptionKey) : key);
    TSettings::Set("cvgamehandle", "tillory");
    int n = 1;
    for (const char* name : kModeNames) TSettings::Set(StrFormat("%s%d", "cvgamemodename", n++), name);
    n = 1;
    for (const char* name : kMedalNames) TSettings::Set(StrFormat("%s%d", "cvgamemedalname", n++), name);
    TSettings::Set("stifle_glyphcache_box", "1");
    TSettings::Set("game_uses_F3", "1");
    TSettings::Set("animreadoldscript", "1");
    TSettings::Set("deferfirststream", "1");
    TSettings::Set("vsyncwinmode", "1");
}

bool OnGameInit(const char* /*commandLine*/) {
    TPlatform* app = TPlatform::Get();
    if (!app) return false;
    // 1024 by 768, windowed, without aspect keeping or multisampling.
    app->SetDisplayMode(1024, 768, false, false, 0);
    app->EnableSpeexSounds();
    TSettings::Set("scratch", "1");
    TSettings::Set("autoslow", "1");
    // No per-second frame-rate lines in the log; rectangle textures and
    // hardware cursors allowed.
    TRenderer* renderer = TRenderer::Instance();
    renderer->SetOption("fps", "0");
    renderer->SetOption("texture_rectangle", "1");
    renderer->SetOption("mac_use_hw_cursors", "1");
    return true;
}

bool OnGameEvent(TPlatformEvent* event) {
    if (!event) return true;
    if (event->kind == kPlatformEventClose) {
        // A close request (the window's close box, or a termination signal)
        // ends the program; the story-movie player is stopped first once it
        // exists. The event goes no further.
        if (TPlatform* app = TPlatform::Get()) app->PostQuit(0);
        return false;
    }
    if (TWindowManager* windows = GetWindowManager()) windows->HandleEvent(*event);
    return true;
}

void OnGameRender() {
    if (TWindowManager* windows = GetWindowManager()) windows->Update();
}

void OnGameUpdate(float seconds) {
    // The windows advance by at most one clamped step.
    float step = ClampFrameStep(seconds);
    if (TWindowManager* windows = GetWindowManager()) windows->FrameMove(step);
}

void OnGameShutdown() {}

}  // namespace TR50
