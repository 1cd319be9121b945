// The scene's Lua face: the methods of the class "tScene" and the globals every room's Lua state gets before its scripts run.
#include <lua.hpp>

#include "core/base/settings.h"
#include "core/file/file.h"
#include "core/script/luawrappers.h"
#include "game/framework/gameenums.h"
#include "game/framework/gameshell.h"
#include "game/framework/gamewindow.h"
#include "game/framework/globalluaerror.h"
#include "game/framework/luabinding.h"
#include "game/framework/playmetrics.h"
#include "game/framework/sfxmanager.h"
#include "game/framework/stringlookup.h"
#include "game/world/box2dscene.h"
#include "game/world/gamestate.h"
#include "game/world/iconstrip.h"
#include "game/world/girl.h"
#include "game/world/scene.h"
#include "game/world/world.h"
#include "game/world/worldadapters.h"

namespace TR50 {

namespace {

bool IsCheatMode() { return TSettings::GetBool("cheatmode"); }

TColor Color8888(float r, float g, float b, float a) { return TColor(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f); }

bool LuaFileExists(str path) { return TFileSystem::FileExists(path); }

void LuaGlobalLuaError(str title, str text) { GlobalLuaError(title, text); }

}  // namespace

namespace {

float s_bgVoxAlpha = 1.0f;

// The string lookups read their arguments from the top of the stack; a
// call with fewer arguments is padded with nil so they never read below
// the method's own slots.
void PadArguments(LuaStack& stack, int count)
{
    if (stack.GetTop() < count) lua_settop(stack.GetState(), count);
}

}  // namespace

float GetBGVoxAlpha() { return s_bgVoxAlpha; }

void tScene::AdjustBGVoxAlpha(float alpha) { s_bgVoxAlpha = alpha; }

tIconStrip* tScene::GetIconStrip(int bag) const
{
    const char* bagName = LookupBAGName(bag);
    TGame* game = GetGameInstance();
    if (!bagName || !game) return nullptr;
    return WindowCast<tIconStrip>(game->FindChild(StrPrintf("%s_strip", bagName), -1));
}

void tScene::DoInvAdd(const str& item, int bag)
{
    (void)item;
    (void)GetIconStrip(bag);
}

int tScene::LuaModifySaySpec(LuaStack& stack)
{
    if (!stack.IsTable(2)) return 0;
    stack.PushValue(2);
    qzLuaTable table(stack.GetState(), "sayspec");
    m_defaultSaySpec.ApplySayTable(table);
    return 0;
}

// The scene's strings once a room has filled them; before that, the
// engine's.
const TStringTable* tScene::LookupTable() const { return m_strings.GetCount() ? &m_strings : nullptr; }

int tScene::LuaGrabSpeechLine(LuaStack& stack)
{
    PadArguments(stack, 2);
    return GrabSpeechLineFrom(stack, LookupTable());
}

int tScene::LuaGrabString(LuaStack& stack)
{
    PadArguments(stack, 2);
    return GrabStringFrom(stack, LookupTable());
}

int tScene::LuaGrabFormattedString(LuaStack& stack)
{
    PadArguments(stack, 3);
    return GrabFormattedStringFrom(stack, LookupTable());
}

int tScene::LuaSpawn(LuaStack& stack)
{
    if (stack.GetTop() >= 2) stack.PushValue(2);
    else stack.PushNil();
    LuaPushObject(stack, SpawnActor(stack, TVec2(0.0f, 0.0f)));
    return 1;
}

// Every method of the class "tScene", in the order rooms have always seen
// them registered.
void tScene::RegisterMethods(LuaStack& stack)
{
    stack.DefMethod(&tScene::LuaCheckWorldPoint, "CheckWorldPoint");
    stack.DefMethod(&tScene::SetOverrideCursor, "SetOverrideCursor");
    stack.DefMethod(&tScene::SetOpaque, "SetOpaque");
    stack.DefMethod(&tScene::AdjustBGVoxAlpha, "AdjustBGVoxAlpha");
    stack.DefMethod(&tScene::IsDrawEnvSlideDone, "IsDrawEnvSlideDone");
    stack.DefMethod(&tScene::SetDrawEnvSlideSpeed, "SetDrawEnvSlideSpeed");
    stack.DefMethod(&tScene::SetDrawEnvSlidePos, "SetDrawEnvSlidePos");
    stack.DefMethod(&tScene::SetDrawEnvSlideLocation, "SetDrawEnvSlideLocation");
    stack.DefMethod(&tScene::GetClickedAtWorld, "GetClickedAtWorld");
    stack.DefMethod(&tScene::GetClickedAtScreen, "GetClickedAtScreen");
    stack.DefMethod(&tScene::GetCursorPos, "GetCursorPos");
    stack.DefMethod(&tScene::SetMusicVolumeSpeed, "SetMusicVolumeSpeed");
    stack.DefMethod(&tScene::SetMusicVolumeCurrent, "SetMusicVolumeCurrent");
    stack.DefMethod(&tScene::SetMusicVolumeTarget, "SetMusicVolumeTarget");
    stack.DefMethod(&tScene::IsMusicVolumeFadeDone, "IsMusicVolumeFadeDone");
    stack.DefMethod(&tScene::SetFadeOverHud, "SetFadeOverHud");
    stack.DefMethod(&tScene::SetFadeSpeed, "SetFadeSpeed");
    stack.DefMethod(&tScene::SetFadeColor, "SetFadeColor");
    stack.DefMethod(&tScene::SetFadeTarget, "SetFadeTarget");
    stack.DefMethod(&tScene::IsFadeDone, "IsFadeDone");
    stack.DefMethod(&tScene::SetTextBounds, "SetTextBounds");
    stack.DefMethod(&tScene::SetTextBoundsXY, "SetTextBoundsXY");
    stack.DefMethod(&tScene::SetTextBoundsLTRB, "SetTextBoundsLTRB");
    stack.DefMethod(&tScene::SetSaySpec, "SetSaySpec");
    stack.DefMethod(&tScene::LuaModifySaySpec, "ModifySaySpec");
    stack.DefMethod(&tScene::SetRoomScale, "SetRoomScale");
    stack.DefMethod(&tScene::SetRoomScaleX, "SetRoomScaleX");
    stack.DefMethod(&tScene::SetWorldBounds, "SetWorldBounds");
    stack.DefMethod(&tScene::LuaSpawn, "Spawn");
    stack.DefMethod(&tScene::SetMode, "SetMode");
    stack.DefMethod(&tScene::GetMode, "GetMode");
    stack.DefMethod(&tScene::ZapZone, "ZapZone");
    stack.DefMethod(&tScene::ChainTo, "ChainTo");
    stack.DefMethod(&tScene::ChainToSubScene, "ChainToSubScene");
    stack.DefMethod(&tScene::GameOver, "GameOver");
    stack.DefMethod(&tScene::PauseGame, "PauseGame");
    stack.DefMethod(&tScene::QuitGame, "QuitGame");
    stack.DefMethod(&tScene::QuitToLastMenu, "QuitToLastMenu");
    stack.DefMethod(&tScene::ReturnFromScene, "ReturnFromScene");
    stack.DefMethod(&tScene::DoPopup, "DoPopup");
    stack.DefMethod(&tScene::DoInvAdd, "DoInvAdd");
    stack.DefMethod(&tScene::LoadAtlas, "LoadAtlas");
    stack.DefMethod(&tScene::LoadGround, "LoadGround");
    stack.DefMethod(&tScene::DisplayFlash, "DisplayFlash");
    stack.DefMethod(&tScene::LuaConversationMode, "ConversationMode");
    stack.DefMethod(&tScene::IsBGConversationAborted, "IsBGConversationAborted");
    stack.DefMethod(&tScene::AbortBGConversation, "AbortBGConversation");
    stack.DefMethod(&tScene::LuaGrabSpeechLine, "grabspeechline");
    stack.DefMethod(&tScene::LuaGrabString, "grabstring");
    stack.DefMethod(&tScene::LuaGrabFormattedString, "grabformattedstring");
    stack.DefMethod(&tScene::SetScreenSize, "SetScreenSize");
    stack.DefMethod(&tScene::SetScreenPosition, "SetScreenPosition");
    stack.DefMethod(&tScene::LuaSetCameraFollowActor, "SetCameraFollowActor");
    stack.DefMethod(&tScene::SetCameraPosition, "SetCameraPosition");
    stack.DefMethod(&tScene::GetCameraPosition, "GetCameraPosition");
    stack.DefMethod(&tScene::SetCameraMargin, "SetCameraMargin");
    stack.DefMethod(&tScene::GetCameraMargin, "GetCameraMargin");
    stack.DefMethod(&tScene::ComputeRoomScale, "ComputeRoomScale");
    stack.DefMethod(&tScene::ComputeRoomScaleX, "ComputeRoomScaleX");
    stack.DefMethod(&tScene::GetNamedPoint, "GetNamedPoint");
    stack.DefMethod(&tScene::CreateMaskingTexture, "CreateMaskingTexture");
    stack.DefMethod(&tScene::RenderIntoMaskingTexture, "RenderIntoMaskingTexture");
    stack.DefMethod(&tScene::TestMaskingTexture, "TestMaskingTexture");
    stack.DefMethod(&tScene::GetElapsedTimeJiff, "GetElapsedTimeJiff");
    stack.DefMethod(&tScene::GetElapsedTimeSec, "GetElapsedTimeSec");
    stack.DefMethod(&tScene::SubSceneHappening, "SubSceneHappening");
    stack.DefMethod(&tScene::SetValidClickSound, "SetValidClickSound");
    stack.DefMethod(&tScene::SetInvalidClickSound, "SetInvalidClickSound");
}

void RegisterWorldFunctions(LuaStack& stack)
{
    tGamestate::Instance().RegisterLuaGlobals(stack);
    stack.RegisterFunction(&LuaGlobalLuaError, "GlobalLuaError");
    stack.RegisterFunction(&IsCheatMode, "IsCheatMode");
    stack.RegisterFunction(&Color8888, "Color8888");
    stack.RegisterFunction(&LuaFileExists, "FileExists");
    tScene::RegisterDrawingGlobals(stack);
}

void tScene::RegisterRoomGlobals()
{
    LuaStack& stack = m_scriptStack;
    lua_State* L = stack.GetState();
    LuaOpenLibrary(L, luaopen_math, LUA_MATHLIBNAME);
    // Classes, enumerations and alignment numbers.
    RegisterClassTables(stack);
    ExportGameEnumerations(stack);
    const std::pair<const char*, int> alignments[] = {{"kHAlignLeft", 0},   {"kHAlignRight", 2},
                                                      {"kHAlignCenter", 1}, {"kVAlignTop", 0},
                                                      {"kVAlignBottom", 8}, {"kVAlignCenter", 4}};
    for (const auto& [name, value] : alignments) stack.SetGlobalNumber(name, value);
    // "game" and the bags, the physics functions.
    tGamestate::Instance().RegisterLuaGlobals(stack);
    RegisterPhysicsLua(stack);
    // The audio manager under both names; the table is not bound, so the
    // game's own binding of the manager stays.
    stack.PushNewObject("tSFXManager", static_cast<baseObj*>(tSFXManager::GetInstance()));
    stack.PushValue(-1);
    stack.RawSetGlobal("sfx");
    stack.RawSetGlobal("tSFXManager");
    // While the scripts load, "scene" is the main scene (this one when there
    // is none); the room's own table replaces it afterwards.
    tScene* main = GetMainSceneSlot() ? GetMainSceneSlot() : this;
    main->PushNewLuaObject(stack);
    stack.RawSetGlobal("scene");
    // The global functions, then the play metrics.
    stack.RegisterFunction(&LuaGlobalLuaError, "GlobalLuaError");
    RegisterDrawingGlobals(stack);
    stack.RegisterFunction(&IsCheatMode, "IsCheatMode");
    RegisterHUDGlobals(stack);
    stack.RegisterFunction(&IsMouseGone, "IsMouseGone");
    stack.RegisterFunction(&IsMouseDown, "IsMouseDown");
    stack.RegisterFunction(&Color8888, "Color8888");
    stack.RegisterFunction(&LuaFileExists, "FileExists");
    RegisterRandomGlobals(stack);
    RegisterMetricsFunctions(stack);
}

}  // namespace TR50
