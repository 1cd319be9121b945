// The world behind the framework's seam: the scene slots and the shared
// quest strings.
#include "game/world/world.h"

#include "core/base/apphost.h"
#include "core/base/log.h"
#include "core/render/animatedtexture.h"
#include "game/framework/stringlookup.h"
#include "game/world/box2dscene.h"
#include "game/world/gamestate.h"
#include "game/world/iconstrip.h"
#include "game/world/inventory.h"
#include "game/world/scene.h"
#include "game/world/worldadapters.h"

namespace TR50 {

namespace {

tScene* s_mainScene = nullptr;
tScene* s_subScene = nullptr;

struct SharedQuestStrings {
    bool built = false;
    TStringTable table;
};

SharedQuestStrings& SharedStrings()
{
    static SharedQuestStrings strings;
    return strings;
}

}  // namespace

tScene*& GetMainSceneSlot() { return s_mainScene; }
tScene*& GetSubSceneSlot() { return s_subScene; }
tScene* GetActiveSceneSlot() { return s_subScene ? s_subScene : s_mainScene; }

const TStringTable* GetSharedQuestStrings()
{
    SharedQuestStrings& shared = SharedStrings();
    return shared.built ? &shared.table : nullptr;
}

const TStringTable& BuildSharedQuestStrings()
{
    SharedQuestStrings& shared = SharedStrings();
    if (!shared.built) {
        TAppHost* app = TAppHost::Get();
        if (TStringTable* engineStrings = app ? app->GetStringTable() : nullptr) shared.table = *engineStrings;
        shared.table.Load("quest/strings_shared.xml");
        shared.built = true;
    }
    return shared.table;
}

void ResetSharedQuestStrings()
{
    SharedQuestStrings& shared = SharedStrings();
    shared.built = false;
    shared.table = TStringTable();
}

str LookupStringOrDefault(const str& key)
{
    if (!s_mainScene) return LookupStringOrDefault(key, key);
    const str text = GetExpandedText(&s_mainScene->GetStrings(), key);
    return text.IsEmpty() ? key : text;
}

void TWorld::RegisterLua(LuaStack& stack) { RegisterWorldFunctions(stack); }

bool TWorld::CreateMainScene()
{
    if (s_mainScene) return true;
    s_mainScene = new tScene();
    return true;
}

void TWorld::DestroyPhysicsGlobals() { ::TR50::DestroyPhysicsGlobals(); }

void TWorld::DeleteSubScene()
{
    delete s_subScene;
    s_subScene = nullptr;
}

void TWorld::UnloadMainScene()
{
    if (s_mainScene) s_mainScene->UnloadScene();
}

void TWorld::DeleteMainScene()
{
    tScene* scene = s_mainScene;
    delete scene;
    s_mainScene = nullptr;
    // The next engine run in this process builds them again.
    ResetSharedQuestStrings();
}

bool TWorld::IsSavedGamePresent() { return tGamestate::Instance().HasSavedGameForUser(-2); }

bool TWorld::IsSavedGamePresentFor(int user) { return user >= 0 && tGamestate::Instance().HasSavedGameForUser(user); }

bool TWorld::IsSavedGameUnreadable()
{
    return tGamestate::Instance().GetSavedGameForUser(-2) == tGamestate::SavedGame::kUnreadable;
}

int TWorld::GetGameValue(const str& name) { return tGamestate::Instance().Get(name); }

str TWorld::GetCurrentSceneName() { return tGamestate::Instance().GetCurrentScene(); }

void TWorld::RecordSceneChange(const str& scene) { tGamestate::Instance().SetScene(scene, true); }

bool TWorld::LoadGame(int player, bool full) { return tGamestate::Instance().LoadGameForUser(player, full); }

bool TWorld::SaveGame() { return tGamestate::Instance().SaveGame(); }

void TWorld::RemoveGameString(const str& name) { tGamestate::Instance().RemoveString(name); }

str TWorld::GetStripDescription(TWindow* window, int bag)
{
    return RefreshInventoryStrip(window, tGamestate::Instance().GetInventory(bag));
}

void TWorld::DropHeldItem() { tGamestate::Instance().DropInvUsage(); }

str TWorld::GetActiveSceneName()
{
    tScene* scene = GetActiveSceneSlot();
    return scene ? scene->GetSceneName() : str();
}

const TStringTable* TWorld::GetActiveSceneStrings()
{
    tScene* scene = GetActiveSceneSlot();
    return scene ? &scene->GetStrings() : nullptr;
}

const TStringTable* TWorld::GetSharedStrings() { return GetSharedQuestStrings(); }

bool TWorld::LoadSceneSpec(const str& scene, int /*flags*/)
{
    if (!s_mainScene && !CreateMainScene()) return false;
    return s_mainScene->LoadSceneSpec(scene);
}

TGameScene* TWorld::GetMainScene() { return s_mainScene; }

TGameScene* TWorld::GetSubScene() { return s_subScene; }

std::shared_ptr<TTexture> TWorld::GetAtlasFrame(const str& name)
{
    return s_mainScene ? s_mainScene->SelectAtlasFrame(name) : nullptr;
}

namespace {

// Mesh shapes of physics fixtures are found like the main scene's files.
str ResolvePhysicsShapePath(const str& name) { return s_mainScene ? s_mainScene->ResolveScenePath(name) : name; }

// The inventory reaches the main scene's strings (items' texts name quest
// labels) and its item-added notice, the game state's held item and the
// active scene's mode through these; images keep their default.
void InstallInventoryHooks()
{
    tInventoryHooks hooks = GetInventoryHooks();
    // Only a label of the strings is looked up: an empty or literal text
    // is the item's text as it stands (a lookup would log it as missing).
    hooks.lookupText = [](const str& label) {
        TPlatformHost* platform = TPlatformHost::Get();
        const TStringTable* strings =
            s_mainScene ? &s_mainScene->GetStrings() : platform ? platform->GetStringTable() : nullptr;
        if (label.IsEmpty() || !strings || !strings->HasLabel(label)) return label;
        return LookupStringOrDefault(label);
    };
    // A key new to a bag reaches the main scene.
    hooks.onAdded = [](tInventory& inventory, const str& key) {
        if (s_mainScene) s_mainScene->DoInvAdd(key, inventory.GetBag());
    };
    hooks.usageKey = [] { return tGamestate::Instance().GetInvUsage(); };
    hooks.clearUsage = [] { tGamestate::Instance().ClearInvUsage(); };
    hooks.iconInputRefused = [] {
        tScene* scene = GetActiveSceneSlot();
        return scene && scene->GetMode() == MODE_DIALOG;
    };
    SetInventoryHooks(std::move(hooks));
}

}  // namespace

void InstallGameWorld()
{
    static TWorld world;
    if (GetGameWorld() != &world) {
        SetGameWorld(&world);
        InstallInventoryHooks();
        SetPhysicsPathResolver(&ResolvePhysicsShapePath);
    }
}

}  // namespace TR50
