// The world behind the framework's seam: the scene slots and the shared
// quest strings.
#include "game/world/world.h"

#include "core/base/apphost.h"
#include "core/base/log.h"
#include "core/render/animatedtexture.h"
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

void TWorld::RegisterLua(LuaStack& stack) { RegisterWorldFunctions(stack); }

bool TWorld::CreateMainScene()
{
    if (s_mainScene) return true;
    s_mainScene = new tScene();
    return true;
}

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
    if (!s_mainScene) return nullptr;
    for (const auto& atlas : s_mainScene->GetAtlases()) {
        int frame = FindImageInSet(atlas, name);
        if (frame < 0) continue;
        atlas->SetCurrentFrame(frame);
        return atlas;
    }
    return nullptr;
}

void InstallGameWorld()
{
    static TWorld world;
    if (GetGameWorld() != &world) SetGameWorld(&world);
}

}  // namespace TR50
