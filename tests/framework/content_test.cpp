// The sample content in assets/: the whole game run through EngineMain on
// it, on a display without a window system whose input this test writes
// (presses on the menu's buttons, then on each screen's own back button),
// with the frame clock advanced by hand; and a check that every label the
// content and the framework ask for is in strings.xml and every picture,
// sound and script the content names is a file.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/settings.h"
#include "core/data/stringtable.h"
#include "core/engine/enginemain.h"
#include "core/script/script.h"
#include "core/window/window.h"
#include "core/window/windowmanager.h"
#include "game/framework/gameshell.h"
#include "game/framework/motionwindows.h"
#include "game/framework/profilemanager.h"
#include "game/framework/sceneimagering.h"
#include "platform/framework.h"
#include "platform/messages.h"
#include "platform/nulldisplay.h"
#include "platform/process.h"
#include "support/buildpaths.h"
#include "support/contentfiles.h"
#include "support/enginefolders.h"
#include "support/framecapture.h"
#include "support/samplegame.h"
#include "support/scripteddisplay.h"
#include "support/tempfolder.h"

using namespace TR50;
using namespace TR50Test;

namespace {

const std::string kSource = TR50Test::kSourceDir;
const std::string kAssets = kSource + "/assets/";

class ContentTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        folders.Enter(root);
        // Pictures other tests looked up (and missed) stay in the ring.
        ClearSceneImageRing();
    }
    void TearDown() override
    {
        TFramework::Get().Reset();
        TFramework::Get().SetDisplay(nullptr);
        TFramework::Get().SetClock(nullptr);
        TSettings::Clear();
        folders.Leave();
    }

    EngineFolders folders;
    TempFolder temp{"content_test"};
    std::string root = temp.Path();
};

// Runs on the null display (false) and on SDL's offscreen driver with a GL
// context (true), where the main menu's frame is also read back.
TEST_P(ContentTest, GameReachesTheMenuOpensAndClosesEveryScreenAndQuitsCleanly)
{
    const bool gl = GetParam();
    if (gl) setenv("SDL_VIDEODRIVER", "offscreen", 0);
    auto owned = std::make_unique<ScriptedDisplay>(gl ? CreateSdlDisplay() : std::make_unique<TNullDisplay>());
    FrameCapture capture;
    CurrentFrameCapture() = &capture;
    ScriptedDisplay& display = *owned;
    static const auto menuOnTop = [] { return FindInTop("menu") != nullptr; };
    // A first start asks for a player's name before the menu, which then
    // greets her and offers the player choice.
    display.AnswerNamePrompt("Ann");
    display.steps.push_back({"menu", menuOnTop, [](ScriptedDisplay&) {}});
    // Each menu button opens its screen; the screen's back button slides it
    // out and the menu comes back on top.
    const struct {
        const char* button;
        const char* shows;
    } screens[] = {
        {"play", "choosescene"},   {"options", "options"}, {"awards", "awards"},
        {"hiscores", "hiscore"},   {"credits", "credits"}, {"changeplayer", "chooseplayer"},
    };
    for (const auto& s : screens) {
        std::string button = s.button, shows = s.shows;
        display.steps.push_back({"open " + button, menuOnTop, [button](ScriptedDisplay& d) { d.Click(button.c_str()); }});
        display.steps.push_back({"shown " + shows,
                                 [shows] {
                                     auto* slide = WindowCast<tTransitionWindow>(
                                         FindInTop(tTransitionWindow::kTransitionName));
                                     return FindInTop(shows.c_str()) && slide &&
                                            slide->GetState() == tTransitionWindow::kInPlace;
                                 },
                                 [](ScriptedDisplay& d) { d.Click("startclose"); }});
        display.steps.push_back({"closed " + shows, menuOnTop, [](ScriptedDisplay&) {}});
    }
    // With every screen gone again, the menu's frame is read back (on GL).
    display.steps.push_back({"capture", menuOnTop, [&capture](ScriptedDisplay&) { capture.wanted = true; }});
    display.steps.push_back({"quit", [&capture, gl] { return menuOnTop() && (capture.taken || !gl); },
                             [](ScriptedDisplay& d) { d.Click("quit"); }});

    TFramework::Get().SetDisplay(std::move(owned));
    TFramework::Get().SetClock(display.clock);
    TFramework::Get().SetLostDeviceWait(0);
    int code = RunSampleGame("contenttest", kSource, RenderAndCapture);
    CurrentFrameCapture() = nullptr;
    if (gl && display.frames < 2) GTEST_SKIP() << "no GL window on this machine";

    std::vector<std::string> expected = {"name prompt", "name typed", "name taken", "menu"};
    for (const auto& s : screens) {
        expected.push_back(std::string("open ") + s.button);
        expected.push_back(std::string("shown ") + s.shows);
        expected.push_back(std::string("closed ") + s.shows);
    }
    expected.push_back("capture");
    expected.push_back("quit");
    EXPECT_EQ(display.done, expected);
    EXPECT_FALSE(display.gaveUp);
    EXPECT_EQ(code, 0);

    const std::string log = ReadText(root + "/data/Corvane/contenttest/logfile.txt");
    ASSERT_FALSE(log.empty());
    for (const char* bad : {"#####", "not found", "Failed to load", "rror", "attempt to", "stack traceback"})
        EXPECT_EQ(log.find(bad), std::string::npos) << bad << " in the log:\n" << log;

    if (!gl) return;
    // The menu's frame shows the drawn backdrop: sky above, grass below,
    // the road between (each channel within 12 of the picture's colour).
    ASSERT_TRUE(capture.taken);
    ASSERT_EQ(capture.width, 1024);
    ASSERT_EQ(capture.height, 768);
    const struct {
        int x, y;
        uint32_t rgb;
    } probes[] = {
        {20, 300, 0x81B0DD},  // the sky's gradient at row 300
        {1000, 420, 0x98C2E6},
        {300, 695, 0x505058},  // the road, below the passing cars
        {20, 740, 0x377530},   // the grass near the bottom
    };
    for (const auto& probe : probes) {
        uint32_t got = capture.pixels[size_t(probe.y) * 1024 + size_t(probe.x)];
        for (int shift : {0, 8, 16}) {
            int a = int(got >> shift & 0xFF), b = int(probe.rgb >> shift & 0xFF);
            EXPECT_LE(std::abs(a - b), 12) << probe.x << "," << probe.y << std::hex << " got " << got;
        }
    }
    // The clouds (a menu sprite over an animated texture) drift across the
    // top of the sky: near-white pixels in a row the sky alone never has.
    int cloudPixels = 0;
    for (int x = 0; x < 1024; ++x) {
        uint32_t got = capture.pixels[size_t(28) * 1024 + size_t(x)];
        if ((got & 0xFF) >= 235 && (got >> 8 & 0xFF) >= 235 && (got >> 16 & 0xFF) >= 235) ++cloudPixels;
    }
    EXPECT_GT(cloudPixels, 20) << "no clouds drawn in row 28";
}

INSTANTIATE_TEST_SUITE_P(Displays, ContentTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "SdlOffscreen" : "Null"; });

TEST(ContentCheck, EveryLabelIsInTheStringTableAndEveryNamedFileExists)
{
    namespace fs = std::filesystem;
    std::string scripts;
    for (const auto& entry : fs::directory_iterator(kAssets + "scripts"))
        if (entry.path().extension() == ".lua") scripts += ReadText(entry.path().string());
    const std::string catalogue = ReadText(kAssets + "quest/scenelist.lua");
    ASSERT_FALSE(scripts.empty());
    ASSERT_FALSE(catalogue.empty());

    std::set<std::string> labels = Matches(scripts, "\"(caption_[a-z_]+)\"");
    EXPECT_GT(labels.size(), 10u);
    for (const char* label : {"windowtitle", "welcome", "welcome_new", "award_title_generic", "award_body_generic",
                              "award_teaser_generic"})
        labels.insert(label);
    for (const char* mode : {"babyfood", "booksorting", "cookiedecorate", "giftstacking", "cookiecutting",
                             "wordscramble"})
        labels.insert(std::string("gamemode_") + mode);
    std::set<std::string> medals = Matches(catalogue, "\\{ \"(tillory_[a-z0-9_]+)\", [0-9]+ \\}");
    EXPECT_EQ(medals.size(), 15u);
    for (const std::string& medal : medals)
        for (const char* part : {"_title", "_body", "_teaser"}) labels.insert(medal + part);

    TStringTable strings;
    const std::string table = ReadText(kAssets + "strings.xml");
    ASSERT_TRUE(strings.LoadFromMemory(table.data(), table.size(), "strings.xml"));
    for (const std::string& label : labels) EXPECT_TRUE(strings.HasLabel(str(label.c_str()))) << label;
    EXPECT_NE(table.find("<Data>welcome</Data></Cell><Cell><Data>Welcome back, %1%!</Data>"), std::string::npos);
    // A player made in this run is greeted without "back".
    EXPECT_NE(table.find("<Data>welcome_new</Data></Cell><Cell><Data>Welcome, %1%!</Data>"), std::string::npos);

    // Pictures (named without their extension), scripts and sounds.
    std::set<std::string> files;
    for (const std::string& name : Matches(scripts + catalogue, "\"((images|cursor|particles)/[a-z_]+)\""))
        files.insert(name + ".png");
    // Menu sprites name an animated texture: its description beside its picture.
    for (const std::string& name : Matches(scripts, "file = \"(images/[a-z_]+)\""))
        files.insert(name + ".xml");
    for (const std::string& name : Matches(scripts, "\"(scripts/[a-z_]+\\.lua)\"")) files.insert(name);
    for (const char* sound : {"music/music_main", "sfx/dialog_slide", "sfx/button_rollover",
                              "sfx/button_rollover_music", "sfx/button_rollover_vox", "sfx/sfx_typing_01",
                              "sfx/sfx_typing_02", "sfx/sfx_typing_03", "sfx/sfx_typing_04", "sfx/drop_item"})
        files.insert(std::string("audio/") + sound + ".ogg");
    for (const char* other : {"cursor/cursor.png", "credits.txt", "settings.xml", "quest/shared.lua",
                              "scripts/mainloop.lua", "fonts/default.mvec"})
        files.insert(other);
    EXPECT_GT(files.size(), 30u);
    for (const std::string& file : files) EXPECT_TRUE(fs::is_regular_file(kAssets + file)) << file;
}

// The run above opens only some of the scripts (not the pause, message and
// movie dialogs): every one at least compiles.
TEST(ContentCheck, EveryScriptCompiles)
{
    namespace fs = std::filesystem;
    lua_State* L = luaL_newstate();
    int scripts = 0;
    for (const auto& entry : fs::recursive_directory_iterator(kAssets)) {
        if (entry.path().extension() != ".lua") continue;
        const std::string text = ReadText(entry.path().string());
        const std::string name = entry.path().string();
        EXPECT_EQ(luaL_loadbuffer(L, text.data(), text.size(), name.c_str()), 0)
            << (lua_tostring(L, -1) ? lua_tostring(L, -1) : name.c_str());
        lua_settop(L, 0);
        ++scripts;
    }
    lua_close(L);
    EXPECT_GE(scripts, 14);
}

}  // namespace
