// Loading a room into a scene, spawning actors from spawn tables, and
// unloading the room again.
#include <lua.hpp>

#include <cstring>

#include "core/base/log.h"
#include "core/base/settings.h"
#include "core/base/strformat.h"
#include "core/file/file.h"
#include "core/render/animatedtexture.h"
#include "core/script/script.h"
#include "core/window/markuptext.h"
#include "core/script/luawrappers.h"
#include "game/framework/globalluaerror.h"
#include "game/framework/playmetrics.h"
#include "game/framework/scenecatalogue.h"
#include "game/framework/sfxmanager.h"
#include "game/world/box2dscene.h"
#include "game/world/actorenums.h"
#include "game/world/gamestate.h"
#include "game/world/girl.h"
#include "game/world/mesh.h"
#include "game/world/scene.h"
#include "game/world/world.h"
#include "game/world/worldadapters.h"

namespace TR50 {

namespace {

// The spawn-table fields an actor's table gets as they are (nil included).
const char* const kCopiedSpawnFields[] = {
    // script-field point_at_name: the label shown beside the pointer while it is over the actor: a
    // key of the room's strings.
    "point_at_name",
    // script-field point_at_color: the label's colour {r, g, b, a}.
    "point_at_color",
    // script-field point_at_color_outline: the label's outline colour {r, g, b, a}.
    "point_at_color_outline",
    "point_at_fn",
    // script-field point_at: kept in the actor's table for the room's scripts; the engine reads it
    // nowhere.
    "point_at",
    // script-field on_collide: kept in the actor's table for the room's scripts (a physics room
    // calls it itself); the engine calls it nowhere.
    "on_collide",
    "on_arrive",
    "on_use_inv",
    "on_misuse_inv",
    // script-field on_hit_edge: kept in the actor's table for the room's scripts; the engine calls
    // it nowhere.
    "on_hit_edge",
    "on_click",
    "on_release",
    // script-field cantuse: kept in the actor's table for the room's scripts; the engine reads it
    // nowhere (an inventory item's `cantuse` is the item's own).
    "cantuse"};

// The array length of the table at index, capped with a log line.
int BoundedLength(LuaStack& stack, int index, const char* what)
{
    size_t length = stack.ObjLen(index);
    if (length > size_t(kMaxSceneSpecEntries)) {
        DebugOut(StrPrintf("scene_spec.%s has %zu entries; only the first %d are read", what, length,
                           kMaxSceneSpecEntries));
        return kMaxSceneSpecEntries;
    }
    return int(length);
}

// The field's string (a number gives its text), else empty; the stack is
// unchanged.
str FieldString(LuaStack& stack, int index, const char* key)
{
    stack.GetFieldInLuaCall(index, key);
    str text = stack.IsString(-1) ? stack.ToString(-1) : str();
    stack.Pop(1);
    return text;
}

// States of one Lua universe share their registry.
bool SameLuaUniverse(lua_State* a, lua_State* b)
{
    return lua_topointer(a, LUA_REGISTRYINDEX) == lua_topointer(b, LUA_REGISTRYINDEX);
}

// "file:line" of the Lua function that called the running native, or the
// fallback (the room's script) when no Lua function did.
str CallerWhere(lua_State* L, const str& fallback)
{
    lua_Debug record;
    std::memset(&record, 0, sizeof record);
    if (L && lua_getstack(L, 1, &record) == 1 && lua_getinfo(L, "Sl", &record) != 0 && record.currentline > 0)
        return StrFormat("%s:%d", str(record.short_src), record.currentline);
    return fallback;
}

void PushBytes(lua_State* L, const str& text) { lua_pushlstring(L, text.c_str(), size_t(text.ByteLength())); }

}  // namespace

// What the protected readers get through their light userdata.
struct tScene::ReadRoomCall {
    tScene* scene;
    bool* haveSpec;
};

struct tScene::SpawnCall {
    tScene* scene;
    tGirl* actor;
    LuaStack* caller;
    int number;
    // Once the actor is published as scene.<name>: the name, and a
    // registry reference to what that entry held before.
    bool published = false;
    str name;
    int previousRef = LUA_NOREF;
};

const tSceneDesc* tScene::FindCatalogueEntry(const str& name)
{
    for (const tSceneDesc& entry : GetSceneCatalogue())
        if (entry.scene == name) return &entry;
    return nullptr;
}

str tScene::RoomScriptPath(const str& name)
{
    const tSceneDesc* entry = FindCatalogueEntry(name);
    return entry ? entry->folder + name + ".lua" : name;
}

bool tScene::RunRoomScript(const str& path)
{
    lua_State* L = m_scriptStack.GetState();
    if (!L || path.IsEmpty() || !TFileSystem::FileExists(path)) return false;
    const int base = lua_gettop(L);
    int status = LoadLuaFile(L, path.c_str());
    if (status == LUA_ERRFILE) {
        // The file could not be opened or read: nothing to show.
        lua_settop(L, base);
        return false;
    }
    const char* title = "script load";
    if (status == 0) {
        status = m_script->RunFunction(0, 1);
        title = "script execute";
    }
    if (status != 0) {
        str message = m_scriptStack.ToString(-1);
        lua_settop(L, base);
        DebugOut(StrPrintf("%s failed: %s", path.c_str(), message.c_str()));
        GlobalLuaError(title, message);
        return false;
    }
    lua_settop(L, base);
    return true;
}

bool tScene::LoadSceneSpec(const str& name)
{
    // The old room goes: the scene image ring moves on, the room unloads, its
    // sounds are released.
    AdvanceAtlasRing();
    UnloadScene();
    MET_ScreenOrder(name);
    tSFXManager::GetInstance()->ReleaseSounds();
    ResetSlide();
    m_sceneName = name;
    // The catalogue names the script and the folder.
    const tSceneDesc* entry = FindCatalogueEntry(name);
    if (entry) m_sceneFolder = entry->folder;
    const str scriptPath = RoomScriptPath(name);
    // The shared strings plus the room's.
    m_strings = BuildSharedQuestStrings();
    m_strings.Load(ResolveScenePath("strings_" + name + ".xml"));
    m_strings.SetQuiet(false);
    // No return room is pending.
    tGamestate::Instance().ClearReturnFromScene();
    // The camera, the sprite roots and the help and inventory panels' atlases.
    m_cameraPosition = TVec2(0.0f, 0.0f);
    m_cameraMargin = TVec2(140.0f, 140.0f);
    m_overHudRoot = TSprite::Create(0);
    m_fixedScreenRoot = TSprite::Create(0);
    m_fixedScreenUnderRoot = TSprite::Create(0);
    m_worldRoot = TSprite::Create(0);
    LoadAtlas(kHelpPanelAtlas);
    LoadAtlas(kInventoryPanelAtlas);
    // The room's Lua state.
    m_script = std::make_unique<TScript>();
    m_scriptStack.Attach(m_script->GetLuaState(), false);
    RegisterRoomGlobals();
    // The shared script, then the room's.
    if (!RunRoomScript("quest/shared.lua")) return false;
    if (!TFileSystem::FileExists(scriptPath)) {
        // Told as a script error is, where the catalogue names the room.
        str where;
        if (entry && entry->sourceLine > 0)
            where = StrFormat("\nFile %s\nLine %d", entry->sourceFile, entry->sourceLine);
        else if (entry)
            where = StrFormat("\nFile %s", entry->sourceFile);
        GlobalLuaError("Room", StrFormat("Room \"%s\": its script %s is not there", name, scriptPath) + where);
        return false;
    }
    if (!RunRoomScript(scriptPath)) return false;
    // Reading the script's values may run its own metamethods (a
    // strict _G, an "__index" on scene_spec): an error there refuses the
    // room as any other script error does.
    lua_State* L = m_scriptStack.GetState();
    const int base = lua_gettop(L);
    bool haveSpec = false;
    ReadRoomCall call{this, &haveSpec};
    if (lua_cpcall(L, &tScene::ReadRoomProtected, &call) != 0) {
        ReportRoomError(L, base, StrPrintf("room %s", name.c_str()));
        return false;
    }
    lua_settop(L, base);
    if (!haveSpec) return false;
    // In cheat mode, the room's voice lines without a voice file go to
    // missingvox.txt.
    if (TSettings::GetBool("cheatmode")) ScanMissingVox();
    return true;
}

int tScene::ReadRoomProtected(lua_State* L)
{
    auto* call = static_cast<ReadRoomCall*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    *call->haveSpec = call->scene->ReadRoom();
    return 0;
}

void tScene::ReportRoomError(lua_State* L, int base, const str& what)
{
    const str message = LuaErrorText(L, -1);
    lua_settop(L, base);
    DebugOut(StrPrintf("%s: script error while its values were read: %s", what.c_str(), message.c_str()));
    GlobalLuaError("script execute", message);
}

bool tScene::ReadRoom()
{
    // The room's table scene_spec.
    LuaStack& stack = m_scriptStack;
    stack.GetGlobalInLuaCall("scene_spec");
    if (!stack.IsTable(-1)) {
        stack.Pop(1);
        return false;
    }
    // The screen's size and place, then the room's fields.
    m_worldBounds = TRect();
    m_screenSize = TVec2(1024.0f, 768.0f);
    m_screenPosition = TVec2(0.0f, 0.0f);
    ReadSceneSpec();
    // The room's own scene table replaces the main scene's.
    BindToLua(stack);
    GetLuaTable()->Push(stack);
    stack.PushValue(-1);
    // The engine's own global: set raw (a strict "__newindex" is not run).
    LuaRawSetGlobal(stack.GetState(), "scene");
    m_ground.BindToLua(stack);
    m_ground.GetLuaTable()->Push(stack);
    // Set raw: the scene class's metatable is the script's to change.
    LuaRawSetField(stack.GetState(), -2, "mesh");
    stack.Pop(1);
    // The actors; the first one is followed unless the script chose.
    stack.GetFieldInLuaCall(-1, "actorlist");
    if (stack.IsTable(-1)) {
        const int list = stack.GetTop();
        const int count = BoundedLength(stack, list, "actorlist");
        for (int i = 1; i <= count; ++i) {
            lua_rawgeti(stack.GetState(), list, i);
            if (stack.IsTable(-1)) {
                // script-field predicate: false: the actor is not spawned as the room loads (any other
                // value or none: it is).
                stack.GetFieldInLuaCall(-1, "predicate");
                const bool skip = stack.IsBoolean(-1) && !stack.ToBoolean(-1);
                stack.Pop(1);
                if (skip) {
                    stack.Pop(1);
                    continue;
                }
            }
            tGirl* actor = SpawnActor(stack, TVec2(0.0f, 0.0f));
            if (i == 1 && actor && !m_followedActor) m_followedActor = actor;
        }
    }
    stack.Pop(2);
    return true;
}

void tScene::ReadSceneSpec()
{
    LuaStack& stack = m_scriptStack;
    const int spec = stack.GetTop();
    lua_State* L = stack.GetState();

    stack.GetFieldInLuaCall(spec, "atlas");
    if (stack.Type(-1) == LUA_TSTRING) {
        str name = stack.ToString(-1);
        if (name.IsNotEmpty()) LoadAtlas(name);
    } else if (stack.IsTable(-1)) {
        const int count = BoundedLength(stack, -1, "atlas");
        for (int i = 1; i <= count; ++i) {
            lua_rawgeti(L, -1, i);
            str name = stack.Type(-1) == LUA_TSTRING ? stack.ToString(-1) : str();
            stack.Pop(1);
            if (name.IsNotEmpty()) LoadAtlas(name);
        }
    }
    stack.Pop(1);

    stack.GetFieldInLuaCall(spec, "bg_image");
    if (stack.Type(-1) == LUA_TSTRING) {
        AddBackgroundImage(stack.ToString(-1), 1, 0);
    } else if (stack.IsTable(-1)) {
        for (int i = 1; i <= kMaxSceneSpecEntries; ++i) {
            lua_rawgeti(L, -1, i);
            bool goOn = true;
            if (stack.Type(-1) == LUA_TSTRING) {
                AddBackgroundImage(stack.ToString(-1), i, 0);
            } else if (stack.IsTable(-1)) {
                const int entry = stack.GetTop();
                lua_rawgeti(L, entry, 1);
                str image = stack.IsString(-1) ? stack.ToString(-1) : str();
                lua_rawgeti(L, entry, 2);
                int depth = stack.ToInt(-1);
                stack.GetFieldInLuaCall(entry, "blend");
                int blend = stack.IsNil(-1) ? 0 : stack.ToInt(-1);
                stack.Pop(3);
                if (image.IsEmpty()) goOn = false;
                else AddBackgroundImage(image, depth, blend);
            } else {
                goOn = false;
            }
            stack.Pop(1);
            if (!goOn) break;
        }
    }
    stack.Pop(1);

    stack.GetFieldInLuaCall(spec, "ground");
    if (stack.Type(-1) == LUA_TSTRING) LoadGround(stack.ToString(-1));
    stack.Pop(1);
}

tGirl* tScene::SpawnActor(LuaStack& stack, const TVec2& position)
{
    // A spawn table, or nothing is spawned.
    m_actorsNeedSorting = true;
    if (!stack.IsTable(-1)) {
        stack.Pop(1);
        GlobalLuaError("tScene::Spawn", "didn't get a valid spawn table");
        return nullptr;
    }
    // Actors live in the room's Lua state: a spawn table from another state
    // (a scene table handed to the game's own scripts) cannot move there.
    if (!m_scriptStack.IsValid() || !SameLuaUniverse(stack.GetState(), m_scriptStack.GetState())) {
        stack.Pop(1);
        DebugOut(StrPrintf("tScene::Spawn: no room of this scene runs the calling script (%s)", m_sceneName.c_str()));
        return nullptr;
    }
    // Spawning runs script code on a new coroutine (the spawn table's
    // metamethods, the command): its nesting is bounded.
    tScriptReentry level(stack, "Spawn");
    if (!level.Entered()) {
        stack.Pop(1);
        return nullptr;
    }
    // The actor, its table and thread; the spawn table moves onto the
    // thread.
    tGirl* actor = tGirl::CreateWithTable(m_scriptStack);
    actor->SetScene(this);
    m_actors.emplace_back(actor);
    const int number = int(m_actors.size());
    actor->JumpToXY(position);
    lua_State* thread = actor->CreateThread(m_scriptStack);
    stack.XMove(thread, 1);
    LuaStack& ts = actor->GetThreadStack();
    const int spawn = ts.GetTop();
    // ReadSpawnTable reads the spawn table, which may run the script's metamethods:
    // protected on the actor's thread, an error made no actor.
    SpawnCall call{this, actor, &stack, number, false, str(), LUA_NOREF};
    lua_pushcfunction(thread, &tScene::ReadSpawnTableProtected);
    lua_pushvalue(thread, spawn);
    lua_pushlightuserdata(thread, &call);
    const int status = lua_pcall(thread, 2, 1, 0);
    if (call.published) {
        // A failed spawn leaves no table of a dead actor at scene.<name>:
        // the entry gets back what it held before.
        if (status != 0) UnpublishActor(actor, call.name, call.previousRef);
        luaL_unref(m_scriptStack.GetState(), LUA_REGISTRYINDEX, call.previousRef);
    }
    if (status != 0) {
        ReportRoomError(thread, spawn - 1, StrPrintf("Spawn of actor #%d in %s", number, m_sceneName.c_str()));
        for (auto it = m_actors.begin(); it != m_actors.end(); ++it) {
            if (it->get() == actor) {
                m_actors.erase(it);
                break;
            }
        }
        return nullptr;
    }
    // The command runs on the actor's thread with the actor's table.
    if (ts.IsFunction(-1)) {
        ts.Remove(spawn);
        actor->StartCommand();
    } else {
        ts.Pop(2);
    }
    return actor;
}

int tScene::ReadSpawnTableProtected(lua_State* T)
{
    auto* call = static_cast<SpawnCall*>(lua_touserdata(T, 2));
    lua_settop(T, 1);
    call->scene->ReadSpawnTable(*call);
    return 1;
}

void tScene::UnpublishActor(tGirl* actor, const str& name, int previousRef)
{
    qzLuaTable* sceneTable = GetLuaTable();
    qzLuaTable* actorTable = actor->GetLuaTable();
    if (!sceneTable || !actorTable) return;
    LuaStack& stack = m_scriptStack;
    lua_State* L = stack.GetState();
    const int base = stack.GetTop();
    sceneTable->Push(stack);
    if (stack.IsTable(-1)) {
        PushBytes(L, name);
        lua_rawget(L, -2);
        actorTable->Push(stack);
        const bool same = lua_rawequal(L, -1, -2) != 0;
        stack.Pop(2);
        if (same) {
            PushBytes(L, name);
            if (previousRef >= 0) lua_rawgeti(L, LUA_REGISTRYINDEX, previousRef);
            else stack.PushNil();
            lua_rawset(L, -3);
        }
    }
    lua_settop(L, base);
}

void tScene::ReadSpawnTable(SpawnCall& call)
{
    tGirl* actor = call.actor;
    LuaStack& caller = *call.caller;
    const int number = call.number;
    LuaStack& ts = actor->GetThreadStack();
    const int spawn = 1;
    // script-field name: the actor's name: `scene.<name>` is its table, and a room's names are its
    // own (two actors of one name: a script error). The actor named EDGE gets the clicks that land
    // nowhere (its on_click).
    str name = FieldString(ts, spawn, "name");
    actor->SetName(name);
    if (name.IsEmpty())
        LuaStack::ReportScriptError(caller, "Spawn", StrPrintf("No name provided for actor #%d", number));
    // Depth, animations, picture, position and the graphics table.
    // script-field depth: its depth: a number of 0 or more, higher drawn in front and clicked first
    // (DEPTH_FIXED), or a DEPTH value: its depth mode, as `actor:SetDepthMode` sets it (any other
    // number below 0 is reported and ignored). Without it the actor is drawn by its y (DEPTH_BY_Y),
    // as the heroine is: one standing lower in the room is drawn in front.
    ts.GetFieldInLuaCall(spawn, "depth");
    if (ts.IsNil(-1)) {
        actor->SetDepthMode(DEPTH_BY_Y);
    } else {
        const int depth = ts.ToInt(-1);
        if (depth >= 0) {
            actor->SetDepthValue(depth);
        } else if (depth >= DEPTH_OVER_HUD) {
            actor->SetDepthMode(depth);
        } else {
            LuaStack::ReportScriptError(caller, "Spawn",
                                        StrPrintf("Actor %s: depth %d is neither 0 or more nor a DEPTH value; ignored",
                                                  name.c_str(), depth));
        }
    }
    ts.Pop(1);
    // script-field anim: its animations: a file name, or an array of file names; the first is played.
    ts.GetFieldInLuaCall(spawn, "anim");
    LoadActorAnims(actor, ts);
    // script-field image: a still picture (a file name), for an actor without animations.
    str image = FieldString(ts, spawn, "image");
    // script-field position: where it stands: {x, y} in room pixels.
    ts.GetFieldInLuaCall(spawn, "position");
    if (ts.IsTable(-1)) {
        ts.GetFieldInLuaCall(-1, "x");
        ts.GetFieldInLuaCall(-2, "y");
        actor->JumpToXY(TVec2(float(ts.ToNumber(-2)), float(ts.ToNumber(-1))));
        ts.Pop(2);
    }
    ts.Pop(1);
    // script-field gfx: a table of `anim` and `image`, read after the fields of those names (its
    // `image`, when set, replaces theirs).
    ts.GetFieldInLuaCall(spawn, "gfx");
    if (ts.IsTable(-1)) {
        const int gfx = ts.GetTop();
        ts.GetFieldInLuaCall(gfx, "anim");
        LoadActorAnims(actor, ts);
        ts.GetFieldInLuaCall(gfx, "image");
        if (!ts.IsNil(-1)) image = ts.IsString(-1) ? ts.ToString(-1) : str();
        ts.Pop(1);
    }
    ts.Pop(1);
    // The first animation, the picture, the zone and the hot spot.
    if (!actor->GetAnimRegistry().empty()) actor->SetAnimFile(actor->GetAnimRegistry().front().second);
    actor->LoadImage(image);
    if ((image.IsNotEmpty() || !actor->GetAnimRegistry().empty()) && !actor->HasGraphics()) {
        DebugOut(StrFormat("Script error: %s: Actor %s: its picture \"%s\" could not be loaded; it is not drawn",
                           CallerWhere(caller.GetState(), RoomScriptPath(m_sceneName)), name,
                           image.IsNotEmpty() ? image : actor->GetAnimRegistry().front().second));
    }
    // script-field halo: its click zone: the name of a zone mesh (a `.dcombo` file, docs/meshes.md),
    // "@left,top,width,height" for a rectangle, or "@hit" for a test of the picture's pixels: a click
    // inside it hits the actor, and its point `walkto` is where the player's actor goes when the
    // actor is clicked. Its coordinates are the picture's pixels: (0, 0) is the picture's top-left,
    // at the position less the `hotspot`. Where zones overlap, a click (and the pointer's label) goes
    // to the frontmost actor (highest depth) whose zone holds the point and whose picture is drawn
    // there, an actor with no picture counting as drawn over its zone; failing that, to the
    // frontmost whose zone holds it. A picture that cannot be loaded is an error line in the log
    // naming the script's file and line; the actor is then not drawn.
    str halo = FieldString(ts, spawn, "halo");
    if (halo.IsNotEmpty()) actor->LoadZone(halo);
    // script-field hotspot: the point of its picture that stands on its position: {x, y}, or the
    // name of a point of its zone.
    ts.GetFieldInLuaCall(spawn, "hotspot");
    if (ts.IsTable(-1)) {
        ts.GetFieldInLuaCall(-1, "x");
        ts.GetFieldInLuaCall(-2, "y");
        actor->SetHotSpot(TVec2(float(ts.ToNumber(-2)), float(ts.ToNumber(-1))));
        ts.Pop(2);
    } else if (ts.Type(-1) == LUA_TSTRING && actor->GetZone()) {
        // The point as the zone's file stores it: both are in the picture's
        // pixels.
        const tMesh& zone = *actor->GetZone();
        const auto label = zone.GetVertexLabels().find(ts.ToString(-1));
        if (label != zone.GetVertexLabels().end()) actor->SetHotSpot(zone.GetVertices()[size_t(label->second)]);
    }
    ts.Pop(1);
    // The name again, also into the actor's table. The engine's own
    // entries of the actor and scene tables are written raw from here on
    // (as expiry and the failed spawn's rollback do): a "__newindex" or
    // "__index" the script put on them refuses no spawn. Only the spawn
    // table is read as Lua reads it.
    name = FieldString(ts, spawn, "name");
    actor->SetName(name);
    lua_State* T = ts.GetState();
    actor->GetLuaTable()->Push(ts);
    const int table = ts.GetTop();
    PushBytes(T, name);
    LuaRawSetField(T, table, "name");
    // Scripts reach the actor as scene.<name> (every byte of the name).
    if (qzLuaTable* sceneTable = GetLuaTable()) {
        sceneTable->Push(ts);
        const int sceneIndex = ts.GetTop();
        // A name already taken, by an actor or by a method of the scene's
        // class: found without running script code.
        PushBytes(T, name);
        LuaRawLookupKey(T, sceneIndex);
        const bool duplicate = !ts.IsNil(-1);
        if (duplicate) LuaStack::ReportScriptError(caller, "Attempt to spawn duplicate actor", name);
        ts.Pop(1);
        // What the entry held is kept until the spawn has ended.
        PushBytes(T, name);
        lua_rawget(T, sceneIndex);
        call.previousRef = luaL_ref(T, LUA_REGISTRYINDEX);
        call.name = name;
        call.published = true;
        PushBytes(T, name);
        ts.PushValue(table);
        lua_rawset(T, sceneIndex);
        ts.Pop(1);
    }
    // The spawn table itself as `actorspec`, and the fields copied as they are.
    ts.PushValue(spawn);
    LuaRawSetField(T, table, "actorspec");
    for (const char* field : kCopiedSpawnFields) {
        ts.GetFieldInLuaCall(spawn, field);
        LuaRawSetField(T, table, field);
    }
    ts.Pop(1);
    // The command, left on top.
    // script-handler command(self): the actor's script, started on the actor's own thread as it
    // spawns (`self` is its table). It waits with `coroutine.yield(RESUME.<condition>, ...)`: one
    // or more conditions, ON_DELAY followed by a time in frames (60 a second), ON_OTHER_WALKTO and
    // ON_OTHER_ANIM by the other actor (name or table); the yield returns the condition met. An
    // error ends the actor.
    ts.GetFieldInLuaCall(spawn, "command");
}

namespace {

// lua-call-safe: a lua_CFunction, run only through UnloadScene's PCall
int CallGoalsCompleteHook(lua_State* S)
{
    // script-handler all_goals_complete() global -> boolean: asked when the room is left or the game
    // ends: true when the player reached every goal of the room, false when not (anything else:
    // not known). The play metrics get the answer.
    LuaRawLookupGlobal(S, "all_goals_complete");
    if (!lua_isfunction(S, -1)) return 0;
    lua_call(S, 0, 1);
    return 1;
}

}  // namespace

void tScene::UnloadScene()
{
    // The room's click sounds, cursor and opacity.
    m_validClickSound = kValidClickSound;
    m_invalidClickSound = kInvalidClickSound;
    m_overrideCursor = str();
    m_opaque = false;
    // The room's end, with its completion, to the play metrics.
    if (m_sceneName.IsNotEmpty()) {
        int completion = -1;
        if (lua_State* L = m_scriptStack.GetState()) {
            const int base = lua_gettop(L);
            // An optional hook: found without running the script's
            // metamethods (a strict _G finds no function and is no error).
            lua_pushcfunction(L, CallGoalsCompleteHook);
            if (m_scriptStack.PCall(0, 1, 0) != 0) {
                GlobalLuaError("all_goals_complete", m_scriptStack.ToString(-1));
            } else if (m_scriptStack.IsBoolean(-1)) {
                completion = m_scriptStack.ToBoolean(-1) ? 0 : 1;
            }
            lua_settop(L, base);
        }
        MET_EndScene(m_sceneName, completion);
        m_sceneName = str();
    }
    // The popup, the mode, the layers, the sprite roots, the floor and the zones.
    m_popupRequested = false;
    m_mode = MODE_NONE;
    m_backgroundLayers.clear();
    m_overHudRoot.reset();
    m_fixedScreenRoot.reset();
    m_fixedScreenUnderRoot.reset();
    m_worldRoot.reset();
    m_ground.ReleaseLuaTable();
    m_namedZones.clear();
    m_ground.Clear();
    // The actors.
    m_actors.clear();
    m_conversationActor = nullptr;
    m_followedActor = nullptr;
    m_hoverActor = nullptr;
    // The room's Lua state closes, with the physics objects its scripts
    // made.
    if (lua_State* L = m_scriptStack.GetState()) DestroyPhysicsScenesOf(L);
    ReleaseLuaTable();
    m_scriptStack.Clear();
    m_script.reset();
    // The main scene's sounds and voice stop.
    if (GetMainSceneSlot() == this) {
        tSFXManager* sfx = tSFXManager::GetInstance();
        sfx->KillSFX();
        sfx->KillVox();
    }
    // The conversation, the labels, the room scales, the atlases, the camera and the
    // last click start over.
    m_conversationMode = false;
    m_bgConversationAborted = false;
    m_hoverLabel.reset();
    m_sayText.reset();
    m_roomScaleY0 = 0.0f;
    m_roomScaleY1 = 768.0f;
    m_roomScaleYScale0 = m_roomScaleYScale1 = 1.0f;
    m_roomScaleX0 = 0.0f;
    m_roomScaleX1 = 1024.0f;
    m_roomScaleXScale0 = m_roomScaleXScale1 = 1.0f;
    m_atlases.clear();
    m_cameraPosition = TVec2(0.0f, 0.0f);
    m_cameraMargin = TVec2(140.0f, 140.0f);
    m_clickedAtWorld = TVec2(0.0f, 0.0f);
    m_clickedAtScreen = TVec2(0.0f, 0.0f);
}

}  // namespace TR50
