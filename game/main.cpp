// The program's entry point: the heap's page size, engine pre-initialisation, the game's settings,
// the story movies' host, the game world, then the engine with the game's
// five callbacks. Its result is the exit code.
#include "core/engine/enginemain.h"
#include "game/framework/flashmoviehost.h"
#include "game/framework/gameshell.h"
#include "game/world/world.h"
#include "platform/memory.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    using namespace TR50;
    UseLargeMemoryPages();
    EnginePreInit();
    ApplyGameSettings();
    InstallFlashMovieHost();
    InstallGameWorld();
    std::string commandLine = BuildCommandLine(argc - 1, argv + 1);
    return EngineMain(nullptr, nullptr, commandLine.c_str(), 1, OnGameInit, OnGameEvent, OnGameRender,
                      OnGameUpdate, OnGameShutdown, false);
}
