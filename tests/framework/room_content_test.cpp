// The rooms of the sample content: every file and label the scripts of the
// catalogue's rooms name exists (pictures, animation descriptions with the
// timelines the actors play, walk meshes, strings, sounds, the speech font
// and bubbles), and the scripts do what the rooms are for when they run in
// a Lua state whose engine objects are stand-ins that record each call.
#include <gtest/gtest.h>
#include <lua.hpp>
#include <png.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/anim/animatedtextureimpl.h"
#include "core/anim/animation.h"
#include "core/data/stringtable.h"
#include "game/framework/gameenums.h"
#include "game/framework/luastack.h"
#include "support/buildpaths.h"
#include "support/contentfiles.h"

using namespace TR50;
using namespace TR50Test;

namespace {

const std::string kAssets = std::string(TR50Test::kSourceDir) + "/assets/";

// A PNG of the content as RGBA bytes; width 0 when it does not decode.
struct Rgba8 {
    size_t width = 0, height = 0;
    std::vector<uint8_t> bytes;
    uint8_t Alpha(int x, int y) const { return bytes[(size_t(y) * width + size_t(x)) * 4 + 3]; }
};
Rgba8 ReadPicture(const std::string& name)
{
    Rgba8 picture;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, (kAssets + name).c_str())) return picture;
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return picture;
    picture.width = image.width;
    picture.height = image.height;
    picture.bytes = std::move(bytes);
    return picture;
}

bool IsFile(const std::string& name) { return std::filesystem::is_regular_file(kAssets + name); }

TStringTable LoadStrings(std::initializer_list<const char*> files)
{
    TStringTable strings;
    for (const char* file : files) {
        const std::string text = ReadText(kAssets + file);
        EXPECT_TRUE(strings.LoadFromMemory(text.data(), text.size(), file)) << file;
    }
    return strings;
}

// The rooms of the catalogue: the plain names of "scenelist" in
// quest/scenelist.lua (entries of another folder are tables).
std::set<std::string> CatalogueRooms()
{
    const std::string catalogue = ReadText(kAssets + "quest/scenelist.lua");
    const size_t begin = catalogue.find("scenelist = {");
    const size_t end = catalogue.find('}', begin);
    EXPECT_NE(end, std::string::npos) << "no scenelist in quest/scenelist.lua";
    if (end == std::string::npos) return {};
    return Matches(catalogue.substr(begin, end - begin), "\n\\s*\"([a-z_0-9]+)\",");
}

TEST(RoomContent, EveryFileAndLabelTheRoomScriptsNameExists)
{
    const std::string shared = ReadText(kAssets + "quest/shared.lua");
    // Every room of the catalogue names at least its script, its strings
    // and its ground; the sample's rooms name more.
    const std::map<std::string, int> minimumNames = {{"yard", 20}, {"shed", 5}};
    const std::set<std::string> rooms = CatalogueRooms();
    for (const auto& [known, names] : minimumNames) EXPECT_EQ(rooms.count(known), 1u) << known;
    for (const std::string& room : rooms) {
        SCOPED_TRACE(room);
        const auto minimum = minimumNames.find(room);
        const int wanted = minimum == minimumNames.end() ? 3 : minimum->second;
        // The room's own script and the shared one, which it sees too.
        const std::string script = ReadText(kAssets + "quest/" + room + ".lua") + shared;
        EXPECT_GT(script.size(), shared.size());
        std::set<std::string> files;
        // Names without a folder are the room folder's ("quest/").
        for (const auto& name : Matches(script, "anim = \"([a-z_]+\\.xml)\"")) files.insert("quest/" + name);
        for (const auto& name : Matches(script, "image = \"([a-z_]+)\"")) files.insert("quest/" + name + ".png");
        for (const auto& name : Matches(script, "\\{ \"([a-z_]+)\", DEPTH\\.")) files.insert("quest/" + name + ".png");
        for (const auto& name : Matches(script, "bg_image = \"([a-z_]+)\"")) files.insert("quest/" + name + ".png");
        for (const auto& name : Matches(script, "halo = \"([a-z_]+)\"")) files.insert("quest/" + name + ".dcombo");
        for (const auto& name : Matches(script, "ground = \"([a-z_]+)\"")) files.insert("quest/" + name + ".dcombo");
        // Names with a folder stand from the top of the content.
        for (const auto& name : Matches(script, "(?:anim|cursor) = \"([a-z_]+/[a-z_/]+)\"")) files.insert(name + ".png");
        files.insert("quest/" + room + ".lua");
        files.insert("quest/strings_" + room + ".xml");

        std::set<std::string> labels;
        for (const char* pattern : {"Say\\(\"([a-z_]+)\"", "SayAndWait\\([a-z]+, \"([a-z_]+)\"",
                                    "point_at_name = \"([a-z_]+)\"", "text = \"([a-z_]+)\""})
            for (const auto& label : Matches(script, pattern)) labels.insert(label);
        EXPECT_GE(files.size() + labels.size(), size_t(wanted));

        for (const auto& file : files) EXPECT_TRUE(IsFile(file)) << file;
        TStringTable strings = LoadStrings({"strings.xml", "quest/strings_shared.xml",
                                            ("quest/strings_" + room + ".xml").c_str()});
        for (const auto& label : labels) EXPECT_TRUE(strings.HasLabel(str(label.c_str()))) << label;
    }
    // What the engine itself asks of every room: the speech font, the click
    // sounds, the icon rollover, the HUD atlases and the shared strings.
    for (const char* file : {"fonts/arial.mvec", "fonts/arial.mvec.LICENSE.txt",
                             "audio/sfx/clicksound_ground_valid.ogg", "audio/sfx/clicksound_ground_invalid.ogg",
                             "audio/sfx/inv_rollover.ogg", "quest/b/b_hud/help_panel_pieces.xml",
                             "quest/b/b_hud/help_panel_pieces.png", "quest/b/b_hud/inv_panel_pieces.xml",
                             "quest/b/b_hud/inv_panel_pieces.png", "quest/strings_shared.xml"})
        EXPECT_TRUE(IsFile(file)) << file;
}

// The actors' animation descriptions, read by the engine's reader: stand,
// walk and talk in the four directions, every frame inside the picture the
// description names, every key frame showing a frame that exists, and the
// walk looping back to its start.
class DescriptionReader : public TAnimatedTextureImpl {
public:
    explicit DescriptionReader(const char* name) : TAnimatedTextureImpl(name) { SetLoadState(kLoaded); }
};

TEST(RoomContent, ActorAnimationsHaveEveryTimelineAndFramesInsideTheirPicture)
{
    for (const char* actor : {"heroine", "keeper"}) {
        SCOPED_TRACE(actor);
        const std::string xml = ReadText(kAssets + "quest/" + actor + ".xml");
        auto reader = std::make_shared<DescriptionReader>(actor);
        const bool read = reader->ReadXmlText(xml.data(), xml.size(), "actor.xml");
        EXPECT_TRUE(read);
        if (!read)
            continue;
        const TAnimatedTextureData& data = reader->GetData();
        EXPECT_EQ(data.frameCount, 20);
        const Rgba8 picture = ReadPicture(std::string("quest/") + data.imageName.c_str());
        EXPECT_GT(picture.width, 0u) << data.imageName.c_str();
        for (int i = 0; i < data.frameCount; ++i) {
            const TAnimationFrame& frame = data.frames[size_t(i)];
            EXPECT_LE(size_t(frame.x + frame.w), picture.width) << i;
            EXPECT_LE(size_t(frame.y + frame.h), picture.height) << i;
            // Feet on the actor's position.
            EXPECT_EQ(frame.regX, 32) << i;
            EXPECT_EQ(frame.regY, 140) << i;
        }
        for (const char* action : {"DoStand", "DoWalk", "DoTalk"})
            for (const char* dir : {"N", "E", "S", "W"}) {
                const std::string name = std::string(action) + dir;
                TKeyFramedAnimationPtr timeline = reader->FindAnimation(str(name.c_str()));
                EXPECT_TRUE(timeline) << name;
                if (!timeline)
                    continue;
                const auto& keys = timeline->GetKeyFrames().GetStorage();
                EXPECT_FALSE(keys.empty()) << name;
                if (keys.empty())
                    continue;
                for (const T2dKeyFrame& key : keys)
                    if (key.type == kKeyFrameShow) {
                        EXPECT_TRUE(key.frame >= 0 && key.frame < data.frameCount) << name;
                    }
                EXPECT_EQ(keys.back().type == kKeyFrameJump, std::string(action) == "DoWalk") << name;
            }
    }
}

// The two speech bubbles hold their default text boxes, and the tail ends
// where the bubble is hung on the speaker's mouth: an opaque pixel just
// above the tail point, a clear one just below it.
TEST(RoomContent, BubblesHoldTheirTextBoxesAndEndTheirTailsAtTheTailPoint)
{
    const struct {
        const char* file;
        int boxLeft, boxTop, boxRight, boxBottom, tailX, tailY;
    } bubbles[] = {
        {"quest/shared/bubble_a_small.png", 80, 47, 275, 119, 170, 168},
        {"quest/shared/bubble_a.png", 35, 27, 300, 115, 170, 180},
    };
    for (const auto& b : bubbles) {
        SCOPED_TRACE(b.file);
        const Rgba8 pixels = ReadPicture(b.file);
        EXPECT_GE(pixels.width, 300u);
        EXPECT_GE(pixels.height, 180u);
        EXPECT_GT(pixels.width, size_t(b.boxRight));
        if (pixels.width <= size_t(b.boxRight))
            continue;
        EXPECT_GT(pixels.height, size_t(b.tailY));
        if (pixels.height <= size_t(b.tailY))
            continue;
        auto alpha = [&](int x, int y) { return pixels.Alpha(x, y); };
        // The text box is filled, corners included.
        for (int x : {b.boxLeft, b.boxRight - 1})
            for (int y : {b.boxTop, b.boxBottom - 1}) EXPECT_GT(alpha(x, y), 200) << x << "," << y;
        EXPECT_GT(alpha(b.tailX, b.tailY - 2), 200);
        EXPECT_EQ(alpha(b.tailX, b.tailY + 1), 0);
    }
}

// A Lua state in which the rooms' scripts run over recording stand-ins:
// actors, the scene, the game state and the bag note every call in "log".
class RoomScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        L = luaL_newstate();
        luaL_openlibs(L);
        // Every table of constants a room's script sees, from the engine's
        // own lists (docs/scripting.md lists the same).
        LuaStack stack(L);
        ExportGameEnumerations(stack);
        Run(R"(
            log, flags, bag = {}, {}, {}
            local function show(v)
              if type(v) == "table" then return v.stand_in or "{}" end
              if type(v) == "function" then return "function" end
              return tostring(v)
            end
            -- An object whose every method call is noted as "<name>:<method> <args>".
            function StandIn(name)
              local object = { stand_in = name }
              return setmetatable(object, { __index = function(_, method)
                return function(self, ...)
                  local line = name .. ":" .. method
                  for _, v in ipairs({ ... }) do line = line .. " " .. show(v) end
                  log[#log + 1] = line
                  if method == "StartProc" then started = ... end
                end
              end })
            end
            function gGetGameFlag(name) return flags[name] == 1 end
            function gSetGameFlag(name) flags[name] = 1 end
            game = StandIn("game")
            scene = StandIn("scene")
            BAG_INV = StandIn("bag")
            function BAG_INV:CheckInventory(key) return bag[key] ~= nil end
            function BAG_INV:AddInventory(item) bag[item.key] = item; log[#log + 1] = "bag:AddInventory " .. item.key end
            -- Runs a procedure as an actor's thread would, noting each wait.
            function RunThread(fn, actor)
              local thread = coroutine.create(fn)
              local ok, code = coroutine.resume(thread, actor)
              while ok and coroutine.status(thread) == "suspended" do
                log[#log + 1] = "wait " .. tostring(code)
                ok, code = coroutine.resume(thread)
              end
              if not ok then log[#log + 1] = "error " .. tostring(code) end
            end
            function Spawned(name)
              for _, spawn in ipairs(scene_spec.actorlist) do
                if spawn.name == name then return spawn end
              end
            end
        )");
    }
    void TearDown() override { lua_close(L); }

    // Runs Lua text; a failure fails the test with Lua's message.
    void Run(const std::string& text, const char* name = "test")
    {
        if (luaL_loadbuffer(L, text.data(), text.size(), name) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
            ADD_FAILURE() << lua_tostring(L, -1);
            lua_settop(L, 0);
        }
    }
    void RunRoom(const char* room)
    {
        Run(ReadText(kAssets + "quest/shared.lua"), "shared.lua");
        Run(ReadText(kAssets + "quest/" + room + ".lua"), room);
    }
    // The value of a Lua expression as text ("nil" when it is nil).
    std::string Eval(const std::string& expression)
    {
        Run("result = tostring(" + expression + ")");
        lua_getglobal(L, "result");
        std::string value = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
        lua_settop(L, 0);
        return value;
    }
    // The calls noted since the last look, one a line.
    std::string TakeLog()
    {
        std::string lines = Eval("table.concat(log, '\\n')");
        Run("log = {}");
        return lines;
    }

    lua_State* L = nullptr;
};

TEST_F(RoomScript, YardSpawnsTheHeroineFirstOnItsGroundBetweenBackAndFrontLayers)
{
    RunRoom("yard");
    EXPECT_EQ(Eval("scene_spec.ground"), "yard");
    EXPECT_EQ(Eval("scene_spec.bg_image[1][1] .. ' ' .. scene_spec.bg_image[1][2]"), "yard_back -2");
    EXPECT_EQ(Eval("scene_spec.bg_image[2][1] .. ' ' .. scene_spec.bg_image[2][2]"), "yard_front -1");
    EXPECT_EQ(Eval("scene_spec.actorlist[1].name .. ' ' .. scene_spec.actorlist[2].name .. ' ' .. "
                   "scene_spec.actorlist[3].name .. ' ' .. scene_spec.actorlist[4].name"),
              "heroine keeper lantern door");
    // The heroine's command places her and hands her the player's clicks.
    Run("RunThread(Spawned('heroine').command, StandIn('heroine'))");
    const std::string log = TakeLog();
    EXPECT_NE(log.find("heroine:JumpToNamedPoint start"), std::string::npos) << log;
    EXPECT_NE(log.find("heroine:SetMode 2"), std::string::npos) << log;
    EXPECT_EQ(log.find("wait"), std::string::npos) << log;
}

TEST_F(RoomScript, KeeperConversationWaitsForEachLineToEnd)
{
    RunRoom("yard");
    EXPECT_EQ(Eval("Spawned('keeper').on_click(StandIn('heroine'), StandIn('keeper'))"), "0");
    EXPECT_EQ(Eval("Spawned('keeper').point_at_name"), "name_keeper");
    Run("Spawned('keeper').on_arrive(StandIn('heroine'), StandIn('keeper'))");
    EXPECT_EQ(TakeLog(), "heroine:StartProc function");
    Run("RunThread(started, StandIn('heroine'))");
    EXPECT_EQ(TakeLog(),
              "heroine:SetMode 1\n"
              "heroine:FaceActor keeper\n"
              "keeper:FaceActor heroine\n"
              "heroine:Say yard_heroine_hello 0\n"
              "wait 13\n"
              "heroine:Say  0\n"
              "keeper:Say yard_keeper_reply 0\n"
              "wait 13\n"
              "keeper:Say  0\n"
              "heroine:SetMode 2");
}

TEST_F(RoomScript, LanternGoesIntoTheBagOnceAndStaysAwayAfterwards)
{
    RunRoom("yard");
    EXPECT_EQ(Eval("Spawned('lantern').predicate"), "true");
    Run("Spawned('lantern').on_arrive(StandIn('heroine'), StandIn('lantern'))");
    EXPECT_EQ(TakeLog(), "bag:AddInventory lantern\nlantern:Expire\nheroine:Say yard_lantern_taken 120");
    EXPECT_EQ(Eval("bag.lantern.cursor .. ' ' .. bag.lantern.bar_anim .. ' ' .. bag.lantern.text"),
              "cursor/lantern quest/lantern_icon item_lantern");
    // Loaded again (a saved game resumed) with the lantern held, or after it
    // opened the door, the room has no lantern prop.
    RunRoom("yard");
    EXPECT_EQ(Eval("Spawned('lantern').predicate"), "false");
    Run("bag = {} flags.yard_door_opened = 1");
    RunRoom("yard");
    EXPECT_EQ(Eval("Spawned('lantern').predicate"), "false");
}

TEST_F(RoomScript, OnlyTheLanternOpensTheDoorIntoTheShed)
{
    RunRoom("yard");
    EXPECT_EQ(Eval("all_goals_complete()"), "false");
    const struct {
        const char* item;
        const char* answer;
        const char* calls;
        const char* complete;
    } cases[] = {
        {"comb", "3", "", "false"},
        {"lantern", "2", "game:ClearInvUsage\nscene:ChainTo shed", "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        EXPECT_EQ(Eval(std::string("Spawned('door').on_use_inv('") + c.item +
                       "', StandIn('heroine'), StandIn('door'))"),
                  c.answer);
        EXPECT_EQ(TakeLog(), c.calls);
        EXPECT_EQ(Eval("all_goals_complete()"), c.complete);
    }
    // Any other use of an item: the room's own answer puts the item back.
    EXPECT_EQ(Eval("on_use_inv('lantern', StandIn('heroine'), StandIn('keeper'))"), "2");
    EXPECT_EQ(TakeLog(), "game:ClearInvUsage\nheroine:Say heroine_no_use 120");
    // Without an item the door only tells her it is dark inside.
    Run("Spawned('door').on_arrive(StandIn('heroine'), StandIn('door'))");
    EXPECT_EQ(TakeLog(), "heroine:FaceActor door\nheroine:Say yard_door_dark 120");
}

TEST_F(RoomScript, ShedGreetsTheHeroineAndShowsTheLanternSheHolds)
{
    const struct {
        const char* setUp;
        const char* expected;
    } cases[] = {
        {"bag.lantern = { key = 'lantern' }",
         "bag:FlashInventory lantern 1\nheroine:Say shed_greeting 0\nwait 13\nheroine:Say  0\n"
         "bag:FlashInventory lantern 0\nheroine:SetMode 2"},
        {"bag = {}", "heroine:Say shed_greeting_dark 0\nwait 13\nheroine:Say  0\nheroine:SetMode 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setUp);
        Run(c.setUp);
        RunRoom("shed");
        EXPECT_EQ(Eval("scene_spec.ground .. ' ' .. scene_spec.bg_image"), "shed shed_back");
        EXPECT_EQ(Eval("scene_spec.actorlist[1].name"), "heroine");
        Run("RunThread(scene_spec.actorlist[1].command, StandIn('heroine'))");
        const std::string log = TakeLog();
        // After the heroine's own set-up (ending with her following clicks)
        // the room takes her over for the greeting.
        const std::string greeting = "heroine:SetMode 2\nheroine:SetMode 1\n";
        EXPECT_NE(log.find(greeting), std::string::npos) << log;
        if (log.find(greeting) == std::string::npos)
            continue;
        EXPECT_EQ(log.substr(log.find(greeting) + greeting.size()), c.expected);
    }
}

// The harness holds every table of constants a room sees, with the values
// the engine gives: an author's test of her room can name any of them.
TEST_F(RoomScript, TheHarnessHoldsEveryTableOfConstantsTheRoomsSee)
{
    for (const TEnumTable* table : {&kEnumRESUME, &kEnumDIR, &kEnumDEPTH, &kEnumMODE, &kEnumMOTION, &kEnumAFLAG,
                                    &kEnumBAG, &kEnumRESPONSE, &kEnumQZKEY, &kEnumCLAMP, &kEnumVALIGN, &kEnumHALIGN,
                                    &kEnumBLENDMODE, &kEnumBUBBLE})
        for (const TEnumEntry* e = table->entries; e->name; ++e)
            EXPECT_EQ(Eval(std::string(table->name) + "." + e->name), std::to_string(e->value))
                << table->name << "." << e->name;
    EXPECT_EQ(Eval("DEPTH.DEPTH_BY_POLY"), "-5");
    EXPECT_EQ(Eval("AFLAG.AFLAG_SCALE_BY_Y"), "32");
    EXPECT_EQ(Eval("RESUME.ON_FADE"), "11");
}

}  // namespace
