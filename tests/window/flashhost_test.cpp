// The movie host over a fake movie player: what starting asks of the player
// and changes on the platform (cursor, dialog-box mode, the mouse block),
// the version it requires, the movie's file and variables, what a failed
// start leaves behind and what stopping puts back; and the window script's
// movie functions, over the fake and over the platform's backend, which has
// no player.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <memory>
#include <string>
#include <vector>

#include "core/base/settings.h"
#include "core/file/path.h"
#include "core/window/flashhost.h"
#include "core/window/moviebackend.h"
#include "core/window/windowscript.h"
#include "support/logcapture.h"
#include "support/luaglobal.h"
#include "window/fake_movie_backend.h"
#include "window/host_fakes.h"
#include "window/window_fixture.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// Sets up a window manager with recording app and platform hosts, and one FakePlayer shared by the
// backends the tests create. Tests start a movie through TFlashHost, then read the player and
// platform records to see what was changed and what was put back.
class FlashHostTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        app.width = 640;
        app.height = 480;
        platform.offsetX = 10;
        platform.offsetY = 20;
        RegisterFile("assets/intro.swf");
        // Covers hosts that the window script makes for itself; Host() below passes its backend
        // directly. The maker captures this fixture, so TearDown has to remove it before the
        // fixture goes.
        SetMovieBackendMaker([this] { return std::make_unique<FakeBackend>(&player); });
    }
    void TearDown() override {
        SetMovieBackendMaker(nullptr);
        // File registrations and settings are not members of the fixture, so they are reset here
        // to keep one test's files and settings out of the next.
        for (const std::string& name : files) RegisterMemoryFile(str(name.c_str()), nullptr, 0);
        TSettings::Clear();
        WindowFixture::TearDown();
    }
    void RegisterFile(const std::string& name) {
        // The name is remembered for TearDown. The three bytes only have to exist, since the fake
        // player never opens the movie.
        files.push_back(name);
        RegisterMemoryFile(str(name.c_str()), "FWS", 3);
    }
    std::unique_ptr<TFlashHost> Host(const char* movie = "intro.swf") {
        return std::make_unique<TFlashHost>(str(movie), std::make_unique<FakeBackend>(&player));
    }
    bool NoWindowsLeft() const { return !player.movieWindow && !player.blockerWindow; }

    RecordingAppHost app;
    RecordingPlatformHost platform;
    FakePlayer player;
    std::vector<std::string> files;
};

// A start needs major version 4 without variables and 6 with them, and the setting can raise that
// but not lower it: "9" with variables refuses 8 and accepts 9, while "3" with variables still
// refuses 5 and accepts 6.
TEST_F(FlashHostTest, RequiredVersionFollowsVariablesAndTheSetting)
{
    struct Case {
        bool withVariables;
        const char* setting;  // "flashmajorversion", null when unset
        int playerVersion;
        bool starts;
    };
    const Case cases[] = {
        {false, nullptr, 4, true}, {false, nullptr, 3, false}, {true, nullptr, 6, true},
        {true, nullptr, 5, false}, {true, "9", 8, false},      {true, "9", 9, true},
        {true, "3", 5, false},     {true, "3", 6, true},       {false, "5", 4, false},
    };
    for (const Case& c : cases) {
        TSettings::Clear();
        if (c.setting) TSettings::Set("flashmajorversion", c.setting);
        // The low 16 bits and the top byte are not the major version.
        player.version = int32_t((uint32_t(c.playerVersion) << 16) | 0x7f000123u);
        // Set again each round, because the check after the host is gone compares against a cursor
        // that was visible before the start.
        platform.cursorShown = true;
        auto host = Host();
        EXPECT_EQ(host->StartMovie(false, c.withVariables, false), c.starts)
            << c.withVariables << " " << (c.setting ? c.setting : "-") << " " << c.playerVersion;
        // For player version 9 the raw number is 0x7f090123 and the host must report 9. After a
        // refused start it reports 0, even though the player did answer.
        EXPECT_EQ(host->FlashVersion(), c.starts ? c.playerVersion : 0);
        host.reset();
        EXPECT_TRUE(NoWindowsLeft());
        EXPECT_TRUE(platform.cursorShown);
        EXPECT_FALSE(platform.dialogBoxMode);
    }
}

// The refusal has to come before the first window, cursor or mouse change, so both call lists must
// stay empty. The host is destroyed before the checks so that its destructor is held to the same
// rule.
TEST_F(FlashHostTest, BrokenDeviceOrNoPlayerChangesNothing)
{
    struct Case {
        bool installed;
        const char* dxbroken;
    };
    // The value "7" shows that the setting is not compared with "1" alone.
    const Case cases[] = {{true, "1"}, {true, "7"}, {false, nullptr}};
    for (const Case& c : cases) {
        TSettings::Clear();
        if (c.dxbroken) TSettings::Set("dxbroken", c.dxbroken);
        player.installed = c.installed;
        player.calls.clear();
        platform.calls.clear();
        auto host = Host();
        EXPECT_FALSE(host->StartMovie(true, true, false));
        host.reset();
        EXPECT_TRUE(player.calls.empty());
        EXPECT_TRUE(platform.calls.empty());
        EXPECT_FALSE(manager->IsMouseBlocked());
    }
}

// The "FLASH_" prefix is dropped from the labels, and the pairs come out sorted by label although
// sfxvolume was set first. Values are percent-encoded: the "&" in "A&B" becomes %26, as a bare one
// would read as the start of another pair.
TEST_F(FlashHostTest, VariablesTextComesFromTheStringTableInOrder)
{
    app.strings.SetString("FLASH_sfxvolume", "A&B");
    app.strings.SetString("FLASH_musicvolume", "42");
    app.strings.SetString("flash01_02", "ignored while FLASH_ labels exist");
    app.strings.SetString("title", "Not for the movie");
    auto host = Host();
    ASSERT_TRUE(host->StartMovie(true, true, false));
    EXPECT_EQ(player.properties["FlashVars"], "musicvolume=42&sfxvolume=A%26B");
    EXPECT_EQ(player.properties["Loop"], "true");
    // Both windows exist before the first property is put, and Movie comes last, so the variables
    // and the loop flag are already in place when the player is given its file.
    const std::vector<std::string> order = {"CreateBlockerWindow", "CreateMovieWindow", "Put FlashVars", "Put Loop",
                                            "Put Movie"};
    EXPECT_EQ(player.calls, order);

    // Without "FLASH_" labels, those that read as "flash%2d_%2d" are used whole.
    TStringTable table;
    // One digit is enough for each number, so flash3_4 counts as well as flash01_02, while flashy
    // has no numbers and is left out.
    table.SetString("flash01_02", "a b");
    table.SetString("flash3_4", "#");
    table.SetString("flashy", "no");
    EXPECT_STREQ(TFlashHost::BuildVariables(table).c_str(), "flash01_02=a%20b&flash3_4=%23");
    EXPECT_STREQ(TFlashHost::BuildVariables(TStringTable()).c_str(), "");
}

TEST_F(FlashHostTest, MovieFileIsLookedUpBelowAssetsThenAsGiven)
{
    // A disk file below the current folder, found only as given.
    const std::string folder = "tr50_movie_" + std::to_string(std::random_device()());
    // The random number in the name keeps test runs that share a current folder apart.
    std::filesystem::create_directory(folder);
    std::ofstream(folder + "/here.swf") << "FWS";
    const std::string onDisk = folder + "/here.swf";
    // Registered under exactly this name, so the refusal below comes from the ".." in the path and
    // not from a file that cannot be found.
    RegisterFile("../outside.swf");
    struct Case {
        std::string movie;
        std::string expected;  // empty: refused
    };
    // Refused are a missing file, paths with "..", a leading slash of either kind, a prefix with a
    // colon, and an empty name. The path that leaves the folder and enters it again names a real
    // file and is still refused.
    const Case cases[] = {
        {"intro.swf", "&"},  // the memory block registered as assets/intro.swf
        {onDisk, (std::filesystem::current_path() / onDisk).string()},
        {"missing.swf", ""},
        {"../outside.swf", ""},
        {folder + "/../" + onDisk, ""},
        {"/assets/intro.swf", ""},
        {"\\assets\\intro.swf", ""},
        {"user:intro.swf", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        // A marker text: a refused lookup must leave the caller's path as it was. For a memory
        // block only the leading "&" is compared, since the rest is not fixed by this test.
        str path("unchanged");
        bool found = TFlashHost::ResolveMoviePath(str(c.movie.c_str()), &path);
        EXPECT_EQ(found, !c.expected.empty()) << c.movie;
        std::string text = path.c_str();
        if (c.expected == "&") EXPECT_EQ(text.substr(0, 1), "&") << c.movie;
        else if (!c.expected.empty()) EXPECT_EQ(text, c.expected) << c.movie;
        else EXPECT_EQ(text, "unchanged") << c.movie;
    }
    // The checks in the loop are EXPECTs, which do not end the test, so a mismatch still reaches
    // this cleanup.
    std::filesystem::remove_all(folder);
    // A movie that cannot be found fails the start and leaves nothing behind.
    auto host = Host("missing.swf");
    EXPECT_FALSE(host->StartMovie(false, false, true));
    EXPECT_TRUE(NoWindowsLeft());
    EXPECT_TRUE(platform.cursorShown);
}

// Whichever of the three properties is refused, StartMovie itself must undo its work: the checks
// run while the host is still alive, so the destructor cannot have done it. Afterwards the host
// acts as if never started, giving defaults for reads and refusing writes.
TEST_F(FlashHostTest, FailedMoviePropertyRestoresCursorAndWindows)
{
    for (const char* failing : {"Movie", "Loop", "FlashVars"}) {
        player.failProperty = failing;
        platform.calls.clear();
        auto host = Host();
        EXPECT_FALSE(host->StartMovie(false, true, false)) << failing;
        EXPECT_TRUE(NoWindowsLeft()) << failing;
        EXPECT_EQ(platform.calls, (std::vector<std::string>{"ShowCursor 0", "ShowCursor 1"})) << failing;
        EXPECT_FALSE(host->IsStarted());
        EXPECT_FALSE(host->IsPlaying());
        EXPECT_STREQ(host->GetVariable("a", "dflt").c_str(), "dflt");
        EXPECT_FALSE(host->SetVariable("a", "b"));
    }
}

TEST_F(FlashHostTest, InteractiveMovieBlocksTheMouseAndStopPutsEverythingBack)
{
    // Declared before the host so that the renderer is still in place when the host is destroyed,
    // because stopping a movie draws a frame.
    RecordingRenderer renderer;
    ScopedRenderer scoped(&renderer);
    auto host = Host();
    ASSERT_TRUE(host->StartMovie(false, false, true));
    EXPECT_FALSE(player.blockerWindow);
    EXPECT_TRUE(player.interactiveWindow);
    // The movie area is the app size moved by the platform offset: 10 + 640 = 650 and 20 + 480 =
    // 500.
    EXPECT_EQ(RectText(player.area), "10,20,650,500");
    EXPECT_FALSE(platform.cursorShown);
    EXPECT_TRUE(platform.dialogBoxMode);
    EXPECT_TRUE(manager->IsMouseBlocked());
    EXPECT_EQ(platform.calls.front(), "ReleaseCapture");

    player.variables["score"] = "12";
    EXPECT_STREQ(host->GetVariable("score", "0").c_str(), "12");
    // The fake answers "undefined" for a name it does not hold, and the host must turn that into
    // the caller's default.
    EXPECT_STREQ(host->GetVariable("unset", "0").c_str(), "0");  // "undefined"
    EXPECT_TRUE(host->SetVariable("name", "Tilly"));
    EXPECT_EQ(player.variables["name"], "Tilly");
    EXPECT_TRUE(host->IsPlaying());
    player.playing = false;
    EXPECT_FALSE(host->IsPlaying());

    // Cleared so that the Fill found below can only come from the frame drawn by StopMovie.
    renderer.calls.clear();
    host->StopMovie();
    EXPECT_TRUE(NoWindowsLeft());
    EXPECT_TRUE(platform.cursorShown);
    EXPECT_FALSE(platform.dialogBoxMode);
    EXPECT_FALSE(manager->IsMouseBlocked());
    EXPECT_NE(std::find(platform.calls.begin(), platform.calls.end(), "FocusGameWindow"), platform.calls.end());
    // One frame of the root window's background covers the movie's picture.
    EXPECT_EQ(renderer.Matching("Fill"), std::vector<std::string>{"Fill 0,0,800,600"});

    // A second stop (and the destructor) change nothing more.
    platform.calls.clear();
    host->StopMovie();
    host.reset();
    EXPECT_TRUE(platform.calls.empty());
}

// Stopping restores the cursor state found at the start; showing it unconditionally would fail
// here.
TEST_F(FlashHostTest, CursorHiddenBeforeTheMovieStaysHiddenAfter)
{
    platform.cursorShown = false;
    auto host = Host();
    ASSERT_TRUE(host->StartMovie(false, false, false));
    host->StopMovie();
    EXPECT_FALSE(platform.cursorShown);
}

// A movie that is not interactive gets a blocker window instead of a blocked window manager. The
// test calls the sink as that window would, and the sink's result tells whether the game took the
// event.
TEST_F(FlashHostTest, BlockerWindowPassesKeysAndTheLeftButtonToTheGame)
{
    ProbeWindow* probe = Add(screen, "probe", TRect(0, 0, 800, 600));
    probe->takeKeys = true;
    manager->SetFocus(probe);
    auto host = Host();
    ASSERT_TRUE(host->StartMovie(false, false, false));
    ASSERT_TRUE(player.blockerWindow);
    EXPECT_FALSE(manager->IsMouseBlocked());
    ASSERT_TRUE(player.sink);
    EXPECT_TRUE(player.sink(Event(kPlatformEventKeyDown, 0, 0, 65)));
    EXPECT_NE(std::find(log.begin(), log.end(), "probe:KeyDown 65/0"), log.end());
    // Other buttons stay with the blocker window.
    EXPECT_FALSE(player.sink(Event(kPlatformEventOtherButton, 5, 5, 2)));
    // The fake empties its sink only in DestroyBlockerWindow, so an empty sink proves the host
    // closed the blocker.
    host.reset();
    EXPECT_FALSE(player.sink);
}

// The window script's movie functions.
class MovieScriptTest : public FlashHostTest {
protected:
    // The script is made after the fixture is ready and deleted before it is torn down, since a
    // movie it still plays uses the player record and the platform host.
    void SetUp() override {
        FlashHostTest::SetUp();
        script = new TWindowScript();
    }
    void TearDown() override {
        delete script;
        FlashHostTest::TearDown();
    }
    // A failed ASSERT leaves only this helper, so the calling test carries on after a script
    // error.
    void Run(const std::string& text) { ASSERT_EQ(script->DoLuaString(str(text.c_str())), 0) << text; }
    std::string Global(const char* name) { return LuaGlobalText(script->GetLuaState(), name); }

    TWindowScript* script = nullptr;
};

TEST_F(MovieScriptTest, PlatformBackendHasNoPlayer)
{
    // Removes the fake set by SetUp, so the script's host falls back to the platform's own
    // backend.
    SetMovieBackendMaker(nullptr);
    LogCapture capture;
    Run("started = _StartMovie('intro.swf', true, true); ready = IsMovieReady(); playing = _IsMoviePlaying(); "
        "value = _GetMovieVariable('x', 'dflt'); set = _SetMovieVariable('x', '1'); StopMovie(); "
        "empty = _StartMovie('', false, false)");
    EXPECT_EQ(Global("started") + Global("ready") + Global("playing") + Global("set") + Global("empty"),
              "falsefalsefalsefalsefalse");
    EXPECT_EQ(Global("value"), "dflt");
    EXPECT_TRUE(capture.Contains("StartMovie: no movie player is present for intro.swf"));
    EXPECT_TRUE(platform.calls.empty());
    EXPECT_FALSE(manager->IsMouseBlocked());
    EXPECT_EQ(script->GetMovie(), nullptr);
}

TEST_F(MovieScriptTest, FunctionsDriveTheScriptsOneHost)
{
    // The last argument makes the movie interactive, so no blocker window is created. The number 3
    // reaches the player as the text "3".
    Run("started = _StartMovie('intro.swf', false, true); ready = IsMovieReady(); playing = _IsMoviePlaying(); "
        "set = _SetMovieVariable('level', 3)");
    EXPECT_EQ(Global("started") + Global("ready") + Global("playing") + Global("set"), "truetruetruetrue");
    EXPECT_EQ(player.variables["level"], "3");
    EXPECT_EQ(player.properties.count("FlashVars"), 0u);
    Run("value = _GetMovieVariable('level', 'none'); other = _GetMovieVariable('other', 'none')");
    EXPECT_EQ(Global("value") + "/" + Global("other"), "3/none");

    // Once the movie ends, reads give the default and writes are refused.
    player.playing = false;
    // The player record still holds level = 3, so "none" shows that the host checks for a playing
    // movie before it reads.
    Run("value = _GetMovieVariable('level', 'none'); set = _SetMovieVariable('level', 4)");
    EXPECT_EQ(Global("value") + Global("set"), "nonefalse");

    Run("StopMovie(); ready = IsMovieReady()");
    EXPECT_EQ(Global("ready"), "false");
    EXPECT_TRUE(NoWindowsLeft());
    EXPECT_FALSE(manager->IsMouseBlocked());

    // A failed start keeps no host; the window script's end stops a playing one.
    player.failProperty = "Movie";
    Run("started = _StartMovie('intro.swf', true, false); ready = IsMovieReady()");
    EXPECT_EQ(Global("started") + Global("ready"), "falsefalse");
    player.failProperty.clear();
    Run("started = _StartMovie('intro.swf', false, true)");
    ASSERT_EQ(Global("started"), "true");
    // A second start stops the first movie before the new one begins.
    player.calls.clear();
    Run("started = _StartMovie('intro.swf', false, true)");
    ASSERT_EQ(Global("started"), "true");
    ASSERT_GE(player.calls.size(), 2u);
    // An interactive movie has no blocker, and version queries are not recorded, so the old
    // window's end and the new window's start are neighbours in the list.
    EXPECT_EQ(player.calls[0], "DestroyMovieWindow");
    EXPECT_EQ(player.calls[1], "CreateMovieWindow");
    EXPECT_TRUE(manager->IsMouseBlocked());
    delete script;
    // Set to null so that TearDown's delete does nothing.
    script = nullptr;
    EXPECT_TRUE(NoWindowsLeft());
    EXPECT_TRUE(platform.cursorShown);
    EXPECT_FALSE(manager->IsMouseBlocked());
}

TEST_F(MovieScriptTest, FunctionsLeftInAStateThatOutlivedItsScriptDoNothing)
{
    // A window script on a thread of another script's state leaves its
    // functions behind in that state when it goes.
    lua_State* L = script->GetLuaState();
    lua_State* thread = lua_newthread(L);
    // Takes the thread off the stack and anchors it in the registry, so the garbage collector
    // cannot free it while the borrowed script uses it.
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    // The thread shares its globals with the main state, so this constructor's functions replace
    // the ones script registered, and Global can read what the borrowed script sets.
    auto* borrowed = new TWindowScript(thread);
    ASSERT_EQ(borrowed->DoLuaString("started = _StartMovie('intro.swf', false, false)"), 0);
    ASSERT_EQ(Global("started"), "true");
    delete borrowed;
    EXPECT_TRUE(NoWindowsLeft());
    player.calls.clear();
    Run("a = _StartMovie('intro.swf', true, true); b = IsMovieReady(); c = _GetMovieVariable('x', 'd'); "
        "d = _SetMovieVariable('x', 'y'); StopMovie()");
    // Reads as false, false, "d", false: the variable read gives back its default and the other
    // results are false.
    EXPECT_EQ(Global("a") + Global("b") + Global("c") + Global("d"), "falsefalsedfalse");
    EXPECT_TRUE(player.calls.empty());
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

}  // namespace
