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
    // (point) -> actor or nil: the first actor, in the scene's actor order, whose zone or image holds the
    // world point
    stack.DefMethod(&tScene::LuaCheckWorldPoint, "CheckWorldPoint");
    // Shows the named cursor instead of the one the pointer's mode chooses; the empty name ends it.
    stack.DefMethod(&tScene::SetOverrideCursor, "SetOverrideCursor");
    // An opaque sub-scene hides the rooms below it, so they are not drawn.
    stack.DefMethod(&tScene::SetOpaque, "SetOpaque");
    // Stores the background voice alpha (kept for scripts; nothing draws with it).
    stack.DefMethod(&tScene::AdjustBGVoxAlpha, "AdjustBGVoxAlpha");
    // True when the overview slide has stopped.
    stack.DefMethod(&tScene::IsDrawEnvSlideDone, "IsDrawEnvSlideDone");
    // How far the overview slide moves a frame (0 stops it; the position runs from 0, the small picture, to
    // 1, full screen).
    stack.DefMethod(&tScene::SetDrawEnvSlideSpeed, "SetDrawEnvSlideSpeed");
    // Puts the overview slide at that position (0 the small picture, 1 full screen).
    stack.DefMethod(&tScene::SetDrawEnvSlidePos, "SetDrawEnvSlidePos");
    // Where on the screen the small picture of the overview slide sits.
    stack.DefMethod(&tScene::SetDrawEnvSlideLocation, "SetDrawEnvSlideLocation");
    // Where the last click landed, in world coordinates.
    stack.DefMethod(&tScene::GetClickedAtWorld, "GetClickedAtWorld");
    // Where the last click landed, in screen coordinates.
    stack.DefMethod(&tScene::GetClickedAtScreen, "GetClickedAtScreen");
    // The pointer's last place over the room, in screen coordinates.
    stack.DefMethod(&tScene::GetCursorPos, "GetCursorPos");
    // How fast the room's music volume moves toward its target.
    stack.DefMethod(&tScene::SetMusicVolumeSpeed, "SetMusicVolumeSpeed");
    // Sets the room's music volume now (0 to 1).
    stack.DefMethod(&tScene::SetMusicVolumeCurrent, "SetMusicVolumeCurrent");
    // The room's music volume fades toward this value (0 to 1).
    stack.DefMethod(&tScene::SetMusicVolumeTarget, "SetMusicVolumeTarget");
    // True when the music volume has reached its target.
    stack.DefMethod(&tScene::IsMusicVolumeFadeDone, "IsMusicVolumeFadeDone");
    // True: the room's fade covers the inventory strip and HUD too.
    stack.DefMethod(&tScene::SetFadeOverHud, "SetFadeOverHud");
    // How far the fade colour moves toward its target each drawn frame.
    stack.DefMethod(&tScene::SetFadeSpeed, "SetFadeSpeed");
    // Sets the fade colour drawn over the room now (alpha 0 shows the room clear).
    stack.DefMethod(&tScene::SetFadeColor, "SetFadeColor");
    // The fade colour moves toward this colour, one step a drawn frame.
    stack.DefMethod(&tScene::SetFadeTarget, "SetFadeTarget");
    // True when the fade colour has reached its target.
    stack.DefMethod(&tScene::IsFadeDone, "IsFadeDone");
    // The rectangle speech text is kept inside.
    stack.DefMethod(&tScene::SetTextBounds, "SetTextBounds");
    // Speech text is kept x and y units inside every screen edge.
    stack.DefMethod(&tScene::SetTextBoundsXY, "SetTextBoundsXY");
    // Speech text is kept inside these margins from the left, top, right and bottom edges.
    stack.DefMethod(&tScene::SetTextBoundsLTRB, "SetTextBoundsLTRB");
    // Replaces the room's default say style (bubble or box, font, colours, placement) for new lines.
    stack.DefMethod(&tScene::SetSaySpec, "SetSaySpec");
    // (style) -> nothing: changes only the fields the table names of the room's default say style
    stack.DefMethod(&tScene::LuaModifySaySpec, "ModifySaySpec");
    // Actors scaled by y (AFLAG_SCALE_BY_Y) get scale0 at y0 and scale1 at y1, in a straight line between.
    stack.DefMethod(&tScene::SetRoomScale, "SetRoomScale");
    // Actors scaled by x (AFLAG_SCALE_BY_X) get scale0 at x0 and scale1 at x1, in a straight line between.
    stack.DefMethod(&tScene::SetRoomScaleX, "SetRoomScaleX");
    // The room's extent in world units; the camera stays inside it.
    stack.DefMethod(&tScene::SetWorldBounds, "SetWorldBounds");
    // (spawnTable) -> actor or nil: makes an actor from a spawn table (as in scene_spec's actorlist) at (0,
    // 0) and starts its command; nil when the argument is no table or its reading failed (the error is shown)
    stack.DefMethod(&tScene::LuaSpawn, "Spawn");
    // Sets the scene's pointer mode (MODE), which chooses cursors and what a click does.
    stack.DefMethod(&tScene::SetMode, "SetMode");
    // The scene's pointer mode (MODE).
    stack.DefMethod(&tScene::GetMode, "GetMode");
    // Removes the room's click zone of that name.
    stack.DefMethod(&tScene::ZapZone, "ZapZone");
    // (name) -> nothing: leaves for the named room at the next update, saving the game on the way; a second
    // call replaces the first. A room whose script is not there is a script error, and the player stays.
    stack.DefMethod(&tScene::LuaChainTo, "ChainTo");
    // Opens the named room as a sub-scene (a mini-game) over this one at the next update.
    stack.DefMethod(&tScene::ChainToSubScene, "ChainToSubScene");
    // Ends the game at the next update.
    stack.DefMethod(&tScene::GameOver, "GameOver");
    // Opens the pause dialog.
    stack.DefMethod(&tScene::PauseGame, "PauseGame");
    // Ends the program.
    stack.DefMethod(&tScene::QuitGame, "QuitGame");
    // Closes the dialogs open over the game window.
    stack.DefMethod(&tScene::QuitToLastMenu, "QuitToLastMenu");
    // Closes the open sub-scene; in the main room, chains to the game state's return room.
    stack.DefMethod(&tScene::ReturnFromScene, "ReturnFromScene");
    // Shows a popup with an image, a title and a text at the next update.
    stack.DefMethod(&tScene::DoPopup, "DoPopup");
    // Kept for old scripts: looks up the bag's icon strip and changes nothing (add items with the bag's
    // AddInventory).
    stack.DefMethod(&tScene::DoInvAdd, "DoInvAdd");
    // Loads an image set (atlas) for the room's images; true on failure.
    stack.DefMethod(&tScene::LoadAtlas, "LoadAtlas");
    // Loads the walk mesh "<name>.dcombo" as the room's ground; true on failure.
    stack.DefMethod(&tScene::LoadGround, "LoadGround");
    // Plays the named story movie at once or queues it (with no movie player on Linux it opens and closes at
    // once).
    stack.DefMethod(&tScene::DisplayFlash, "DisplayFlash");
    // (actor or flag) -> nothing: an actor table turns conversation mode on with that actor; true/false or a
    // number turns it on or off with no actor
    stack.DefMethod(&tScene::LuaConversationMode, "ConversationMode");
    // True when the background conversation was aborted.
    stack.DefMethod(&tScene::IsBGConversationAborted, "IsBGConversationAborted");
    // Marks the background conversation aborted (true) or not (false).
    stack.DefMethod(&tScene::AbortBGConversation, "AbortBGConversation");
    // (id) -> string, string: the speech line of that id from the room's string table (the first result is
    // empty; the second is the text, empty when missing)
    stack.DefMethod(&tScene::LuaGrabSpeechLine, "grabspeechline");
    // (id) -> string or nothing: the text of that id from the room's string table, nothing when missing
    stack.DefMethod(&tScene::LuaGrabString, "grabstring");
    // (id, {args}) -> string or nothing: the text of that id with its %1, %2 ... replaced by the table's
    // values
    stack.DefMethod(&tScene::LuaGrabFormattedString, "grabformattedstring");
    // The size of the scene's screen area (1024 by 768 unless a sub-scene is smaller).
    stack.DefMethod(&tScene::SetScreenSize, "SetScreenSize");
    // Where the scene's screen area sits on the screen.
    stack.DefMethod(&tScene::SetScreenPosition, "SetScreenPosition");
    // (actor or nil) -> nothing: the camera follows that actor (nil or a table without an actor stops
    // following)
    stack.DefMethod(&tScene::LuaSetCameraFollowActor, "SetCameraFollowActor");
    // Moves the camera (world = screen + camera), kept inside the world bounds.
    stack.DefMethod(&tScene::SetCameraPosition, "SetCameraPosition");
    // The camera's position in world coordinates.
    stack.DefMethod(&tScene::GetCameraPosition, "GetCameraPosition");
    // How far from the screen's edges the followed actor is kept.
    stack.DefMethod(&tScene::SetCameraMargin, "SetCameraMargin");
    // The followed actor's margin from the screen edges.
    stack.DefMethod(&tScene::GetCameraMargin, "GetCameraMargin");
    // The room scale at that y (see SetRoomScale).
    stack.DefMethod(&tScene::ComputeRoomScale, "ComputeRoomScale");
    // The room scale at that x (see SetRoomScaleX).
    stack.DefMethod(&tScene::ComputeRoomScaleX, "ComputeRoomScaleX");
    // The ground's vertex of that label ((0, 0) when the ground has none).
    stack.DefMethod(&tScene::GetNamedPoint, "GetNamedPoint");
    // Makes (or clears) the masking texture covering that rectangle of the screen.
    stack.DefMethod(&tScene::CreateMaskingTexture, "CreateMaskingTexture");
    // Draws the actor's current image into the masking texture.
    stack.DefMethod(&tScene::RenderIntoMaskingTexture, "RenderIntoMaskingTexture");
    // True when any pixel of the masking texture has an alpha of at least the threshold (0 to 255).
    stack.DefMethod(&tScene::TestMaskingTexture, "TestMaskingTexture");
    // The last update's step in 1/60-second frames.
    stack.DefMethod(&tScene::GetElapsedTimeJiff, "GetElapsedTimeJiff");
    // The last update's step in seconds.
    stack.DefMethod(&tScene::GetElapsedTimeSec, "GetElapsedTimeSec");
    // True while a sub-scene is open over this scene or about to open.
    stack.DefMethod(&tScene::SubSceneHappening, "SubSceneHappening");
    // The sound played for a click on walkable ground.
    stack.DefMethod(&tScene::SetValidClickSound, "SetValidClickSound");
    // The sound played for a click where the heroine cannot walk.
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
    // Opens the script-error dialog with that title and text (shown as plain text) and writes both to the log.
    stack.RegisterFunction(&LuaGlobalLuaError, "GlobalLuaError");
    RegisterDrawingGlobals(stack);
    // True when the setting `cheatmode` is on (the developer keys work).
    stack.RegisterFunction(&IsCheatMode, "IsCheatMode");
    RegisterHUDGlobals(stack);
    // Kept for old scripts: always false (the pointer's moves and presses clear it; nothing sets it).
    stack.RegisterFunction(&IsMouseGone, "IsMouseGone");
    // True between a press of the left mouse button and its release.
    stack.RegisterFunction(&IsMouseDown, "IsMouseDown");
    // The colour of those red, green, blue and alpha values from 0 to 255, as a colour table (0 to 1).
    stack.RegisterFunction(&Color8888, "Color8888");
    // True when the content has a file of that path ("quest/yard.lua").
    stack.RegisterFunction(&LuaFileExists, "FileExists");
    RegisterRandomGlobals(stack);
    RegisterMetricsFunctions(stack);
}

}  // namespace TR50
