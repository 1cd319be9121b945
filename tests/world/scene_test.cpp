// Scenes: rooms loaded from their scripts (found through the scene
// catalogue or by path), the room's strings, "scene_spec" (atlases,
// background images, ground, actors), spawn tables, the room's Lua state,
// script failures shown once, and unloading with its play-metrics reports.
// Rooms, strings and catalogues are text held as memory files; images and
// image sets come from in-memory asset kinds; the error dialog and the
// game-state writes are recorded.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/asset/assetmanager.h"
#include "framework/game_fixture.h"
#include "core/anim/animation.h"
#include "framework/memtexture.h"
#include "game/framework/animatedsprite.h"
#include "game/framework/gameshell.h"
#include "game/framework/gamewindow.h"
#include "game/framework/gameworld.h"
#include "game/framework/scenecatalogue.h"
#include "game/framework/sceneimagering.h"
#include "game/world/box2dscene.h"
#include "game/world/gamestate.h"
#include "game/world/girl.h"
#include "game/world/scene.h"
#include "game/world/world.h"
#include "game/world/worldadapters.h"
#include "support/dcombowriter.h"

using namespace TR50;
using namespace TR50Test;

namespace {


// Each pair becomes one Row with two Data cells, the label first and the text second. Both are
// pasted in as they are, without escaping, so a row with "&" or "<" in it would not be well-formed
// XML. An empty list gives a table without rows.
std::string StringTableXml(const std::vector<std::pair<std::string, std::string>>& rows)
{
    std::string xml = "<?xml version=\"1.0\"?>\n<Workbook><Worksheet><Table>";
    for (const auto& [label, text] : rows)
        xml += "<Row><Cell><Data>" + label + "</Data></Cell><Cell><Data>" + text + "</Data></Cell></Row>";
    return xml + "</Table></Worksheet></Workbook>\n";
}

// An image set with named frames and key-framed timelines of the given
// names (an actor's animation file).
class AnimFrames : public NamedFrames {
public:
    // The frame names are taken by value and moved on to the base, which makes this usable
    // wherever a plain NamedFrames is. The timelines are only read, so the caller keeps its list.
    AnimFrames(const str& name, std::vector<std::string> frames, const std::vector<std::string>& timelines)
        : NamedFrames(name, std::move(frames))
    {
        // Each timeline is stored under the same name it carries, so looking one up by key and
        // asking it for its name agree.
        for (const std::string& timeline : timelines)
            Data().animations[str(timeline.c_str())] = std::make_shared<TKeyFramedAnimation>(str(timeline.c_str()), 100);
    }
};

// Holds one scene and the tables that stand in for images and image sets. A test adds its files
// and catalogue first and then loads a room, since the asset kinds below consult the tables at the
// moment an asset is asked for.
class SceneTest : public GameFixture {
protected:
    // The base fixture comes first and the scene last, so the scene is made when the asset kinds,
    // the catalogue and the shared strings are already in their starting state.
    void SetUp() override
    {
        GameFixture::SetUp();
        AddText("scripts/ok.lua", kRecordingOkDialog);
        // The loader looks the name up in imageSizes at each call, so a test may add images after
        // this point. A name that is not in the map gives null, which is how a missing picture is
        // played. It captures this fixture, so TearDown has to take it out again.
        TAssetManager::RegisterKind("png", [this](const str& name) -> TAssetPtr {
            auto size = imageSizes.find(name.c_str());
            if (size == imageSizes.end()) return nullptr;
            return std::make_shared<MemTexture>(size->second.first, size->second.second, name);
        });
        // Atlases and animation files share this kind. The frames decide whether the asset exists
        // at all; the timelines only decide whether it is an AnimFrames or a plain NamedFrames. A
        // name with timelines but no frames would therefore still give null.
        TAssetManager::RegisterKind("xml", [this](const str& name) -> TAssetPtr {
            auto frames = atlasFrames.find(name.c_str());
            if (frames == atlasFrames.end()) return nullptr;
            auto timelines = animTimelines.find(name.c_str());
            if (timelines != animTimelines.end())
                return std::make_shared<AnimFrames>(name, frames->second, timelines->second);
            return std::make_shared<NamedFrames>(name, frames->second);
        });
        // The image ring, the catalogue and the shared strings are reached through free functions
        // and do not belong to one scene, so what an earlier test left in them has to go before a
        // new scene is made.
        ClearSceneImageRing();
        ClearSceneCatalogue();
        ResetSharedQuestStrings();
        // The shared script sets a global that a test reads back from the room's state, which
        // shows that it ran there and not only in the game's state. A test may replace this file,
        // as the script failure cases do.
        AddText("quest/shared.lua", "shared_ran = true\n");
        scene = std::make_unique<tScene>();
    }
    // The reverse of SetUp: the scene goes first, while the asset kinds and the Lua state it may
    // still use are there, and the base fixture goes last.
    void TearDown() override
    {
        scene.reset();
        tGamestate::Instance().Reset();
        ResetSharedQuestStrings();
        ClearSceneCatalogue();
        ClearSceneImageRing();
        // Replaces the loaders that captured this fixture; left registered, they would reach into
        // a destroyed object on the next asset request.
        TAssetManager::RegisterKind("png", nullptr);
        TAssetManager::RegisterKind("xml", nullptr);
        GameFixture::TearDown();
    }

    // The memory file holds only a placeholder. The loader takes the width and height from the
    // map, under the same full path that is used here, so the name must be the resolved one, such
    // as "quest/a.png".
    void AddImage(const std::string& name, int width, int height)
    {
        imageSizes[name] = {width, height};
        AddText(name, "-");
    }
    void AddAtlas(const std::string& name, std::vector<std::string> frames)
    {
        atlasFrames[name] = std::move(frames);
        AddText(name, "-");
    }
    // Goes through AddAtlas because the xml loader checks the frames before the timelines. The
    // single frame is there only so that the file counts as an image set.
    void AddAnimFile(const std::string& name, std::vector<std::string> timelines)
    {
        animTimelines[name] = std::move(timelines);
        AddAtlas(name, {"frame.png"});
    }
    // A failed ASSERT leaves only this helper, not the test that called it, so the test carries on
    // and its first LoadSceneSpec then fails as well.
    void SetCatalogue(const std::string& text)
    {
        ASSERT_TRUE(LoadSceneCatalogueFromText(text.c_str(), text.size(), "test catalogue"));
    }
    // Runs Lua in the loaded room's state and gives the global's text.
    std::string RoomValue(const std::string& expression)
    {
        // The state belongs to the loaded room, so it must be fetched anew for each call: loading
        // another room or unloading replaces or ends it.
        lua_State* R = scene->GetScriptStack().GetState();
        EXPECT_NE(R, nullptr);
        // EXPECT_NE does not stop the function, and ASSERT cannot be used in one that returns a
        // value, so the null state is turned away by hand.
        if (!R) return "";
        // The expression becomes the argument list of tostring, so only the first of several
        // results counts. An expression with no result at all makes tostring raise an error, so a
        // method expected to read as "nil" has to return a nil or be put in parentheses, which
        // always give exactly one value.
        const std::string chunk = "gProbe = tostring(" + expression + ")";
        EXPECT_EQ(luaL_dostring(R, chunk.c_str()), 0) << expression;
        return LuaGlobalText(R, "gProbe");
    }
    // The recording dialog script gathers its text in the global gDialogs of the game's state. An
    // unset global reads as "nil", which is turned into an empty string here, so a test can start
    // afresh with "gDialogs = nil".
    std::string Dialogs() { return Global("gDialogs") == "nil" ? "" : Global("gDialogs"); }
    // The game-state writes whose key is one of those given, in order.
    std::vector<std::string> WritesOf(std::initializer_list<const char*> keys)
    {
        std::vector<std::string> out;
        // The writes are the outer loop and the keys the inner one, so the result follows the
        // order of the writes and not the order in which the keys were listed.
        for (const auto& [key, value] : TakeWrites())
            for (const char* wanted : keys)
                if (key == wanted) out.push_back(key + "=" + value);
        return out;
    }

    std::map<std::string, std::pair<int, int>> imageSizes;
    std::map<std::string, std::vector<std::string>> atlasFrames;
    std::map<std::string, std::vector<std::string>> animTimelines;
    std::unique_ptr<tScene> scene;
};

// Three layers of strings are set up, each covering the one before: the engine's, the shared
// file's and the room's. GREETING is only in the first, FAREWELL is in the first two, and ITEM is
// in the shared file and the park's, so each lookup shows which layer won.
TEST_F(SceneTest, CatalogueNamesTheScriptAndFolderAndTheRoomStringsJoinTheShared)
{
    host.strings.SetString("GREETING", "engine hello");
    host.strings.SetString("FAREWELL", "engine bye");
    AddText("quest/strings_shared.xml", StringTableXml({{"FAREWELL", "shared bye"}, {"ITEM", "shared item"}}));
    AddText("quest/strings_park.xml", StringTableXml({{"ITEM", "park item"}}));
    // Shows both forms of a catalogue entry. The bare name 'park' leads to quest/park.lua in the
    // folder quest/. The table gives a title, a folder and a name, so "mall" leads to
    // quest/mall/mall.lua in quest/mall/.
    SetCatalogue("scenelist = { 'park', { 'The Mall', 'quest/mall/', 'mall' } }\n");
    AddText("quest/park.lua", "scene_spec = {}\n");
    AddText("quest/mall/mall.lua", "scene_spec = {}\n");

    ASSERT_TRUE(scene->LoadSceneSpec("park"));
    EXPECT_EQ(scene->GetSceneName(), "park");
    EXPECT_EQ(scene->GetSceneFolder(), "quest/");
    EXPECT_EQ(RoomValue("shared_ran"), "true");
    EXPECT_EQ(scene->GetStrings().GetString("GREETING"), "engine hello");
    EXPECT_EQ(scene->GetStrings().GetString("FAREWELL"), "shared bye");
    EXPECT_EQ(scene->GetStrings().GetString("ITEM"), "park item");
    EXPECT_FALSE(scene->GetStrings().IsQuiet());

    // A bare name is taken from the room's folder, and a name that already has a folder stays as
    // it is. A leading "./" forces the room's folder even then: "gfx/a.png" is unchanged, but
    // "./gfx/a.png" becomes "quest/gfx/a.png".
    const std::pair<const char*, const char*> paths[] = {
        {"a.png", "quest/a.png"}, {"./a.png", "quest/a.png"}, {"gfx/a.png", "gfx/a.png"}, {"./gfx/a.png", "quest/gfx/a.png"}};
    for (const auto& [name, expected] : paths) EXPECT_EQ(scene->ResolveScenePath(name), expected) << name;

    ASSERT_TRUE(scene->LoadSceneSpec("mall"));
    EXPECT_EQ(scene->GetSceneFolder(), "quest/mall/");
    // The room's strings are its own: the park's row is gone.
    EXPECT_EQ(scene->GetStrings().GetString("ITEM"), "shared item");

    // A name outside the catalogue is the script's path; the folder stays.
    AddText("rooms/attic.lua", "scene_spec = {}\n");
    ASSERT_TRUE(scene->LoadSceneSpec("rooms/attic.lua"));
    EXPECT_EQ(scene->GetSceneName(), "rooms/attic.lua");
    EXPECT_EQ(scene->GetSceneFolder(), "quest/mall/");
    // A room with no script is told.
    EXPECT_FALSE(scene->LoadSceneSpec("nowhere"));
    // The recorded text is the dialog's title, a bar and its message. Outside the catalogue the
    // name serves as the path, so "nowhere" appears twice. Comparing the whole text also shows
    // that the three loads before it raised no dialog.
    EXPECT_EQ(Dialogs(), "Room|Room \"nowhere\": its script nowhere is not there\n");
}

TEST_F(SceneTest, TheScenesStringMethodsReadTheRoomsStrings)
{
    host.strings.SetString("ENGINE", "engine text");
    AddText("quest/strings_shared.xml", StringTableXml({{"SHARED", "shared text"}}));
    // In the C++ source "one\\ntwo" is a backslash and the letter n, which is what the XML file
    // then holds. The lookup has to turn the pair into a real line break.
    AddText("quest/strings_park.xml",
            StringTableXml({{"lbl", "room text"}, {"fmt", "%1% and %2%"}, {"lines", "one\\ntwo"}}));
    SetCatalogue("scenelist = { 'park' }\n");
    AddText("quest/park.lua", "scene_spec = {}\n");
    ASSERT_TRUE(scene->LoadSceneSpec("park"));

    // A speech line returns two values with the text second. The row that joins the count and the
    // first value expects just "2", so there are two results and the first is an empty string. A
    // missing label differs by method: grabstring gives nil, while grabspeechline gives an empty
    // text. The markers %1% and %2% are filled from the table by position.
    const std::pair<const char*, const char*> cases[] = {
        {"scene:grabstring('lbl')", "room text"},
        {"scene:grabstring('SHARED')", "shared text"},
        {"scene:grabstring('ENGINE')", "engine text"},
        {"scene:grabstring('lines')", "one\ntwo"},
        {"(scene:grabstring('missing'))", "nil"},
        {"select(2, scene:grabspeechline('lbl'))", "room text"},
        {"select('#', scene:grabspeechline('lbl')) .. (scene:grabspeechline('lbl'))", "2"},
        {"select(2, scene:grabspeechline('missing'))", ""},
        {"scene:grabformattedstring('fmt', { 'a', 'b' })", "a and b"},
        {"scene:grabformattedstring('lbl', {})", "room text"},
    };
    for (const auto& [expression, want] : cases) EXPECT_EQ(RoomValue(expression), want) << expression;
}

TEST_F(SceneTest, ASceneTableOfTheGameWindowsStateDiesWithItsScene)
{
    // The table made as the game window makes its "scene", here for a
    // sub-scene deleted while the state lives on.
    TWorld world;
    SetGameWorld(&world);
    // The rest depends on the world's game state being the fixture's own, since probe is set
    // through one and read through the other.
    ASSERT_EQ(GetGameLuaState(), L());
    // The slot takes a plain new object. DeleteSubScene below is what frees it, so the test must
    // not delete it itself.
    GetSubSceneSlot() = new tScene();
    {
        LuaStack stack(L());
        RegisterLuaClasses(stack);
        GetSubSceneSlot()->PushNewLuaObject(stack);
        stack.RawSetGlobal("probe");
    }
    Run("before = type(probe.this) .. ' ' .. type(probe:GetMode())");
    EXPECT_EQ(Global("before"), "userdata number");
    // The script's table outlives the scene, because the global probe still holds it. What has to
    // vanish is its "this" field, or a later call would follow a pointer to a deleted scene.
    world.DeleteSubScene();
    // The call reaches no scene (whether it fails or does nothing).
    Run("pcall(probe.GetMode, probe); after = type(probe.this)");
    EXPECT_EQ(Global("after"), "nil");
    SetGameWorld(nullptr);
}

// The game window opens at every New Game and Continue and hands its
// script the main scene's table each time. What that leaves behind stays
// bounded however often it happens: the registry holds no more entries
// after fifty openings than after the first. Every table a script still
// holds loses its object when the scene goes, the first one as the last.
TEST_F(SceneTest, OpeningTheGameWindowAgainAndAgainKeepsNothingPerOpening)
{
    TWorld world;
    SetGameWorld(&world);
    ASSERT_TRUE(world.CreateMainScene());
    {
        LuaStack stack(L());
        RegisterLuaClasses(stack);
    }
    // Counts the registry after two full collections. Lua runs the finalizer of a userdata in one
    // cycle and releases the userdata in a later one, so a single pass could still count entries
    // that are about to go.
    auto registryEntries = [this] {
        lua_gc(L(), LUA_GCCOLLECT, 0);
        lua_gc(L(), LUA_GCCOLLECT, 0);
        int entries = 0;
        lua_pushnil(L());
        // lua_next takes the key from the stack and pushes the next key and its value. Only the
        // value is popped here, as the key is needed for the next step; at the end nothing is left
        // on the stack.
        while (lua_next(L(), LUA_REGISTRYINDEX) != 0) {
            lua_pop(L(), 1);
            ++entries;
        }
        return entries;
    };
    // The window is destroyed as soon as the lambda ends, so any growth in the registry comes from
    // what an opening leaves behind and not from a window that is still open.
    auto openGameWindow = [] {
        auto game = std::make_unique<TGame>();
        game->Init(nullptr);
    };
    openGameWindow();
    // Keeps the first opening's table alive under a second name, as later openings put a new table
    // in the global "scene".
    Run("first = scene");
    // The count is taken after the first opening and not before it, so that entries made once and
    // then reused do not count as growth.
    const int afterFirst = registryEntries();
    for (int i = 0; i < 50; ++i) openGameWindow();
    EXPECT_EQ(registryEntries(), afterFirst);
    // The two tables differ, yet both still have their object: a new opening must not cut off the
    // table handed out earlier.
    Run("before = type(first.this) .. ' ' .. type(scene.this) .. ' ' .. tostring(first ~= scene)");
    EXPECT_EQ(Global("before"), "userdata userdata true");

    world.DeleteMainScene();
    Run("after = type(first.this) .. ' ' .. type(scene.this)");
    EXPECT_EQ(Global("after"), "nil nil");
    SetGameWorld(nullptr);
}

TEST_F(SceneTest, RoomStateHasMathAndTheWorldsGlobalsButNeitherIoNorOs)
{
    // The script builds probe while it runs, so this shows that the globals are there during the
    // load and not just after it. io and os read as nil, while math and string are tables.
    AddText("room.lua",
            "probe = type(math) .. ' ' .. type(io) .. ' ' .. type(os) .. ' ' .. type(string) .. ' ' .. type(Factory)\n"
            "probe = probe .. ' ' .. tostring(DEPTH.DEPTH_BY_Y) .. ' ' .. tostring(kVAlignBottom)\n"
            "scene_spec = {}\n");
    // Set to 1 beforehand, so that the 0 read after the load can only come from the load itself.
    tGamestate::Instance().Set("canreturnfromscene", 1);
    ASSERT_TRUE(scene->LoadSceneSpec("room.lua"));
    EXPECT_EQ(tGamestate::Instance().Get("canreturnfromscene"), 0);
    EXPECT_EQ(RoomValue("probe"), "table nil nil table function -3 8");
    EXPECT_EQ(RoomValue("type(game) .. ' ' .. type(BAG_INV) .. ' ' .. type(game.this) .. ' ' .. type(gGetGameFlag)"),
              "table table userdata function");
    EXPECT_EQ(RoomValue("sfx == tSFXManager and sfx.this ~= nil"), "true");
    EXPECT_EQ(RoomValue("scene.this ~= nil and scene.mesh.this ~= nil"), "true");
    // Physics objects a room makes go with the room's state.
    EXPECT_EQ(RoomValue("type(GenerateBox2d())"), "table");
    EXPECT_EQ(CountLivePhysicsObjects(), 1);
    scene->UnloadScene();
    EXPECT_EQ(CountLivePhysicsObjects(), 0);
}

TEST_F(SceneTest, BackgroundImagesFollowTheArrayRules)
{
    AddImage("quest/a.png", 100, 50);
    AddImage("quest/b.png", 300, 20);
    AddImage("quest/c.png", 10, 10);
    SetCatalogue("scenelist = { 'room' }\n");
    // The bounds start at 0, 0 and take the greatest width and the greatest height over all
    // layers, each on its own: 100 by 50 together with 300 by 20 gives 300 by 50.
    struct Case {
        const char* bgImage;
        std::vector<std::tuple<int, int, int>> layers;  // width, depth, blend
        TRect bounds;
    };
    // A plain name gets its place in the array as depth: 1, then 2. A table entry gives its own
    // depth, where -2 means backmost and -1 frontmost, and 0 if none is given. An entry that is
    // neither name nor table, or has an empty name, ends the list, so 'c.png' is not reached. A
    // picture that is not found is only skipped and keeps its place, so 'b.png' after it still has
    // depth 2.
    const Case cases[] = {
        {"'a.png'", {{100, 1, 0}}, TRect(0, 0, 100, 50)},
        {"{ 'a.png', 'b.png' }", {{100, 1, 0}, {300, 2, 0}}, TRect(0, 0, 300, 50)},
        {"{ { 'a.png', -2, blend = 2 }, { 'b.png', -1 }, { 'c.png' } }", {{100, TR50::kLayerBackmostPicture, 2}, {300, TR50::kLayerFrontmostPicture, 0}, {10, 0, 0}},
         TRect(0, 0, 300, 50)},
        {"{ 'a.png', 5, 'c.png' }", {{100, 1, 0}}, TRect(0, 0, 100, 50)},
        {"{ 'a.png', { '' }, 'c.png' }", {{100, 1, 0}}, TRect(0, 0, 100, 50)},
        {"{ 'missing.png', 'b.png' }", {{300, 2, 0}}, TRect(0, 0, 300, 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bgImage);
        // Every case writes the same script path and loads it into the same scene, so each load
        // also has to drop the layers of the case before.
        AddText("quest/room.lua", std::string("scene_spec = { bg_image = ") + c.bgImage + " }\n");
        // Uses EXPECT with continue where ASSERT would end the test, so that one failing case does
        // not hide the others. The size check further down guards the indexing in the same way.
        const bool loaded = scene->LoadSceneSpec("room");
        EXPECT_TRUE(loaded);
        if (!loaded)
            continue;
        const auto& layers = scene->GetBackgroundLayers();
        EXPECT_EQ(layers.size(), c.layers.size());
        if (layers.size() != c.layers.size())
            continue;
        for (size_t i = 0; i < layers.size(); ++i) {
            EXPECT_EQ(layers[i].texture->GetWidth(), std::get<0>(c.layers[i])) << i;
            EXPECT_EQ(layers[i].depth, std::get<1>(c.layers[i])) << i;
            EXPECT_EQ(layers[i].blend, std::get<2>(c.layers[i])) << i;
            EXPECT_EQ(layers[i].tiles.size(), 1u) << i;
            if (layers[i].tiles.size() != 1u)
                continue;
            EXPECT_EQ(layers[i].tiles[0]->GetParent(), scene->GetWorldRoot().get()) << i;
        }
        EXPECT_EQ(scene->GetWorldBounds(), c.bounds);
    }
}

TEST_F(SceneTest, AtlasesServeBackgroundsAndActorImagesAndFailuresAreFlagged)
{
    AddAtlas("quest/b/b_hud/help_panel_pieces.xml", {"help.png"});
    AddAtlas("quest/room_pieces.xml", {"sky.jpg", "lamp.png"});
    AddImage("quest/sky.png", 8, 8);  // the atlas frame wins over the file
    // The atlas list has an empty entry and a missing file between what is loaded, and neither
    // stops the room. Frames are named without their extension: 'sky' finds sky.jpg and 'lamp'
    // finds lamp.png.
    AddText("room.lua",
            "scene_spec = { atlas = { 'quest/room_pieces.xml', '', 'quest/none.xml' }, bg_image = 'sky',\n"
            "  actorlist = { { name = 'lamp', image = 'lamp' } } }\n"
            "function probe() return tostring(scene:LoadAtlas('quest/none.xml')) .. ' '\n"
            "  .. tostring(scene:LoadAtlas('quest/room_pieces.xml')) end\n");
    ASSERT_TRUE(scene->LoadSceneSpec("room.lua"));
    // The HUD's help atlas, then the room's; the inventory's is missing.
    ASSERT_EQ(scene->GetAtlases().size(), 2u);
    // A background found in an atlas is placed straight under the world root and makes no
    // background layer; layers are for pictures loaded from files.
    EXPECT_TRUE(scene->GetBackgroundLayers().empty());
    // The background and the actor's frame, shown by its animated sprite.
    ASSERT_EQ(scene->GetWorldRoot()->GetChildren().size(), 2u);
    EXPECT_EQ(scene->GetWorldRoot()->GetChildren()[0]->GetTexture(), scene->GetAtlases()[1]);
    EXPECT_TRUE(scene->IsInAtlas("help"));
    EXPECT_TRUE(scene->IsInAtlas("lamp"));
    EXPECT_FALSE(scene->IsInAtlas("moon"));
    tGirl* lamp = scene->FindActor("lamp");
    ASSERT_NE(lamp, nullptr);
    // An actor image that comes from an atlas is shown by the animated sprite, so the still image
    // sprite stays unset and the image name is kept as the animation file.
    EXPECT_EQ(lamp->GetImageSprite(), nullptr);
    ASSERT_NE(lamp->GetAnimatedSprite(), nullptr);
    EXPECT_EQ(lamp->GetAnimatedSprite()->GetTexture(), scene->GetAtlases()[1]);
    EXPECT_EQ(lamp->GetAnimFile(), "lamp");
    // LoadAtlas answers true for failure: the missing file gives true and the room's own atlas
    // gives false.
    EXPECT_EQ(RoomValue("probe()"), "true false");
}

TEST_F(SceneTest, GroundLoadsFromTheRoomFolderAndReportsFailure)
{
    const std::vector<uint8_t> bytes = WriteDcombo(SmallDcombo());
    RegisterMemoryFile("quest/yard.dcombo", bytes.data(), bytes.size());
    SetCatalogue("scenelist = { 'yard' }\n");
    // The spec names the ground without folder or extension, and the load finds quest/yard.dcombo
    // in the room's folder.
    AddText("quest/yard.lua", "scene_spec = { ground = 'yard' }\nfunction probe() return scene:LoadGround('nothere') end\n");
    ASSERT_TRUE(scene->LoadSceneSpec("yard"));
    EXPECT_FALSE(scene->GetGround().GetTriangles().empty());
    // As with atlases, true means failure, so this EXPECT_FALSE is the successful load.
    EXPECT_FALSE(scene->LoadGround("yard"));
    EXPECT_EQ(RoomValue("probe()"), "true");
    // A failed load does not keep the earlier ground: the triangles read above are gone after the
    // probe asked for a file that is not there.
    EXPECT_TRUE(scene->GetGround().GetTriangles().empty());
    RegisterMemoryFile("quest/yard.dcombo", nullptr, 0);
}

TEST_F(SceneTest, SpawnTablesMakeActorsAndReportNamelessAndDuplicateOnes)
{
    // Seven entries make five actors. The false predicate keeps 'ghost' out and the string is
    // refused, but the nameless table, the second 'dup' and 'boom' all become actors, although
    // each of them is reported.
    AddText("room.lua",
            "log = ''\n"
            "scene_spec = { actorlist = {\n"
            "  { name = 'tilly', position = { x = 5, y = 6 }, depth = 3, anim = { 'quest/walk.xml', 'quest/talk.xml', '', 'never' },\n"
            "    on_click = function() end, point_at_name = 'Tilly',\n"
            "    command = function(self) log = log .. 'command:' .. self.name .. ':' .. type(self.thread) end },\n"
            "  { name = 'ghost', predicate = false },\n"
            "  { name = 'dup', point_at_name = 'first' },\n"
            "  { name = 'dup', point_at_name = 'second', predicate = true, gfx = { anim = 'quest/spin.xml', image = '' } },\n"
            "  { depth = 1 },\n"
            "  'not a table',\n"
            "  { name = 'boom', command = function(self) error('procedure broke') end },\n"
            "} }\n");
    AddAnimFile("quest/walk.xml", {"DoWalkS", "DoStandS"});
    AddAnimFile("quest/talk.xml", {"DoTalkS"});
    AddAnimFile("quest/spin.xml", {"Spin"});
    ASSERT_TRUE(scene->LoadSceneSpec("room.lua"));

    const auto& actors = scene->GetActors();
    ASSERT_EQ(actors.size(), 5u);
    tGirl* tilly = scene->FindActor("tilly");
    ASSERT_NE(tilly, nullptr);
    EXPECT_EQ(tilly, actors[0].get());
    EXPECT_EQ(scene->GetFollowedActor(), tilly);
    EXPECT_EQ(tilly->GetPosition(), TVec2(5.0f, 6.0f));
    EXPECT_EQ(tilly->GetDepthValue(), 3);
    // Timelines register in name order; 'never' has no file.
    const std::vector<std::pair<str, str>> registry = {
        {"DoStandS", "quest/walk.xml"}, {"DoWalkS", "quest/walk.xml"}, {"DoTalkS", "quest/talk.xml"}};
    EXPECT_EQ(tilly->GetAnimRegistry(), registry);
    EXPECT_EQ(tilly->GetAnimFile(), "quest/walk.xml");
    EXPECT_NE(tilly->GetAnimatedSprite(), nullptr);
    EXPECT_EQ(scene->FindActor("ghost"), nullptr);
    // The two sides settle a shared name differently: FindActor gives the first 'dup', while
    // scene.dup in the script is the later one.
    EXPECT_EQ(scene->FindActor("dup"), actors[1].get());
    EXPECT_EQ(actors[2]->GetAnimFile(), "quest/spin.xml");
    // Actor 4 is 'boom'. The error in its command does not undo the spawn; the actor stays in the
    // list, marked to expire.
    EXPECT_EQ(actors[4]->GetExpireState(), 1);
    EXPECT_TRUE(scene->IsActorListUnsorted());

    // Scripts reach actors as scene.<name>: a duplicate name is the later.
    EXPECT_EQ(RoomValue("scene.dup.point_at_name"), "second");
    EXPECT_EQ(RoomValue("scene.tilly.point_at_name .. ' ' .. type(scene.tilly.on_click)"), "Tilly function");
    EXPECT_EQ(RoomValue("scene.tilly.actorspec.position.y"), "6");
    EXPECT_EQ(RoomValue("scene.tilly.name .. ' ' .. type(scene.tilly.thread)"), "tilly thread");
    // The exact text shows that the command ran once, during the load, and that self already had
    // its name and thread by then.
    EXPECT_EQ(RoomValue("log"), "command:tilly:thread");

    const std::string dialogs = Dialogs();
    // The positions in the recorded text are compared below, so the reports must come in the order
    // of the list: the duplicate, the nameless entry, then the one that is no table.
    const size_t nameless = dialogs.find("Spawn|No name provided for actor #4");
    const size_t duplicate = dialogs.find("Attempt to spawn duplicate actor|dup");
    const size_t notTable = dialogs.find("tScene::Spawn|didn't get a valid spawn table");
    const size_t broke = dialogs.find("ResumeHelper|");
    EXPECT_NE(duplicate, std::string::npos) << dialogs;
    EXPECT_NE(nameless, std::string::npos) << dialogs;
    EXPECT_NE(notTable, std::string::npos) << dialogs;
    EXPECT_NE(broke, std::string::npos) << dialogs;
    EXPECT_NE(dialogs.find("procedure broke"), std::string::npos) << dialogs;
    EXPECT_LT(duplicate, nameless);
    EXPECT_LT(nameless, notTable);
    EXPECT_EQ(dialogs.find("Attempt to spawn duplicate actor", duplicate + 1), std::string::npos) << dialogs;

    // Spawning from a script later: the method returns the table, or nil.
    EXPECT_EQ(RoomValue("scene:Spawn({ name = 'late' }) == scene.late"), "true");
    // Only 'late' raises the count, from five to six; the number 7 makes no actor.
    EXPECT_EQ(RoomValue("scene:Spawn(7)"), "nil");
    EXPECT_EQ(scene->GetActors().size(), 6u);

    // The game's own scripts may hold a table of the scene: a spawn table
    // from that state makes no actor (it cannot move into the room's state).
    LuaStack game(L());
    scene->PushNewLuaObject(game);
    game.RawSetGlobal("gameScene");
    Run("gSpawned = tostring(gameScene:Spawn({ name = 'stranger' }))");
    EXPECT_EQ(Global("gSpawned"), "nil");
    EXPECT_EQ(scene->GetActors().size(), 6u);
    EXPECT_EQ(scene->FindActor("stranger"), nullptr);
    // After unloading, the game's table still reaches the scene, but there is no room state to
    // spawn into, so the call must give nil again and not fail.
    scene->UnloadScene();
    Run("gSpawned = tostring(gameScene:Spawn({ name = 'stranger' }))");
    EXPECT_EQ(Global("gSpawned"), "nil");
    EXPECT_TRUE(scene->GetActors().empty());
}

TEST_F(SceneTest, ScriptFailuresAreShownOnceFromTheirOnlyRun)
{
    struct Case {
        const char* shared;
        const char* room;
        const char* dialog;  // empty: none
        const char* message;
        int roomRuns;
    };
    // MET_Count leaves a write with the key "roomrun", which serves as a run counter. A syntax
    // error gives 0 runs even though the call stands before it, as Lua compiles the whole text
    // first. A failing shared script keeps the room's from running. A scene_spec that is not a
    // table fails the load without a dialog. For a missing script the message also names the
    // catalogue and its line.
    const Case cases[] = {
        {"shared_ok = true", "MET_Count('roomrun'); error('room broke')", "script execute|", "room broke", 1},
        {"shared_ok = true", "MET_Count('roomrun'); this is not lua", "script load|", "quest/room.lua:1:", 0},
        {"error('shared broke')", "MET_Count('roomrun'); scene_spec = {}", "script execute|", "shared broke", 0},
        {"shared_ok = true", "MET_Count('roomrun'); scene_spec = 'not a table'", "", "", 1},
        {"shared_ok = true", nullptr, "Room|", "its script quest/room.lua is not there\nFile test catalogue\nLine 1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room ? c.room : "missing room");
        AddText("quest/shared.lua", c.shared);
        if (c.room) AddText("quest/room.lua", c.room);
        else RegisterMemoryFile("quest/room.lua", nullptr, 0);
        SetCatalogue("scenelist = { 'room' }\n");
        Run("gDialogs = nil");
        // Throws away the writes made so far, so the count below covers this load alone.
        TakeWrites();
        EXPECT_FALSE(scene->LoadSceneSpec("room"));
        const std::vector<std::string> runs = WritesOf({"roomrun"});
        EXPECT_EQ(int(runs.size()), c.roomRuns);
        const std::string dialogs = Dialogs();
        if (*c.dialog) {
            // Searching backwards from position 0 can only match at the very start, so this is a
            // "begins with" test. The next search starts at 1 and therefore finds a second dialog
            // of the same title, if there is one.
            EXPECT_EQ(dialogs.rfind(c.dialog, 0), 0u) << dialogs;
            EXPECT_EQ(dialogs.find(c.dialog, 1), std::string::npos) << dialogs;  // exactly one
            EXPECT_NE(dialogs.find(c.message), std::string::npos) << dialogs;
        } else {
            EXPECT_EQ(dialogs, "");
        }
        // Half loaded: the name is set, the state exists, no actors.
        EXPECT_EQ(scene->GetSceneName(), "room");
        EXPECT_NE(scene->GetScript(), nullptr);
        EXPECT_TRUE(scene->GetActors().empty());
    }
}

TEST_F(SceneTest, UnloadReportsTheRoomsEndBeforeTheNextRoomsStart)
{
    SetCatalogue("scenelist = { 'room', 'next' }\n");
    AddText("quest/next.lua", "MET_BeginScene('next'); scene_spec = {}\n");
    struct Case {
        const char* goals;
        const char* code;
        const char* dialog;
    };
    // The exit code comes from all_goals_complete: true gives 0 and false gives 1. Everything else
    // gives -1: a number, no such function, or one that raises an error, which is the only case
    // that shows a dialog.
    const Case cases[] = {
        {"function all_goals_complete() return true end", "0", ""},
        {"function all_goals_complete() return false end", "1", ""},
        {"function all_goals_complete() return 1 end", "-1", ""},
        {"", "-1", ""},
        {"function all_goals_complete() error('goals broke') end", "-1", "all_goals_complete|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.goals);
        AddText("quest/room.lua", std::string("MET_BeginScene('room'); scene_spec = { actorlist = { { name = 'a' } } }\n") +
                                      c.goals);
        const bool loaded = scene->LoadSceneSpec("room");
        EXPECT_TRUE(loaded);
        if (!loaded)
            continue;
        Run("gDialogs = nil");
        // Drops what the room wrote at its own start, so that the list below begins with its exit
        // report.
        TakeWrites();
        const bool loadedNext = scene->LoadSceneSpec("next");
        EXPECT_TRUE(loadedNext);
        if (!loadedNext)
            continue;
        // The order is the point here: the whole BuildingExit group with the old room's name and
        // code must be closed before the new script's ScreenOrder group begins, or the two sets of
        // values would mix.
        EXPECT_EQ(WritesOf({"begin-status", "add-value", "end-status"}),
                  (std::vector<std::string>{"begin-status=BuildingExit", "add-value=room", std::string("add-value=") + c.code,
                                            "end-status=BuildingExit", "begin-status=ScreenOrder", "add-value=next",
                                            "end-status=ScreenOrder"}));
        EXPECT_EQ(Dialogs().rfind(c.dialog, 0), 0u) << Dialogs();
        EXPECT_EQ(scene->FindActor("a"), nullptr);
    }
    // Unloading clears the room: nothing loaded, no state, no actors.
    scene->UnloadScene();
    EXPECT_EQ(scene->GetSceneName(), "");
    EXPECT_EQ(scene->GetScript(), nullptr);
    EXPECT_TRUE(scene->GetActors().empty());
    EXPECT_TRUE(scene->GetAtlases().empty());
    EXPECT_EQ(scene->GetWorldRoot(), nullptr);
}

TEST_F(SceneTest, TheWorldSeamReachesTheMainSceneAndItsAtlases)
{
    TWorld world;
    SetGameWorld(&world);
    AddAtlas("quest/b/b_hud/inv_panel_pieces.xml", {"slot.png"});
    SetCatalogue("scenelist = { 'room' }\n");
    // early keeps the table that "scene" named while the script was running, and later() looks the
    // global up when called. Comparing the two shows whether "scene" was changed after the load.
    AddText("quest/room.lua", "early = scene; function later() return scene end; scene_spec = {}\n");
    AddText("quest/strings_room.xml", StringTableXml({{"room_line", "A line of the room."}}));
    // Without a main scene the engine's strings answer, or the key itself.
    EXPECT_EQ(LookupStringOrDefault(str("room_line")), "room_line");
    ASSERT_TRUE(world.CreateMainScene());
    tScene* main = GetMainSceneSlot();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(GetMainScene(), static_cast<TGameScene*>(main));
    // Making the main scene is not enough to have shared strings; they are there only once a room
    // has been loaded.
    EXPECT_EQ(world.GetSharedStrings(), nullptr);
    ASSERT_TRUE(world.LoadSceneSpec("room", 0));
    EXPECT_EQ(world.GetActiveSceneName(), "room");
    EXPECT_EQ(world.GetActiveSceneStrings(), &main->GetStrings());
    EXPECT_NE(world.GetSharedStrings(), nullptr);
    // Speech and item names are looked up in the main scene's strings,
    // which hold the room's own lines.
    EXPECT_EQ(LookupStringOrDefault(str("room_line")), "A line of the room.");
    // A label the strings lack reads as the table's failure text (and is
    // reported), as any lookup in a reporting table does.
    EXPECT_EQ(LookupStringOrDefault(str("no_such_line")), TStringTable::kFailureText);
    // The answer is the atlas that holds the frame. The inventory's is the only one this test
    // provides, so it is the first in the list.
    EXPECT_EQ(world.GetAtlasFrame("slot"), main->GetAtlases()[0]);
    EXPECT_EQ(world.GetAtlasFrame("nothing"), nullptr);

    // A sub-scene's scripts see the main scene while they load and their own
    // scene afterwards.
    GetSubSceneSlot() = new tScene();
    tScene* sub = GetSubSceneSlot();
    // Loads the very script the main scene uses, so a difference between early and later() can
    // only come from which scene is loading it.
    ASSERT_TRUE(sub->LoadSceneSpec("room"));
    EXPECT_EQ(world.GetActiveSceneName(), "room");
    EXPECT_EQ(GetActiveSceneSlot(), sub);
    lua_State* R = sub->GetScriptStack().GetState();
    ASSERT_EQ(luaL_dostring(R, "e, l = early.this, later().this"), 0);
    lua_getfield(R, LUA_GLOBALSINDEX, "e");
    lua_getfield(R, LUA_GLOBALSINDEX, "l");
    // The "this" field holds a baseObj pointer, and touserdata gives it back without a type. The
    // cast to the same base matters because a pointer to another base of the scene may have a
    // different address.
    EXPECT_EQ(lua_touserdata(R, -2), static_cast<baseObj*>(main));
    EXPECT_EQ(lua_touserdata(R, -1), static_cast<baseObj*>(sub));
    lua_pop(R, 2);

    world.DeleteSubScene();
    EXPECT_EQ(GetSubSceneSlot(), nullptr);
    // Unloading empties the scene but keeps the object, so main may still be asked for its name.
    // DeleteMainScene frees it, and main must not be used after that.
    world.UnloadMainScene();
    EXPECT_EQ(main->GetSceneName(), "");
    world.DeleteMainScene();
    EXPECT_EQ(GetMainSceneSlot(), nullptr);
    // The world is a local of this test, so the global pointer to it is cleared before it goes out
    // of scope.
    SetGameWorld(nullptr);
}

}  // namespace
