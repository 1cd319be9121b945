// The game's shell around the engine: the function that stores the game's
// fixed settings and the five callbacks the engine calls (init, event,
// render, update, shutdown).
#pragma once

#include "core/engine/platformimpl.h"

namespace TR50 {

// Stores the game's fixed settings (identifiers, cipher key, mode and medal
// names, engine switches) before the engine starts.
void ApplyGameSettings();

// Opens the game's 1024 by 768 window and enables the Speex sound files;
// false without the application object.
bool OnGameInit(const char* commandLine);
// A close request (kind 0) posts the quit message and answers false;
// every other event answers true.
bool OnGameEvent(TPlatformEvent* event);
void OnGameRender();
void OnGameUpdate(float seconds);
void OnGameShutdown();

}  // namespace TR50
