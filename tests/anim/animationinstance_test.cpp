// Animation instances on a hand-driven clock: the time bookkeeping, the
// key-frame walk (holds, the 200 ms step, pauses, jumps, switches, zero
// holds, endless jumps) and Lua key frames in a scratch script with their
// gAnimData entry.
#include <gtest/gtest.h>

#include <lua.hpp>

#include "core/anim/animatedtextureimpl.h"
#include "core/anim/animationinstance.h"
#include "core/asset/assetmanager.h"
#include "core/file/path.h"
#include "core/script/script.h"
#include "core/window/windowscript.h"
#include "support/handclock.h"
#include "support/logcapture.h"
#include "support/strprint.h"

namespace TR50 {
namespace {

using TR50Test::HandClock;

// A texture whose timelines come from XML text; nothing else is loaded.
class Sheet : public TAnimatedTextureImpl {
public:
    // The state is set by hand because the sheet never goes through a load; its content arrives
    // later through ReadXmlText.
    explicit Sheet(const char* name) : TAnimatedTextureImpl(name) { SetLoadState(kLoaded); }
};

// Wraps the given timelines in a description with one image and four 1x1 frames, so key frames can
// name frames 1 to 4. The XML counts frames from 1 while GetFrame counts from 0: frame='3' is
// reported as 2. A parse failure is recorded by EXPECT_TRUE, but the sheet is still returned and
// the test runs on.
std::shared_ptr<Sheet> MakeSheet(const char* name, const std::string& timelines) {
    auto sheet = std::make_shared<Sheet>(name);
    std::string xml = "<a><img name='i.png'/><framelist>";
    for (int i = 0; i < 4; ++i) xml += "<frame x='0' y='0' w='1' h='1'/>";
    xml += "</framelist>" + timelines + "</a>";
    EXPECT_TRUE(sheet->ReadXmlText(xml.data(), xml.size(), name));
    return sheet;
}

// The test bodies hold their instances in locals, which go out of scope before TearDown clears the
// script source and before the fixture's script is destroyed. Keep that order, since an instance
// may still have an entry in the script to remove when it dies.
class AnimationInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The source is a callback that captures the fixture, so TearDown has to clear it before
        // the fixture goes away.
        T2dAnimationInstance::SetScriptSource([this] { return script.get(); });
    }
    void TearDown() override { T2dAnimationInstance::SetScriptSource(nullptr); }

    // An instance of the sheet's timeline on the hand clock, at time 0.
    T2dAnimationInstancePtr Play(const std::shared_ptr<Sheet>& sheet, const char* timeline = "main") {
        // The clock goes back to 0 before Create so that the instance starts there. Instances from
        // earlier Play calls in the same test share this clock and see it jump back too, so finish
        // with one before playing the next.
        clock->now = 0;
        return T2dAnimationInstance::Create(sheet->FindAnimation(timeline), clock);
    }
    // Updates at the given clock time.
    static void At(const T2dAnimationInstancePtr& i, HandClock& c, int32_t ms) {
        // The clock is a parameter because a test can move an instance to another clock with
        // SetClock; pass the one the instance reads now, or the Update sees no time pass.
        c.now = ms;
        i->Update();
    }
    // Evaluates a Lua expression by putting "return " in front of it and gives its value as text:
    // "nil" for nil, the text of a string or number, and "?" for other types such as tables and
    // booleans. To look at a table, ask for its type(...) or for one field.
    std::string Global(const char* chunk) {
        lua_State* L = script->GetLuaState();
        int top = lua_gettop(L);
        script->DoLuaString(str("return ") + chunk, -1, 1);
        // The text is copied into v before lua_settop drops the value, because the pointer from
        // lua_tostring is only good while the value is on the stack.
        std::string v = lua_isnil(L, -1) ? "nil" : lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
        lua_settop(L, top);
        return v;
    }

    std::shared_ptr<HandClock> clock = std::make_shared<HandClock>();
    std::unique_ptr<TScript> script = std::make_unique<TScript>();
};

// Updates rarely fall exactly on the end of a hold, so this pins down what happens to the
// overshoot. The first hold ends at 100 ms but is noticed at 112 (7 * 16, as 96 is too early).
TEST_F(AnimationInstanceTest, TwoFramesUpdatedEvery16Ms) {
    auto sheet = MakeSheet("hero", "<timeline frametime='100'><keyframe frame='1'/><keyframe frame='2'/></timeline>");
    auto i = Play(sheet);
    EXPECT_EQ(i->GetFrame(), -1) << "before the first Update";
    int32_t firstSecond = -1, stoppedAt = -1;
    for (int32_t t = 0; t <= 320; t += 16) {
        At(i, *clock, t);
        if (i->GetFrame() == 1 && firstSecond < 0) firstSecond = t;
        if (!i->IsRunning() && stoppedAt < 0) stoppedAt = t;
        EXPECT_EQ(i->GetFrame(), t < 100 ? 0 : 1) << t;
    }
    EXPECT_EQ(firstSecond, 112);  // the first update at or after 100 ms
    // The second hold counts from 100, where the first one ended, not from the update at 112. It
    // ends at 200, and the next update is 13 * 16 = 208; counting from 112 would have given 224.
    EXPECT_EQ(stoppedAt, 208);
    EXPECT_EQ(i->GetKeyIndex(), 1) << "stopped on the last key frame";
    EXPECT_NEAR(i->GetTime(), 0.2f, 1e-6f) << "clamped to the length";
}

// After the stall from 0 to 5000 the walk moves on by 200 ms only, which runs out two holds of 100
// ms and shows the third key frame. The other 4800 ms are dropped rather than caught up later: the
// third hold starts at clock time 5000 and ends at 5100.
TEST_F(AnimationInstanceTest, StallAdvancesAtMost200Ms) {
    auto sheet = MakeSheet("hero", "<timeline frametime='100'><keyframe frame='1'/><keyframe frame='2'/>"
                                   "<keyframe frame='3'/><keyframe frame='4'/></timeline>");
    auto i = Play(sheet);
    At(i, *clock, 0);
    At(i, *clock, 5000);
    EXPECT_EQ(i->GetFrame(), 2);
    At(i, *clock, 5050);
    EXPECT_EQ(i->GetFrame(), 2);
    At(i, *clock, 5100);
    EXPECT_EQ(i->GetFrame(), 3);
}

TEST_F(AnimationInstanceTest, PauseKeyFrameAndResume) {
    auto sheet = MakeSheet("hero", "<timeline frametime='100'><keyframe frame='1'/><keyframe time='pause'/>"
                                   "<keyframe frame='2'/><keyframe frame='3'/></timeline>");
    auto i = Play(sheet);
    At(i, *clock, 0);
    // The first hold ends at 100, so this Update walks onto the pause. The pause key frame names
    // no frame, and the one before it stays visible.
    At(i, *clock, 150);
    EXPECT_TRUE(i->IsPaused());
    EXPECT_EQ(i->GetFrame(), 0);
    EXPECT_NEAR(i->GetElapsed(), 0.15f, 1e-6f) << "paused at the Update that reached the pause";
    At(i, *clock, 250);
    EXPECT_EQ(i->GetFrame(), 0);
    EXPECT_NEAR(i->GetTime(), 0.25f, 1e-6f) << "GetTime does not stop for pauses";
    EXPECT_NEAR(i->GetElapsed(), 0.15f, 1e-6f);
    // The length is 0.3 s, from three key frames of 100 ms; the pause key frame adds nothing to
    // it.
    At(i, *clock, 900);
    EXPECT_NEAR(i->GetTime(), 0.3f, 1e-6f) << "clamped to the length";
    // Resuming steps past the pause inside Pause(false) itself, without an Update. One millisecond
    // later the key frame after that is shown, so the one entered by resuming does not get its 100
    // ms.
    i->Pause(false);
    EXPECT_EQ(i->GetFrame(), 1) << "the next key frame runs at once";
    At(i, *clock, 901);
    EXPECT_EQ(i->GetFrame(), 2) << "and counts as run out at the next Update";
}

// Jump targets are key frame indexes counted from 0, or key frame names. This timeline has indexes
// 0 to 2, so "3" is the first illegal one. An illegal index is logged and an unknown name is not,
// but both end up at the first key frame just as the valid targets do.
TEST_F(AnimationInstanceTest, JumpsLoopOrAreLogged) {
    const struct {
        const char* target;
        bool logged;
    } cases[] = {{"0", false}, {"3", true}, {"start", false}, {"nowhere", false}};
    for (const auto& c : cases) {
        // A fresh capture for each case keeps the message of the "3" case from counting for the
        // cases after it.
        TR50Test::LogCapture log;
        auto sheet = MakeSheet("hero", std::string("<timeline frametime='100'><keyframe frame='1' name='start'/>"
                                                   "<keyframe frame='2'/><keyframe jumpto='") +
                                           c.target + "'/></timeline>");
        auto i = Play(sheet);
        // Frame 0 shows until 100 and frame 1 until 200, where the jump leads back to frame 0. At
        // 250 the second round is halfway through its first hold.
        for (int32_t t = 0; t <= 250; t += 10) At(i, *clock, t);
        EXPECT_TRUE(i->IsRunning()) << c.target;
        EXPECT_EQ(i->GetFrame(), 0) << c.target << ": back at the start after 200 ms";
        EXPECT_EQ(log.Contains("Animation failure: Timeline main has a jumpto command that references an illegal keyframe 3"),
                  c.logged)
            << c.target;
    }
}

// Two ways in which a walk could spin without using up time. A hold of 0 is treated as no end at
// all, so the instance stays on it and keeps running. A jump that leads to itself has no hold to
// wait on, so the instance logs it and stops instead of looping inside one Update.
TEST_F(AnimationInstanceTest, ZeroHoldIsNeverLeftAndSelfJumpStops) {
    auto sheet = MakeSheet("hero", "<timeline><keyframe frame='2'/><keyframe frame='3'/></timeline>"
                                   "<timeline name='self'><keyframe frame='1' time='10'/><keyframe jumpto='1' name='x'/></timeline>");
    auto i = Play(sheet);
    for (int32_t t = 0; t <= 1000; t += 100) At(i, *clock, t);
    EXPECT_EQ(i->GetFrame(), 1) << "frame time 0: the first key frame is never left";
    EXPECT_TRUE(i->IsRunning());

    TR50Test::LogCapture log;
    auto self = Play(sheet, "self");
    At(self, *clock, 0);
    // The 10 ms hold has run out, and key frame 1 jumps to index 1, which is itself.
    At(self, *clock, 20);
    EXPECT_FALSE(self->IsRunning());
    EXPECT_TRUE(log.Contains("Animation failure: Timeline self loops without a hold"));
}

// A switch target is either a timeline name in the same texture or "texture<timeline>" for another
// one. The angle brackets are escaped in the XML, and the texture name has an apostrophe in it,
// which is why that attribute uses double quotes.
TEST_F(AnimationInstanceTest, SwitchesByNameAndByTexture) {
    TAssetManager manager;
    auto other = MakeSheet("gfx/tilly's walk", "<timeline name='idle' frametime='100'><keyframe frame='4'/></timeline>");
    manager.RegisterAsset("gfx/tilly's walk", other, false);
    static const char kDescription[] = "<a/>";
    // The size leaves out the terminating zero, so the file's content is exactly the four
    // characters of the XML.
    RegisterMemoryFile("gfx/tilly's walk.xml", kDescription, sizeof kDescription - 1);
    auto sheet = MakeSheet("hero", "<timeline frametime='100'><keyframe frame='1'/><keyframe switchtotimeline='run'/></timeline>"
                                   "<timeline name='run' frametime='100'><keyframe frame='3'/></timeline>"
                                   "<timeline name='away' frametime='100'><keyframe frame='1'/>"
                                   "<keyframe switchtotimeline=\"gfx/tilly's walk&lt;idle&gt;\"/></timeline>"
                                   "<timeline name='bad' frametime='100'><keyframe frame='1'/><keyframe switchtotimeline='none'/>"
                                   "<keyframe frame='2'/><keyframe switchtotimeline='gfx/none&lt;idle&gt;'/></timeline>");
    auto i = Play(sheet);
    At(i, *clock, 0);
    At(i, *clock, 100);
    // The switch and the first key frame of the new timeline are handled in the same Update, so no
    // stale frame is shown in between.
    EXPECT_EQ(i->GetFrame(), 2);
    EXPECT_EQ(i->GetTimeline(), sheet->FindAnimation("run"));
    EXPECT_EQ(i->TakeHeldTexture(), nullptr) << "a switch by name holds no texture";

    auto away = Play(sheet, "away");
    At(away, *clock, 0);
    At(away, *clock, 100);
    EXPECT_EQ(away->GetFrame(), 3);
    EXPECT_EQ(away->GetTimeline(), other->FindAnimation("idle"));
    // The new timeline belongs to another texture, so the instance keeps that texture until the
    // caller takes it over.
    EXPECT_EQ(away->TakeHeldTexture(), other);
    EXPECT_EQ(away->TakeHeldTexture(), nullptr) << "taken once";

    TR50Test::LogCapture log;
    auto bad = Play(sheet, "bad");
    // Frame 0 holds to 100, the first failed switch falls through to frame 1, and at 200 the
    // second failed switch is the last key frame, so the walk ends there.
    for (int32_t t = 0; t <= 300; t += 50) At(bad, *clock, t);
    EXPECT_EQ(bad->GetFrame(), 1) << "failed switches go on with the next key frame";
    EXPECT_FALSE(bad->IsRunning());
    EXPECT_TRUE(log.Contains("Animation switch-to command has invalid target animation none"));
    EXPECT_TRUE(log.Contains("Animation switch-to command has invalid target animation gfx/none<idle>"));
    RegisterMemoryFile("gfx/tilly's walk.xml", nullptr, 0);
}

// The clock counts milliseconds, while SetTime, GetTime and GetElapsed use seconds. Each block
// plays its own instance and so starts again from clock time 0.
TEST_F(AnimationInstanceTest, TimeBookkeeping) {
    auto sheet = MakeSheet("hero", "<timeline frametime='1000'><keyframe frame='1'/><keyframe frame='2'/></timeline>");
    {
        TR50Test::LogCapture log;
        auto i = Play(sheet);
        At(i, *clock, 500);
        i->SetTime(0);
        EXPECT_FALSE(log.Contains("rewinding"));
        EXPECT_EQ(i->GetElapsed(), 0.0f);
        // The log line is only a warning: the elapsed time is still set to 1.5 s as asked. Setting
        // 0 is an ordinary restart and logs nothing.
        i->SetTime(1.5f);
        EXPECT_TRUE(log.Contains("Trelloc doesn't support arbitrary time offsets within a keyframed animation; rewinding."));
        EXPECT_NEAR(i->GetElapsed(), 1.5f, 1e-6f);
    }
    {
        // A clock set back below the start moves the start down to it.
        auto i = Play(sheet);
        At(i, *clock, 2000);
        clock->now = 1000;
        i->SetTime(0);  // start at 1000
        clock->now = 400;
        EXPECT_EQ(i->GetTime(), 0.0f);
        i->Update();
        At(i, *clock, 450);
        // The start has moved from 1000 down to 400, so 450 reads as 50 ms; measured from 1000 it
        // would have been 550 ms below zero.
        EXPECT_NEAR(i->GetElapsed(), 0.05f, 1e-6f) << "counts from the clock's new reading, not wrapped";
    }
    {
        // A new clock keeps the elapsed time; a non-zero one logs.
        TR50Test::LogCapture log;
        auto i = Play(sheet);
        auto second = std::make_shared<HandClock>();
        second->now = 7000;
        // The start moves along with the clock. Nothing has elapsed, so it becomes 7000 on the new
        // clock, and the reading of 7300 below gives 0.3 s.
        i->SetClock(second);
        EXPECT_FALSE(log.Contains("rewinding")) << "elapsed exactly 0";
        At(i, *second, 7300);
        auto third = std::make_shared<HandClock>();
        i->SetClock(third);
        EXPECT_TRUE(log.Contains("rewinding"));
        EXPECT_NEAR(i->GetElapsed(), 0.3f, 1e-6f);
        EXPECT_EQ(i->GetClock(), third);
    }
    {
        // Paused at clock time 0 is paused.
        auto i = Play(sheet);
        // A pause time of 0 must not be taken for "not paused". The 300 ms spent paused are left
        // out after resuming, so clock time 400 reads as 0.1 s.
        i->Pause(true);
        EXPECT_TRUE(i->IsPaused());
        clock->now = 300;
        EXPECT_EQ(i->GetElapsed(), 0.0f);
        i->Pause(false);
        EXPECT_EQ(i->GetElapsed(), 0.0f);
        clock->now = 400;
        EXPECT_NEAR(i->GetElapsed(), 0.1f, 1e-6f);
    }
}

// Each Lua key frame gets a table thisAnim, and the instance reads its fields once the code has
// run: delay replaces the key frame's hold, jumpto picks the next key frame, and textureframe sets
// the frame shown.
TEST_F(AnimationInstanceTest, LuaKeyFramesSetTheFieldsTheInstanceReads) {
    auto sheet = MakeSheet("gfx/tilly's walk",
                           "<timeline name='delay' frametime='100'><keyframe frame='1'/><keyframe lua='thisAnim.delay = 500'/>"
                           "<keyframe frame='2'/><keyframe frame='3'/></timeline>"
                           "<timeline name='jump' frametime='100'><keyframe frame='1'/>"
                           "<keyframe lua='thisAnim.delay = 500; thisAnim.jumpto = 3'/><keyframe frame='2'/><keyframe frame='4'/></timeline>"
                           "<timeline name='show' frametime='100'><keyframe frame='1'/><keyframe lua='thisAnim.textureframe = 3'/>"
                           "<keyframe frame='2'/></timeline>"
                           "<timeline name='where' frametime='100'><keyframe lua=\"seen = thisAnim.current.a .. '|' .. thisAnim.current.kf\"/>"
                           "<keyframe frame='1'/></timeline>");
    const struct {
        // In "delay" the Lua key frame starts at 100 and holds 500 ms, so frame 1 appears at 600
        // and frame 2 at 700. In "jump" the same hold ends at index 3, skipping frame='2'. In
        // "show" textureframe counts from 0, unlike the XML, and with no delay set the timeline's
        // 100 ms apply.
        const char* timeline;
        std::vector<std::pair<int32_t, int32_t>> frames;  // clock time, frame shown
    } cases[] = {
        {"delay", {{0, 0}, {99, 0}, {100, 0}, {599, 0}, {600, 1}, {699, 1}, {700, 2}}},
        {"jump", {{0, 0}, {100, 0}, {599, 0}, {600, 3}}},
        {"show", {{0, 0}, {100, 3}, {199, 3}, {200, 1}}},
    };
    for (const auto& c : cases) {
        auto i = Play(sheet, c.timeline);
        int32_t t = 0;
        for (auto [until, frame] : c.frames) {
            // Small steps: one Update advances at most 200 ms.
            for (; t < until; t += 10) At(i, *clock, t);
            // The time asked for is always hit exactly, even when the steps of 10 pass over it
            // (99, 599). Assigning t here makes the next stretch start from this point.
            At(i, *clock, t = until);
            EXPECT_EQ(i->GetFrame(), frame) << c.timeline << " at " << t;
        }
    }
    // thisAnim.current names the texture and timeline, quote and all; the
    // entry goes with the instance.
    auto where = Play(sheet, "where");
    At(where, *clock, 0);
    EXPECT_EQ(Global("seen"), "gfx/tilly's walk<where>|0");
    // The key is copied into a std::string because it is still needed after the instance is gone,
    // to look for the removed entry.
    std::string key = where->GetTableKey().c_str();
    EXPECT_EQ(key.size(), 10u);
    EXPECT_EQ(Global(("type(gAnimData['" + key + "'])").c_str()), "table");
    EXPECT_EQ(Global(("gAnimData['" + key + "'].defaultframetime").c_str()), "-2");
    where.reset();
    EXPECT_EQ(Global(("gAnimData['" + key + "']").c_str()), "nil");
}

TEST_F(AnimationInstanceTest, LuaSwitchDefaultTimeAndPauses) {
    TR50Test::LogCapture log;
    auto sheet = MakeSheet("hero",
                           "<timeline name='go'><keyframe lua=\"thisAnim.defaulttime = 40; thisAnim.switchtotimeline = 'run'; "
                           "thisAnim.jumpto = 'second'\"/></timeline>"
                           "<timeline name='run'><keyframe frame='1'/><keyframe frame='3' name='second'/><keyframe frame='4'/></timeline>"
                           "<timeline name='stop' frametime='100'><keyframe lua='thisAnim.delay = -1'/><keyframe frame='2'/></timeline>"
                           "<timeline name='lost' frametime='100'><keyframe lua=\"thisAnim.switchtotimeline = 'none'; thisAnim = 5\"/>"
                           "<keyframe lua=\"thisAnim.jumpto = 'none'\"/><keyframe frame='2'/></timeline>");
    auto i = Play(sheet, "go");
    At(i, *clock, 0);
    // One Lua key frame sets three fields and all take effect in this Update. The jump is looked
    // up in the timeline switched to: only "run" has a key frame named "second".
    EXPECT_EQ(i->GetTimeline(), sheet->FindAnimation("run"));
    EXPECT_EQ(i->GetDefaultFrameTime(), 40);
    EXPECT_EQ(i->GetFrame(), 2) << "restarted at the key frame the jump names";
    // "run" has no frametime of its own, so the 40 ms set from Lua serve as its hold, where the
    // default would otherwise never let it move on.
    At(i, *clock, 40);
    EXPECT_EQ(i->GetFrame(), 3) << "holds the instance's default time";

    auto stop = Play(sheet, "stop");
    // A delay of -1 set from Lua pauses the instance, as a pause key frame in the XML does.
    At(stop, *clock, 0);
    EXPECT_TRUE(stop->IsPaused());
    stop->Pause(false);
    At(stop, *clock, 1);
    At(stop, *clock, 2);
    EXPECT_EQ(stop->GetFrame(), 1);

    auto lost = Play(sheet, "lost");
    At(lost, *clock, 0);
    EXPECT_TRUE(log.Contains("left thisAnim without a table"));
    // The first key frame does not keep its 100 ms hold once thisAnim is lost, so the second one
    // has run by now. Its jump to an unknown name pauses, whereas an unknown jumpto in the XML
    // goes back to the first key frame.
    At(lost, *clock, 10);
    EXPECT_TRUE(lost->IsPaused()) << "a jump to an unknown name reads the pause record";
    EXPECT_EQ(lost->GetCurrentKeyFrame().time, kKeyFramePause);
}

TEST_F(AnimationInstanceTest, GosubAndReturnsubOfTheWindowLibrary) {
    TWindowScript windowScript;
    // Gosub and Returnsub come from the window script, so it takes the place of the fixture's
    // plain script here. The cast gives the lambda the return type TScript*.
    T2dAnimationInstance::SetScriptSource([&] { return static_cast<TScript*>(&windowScript); });
    TAssetManager manager;
    auto sheet = MakeSheet("gfx/hero", "<timeline frametime='100'><keyframe frame='1'/><keyframe lua=\"Gosub('sub')\"/>"
                                       "<keyframe frame='3'/></timeline>"
                                       "<timeline name='sub' frametime='100'><keyframe frame='2'/><keyframe lua='Returnsub()'/></timeline>");
    manager.RegisterAsset("gfx/hero", sheet, false);
    static const char kDescription[] = "<a/>";
    RegisterMemoryFile("gfx/hero.xml", kDescription, sizeof kDescription - 1);
    auto i = Play(sheet);
    // Gosub at 100 shows the first frame of "sub" at once. Returnsub at 200 comes back to the key
    // frame after the call, which shows frame 2, and the timeline ends at 300. Neither Lua key
    // frame adds a hold of its own.
    const std::pair<int32_t, int32_t> want[] = {{0, 0}, {100, 1}, {200, 2}, {300, 2}};
    int32_t t = 0;
    for (auto [until, frame] : want) {
        for (; t < until; t += 10) At(i, *clock, t);
        At(i, *clock, t = until);
        EXPECT_EQ(i->GetFrame(), frame) << t;
    }
    EXPECT_EQ(i->GetTimeline(), sheet->FindAnimation("main")) << "back in the calling timeline";
    EXPECT_FALSE(i->IsRunning());
    EXPECT_EQ(i->TakeHeldTexture(), sheet) << "the return names the texture";
    i.reset();
    RegisterMemoryFile("gfx/hero.xml", nullptr, 0);
}

TEST_F(AnimationInstanceTest, NoLuaWithoutALuaKeyFrame) {
    auto sheet = MakeSheet("hero", "<timeline frametime='100'><keyframe frame='1'/></timeline>");
    auto i = Play(sheet);
    At(i, *clock, 0);
    i.reset();
    // gAnimData is made only when a Lua key frame needs it, and the instance's end does not create
    // it either.
    EXPECT_EQ(Global("gAnimData"), "nil");
    // Without a timeline the instance reads the pause record and pauses.
    auto none = T2dAnimationInstance::Create(nullptr, clock);
    none->Update();
    EXPECT_TRUE(none->IsPaused());
    EXPECT_EQ(none->GetKeyFrameCount(), 0);
    EXPECT_EQ(none->GetTime(), 0.0f);
}

}  // namespace
}  // namespace TR50
