// The game world behind the framework's world seam (gameworld.h): the scene
// slots (the main scene, made once at init, and the sub-scene of an open
// mini-game), the shared quest strings, and the world's Lua globals. The
// game installs one TWorld before the engine starts (InstallGameWorld).
// Main thread only.
#pragma once

#include <memory>

#include "core/data/stringtable.h"
#include "game/framework/gameworld.h"

namespace TR50 {

class tScene;
class LuaStack;

class TWorld : public TGameWorld {
public:
    TWorld() = default;
    // The scenes go at the game's shutdown (DeleteSubScene, DeleteMainScene).
    ~TWorld() override = default;

    void RegisterLua(LuaStack& stack) override;
    bool CreateMainScene() override;
    void DestroyPhysicsGlobals() override;
    void DeleteSubScene() override;
    void UnloadMainScene() override;
    void DeleteMainScene() override;

    bool IsSavedGamePresent() override;
    bool IsSavedGamePresentFor(int user) override;
    bool IsSavedGameUnreadable() override;
    int GetGameValue(const str& name) override;
    str GetCurrentSceneName() override;
    void RecordSceneChange(const str& scene) override;
    bool LoadGame(int player, bool full) override;
    bool SaveGame() override;
    void RemoveGameString(const str& name) override;
    str GetStripDescription(TWindow* window, int bag) override;
    void DropHeldItem() override;

    str GetActiveSceneName() override;
    const TStringTable* GetActiveSceneStrings() override;
    const TStringTable* GetSharedStrings() override;
    bool LoadSceneSpec(const str& scene, int flags) override;
    TGameScene* GetMainScene() override;
    TGameScene* GetSubScene() override;
    std::shared_ptr<TTexture> GetAtlasFrame(const str& name) override;
};

// Installs the process's world behind the seam (once; later calls change
// nothing).
void InstallGameWorld();

// The scene slots; callers may replace their content. The world owns the
// scenes in them and deletes them through DeleteSubScene and
// DeleteMainScene.
tScene*& GetMainSceneSlot();
tScene*& GetSubSceneSlot();
// The sub-scene when there is one, else the main scene (null before init).
tScene* GetActiveSceneSlot();

// The shared quest strings: a copy of the engine's string table plus
// "quest/strings_shared.xml", built by the first scene load.
const TStringTable* GetSharedQuestStrings();
const TStringTable& BuildSharedQuestStrings();
// Forgets them (tests, a new engine run): the next load builds them again.
void ResetSharedQuestStrings();

// The world's globals that every Lua state of the game has: the game state
// as "game" and its bags ("BAG_INV"), and the functions "GlobalLuaError",
// "IsCheatMode", "Color8888" and "FileExists".
void RegisterWorldFunctions(LuaStack& stack);

}  // namespace TR50
