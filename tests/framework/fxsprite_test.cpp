// Effect sprites on a hand-driven engine clock: no advance before the first
// draw, 12 ms steps (at most four a run), "CreateFx" names, layers and
// placement, the draw order, the shared task's end and renewal, a call
// whose parent is gone under one shared script state, and the effect window.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <memory>
#include <string>
#include <vector>

#include "core/base/settings.h"
#include "core/file/path.h"
#include "core/script/script.h"
#include "core/window/windowstyle.h"
#include "framework/apphost_stub.h"
#include "framework/stubtexture.h"
#include "game/framework/fxsprite.h"
#include "core/render/renderer.h"
#include "support/logcapture.h"
#include "support/nullrenderer.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// A texture whose draws append its name to a shared list.
class NamedDraw : public StubTexture {
public:
    NamedDraw(std::vector<std::string>* log, std::string name) : StubTexture(1, 1, std::move(name)), m_log(log) {}
    void Draw(const TDrawSpec&) override { m_log->push_back(name); }

private:
    std::vector<std::string>* m_log;
};

// Notes whether a 2-D pass was open when it was drawn.
class In2dProbe : public StubTexture {
public:
    explicit In2dProbe(std::vector<std::string>* log) : StubTexture(1, 1), m_log(log) {}
    void Draw(const TDrawSpec&) override { m_log->push_back(TRenderer::Instance()->IsIn2d() ? "in 2-D" : "outside"); }

private:
    std::vector<std::string>* m_log;
};

class FxSpriteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TSettings::Set("lpsonescript", "0");
        // Counts its updates and the milliseconds they were given.
        AddFile("fx/counter.lua", "steps = 0 total = 0 function Update(s) steps = steps + 1 total = total + s end");
        AddFile("fx/once.lua", "function Update(s) Done() end");
        AddFile("fx/sparkle.lua",
                "CreateFx{x = 5, y = 6, spec = 'burst.lua'} CreateFx{spec = 'back.lua', layer = -2.7}\n"
                "function Update(s) end");
        AddFile("fx/burst.lua", "function Update(s) end");
        AddFile("fx/back.lua", "function Update(s) end");
        AddFile("solo.lua", "CreateFx{spec = 'burst.lua'} function Update(s) end");
        AddFile("burst.lua", "function Update(s) end");
        AddFile("fx/keeper.lua", "mine = CreateFx function Update(s) end");
    }
    void TearDown() override
    {
        TSettings::Set("lpsonescript", "0");
        for (const std::string& name : files) RegisterMemoryFile(str(name.c_str()), nullptr, 0);
    }
    void AddFile(const std::string& name, const char* text)
    {
        RegisterMemoryFile(str(name.c_str()), text, strlen(text));
        files.push_back(name);
    }
    static double Global(TFxSprite& sprite, const char* name)
    {
        lua_State* L = sprite.GetParticleSystem()->GetScript()->GetLuaState();
        lua_getfield(L, LUA_GLOBALSINDEX, name);
        const double value = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return value;
    }
    static void Run(TFxSprite& sprite, const char* code) { sprite.GetParticleSystem()->GetScript()->DoLuaString(code); }

    AppHostStub host;
    LogCapture log;
    std::vector<std::string> files;
};

TEST_F(FxSpriteTest, EffectsAdvanceInTwelveMillisecondStepsOnceDrawn)
{
    TFxSpriteAnimTask task;
    TFxSpritePtr fx = TFxSprite::Create(0, "fx/counter.lua", &task);
    ASSERT_EQ(task.GetCount(), 1u);
    EXPECT_EQ(fx->GetEffectName(), str("fx/counter.lua"));
    EXPECT_EQ(fx->GetFolder(), str("fx"));

    // Never drawn: never advanced, however long it runs.
    for (int i = 1; i <= 10; ++i) {
        AppHostStub::Now() += 100;
        EXPECT_TRUE(task.DoTask());
    }
    EXPECT_EQ(Global(*fx, "steps"), 0);
    EXPECT_FALSE(fx->IsPositioned());

    fx->Draw(TDrawSpec(), -1);
    EXPECT_TRUE(fx->IsPositioned());
    const struct {
        int32_t elapsed;
        int steps;  // steps of this run
    } runs[] = {{16, 1}, {16, 1}, {16, 1}, {60, 4}, {100, 4}, {11, 0}, {12, 1}, {47, 3}, {0, 0}};
    int expected = 0;
    for (const auto& r : runs) {
        AppHostStub::Now() += r.elapsed;
        EXPECT_TRUE(task.DoTask());
        expected += r.steps;
        EXPECT_EQ(Global(*fx, "steps"), expected) << "after " << r.elapsed << " ms";
        EXPECT_EQ(task.GetLastStepTime(), AppHostStub::Now()) << "the rest is dropped";
    }
    EXPECT_NEAR(Global(*fx, "total"), expected * 0.012, 1e-9);

    // The task holds its effects weakly.
    fx.reset();
    EXPECT_FALSE(task.DoTask());
    EXPECT_EQ(task.GetCount(), 0u);
}

TEST_F(FxSpriteTest, CreateFxStartsChildrenInTheEffectsFolderOnTheirLayers)
{
    TFxSpriteAnimTask task;
    TFxSpritePtr fx = TFxSprite::Create(3, "fx/sparkle.lua", &task);
    EXPECT_EQ(fx->GetLayer(), 3);
    const std::vector<TSpritePtr>& children = fx->GetChildren();
    ASSERT_EQ(children.size(), 2u);
    // Sorted by layer: the back one first.
    auto* back = static_cast<TFxSprite*>(children[0].get());
    auto* burst = static_cast<TFxSprite*>(children[1].get());
    EXPECT_EQ(back->GetEffectName(), str("fx/back.lua"));
    EXPECT_EQ(back->GetLayer(), -2);
    EXPECT_EQ(burst->GetEffectName(), str("fx/burst.lua"));
    EXPECT_EQ(burst->GetLayer(), 0);
    EXPECT_FLOAT_EQ(burst->GetDrawSpec().matrix.m[2][0], 5.0f);
    EXPECT_FLOAT_EQ(burst->GetDrawSpec().matrix.m[2][1], 6.0f);
    EXPECT_FLOAT_EQ(back->GetDrawSpec().matrix.m[2][0], 0.0f);
    // Children started without a task join the shared one.
    ASSERT_NE(FindFxAnimTask(), nullptr);
    EXPECT_EQ(FindFxAnimTask()->GetCount(), 2u);
    EXPECT_EQ(task.GetCount(), 1u);

    // A name without a folder hands its children their spec as given.
    TFxSpritePtr solo = TFxSprite::Create(0, "solo.lua", &task);
    ASSERT_EQ(solo->GetChildren().size(), 1u);
    EXPECT_EQ(solo->GetFolder(), str());
    EXPECT_EQ(static_cast<TFxSprite*>(solo->GetChildren()[0].get())->GetEffectName(), str("burst.lua"));
}

TEST_F(FxSpriteTest, DrawingPlacesTheEmittersAndOrdersTheChildren)
{
    std::vector<std::string> drawn;
    TFxSpritePtr fx = TFxSprite::Create(0, str(), nullptr);
    fx->SetTexture(std::make_shared<NamedDraw>(&drawn, "self"));
    const struct {
        int layer;
        const char* name;
    } children[] = {{2, "front2"}, {-1, "back1"}, {0, "front0"}, {-5, "back5"}};
    for (const auto& c : children) {
        TFxSpritePtr child = TFxSprite::Create(c.layer, str(), nullptr);
        child->SetTexture(std::make_shared<NamedDraw>(&drawn, c.name));
        fx->AddChild(child);
    }
    TDrawSpec parent;
    parent.matrix = TMat3::MakeRotation(1.5707964f);
    parent.matrix.m[2][0] = 100.0f;
    parent.matrix.m[2][1] = 50.0f;
    fx->GetDrawSpec().matrix.m[2][0] = 10.0f;
    fx->Draw(parent, -1);
    EXPECT_EQ(drawn, (std::vector<std::string>{"back5", "back1", "self", "front0", "front2"}));
    // The locus is the combined translation: (10, 0) turned a quarter and
    // moved by (100, 50); up is the combined row 1 with y negated, (-1, 0).
    EXPECT_NEAR(fx->GetLocus().value.x, 100.0f, 1e-4f);
    EXPECT_NEAR(fx->GetLocus().value.y, 60.0f, 1e-4f);
    EXPECT_NEAR(fx->GetUp().value.x, -1.0f, 1e-6f);
    EXPECT_NEAR(fx->GetUp().value.y, 0.0f, 1e-6f);

    // Depth 0 draws no children; an invisible effect draws nothing and is
    // not positioned.
    drawn.clear();
    fx->Draw(TDrawSpec(), 0);
    EXPECT_EQ(drawn, std::vector<std::string>{"self"});
    TFxSpritePtr hidden = TFxSprite::Create(0, str(), nullptr);
    hidden->SetVisible(false);
    hidden->Draw(TDrawSpec(), -1);
    EXPECT_FALSE(hidden->IsPositioned());
}

TEST_F(FxSpriteTest, TheSharedTaskEndsWithItsLastEffectAndANewOneStartsAfresh)
{
    EXPECT_EQ(FindFxAnimTask(), nullptr);
    TFxSpritePtr holder = TFxSprite::Create(0, str(), nullptr);
    TFxSpritePtr fx = TFxSprite::Create(0, "fx/once.lua", nullptr);
    holder->AddChild(fx);
    TFxSpriteAnimTask* task = FindFxAnimTask();
    ASSERT_NE(task, nullptr);
    EXPECT_TRUE(host.tasks.Contains(task));
    EXPECT_EQ(task->GetPeriod(), kFxTaskPeriodMs);
    holder->Draw(TDrawSpec(), -1);

    // The run that advances the effect makes it done; the next one drops it,
    // takes it from its parent and ends the task.
    AppHostStub::Now() += 15;
    host.tasks.RunTasks(0);
    EXPECT_TRUE(fx->GetParticleSystem()->IsDone());
    EXPECT_EQ(FindFxAnimTask(), task);
    EXPECT_EQ(holder->GetChildren().size(), 1u);
    AppHostStub::Now() += 15;
    host.tasks.RunTasks(0);
    EXPECT_EQ(FindFxAnimTask(), nullptr);
    EXPECT_EQ(host.tasks.GetCount(), 0u);
    EXPECT_TRUE(holder->GetChildren().empty());
    EXPECT_EQ(fx->GetParent(), nullptr);

    // A new effect makes a new task that counts from its own creation.
    AppHostStub::Now() += 1000;
    TFxSpritePtr next = TFxSprite::Create(0, "fx/counter.lua", nullptr);
    ASSERT_NE(FindFxAnimTask(), nullptr);
    EXPECT_EQ(FindFxAnimTask()->GetLastStepTime(), AppHostStub::Now());
    next->Draw(TDrawSpec(), -1);
    AppHostStub::Now() += 25;
    host.tasks.RunTasks(0);
    EXPECT_EQ(Global(*next, "steps"), 2);

    // A script that does not load is never advanced and joins no task.
    TFxSpritePtr broken = TFxSprite::Create(0, "fx/missing.lua", nullptr);
    EXPECT_EQ(broken->GetEffectName(), str());
    EXPECT_EQ(FindFxAnimTask()->GetCount(), 1u);
}

TEST_F(FxSpriteTest, UnderOneSharedStateACallWhoseSpriteIsGoneDoesNothing)
{
    TSettings::Set("lpsonescript", "1");
    TFxSpriteAnimTask task;
    TFxSpritePtr keeper = TFxSprite::Create(0, "fx/keeper.lua", &task);
    TFxSpritePtr later = TFxSprite::Create(0, "fx/counter.lua", &task);
    ASSERT_EQ(keeper->GetParticleSystem()->GetScript(), later->GetParticleSystem()->GetScript());
    // "gParent" and "CreateFx" are the later effect's now; it goes.
    later.reset();
    size_t seen = log.Text().size();
    Run(*keeper, "CreateFx{spec = 'burst.lua'}");
    EXPECT_TRUE(keeper->GetChildren().empty());
    EXPECT_GT(log.Text().size(), seen) << "the call of a gone effect's closure is logged";
    // The keeper's own closure still runs, but the parent it names is gone.
    seen = log.Text().size();
    Run(*keeper, "mine{spec = 'burst.lua'}");
    EXPECT_TRUE(keeper->GetChildren().empty());
    EXPECT_NE(log.Text().find("CreateFx: the parent effect of \"burst.lua\" is gone", seen), std::string::npos);
    // A live parent takes the child; the folder is the closure's sprite's.
    TFxSpritePtr third = TFxSprite::Create(0, str(), &task);
    Run(*keeper, "mine{spec = 'burst.lua', layer = 1}");
    ASSERT_EQ(third->GetChildren().size(), 1u);
    EXPECT_EQ(static_cast<TFxSprite*>(third->GetChildren()[0].get())->GetEffectName(), str("fx/burst.lua"));
    EXPECT_TRUE(keeper->GetChildren().empty());
}

TEST_F(FxSpriteTest, TheEffectWindowReadsItsKeysAndDrawsItsEffect)
{
    // Closed after the table and the window are gone.
    std::unique_ptr<lua_State, void (*)(lua_State*)> state(luaL_newstate(), &lua_close);
    lua_State* L = state.get();
    ASSERT_EQ(luaL_dostring(L, "return {fx = 'fx/counter.lua', posx = 3, posy = 4, locx = 30, locy = 40}"), 0);
    TLuaTable table(L);
    TWindowStyle style(&table);
    std::unique_ptr<TWindow> made(TFXWindow::GetCreator()());
    auto* window = static_cast<TFXWindow*>(made.get());
    EXPECT_STREQ(window->GetClassName(), "TFXWindow");
    window->Init(&style);
    window->PostChildrenInit(&style);
    ASSERT_NE(window->GetSprite(), nullptr);
    EXPECT_EQ(window->GetSprite()->GetEffectName(), str("fx/counter.lua"));
    EXPECT_EQ(window->GetSprite()->GetLayer(), 0);
    EXPECT_FLOAT_EQ(window->GetSprite()->GetPosition().x, 3.0f);
    EXPECT_FLOAT_EQ(window->GetSprite()->GetPosition().y, 4.0f);
    EXPECT_FLOAT_EQ(window->GetSprite()->GetPosition().z, 1.0f);
    window->Draw();
    EXPECT_TRUE(window->GetSprite()->IsPositioned());
    {
        // Inside a frame the window opens the 2-D pass its textures need.
        NullRenderer gpu;
        std::vector<std::string> drawn;
        window->GetSprite()->SetTexture(std::make_shared<In2dProbe>(&drawn));
        ASSERT_TRUE(TRenderer::Instance()->BeginDraw());
        window->Draw();
        EXPECT_FALSE(TRenderer::Instance()->IsIn2d());
        TRenderer::Instance()->EndDraw();
        EXPECT_EQ(drawn, std::vector<std::string>{"in 2-D"});
    }
    EXPECT_FLOAT_EQ(window->GetSprite()->GetLocus().value.x, 30.0f);
    EXPECT_FLOAT_EQ(window->GetSprite()->GetLocus().value.y, 40.0f);
}

}  // namespace
