// The animated sprite: frames, key-framed and scripted playback on the
// platform task list, the script vocabulary's frame and alpha steps, pause
// and playing state through the sprite tree, and stops and removals coming
// from the sprite's own script. Time is the engine time source, moved by
// hand; the task list belongs to a small test application host.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/asset/assetmanager.h"
#include "core/file/path.h"
#include "core/script/script.h"
#include "game/framework/animatedsprite.h"
#include "support/logcapture.h"
#include "support/taskhost.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// Frames of w = 10 + i, h = 20, registration (3, 4), with a script text and
// key-framed timelines added by the test.
class Sheet : public TAnimatedTexture {
public:
    Sheet(int frames, const char* script) : TAnimatedTexture(str("anims/sheet.xml"))
    {
        // The data is filled in by hand, so the texture is marked as loaded instead of being read
        // from its file.
        SetLoadState(kLoaded);
        TAnimatedTextureData& d = Data();
        d.frameCount = frames;
        d.frames.resize(size_t(frames));
        for (int i = 0; i < frames; ++i) {
            // Each frame has its own width, so a measured rectangle shows which frame it came
            // from: frame 2 is 12 wide.
            d.frames[size_t(i)].w = 10 + i;
            d.frames[size_t(i)].h = 20;
            d.frames[size_t(i)].regX = 3;
            d.frames[size_t(i)].regY = 4;
        }
        d.script = script;
        // The script state takes this folder into its package.path, which the vocabulary test
        // checks.
        d.folder = "anims/";
    }
    // A timeline showing each frame for its time.
    void AddTimeline(const char* name, std::vector<std::pair<int, int>> frameTimes)
    {
        auto timeline = std::make_shared<TKeyFramedAnimation>(str(name), 100);
        for (auto [frame, time] : frameTimes) {
            T2dKeyFrame key;
            key.type = kKeyFrameShow;
            key.frame = frame;
            key.time = time;
            timeline->GetKeyFrames().PushBack(key);
        }
        // Done after the last key is in; a test that adds keys later has to call it again.
        timeline->ResolveJumpTargets();
        Data().animations[str(name)] = timeline;
    }
};

// Gives each test a task list and a clock moved by hand, so nothing runs until the test plays,
// draws or advances.
class AnimatedSpriteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must be in place before a sprite plays, since its animation runs on this host's task
        // list.
        TAppHost::Set(&host);
        now = 1000;
    }
    void TearDown() override
    {
        // The sprites go first, because letting go of a running one leaves a task that still needs
        // some passes to finish.
        keep.clear();
        // The reapers of sprites that died running.
        for (int i = 0; i < 3; ++i) host.tasks.RunTasks(0);
        // A task left over here means that a stopped or dead animation wasn't cleaned up. The
        // expectation doesn't end the function, so the list is emptied and the host removed even
        // then.
        EXPECT_EQ(host.tasks.GetCount(), 0u);
        host.tasks.DeleteAll();
        TAppHost::Set(nullptr);
    }

    // The returned pointer stays valid until TearDown because keep holds a reference. Sprites are
    // kept in the order they are made, which tests rely on when they use keep by index.
    DAnimatedSprite* MakeSprite(const std::shared_ptr<Sheet>& sheet)
    {
        TSpritePtr sprite = DAnimatedSprite::Create(0);
        if (sheet) sprite->SetTexture(sheet);
        keep.push_back(sprite);
        return static_cast<DAnimatedSprite*>(sprite.get());
    }
    // Moves time on and runs the update pass.
    void Advance(int ms)
    {
        now += ms;
        host.tasks.RunTasks(0);
    }
    // Reads a Lua global as text. Numbers come back as their digits; a value that is neither
    // string nor number gives its type name, such as "nil".
    static std::string Global(DAnimatedSprite* sprite, const char* name)
    {
        lua_State* L = sprite->GetHolder().script->GetLuaState();
        lua_getfield(L, LUA_GLOBALSINDEX, name);
        const char* text = lua_tostring(L, -1);
        std::string value = text ? text : lua_typename(L, lua_type(L, -1));
        // Takes the value off again so that repeated reads don't fill the Lua stack.
        lua_pop(L, 1);
        return value;
    }

    LogCapture log;
    TaskHost host;
    ManualEngineTime time;
    // Refers to the time source's own variable, so assigning to it moves engine time.
    int32_t& now = ManualEngineTime::Now();
    std::vector<TSpritePtr> keep;
};

TEST_F(AnimatedSpriteTest, SetFrameKeepsInRangeFramesAndIgnoresBelowMinusOne)
{
    // Without a texture a sprite still counts as having one frame.
    EXPECT_EQ(MakeSprite(nullptr)->GetFrameCount(), 1);
    auto sheet = std::make_shared<Sheet>(4, "");
    DAnimatedSprite* sprite = MakeSprite(sheet);
    EXPECT_EQ(sprite->GetFrameCount(), 4);
    struct Case {
        // The frame the sprite keeps and the frame its shared texture shows are separate values.
        // The rows build on each other: an ignored frame leaves what the row before had set.
        int set, frame, textureFrame;
    } cases[] = {
        {2, 2, 2},
        {-2, 2, 2},   // ignored
        {-1, -1, -1}, // nothing shown
        {3, 3, 3},
        {4, 4, 3},    // kept, but the texture has no such frame
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        sprite->SetFrame(c.set);
        EXPECT_EQ(sprite->GetFrame(), c.frame) << c.set;
        EXPECT_EQ(sheet->GetCurrentFrame(), c.textureFrame) << c.set;
    }
    // Another sprite sharing the texture moves its frame; drawing shows
    // this sprite's own again.
    sprite->SetFrame(1);
    sheet->SetCurrentFrame(3);
    sprite->Draw(TDrawSpec(), -1);
    EXPECT_EQ(sheet->GetCurrentFrame(), 1);
}

TEST_F(AnimatedSpriteTest, ScriptFramesStepByTheFrameDelay)
{
    // Scripts count frames from 1 and GetFrame from 0, so frames({3, 1}) shows 2 and then 0.
    auto sheet = std::make_shared<Sheet>(5,
                                         "function A() frames({3, 1}) end\n"
                                         "function B() delay(40); framerange(4, 2) end\n"
                                         "function C() looprange(2, 1, 2) end\n");
    struct Step {
        // Milliseconds since the step before, and the frame expected after that pass.
        int advance, frame;
        bool playing;
    };
    // The default delay is 16 ms, and the last frame waits for its delay too: A shows frames at 0
    // and 16 and ends at 32. B runs backwards from 4 to 2 with 40 ms each. C plays the range 1 to
    // 2 twice, so it ends after four delays at 64.
    struct Case {
        const char* anim;
        std::vector<Step> steps;
    } cases[] = {
        {"A", {{0, 2, true}, {15, 2, true}, {1, 0, true}, {15, 0, true}, {1, 0, false}}},
        {"B", {{0, 3, true}, {39, 3, true}, {1, 2, true}, {40, 1, true}, {40, 1, false}}},
        {"C", {{0, 0, true}, {16, 1, true}, {16, 0, true}, {16, 1, true}, {16, 1, false}}},
    };
    for (const Case& c : cases) {
        DAnimatedSprite* sprite = MakeSprite(sheet);
        sprite->Play(c.anim);
        int at = 0;
        for (const Step& s : c.steps) {
            Advance(s.advance);
            at += s.advance;
            EXPECT_EQ(sprite->GetFrame(), s.frame) << c.anim << " at " << at;
            EXPECT_EQ(sprite->IsPlaying(0), s.playing) << c.anim << " at " << at;
        }
    }
}

TEST_F(AnimatedSpriteTest, FadesStepAlphaOncePerFrame)
{
    // fadeout(4) takes a quarter off alpha with each frame shown and stays at 0 for the rest of
    // the six. fadein(2) adds a half per frame and stops at 1.
    auto sheet = std::make_shared<Sheet>(2,
                                         "function Out() fadeout(4); loop(6, {1}) end\n"
                                         "function In() setAlpha(0); fadein(2); frames({2, 2, 2}) end\n");
    struct Case {
        const char* anim;
        std::vector<float> alphas;
    } cases[] = {
        {"Out", {0.75f, 0.5f, 0.25f, 0.0f, 0.0f, 0.0f}},
        {"In", {0.5f, 1.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        DAnimatedSprite* sprite = MakeSprite(sheet);
        sprite->Play(c.anim);
        for (size_t i = 0; i < c.alphas.size(); ++i) {
            // Play already shows the first frame and takes the first fade step, so time moves only
            // from the second value on.
            if (i) Advance(16);
            EXPECT_FLOAT_EQ(sprite->GetDrawSpec().alpha, c.alphas[i]) << c.anim << " step " << i;
        }
    }
}

TEST_F(AnimatedSpriteTest, KeyFramedAnimationComesBeforeTheScriptFunction)
{
    auto sheet = std::make_shared<Sheet>(5,
                                         "function walk() frames({1}) end\n"
                                         "function talk() frames({5}) end\n");
    // Has the same name as a script function that would show frame 0, so the frame tells which of
    // the two was played.
    sheet->AddTimeline("walk", {{2, 100}, {3, 100}});
    DAnimatedSprite* sprite = MakeSprite(sheet);
    sprite->Play("walk");
    // A timeline needs no coroutine, so playing it leaves the sprite without a script thread.
    EXPECT_FALSE(sprite->HasScript());
    sprite->Draw(TDrawSpec(), -1);
    EXPECT_EQ(sprite->GetFrame(), 2);
    EXPECT_TRUE(sprite->IsPlaying(0));
    // Timelines move on when the sprite is drawn, so time is changed directly and no task pass is
    // needed.
    now += 100;
    sprite->Draw(TDrawSpec(), -1);
    EXPECT_EQ(sprite->GetFrame(), 3);
    // A frame set from outside stays until the timeline shows another.
    sprite->SetFrame(1);
    sprite->Draw(TDrawSpec(), -1);
    EXPECT_EQ(sprite->GetFrame(), 1);
    // Both keys lasted 100 ms, so at 200 the timeline is over.
    now += 100;
    sprite->Draw(TDrawSpec(), -1);
    EXPECT_FALSE(sprite->IsPlaying(0));
    // The script function of another name plays as a coroutine.
    sprite->Play("talk");
    EXPECT_TRUE(sprite->HasScript());
    // The coroutine runs up to its first wait inside Play, so the frame is there without a pass.
    EXPECT_EQ(sprite->GetFrame(), 4);
    sprite->StopAnimation();
    EXPECT_FALSE(sprite->IsPlaying(0));
}

TEST_F(AnimatedSpriteTest, DrawingTakesOverTheTextureATimelineSwitchedTo)
{
    TAssetManager assets;
    static const char kDescription[] = "<animation/>";
    // The length leaves out the terminating zero of the text.
    RegisterMemoryFile("anims/other.xml", kDescription, sizeof kDescription - 1);
    auto other = std::make_shared<Sheet>(6, "");
    other->AddTimeline("run", {{5, 100}, {4, 100}});
    assets.RegisterAsset("anims/other", other, false);
    auto sheet = std::make_shared<Sheet>(3, "");
    sheet->AddTimeline("walk", {{1, 50}});
    T2dKeyFrame toOther;
    toOther.type = kKeyFrameSwitch;
    // The asset name comes first and the animation to play there follows in angle brackets.
    toOther.argument = "anims/other<run>";
    sheet->FindAnimation("walk")->GetKeyFrames().PushBack(toOther);
    // Resolved again because the switch key was added after AddTimeline had done it.
    sheet->FindAnimation("walk")->ResolveJumpTargets();

    DAnimatedSprite* sprite = MakeSprite(sheet);
    sprite->Play("walk");
    sprite->Draw(TDrawSpec(), -1);
    EXPECT_EQ(sprite->GetFrame(), 1);
    // The only frame shown by "walk" lasts 50 ms, so the next draw reaches the switch.
    now += 50;
    sprite->Draw(TDrawSpec(), -1);
    // The switch's first frame, on the texture it brought in.
    EXPECT_EQ(sprite->GetAnimatedTexture(), other);
    EXPECT_EQ(sprite->GetTexture(), other);
    EXPECT_EQ(sprite->GetFrame(), 5);
    EXPECT_EQ(other->GetCurrentFrame(), 5);
    // The new timeline counts from the switch: its first key lasts 100 ms, then frame 4 follows.
    now += 100;
    sprite->Draw(TDrawSpec(), -1);
    EXPECT_EQ(sprite->GetFrame(), 4);
    assets.RemoveAsset("anims/other");
    RegisterMemoryFile("anims/other.xml", nullptr, 0);
}

TEST_F(AnimatedSpriteTest, UnknownNamesAndFailingFunctionsAreLogged)
{
    // E fails when it runs, while notAFunction exists as a global but can't be called; it must be
    // treated like a missing name.
    auto sheet = std::make_shared<Sheet>(3,
                                         "function A() loop(100, {1, 2}) end\n"
                                         "function E() error('boom') end\n"
                                         "notAFunction = 3\n");
    DAnimatedSprite* sprite = MakeSprite(sheet);
    sprite->Play("A");
    Advance(16);
    EXPECT_EQ(sprite->GetFrame(), 1);
    for (const char* name : {"missing", "notAFunction"}) {
        sprite->Play(name);
        char line[128];
        // The message holds the sprite's address, so the expected line is built from this very
        // sprite.
        snprintf(line, sizeof line, "DAnimatedSprite[%p]::Play(%s) no such anim", static_cast<void*>(sprite), name);
        EXPECT_TRUE(log.Contains(line)) << log.Text();
        // The animation that ran before has stopped.
        EXPECT_FALSE(sprite->IsPlaying(0));
        Advance(16);
        // Stopping leaves the last frame on show, and the old loop, which would have changed it by
        // now, no longer runs.
        EXPECT_EQ(sprite->GetFrame(), 1);
    }
    sprite->Play("E");
    // 2 is Lua's code for a runtime error. The function fails in the first resume, inside Play, so
    // no pass is needed before the check.
    EXPECT_TRUE(log.Contains("::Play(E): lua_resume [2] error: ")) << log.Text();
    EXPECT_TRUE(log.Contains("boom"));
    EXPECT_FALSE(sprite->IsPlaying(0));
    // A texture without script or timeline of that name does nothing.
    DAnimatedSprite* plain = MakeSprite(std::make_shared<Sheet>(2, ""));
    plain->Play("A");
    EXPECT_FALSE(plain->HasScript());
}

TEST_F(AnimatedSpriteTest, PauseAndIsPlayingFollowTheDepth)
{
    auto sheet = std::make_shared<Sheet>(3, "function L() loop(1000, {1, 2}) end\n");
    // parent (no animation of its own) > child > grandchild, both playing.
    DAnimatedSprite* parent = MakeSprite(nullptr);
    DAnimatedSprite* child = MakeSprite(sheet);
    DAnimatedSprite* grandchild = MakeSprite(sheet);
    // keep[1] and keep[2] are the child and the grandchild, in the order MakeSprite was called.
    parent->AddChild(keep[1]);
    child->AddChild(keep[2]);
    child->Play("L");
    grandchild->Play("L");
    // Depth 0 asks about the sprite alone, 1 takes in its children, and -1 the whole tree below
    // it.
    EXPECT_FALSE(parent->IsPlaying(0));
    EXPECT_TRUE(parent->IsPlaying(1));
    EXPECT_TRUE(parent->IsPlaying(-1));

    // Depth counts levels below the parent: 1 pauses the child, 2 the grandchild as well, and -1
    // reaches everything.
    struct Case {
        int depth;
        bool childPaused, grandchildPaused;
    } cases[] = {{0, false, false}, {1, true, false}, {2, true, true}, {-1, true, true}};
    for (const Case& c : cases) {
        parent->Pause(true, c.depth);
        int childFrame = child->GetFrame(), grandchildFrame = grandchild->GetFrame();
        Advance(16);
        // The loop alternates between two frames, so after 16 ms an unchanged frame means that the
        // sprite was paused.
        EXPECT_EQ(child->GetFrame() == childFrame, c.childPaused) << c.depth;
        EXPECT_EQ(grandchild->GetFrame() == grandchildFrame, c.grandchildPaused) << c.depth;
        // Releases the whole tree whatever depth the row used, so the next row starts with both
        // sprites running.
        parent->Pause(false, -1);
        Advance(1);
    }
    // Through the vocabulary: halt() stops the sprite and everything below.
    lua_State* L = child->GetHolder().script->GetLuaState();
    ASSERT_EQ(luaL_dostring(L, "halt()"), 0);
    int frame = grandchild->GetFrame();
    Advance(100);
    EXPECT_EQ(grandchild->GetFrame(), frame);
    // A parked thread still waits in its yield.
    EXPECT_TRUE(parent->IsPlaying(-1));
    // Dying ends an animation even while it is halted, after which nothing in the tree counts as
    // playing.
    child->Die();
    grandchild->Die();
    EXPECT_FALSE(parent->IsPlaying(-1));
}

TEST_F(AnimatedSpriteTest, ThreadRunsOnTheSpritesClock)
{
    auto sheet = std::make_shared<Sheet>(3, "function A() frames({1, 2, 3}) end\n");
    DAnimatedSprite* sprite = MakeSprite(sheet);
    auto clock = TClock::Create();
    clock->Start();
    // Set before Play, and the animation's task must take over this clock instead of running on
    // engine time.
    sprite->SetClock(clock);
    sprite->Play("A");
    EXPECT_EQ(sprite->GetAnimTask()->GetClock(), clock);
    clock->Pause();
    // Engine time moves and the task list runs, but the paused clock stands still, so the first
    // frame stays.
    Advance(100);
    EXPECT_EQ(sprite->GetFrame(), 0);
    clock->Start();
    Advance(16);
    EXPECT_EQ(sprite->GetFrame(), 1);
}

TEST_F(AnimatedSpriteTest, DieFromItsOwnScriptRetiresTheRunningThread)
{
    // The second die() must do no harm, and the frames after it show how far a script gets once
    // its sprite has died.
    auto sheet = std::make_shared<Sheet>(4,
                                         "function D() frames({2}); die(); die(); frames({3}); frames({4}) end\n"
                                         "function A() frames({1}) end\n");
    DAnimatedSprite* sprite = MakeSprite(sheet);
    sprite->Play("D");
    EXPECT_EQ(sprite->GetFrame(), 1);
    Advance(16);
    // die() ran inside the coroutine: the rest of its frame still shows,
    // then nothing runs any more.
    EXPECT_EQ(sprite->GetFrame(), 2);
    EXPECT_FALSE(sprite->HasScript());
    EXPECT_FALSE(sprite->IsPlaying(0));
    // The thread and its state can't be deleted while they are still executing die(), so they are
    // set aside. The count is 1 although die() ran twice.
    EXPECT_EQ(sprite->GetHolder().GetRetiredThreadCount(), 1u);
    EXPECT_EQ(sprite->GetHolder().GetRetiredScriptCount(), 1u);
    Advance(100);
    EXPECT_EQ(sprite->GetFrame(), 2);
    // The next stop deletes what was retired.
    sprite->Play("A");
    EXPECT_EQ(sprite->GetFrame(), 0);
    EXPECT_EQ(sprite->GetHolder().GetRetiredThreadCount(), 0u);
    EXPECT_EQ(sprite->GetHolder().GetRetiredScriptCount(), 0u);
    // Only the task of the new animation is left.
    EXPECT_EQ(host.tasks.GetCount(), 1u);
}

TEST_F(AnimatedSpriteTest, RemovingItselfFromItsScriptEndsTheSpriteSafely)
{
    auto sheet = std::make_shared<Sheet>(4,
                                         "function R() frames({2}); RemoveSprite(); frames({3}); frames({4}) end\n"
                                         "function R0() RemoveSprite(); frames({3}) end\n");
    // Taken first and used as an offset, so sprites that may be alive elsewhere don't disturb the
    // counts.
    const int baseline = TSprite::GetLiveCount();
    TSpritePtr parent = TSprite::Create(0);
    for (const char* anim : {"R", "R0"}) {
        {
            TSpritePtr sprite = DAnimatedSprite::Create(0);
            sprite->SetTexture(sheet);
            parent->AddChild(sprite);
            // R0 removes itself inside this call, while the local pointer still holds the sprite.
            // R gets there a pass later, when the parent's reference is the last one.
            static_cast<DAnimatedSprite*>(sprite.get())->Play(anim);
        }
        // The parent holds the only reference; the removal ends the sprite
        // while its coroutine runs.
        for (int i = 0; i < 4; ++i) Advance(16);
        EXPECT_TRUE(parent->GetChildren().empty()) << anim;
        // The one sprite beyond the baseline is the parent.
        EXPECT_EQ(TSprite::GetLiveCount(), baseline + 1) << anim;
        EXPECT_EQ(host.tasks.GetCount(), 0u) << anim;
    }
    // The script runs on after RemoveSprite(), so a later call can find its sprite gone; it must
    // be logged and not reach the dead object.
    EXPECT_TRUE(log.Contains("called after the object was destroyed"));
}

TEST_F(AnimatedSpriteTest, ScriptStateHasTheVocabularyPathAndBoundFunctions)
{
    // This text runs as soon as the state is made, outside a coroutine, where showFrame() has
    // nothing to yield from.
    auto sheet = std::make_shared<Sheet>(2,
                                         "loadedBy = 'texture'\n"
                                         "showFrame()\n");
    DAnimatedSprite* sprite = MakeSprite(sheet);
    TAnimTask* task = sprite->GetAnimTask();
    // Setting the texture is enough to create the script state; Play hasn't been called.
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task, sprite->GetHolder().script);
    EXPECT_EQ(Global(sprite, "loadedBy"), "texture");
    // A wait outside a coroutine is an error of the script, not a yield.
    EXPECT_TRUE(log.Contains(TScript::kCannotWaitMessage)) << log.Text();
    lua_State* L = sprite->GetHolder().script->GetLuaState();
    // Collects its results in globals, which are then read one by one. If the chunk fails, its
    // error text is on top of the Lua stack and is printed.
    ASSERT_EQ(luaL_dostring(L, "path = package.path\n"
                               "a1, a2 = alpha, alphadelta\n"
                               "setAlpha(0.5); SetLayer(7)\n"
                               "r55, r31 = random(5, 5), random(3, 1)\n"
                               "seen = {}\n"
                               "for i = 1, 200 do local r = random(1, 3); seen[r] = (seen[r] or 0) + 1 end\n"
                               "n = 0; for k in pairs(seen) do n = n + 1 end\n"
                               "wide = random(-2147483648, 2147483647)\n"
                               "args = nil; f = GetClosure(function(a, b) return a + b end, 2, 3)\n"
                               "function toparams(t) return t[1], t[2] end\n"
                               "sum = f()\n"),
              0)
        << lua_tostring(L, -1);
    EXPECT_EQ(Global(sprite, "path"), "?;?.lua;scripts/?;scripts/?.lua;anims/?;anims/?.lua");
    EXPECT_EQ(Global(sprite, "a1") + "," + Global(sprite, "a2"), "1,0");
    EXPECT_FLOAT_EQ(sprite->GetDrawSpec().alpha, 0.5f);
    EXPECT_EQ(sprite->GetLayer(), 7);
    EXPECT_EQ(Global(sprite, "r55"), "5");
    // With the bounds reversed, random gives back the first one.
    EXPECT_EQ(Global(sprite, "r31"), "3");
    // In 200 draws from three values, missing one is practically impossible, so 3 distinct results
    // show that both ends of the range are included.
    EXPECT_EQ(Global(sprite, "n"), "3");
    // The range holds 4294967296 values, more than an int can count, so the span must not be
    // computed in one.
    EXPECT_NE(Global(sprite, "wide"), "nil");
    // The closure carries its arguments 2 and 3 with it, so calling f without arguments gives 5.
    EXPECT_EQ(Global(sprite, "sum"), "5");
    for (int i = 0; i < 100; ++i) {
        int r = AnimRandom(-1, 1);
        EXPECT_TRUE(r >= -1 && r <= 1) << r;
    }
    // The smallest int as both bounds checks that a range of one value works at the very edge too.
    EXPECT_EQ(AnimRandom(INT_MIN, INT_MIN), INT_MIN);
}

TEST_F(AnimatedSpriteTest, RectAndHitTestUseTheFrameAsDrawn)
{
    auto sheet = std::make_shared<Sheet>(3, "");
    DAnimatedSprite* sprite = MakeSprite(sheet);
    sprite->GetDrawSpec().matrix.SetTranslation(TVec2(100, 50));
    sprite->SetFrame(2);
    // Another sprite sharing the texture shows frame 0.
    sheet->SetCurrentFrame(0);
    TRect r;
    // The registration point sits at the translation: 100 - 3 gives left 97, 50 - 4 gives top 46,
    // and the size of frame 2 adds 12 and 20. Measuring the texture's current frame 0 instead
    // would give a right edge of 107.
    sprite->GetRect(r, TDrawSpec(), -1);
    // Frame 2: 12 x 20, registration (3, 4).
    EXPECT_EQ(r.left, 97);
    EXPECT_EQ(r.top, 46);
    EXPECT_EQ(r.right, 109);
    EXPECT_EQ(r.bottom, 66);
    // The sprite's own spec is left as it was.
    EXPECT_FALSE(sprite->GetDrawSpec().flags & kDrawUseOffset);
    // The left and top edges belong to the sprite, the right and bottom ones don't: x = 108 is the
    // last column that hits, and 109 misses.
    struct Probe {
        int x, y;
        bool hit;
    } probes[] = {{97, 46, true}, {108, 65, true}, {109, 50, false}, {96, 50, false}};
    for (const Probe& p : probes)
        EXPECT_EQ(sprite->HitTest(TPoint(p.x, p.y), TDrawSpec(), -1, -1), p.hit) << p.x << "," << p.y;
}

}  // namespace
