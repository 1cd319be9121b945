// The scene-choice screen.
#include "game/framework/choosescene.h"

#include <lua.hpp>

#include "game/framework/gameshell.h"
#include "game/framework/luabinding.h"
#include "game/framework/luastack.h"
#include "game/framework/scenecatalogue.h"
#include "game/framework/screenlist.h"

namespace TR50 {

namespace {

// Offers the scene catalogue to a Lua dialog and reports which scene button is pressed. The
// constructor binds the script functions, so they are there before PostChildrenInit makes the
// first call into the dialog.
const WindowClassRegistrar s_choosesceneRegistrar(TChooseScene::kClassName, TChooseScene::GetCreator());

}  // namespace

TChooseScene::TChooseScene()
{
    lua_State* L = GetGameLuaState();
    if (!L) return;
    RegisterObjectGlobal(L, "GetCurrentSelectedScene", m_live, this, &TChooseScene::GetCurrentSelectedScene);
    LuaStack stack(L);
    // These four are free functions, so unlike the method above they are registered without the
    // window's live handle.
    stack.RegisterFunction(&SetCurrentScene, "SetCurrentScene");
    stack.RegisterFunction(&JumpToSceneIndex, "JumpToScene");
    stack.RegisterFunction(&StartAtScene, "StartAtScene");
    stack.RegisterFunction(&JumpToActivity, "JumpToActivity");
}

void TChooseScene::PostChildrenInit(TWindowStyle* style)
{
    TWindow::PostChildrenInit(style);
    UpdateSceneList();
}

void TChooseScene::UpdateSceneList()
{
    const std::vector<tSceneDesc>& scenes = GetSceneCatalogue();
    std::vector<str> names;
    names.reserve(scenes.size());
    for (const tSceneDesc& scene : scenes) names.push_back(scene.name);
    // The names keep catalogue order, so a name's place in the list is its scene index, the same
    // numbering as the current index passed here.
    CallScriptListFunction(GetGameScriptHost(), "UpdateSceneList", GetCurrentSceneIndex(), int(scenes.size()), names);
}

int TChooseScene::GetCurrentSelectedScene() { return FirstToggledButton(this, int(GetSceneCatalogue().size())); }

}  // namespace TR50
