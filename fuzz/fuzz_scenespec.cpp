// Fuzz target: loading a room whose "scene_spec" is built from the input.
// Each record is a kind byte, a length byte and that many name bytes; the
// kinds give an actor spawn table { name = ... } (plain, with "predicate"
// false, with "predicate" true, with a numeric depth and a "hotspot"
// string), a non-table actor entry, a "bg_image" string or table entry, an
// "atlas" entry, or a "bg_image" number (which ends that array). Names are
// written as decimal escapes, so any byte reaches the room's Lua state.
// Further kinds bring the script's own errors while the room is read: a
// spawn table or a "position" table whose "__index" raises an error (no
// actor is made), a strict _G whose "__index" raises for any missing
// global (the room loads and unloads), a strict _G that also refuses new
// globals (set after scene_spec), a spawn table that raises only once its
// actor was published as scene.<name> (no actor is made and the entry goes
// back to what it held), and a scene_spec whose "__index" raises (the room
// is refused). The last kinds bring the shared value maker's hostile
// metatables ("__index", "__newindex", "__tostring", "__eq", "__lt",
// "__len", "__call" raising): on a spawn table and its "position" or "gfx",
// or on the atlas, bg_image or actor list itself; the room then loads or
// is refused, and unloads.
//
// Bounds: inputs of up to 16 KB; the loader's own caps on arrays. Oracles:
// the load succeeds unless scene_spec raises; the actors are exactly the
// spawned entries in order,
// each with its name byte for byte; scene.<name> is the last actor of that
// name; a name whose spawns all failed leaves no scene.<name>; the first
// entry's actor, when it made one, is followed; no image
// exists, so no background layer and empty world bounds;
// unloading leaves an empty scene.
#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/asset/assetmanager.h"
#include "core/base/log.h"
#include "core/file/path.h"
#include "game/framework/sceneimagering.h"
#include "game/world/girl.h"
#include "game/world/scene.h"
#include "support/fuzzluatext.h"
#include "support/fuzzluavalue.h"

using namespace TR50;
using namespace TR50Test;

namespace {

void CheckLoadedRoom(tScene& scene, const std::vector<std::string>& spawned, bool firstSpawned,
                     const std::set<std::string>& failed)
{
    const size_t want = std::min(spawned.size(), size_t(kMaxSceneSpecEntries));
    const auto& list = scene.GetActors();
    FuzzCheck(list.size() == want);
    std::map<std::string, tGirl*> last;
    for (size_t i = 0; i < want; ++i) {
        FuzzCheck(SameBytes(list[i]->GetName(), spawned[i]));
        last[spawned[i]] = list[i].get();
    }
    FuzzCheck(scene.GetBackgroundLayers().empty());
    FuzzCheck(scene.GetWorldBounds() == TRect());
    // The first entry's actor is followed; nothing else is.
    FuzzCheck(scene.GetFollowedActor() == (firstSpawned && want > 0 ? list[0].get() : nullptr));
    lua_State* L = scene.GetScriptStack().GetState();
    for (const auto& [name, actor] : last) {
        // Names that collide with the scene table's own fields ("this",
        // "mesh") are replaced by the actor; the rest are the last actor.
        // The lookup is raw: a strict _G raises for what it lacks.
        lua_pushstring(L, "scene");
        lua_rawget(L, LUA_GLOBALSINDEX);
        lua_pushlstring(L, name.data(), name.size());
        lua_rawget(L, -2);
        lua_pushstring(L, "this");
        lua_rawget(L, -2);
        FuzzCheck(lua_touserdata(L, -1) == static_cast<baseObj*>(actor));
        lua_pop(L, 3);
    }
    for (const std::string& name : failed) {
        if (last.count(name) || name == "this" || name == "mesh") continue;
        lua_pushstring(L, "scene");
        lua_rawget(L, LUA_GLOBALSINDEX);
        lua_pushlstring(L, name.data(), name.size());
        lua_rawget(L, -2);
        FuzzCheck(lua_isnil(L, -1));
        lua_pop(L, 2);
    }
    scene.UnloadScene();
    FuzzCheck(scene.GetSceneName().IsEmpty() && scene.GetActors().empty() && !scene.GetScript());
    FuzzCheck(scene.LoadSceneSpec("fuzz/room.lua"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TAssetManager* assets = (SetLogFolder(nullptr), new TAssetManager());
    (void)assets;
    if (size > 16384) return 0;
    std::string actors = "actorlist = {", images = "bg_image = {", atlases = "atlas = {";
    std::vector<std::string> spawned;
    int actorEntries = 0;
    bool firstSpawned = false;
    bool strictGlobals = false, strictBothWays = false, specRaises = false, hostileTables = false;
    unsigned hostileLists = 0;
    std::set<std::string> failed;
    static const std::string kRaising = "{ __index = function(t, k) error('no field ' .. tostring(k)) end }";
    size_t pos = 0;
    while (pos + 2 <= size) {
        const int kind = data[pos] % 16;
        const size_t length = std::min<size_t>(data[pos + 1], size - pos - 2);
        const std::string name(reinterpret_cast<const char*>(data + pos + 2), length);
        pos += 2 + length;
        const std::string quoted = LuaEscaped(name);
        if ((kind <= 4 || kind == 8 || kind == 9 || kind == 11) && actorEntries++ == 0)
            firstSpawned = kind == 0 || kind == 2 || kind == 3;
        switch (kind) {
        case 0: actors += "{ name = " + quoted + " },"; spawned.push_back(name); break;
        case 1: actors += "{ name = " + quoted + ", predicate = false },"; break;
        case 2: actors += "{ name = " + quoted + ", predicate = true, depth = " + std::to_string(length) + " },";
                spawned.push_back(name); break;
        case 3: actors += "{ name = " + quoted + ", hotspot = " + quoted + ", anim = { " + quoted + " } },";
                spawned.push_back(name); break;
        case 4: actors += quoted + ","; break;
        case 5: images += quoted + ", { " + quoted + ", " + std::to_string(int(length) - 3) + ", blend = 2 },"; break;
        case 6: atlases += quoted + ","; break;
        case 7: images += "7,"; break;
        case 8: actors += "setmetatable({ name = " + quoted + ", predicate = true }, " + kRaising + "),"; break;
        case 9: actors += "{ name = " + quoted + ", position = setmetatable({}, " + kRaising + ") },"; break;
        case 10: strictGlobals = true; break;
        case 11:
            actors += "setmetatable({ name = " + quoted + " }, { __index = function(t, k)\n"
                      "  if k == 'on_click' then error('late ' .. tostring(k)) end end }),";
            failed.insert(name);
            break;
        case 12: strictBothWays = true; break;
        case 13: specRaises = true; break;
        case 14:
            // A spawn table and its "position" or "gfx" with the shared
            // maker's hostile metatables (the events picked by the length
            // byte): whether the actor is made depends on what it lacks.
            actors += "setmetatable({ name = " + quoted + ", " + (length & 1 ? "position" : "gfx") +
                      " = setmetatable({ x = 1 }, " + HostileMetatableText(length >> 1) + ") }, " +
                      HostileMetatableText(length) + "),";
            hostileTables = true;
            break;
        default:
            // The lists themselves hostile.
            hostileLists |= 1u << (length % 3);
            hostileTables = true;
            break;
        }
    }
    // A hostile list: setmetatable(list, hostile).
    auto list = [&](const std::string& entries, int bit) {
        const std::string table = entries + "}";
        const size_t eq = table.find('=');
        if (!(hostileLists & (1u << bit))) return table;
        return table.substr(0, eq + 1) + " setmetatable(" + table.substr(eq + 1) + ", " +
               HostileMetatableText(kAllHostileEvents) + ")";
    };
    std::string room = "scene_spec = { " + list(atlases, 0) + ", " + list(images, 1) + ", " + list(actors, 2) + " }\n";
    if (specRaises) room += "setmetatable(scene_spec, " + kRaising + ")\n";
    if (strictGlobals) room = "setmetatable(_G, " + kRaising + ")\n" + room;
    if (strictBothWays)
        room += "setmetatable(_G, { __index = function(t, k) error('no global ' .. tostring(k)) end,\n"
                "  __newindex = function(t, k) error('no new global ' .. tostring(k)) end })\n";
    RegisterMemoryFile("fuzz/room.lua", room.data(), room.size());
    static const char kShared[] = "-- shared\n";
    RegisterMemoryFile("quest/shared.lua", kShared, sizeof kShared - 1);

    {
        tScene scene;
        const bool loaded = scene.LoadSceneSpec("fuzz/room.lua");
        if (hostileTables) {
            // Which actors the hostile tables let through is not modelled:
            // the room loads or is refused, and unloads.
            if (loaded) {
                scene.UnloadScene();
                FuzzCheck(scene.GetSceneName().IsEmpty() && scene.GetActors().empty() && !scene.GetScript());
            }
        } else {
            FuzzCheck(loaded == !specRaises);
            // A refused room is deleted with the scene; so is a loaded one,
            // after an unload and a second load.
            if (loaded) CheckLoadedRoom(scene, spawned, firstSpawned, failed);
        }
    }
    RegisterMemoryFile("fuzz/room.lua", nullptr, 0);
    ClearSceneImageRing();
    return 0;
}
