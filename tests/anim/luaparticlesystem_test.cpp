// The Lua particle system with its script library and expression compiler:
// set-up, compiled instruction sequences, the creation and update programs
// over real particles, spawning, storage, registered functions, shared
// script states, file scripts with their textures, and hostile scripts that
// must leave the game running.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <lua.hpp>

#include "core/anim/luaparticlesystem.h"
#include "core/anim/particlenodes.h"
#include "core/anim/particlerenderer.h"
#include "core/asset/assetmanager.h"
#include "core/base/settings.h"
#include "core/file/path.h"
#include "core/render/surfacetexture.h"
#include "core/render/texturedata.h"
#include "core/script/script.h"
#include "support/logcapture.h"
#include "support/nullrenderer.h"
#include "support/pngfixture.h"
#include "support/tempfolder.h"

using namespace TR50;

namespace {

// One instruction as text: "get i:w" for members and registered functions,
// "push v" / "push2" .. "push4" for constants, else "<class>/<operands>".
std::string Describe(const TParticleInstruction& instruction) {
    TParticleFunction* node = instruction.node.get();
    if (auto* get = dynamic_cast<FGetParticleParam*>(node))
        return "get " + std::to_string(get->index) + ":" + std::to_string(get->width);
    if (auto* push = dynamic_cast<FPush<float>*>(node)) {
        char text[32];
        std::snprintf(text, sizeof text, "push %g", double(push->value));
        return text;
    }
    if (dynamic_cast<FPush<TVec2>*>(node))
        return "push2";
    if (dynamic_cast<FPush<TVec3>*>(node))
        return "push3";
    if (dynamic_cast<FPush<TVec4>*>(node))
        return "push4";
    return std::string(node->GetClassName()) + "/" + std::to_string(instruction.argCount);
}

std::string Describe(const TParticleProgram& program) {
    std::string text;
    for (const TParticleInstruction& instruction : program)
        text += (text.empty() ? "" : ", ") + Describe(instruction);
    return text;
}

double GlobalNumber(TLuaParticleSystem& system, const char* name) {
    lua_State* L = system.GetScript()->GetLuaState();
    lua_getfield(L, LUA_GLOBALSINDEX, name);
    const double v = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : std::nan("");
    lua_pop(L, 1);
    return v;
}

bool GlobalIsNil(TLuaParticleSystem& system, const char* name) {
    lua_State* L = system.GetScript()->GetLuaState();
    lua_getfield(L, LUA_GLOBALSINDEX, name);
    const bool nil = lua_isnil(L, -1);
    lua_pop(L, 1);
    return nil;
}

// The floats of the live particles, newest first.
std::vector<std::vector<float>> Particles(TLuaParticleSystem& system) {
    std::vector<std::vector<float>> all;
    TParticleCollection& c = system.GetCollection();
    for (auto it = c.liveList.Begin(); it != c.liveList.End(); ++it)
        all.emplace_back(*it, *it + system.GetParticleSize());
    return all;
}

// A renderer that records what the system hands it.
class RecordingRenderer : public TParticleRenderer {
public:
    void Render(const TVec3&, float opacity, TParticleCollection::List& live, int count) override {
        ++renders;
        lastOpacity = opacity;
        lastCount = count;
        (void)live;
    }
    void SetTexture(const std::shared_ptr<TTexture>& t) override { texture = t; }
    void SetOption(const str& name, const float values[4]) override {
        options.push_back(std::string(name.c_str()) + "=" + std::to_string(int(values[0])) + "," +
                          std::to_string(int(values[1])) + "," + std::to_string(int(values[2])) + "," +
                          std::to_string(int(values[3])));
    }
    float* GetDefaultParticle() override { return real.GetDefaultParticle(); }
    int GetParticleSize() const override { return real.GetParticleSize(); }
    const char* GetInitScript() const override { return real.GetInitScript(); }

    T2dParticleRenderer real;
    int renders = 0;
    float lastOpacity = 0;
    int lastCount = 0;
    std::shared_ptr<TTexture> texture;
    std::vector<std::string> options;
};

// A registered function of the game: a 2-wide emitter position.
class Locus : public TParticleFunction {
public:
    uint8_t GetWidth(uint8_t, const uint8_t*) const override { return 2; }
    bool Evaluate(TParticleStack&, TParticleStackFrame& frame) override {
        const float v[2] = {x, y};
        return frame.Push(v, 2);
    }
    float x = 7, y = 8;
};

// Members after the renderer's ten floats: pAge (10), pVelocity (11-12).
const char kMovingScript[] =
    "pAge = Allocate(1)\n"
    "pVelocity = Allocate(2)\n"
    "pVelocity:Init(Vec2(10, 0))\n"
    "pPosition:Anim(pPosition + fTimeScale(pVelocity))\n"
    "pAge:Anim(pAge + fAge())\n"
    "Anim(fExpire(fGreater(pAge, 100)))\n"
    "SetNumParticles(4)\n"
    "function Update(s) CreateParticles(1) end\n";

}  // namespace

TEST(LuaParticleSystem, SetUpGivesTheRendererMembersAndRunsTheLibraryClean) {
    TR50Test::LogCapture log;
    TLuaParticleSystem system;
    EXPECT_EQ(system.GetParticleSize(), 10);
    EXPECT_EQ(system.GetMemberWidths(), (std::vector<uint8_t>{2, 2, 1, 4, 1}));
    EXPECT_EQ(system.GetCollection().maxParticles, 0);
    EXPECT_FALSE(system.IsDone());
    // The library's constants and functions are there.
    EXPECT_EQ(GlobalNumber(system, "kBlendSubtractive"), 3.0);
    for (const char* name : {"CreateValue", "CompileParameters", "NewParticleGenerator", "SetUpGravity", "fRange",
                             "fLessEqual", "GUI_Graph", "RandomRange", "RandomFloat"})
        EXPECT_FALSE(GlobalIsNil(system, name)) << name;
    EXPECT_FALSE(log.Contains("Lua Error")) << log.Text();
    EXPECT_FALSE(log.Contains("Lua error")) << log.Text();

    // The shared generator lives while any system does.
    EXPECT_NE(TLuaParticleSystem::GetSharedRandom(), nullptr);
    system.GetScript()->DoLuaString(
        "ok = 1 for i = 1, 500 do\n"
        "  local r = RandomRange(1, 6) if r < 1 or r > 6 or r ~= math.floor(r) then ok = 0 end\n"
        "  local f = RandomFloat() if f < 0 or f >= 1 then ok = 0 end\n"
        "end");
    EXPECT_EQ(GlobalNumber(system, "ok"), 1.0);
}

TEST(LuaParticleSystem, TheLastSystemTakesTheGeneratorWithIt) {
    const int before = TLuaParticleSystem::GetLiveSystems();
    {
        TLuaParticleSystem a;
        TLuaParticleSystem b;
        EXPECT_EQ(TLuaParticleSystem::GetLiveSystems(), before + 2);
    }
    EXPECT_EQ(TLuaParticleSystem::GetLiveSystems(), before);
    if (before == 0) {
        EXPECT_EQ(TLuaParticleSystem::GetSharedRandom(), nullptr);
    }
}

TEST(LuaParticleSystem, CompilerAppendsPostfixInstructions) {
    TLuaParticleSystem system;
    Locus locus;
    system.RegisterFunction("dLocus", &locus);
    ASSERT_TRUE(system.Init("pAge = Allocate(1) pVelocity = Allocate(2)"));
    const struct {
        const char* statement;
        const char* pending;
        double width;  // NaN: no value returned
    } cases[] = {
        {"w = CompileParam(pPosition + fTimeScale(pVelocity))", "get 0:2, get 11:2, FTimeScale/1, FAdd/2", 2},
        {"w = CompileParam(Vec2(1, 2))", "push2", 2},
        {"w = CompileParam(Color(1, 2, 3, 4))", "push4", 4},
        {"w = CompileParam(Vec3(pAge, 0, 1))", "get 10:1, push 0, push 1, FVec/3", 1},
        {"w = CompileParam(pColor[4])", "push 5, push 4, FIndex/2", 1},
        {"w = CompileParam(dLocus)", "get -1:2", 2},
        {"w = CompileParam(dLocus[2] * 3)", "push -1, push 2, FIndex/2, push 3, FMul/2", 1},
        {"w = CompileParam(fFade(pAge, Color(1,1,1,1), 100, Color(0,0,0,0)))",
         "get 10:1, push4, push 100, push4, FFade/4", 4},
        {"w = CompileParam(fSelect(1, pAge, pPosition))", "push 1, get 10:1, get 0:2, FSelect/3", 1},
        {"w = CompileParam((pPosition + pUp)[2])", "get 0:2, get 2:2, FAdd/2, push 2, FVIndex/2", 1},
        {"w = CompileParam(-pAge)", "get 10:1, get 10:1, FUnm/2", 1},
        {"w = CompileParam('text')", "", 0},
        {"w = CompileParam(Value(3))", "", std::nan("")},
        {"w = CompileParam({1, 2, 3, 4, 5})", "", std::nan("")},
        {"w = CompileParam(CreateValue('nope', {1}))", "push 1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        system.GetScript()->DoLuaString("w = nil");
        system.GetScript()->DoLuaString(c.statement);
        EXPECT_EQ(Describe(system.GetPendingProgram()), c.pending);
        const double w = GlobalNumber(system, "w");
        if (std::isnan(c.width))
            EXPECT_TRUE(std::isnan(w)) << w;
        else
            EXPECT_EQ(w, c.width);
        system.GetScript()->DoLuaString("AccumulateInitStream()");
    }
}

TEST(LuaParticleSystem, StatementsGoToTheirPrograms) {
    TR50Test::LogCapture log;
    TLuaParticleSystem system;
    ASSERT_TRUE(system.Init("pVelocity = Allocate(2)\n"
                            "pPosition:Anim(pPosition + fTimeScale(pVelocity))\n"
                            "pVelocity:Init(Vec2(1, 2))\n"
                            "Init(fExpire(0))\n"
                            "Anim(fDebug(1))\n"
                            "CompileParam(CreateValue('nope', {}))\n"));
    EXPECT_EQ(Describe(system.GetAnimProgram()),
              "get 0:2, get 10:2, FTimeScale/1, FAdd/2, push 0, push 2, FAssign/3, "
              "push 0, FExpire/1, push 1, FDebug/1");
    EXPECT_EQ(Describe(system.GetInitProgram()), "push2, push 10, push 2, FAssign/3");
    EXPECT_TRUE(system.GetPendingProgram().empty());
    EXPECT_TRUE(log.Contains("Type not found: nope")) << log.Text();
    // The library keeps its scratch in globals.
    EXPECT_FALSE(GlobalIsNil(system, "t"));
    EXPECT_FALSE(GlobalIsNil(system, "sizes"));
    EXPECT_EQ(GlobalNumber(system, "base"), 10.0);
    EXPECT_EQ(GlobalNumber(system, "size"), 2.0);
}

TEST(LuaParticleSystem, ParticlesStartMoveAndExpire) {
    TLuaParticleSystem system;
    ASSERT_TRUE(system.Init(kMovingScript));
    ASSERT_EQ(system.GetParticleSize(), 13);
    system.Update(50);
    auto live = Particles(system);
    ASSERT_EQ(live.size(), 1u);
    // Defaults, then the creation program, then one update of 50 ms.
    EXPECT_FLOAT_EQ(live[0][0], 0.5f);
    EXPECT_FLOAT_EQ(live[0][3], -1.0f);
    EXPECT_FLOAT_EQ(live[0][8], 1.0f);
    EXPECT_FLOAT_EQ(live[0][10], 50.0f);
    EXPECT_FLOAT_EQ(live[0][11], 10.0f);

    system.Update(60);  // the first one reaches 110 ms and goes
    live = Particles(system);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_FLOAT_EQ(live[0][10], 60.0f);
    EXPECT_FLOAT_EQ(live[0][0], 0.6f);
    EXPECT_EQ(system.GetCollection().freeList.IsEmpty(), false);
}

TEST(LuaParticleSystem, CreationAccumulatesFractionsAndStopsWhenFull) {
    TLuaParticleSystem system;
    ASSERT_TRUE(system.Init("SetNumParticles(4)"));
    const struct {
        float n;
        int live;
        float accumulator;
    } steps[] = {
        {2.5f, 3, -0.5f},  // three made, half a particle owed
        {0.5f, 3, 0.0f},
        {-1.0f, 3, -1.0f},
        {9.0f, 4, 0.0f},  // storage full: the rest is dropped, not saved up
        {std::nanf(""), 4, 0.0f},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.n);
        system.CreateParticles(s.n);
        EXPECT_EQ(system.GetParticleCount(), s.live);
        EXPECT_FLOAT_EQ(system.GetCreationAccumulator(), s.accumulator);
    }
    // Without storage nothing happens at all.
    TLuaParticleSystem empty;
    empty.CreateParticles(3);
    EXPECT_EQ(empty.GetParticleCount(), 0);
    EXPECT_EQ(empty.GetCreationAccumulator(), 0.0f);
}

// Counts outside -16384..16384 are ignored with a log line: a huge negative
// one would otherwise keep the system from spawning for good. Negative
// counts inside the range hold spawning back by at most the system's size.
TEST(LuaParticleSystem, CountsOutsideTheSaneRangeAreIgnored) {
    TR50Test::LogCapture log;
    const struct {
        float n;
        bool ignored;
    } cases[] = {
        {-1e30f, true}, {-5e7f, true}, {-16385.0f, true}, {16385.0f, true}, {1e30f, true},
        {std::nanf(""), true}, {INFINITY, true}, {-16384.0f, false}, {16384.0f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        TLuaParticleSystem system;
        const bool initOk = system.Init("SetNumParticles(4)");
        EXPECT_TRUE(initOk);
        if (!initOk)
            continue;
        const std::string marker = "case " + std::to_string(c.n);
        TR50::DebugOut(TR50::str(marker.c_str()));
        system.CreateParticles(c.n);
        const std::string text = log.Text();
        EXPECT_EQ(text.find("is outside -16384..16384; ignored", text.rfind(marker)) != std::string::npos, c.ignored)
            << text;
        // Spawning goes on: two frames' worth of counts make particles again
        // once the held-back count is worked off.
        for (int i = 0; i < 5 && system.GetParticleCount() == 0; ++i) system.CreateParticles(16384.0f);
        EXPECT_GT(system.GetParticleCount(), 0);
    }
    // In-range negative counts, one huge or many, hold back at most the
    // system's own size: one particle a call makes particles again within
    // that many calls and one more.
    for (const float n : {-16000.0f, -16384.0f, -5.0f, -4.0f}) {
        SCOPED_TRACE(n);
        TLuaParticleSystem system;
        const bool initOk = system.Init("SetNumParticles(4)");
        EXPECT_TRUE(initOk);
        if (!initOk)
            continue;
        for (int i = 0; i < 100; ++i) system.CreateParticles(n);
        EXPECT_FLOAT_EQ(system.GetCreationAccumulator(), -4.0f);
        int calls = 0;
        while (system.GetParticleCount() == 0 && calls < 100) {
            system.CreateParticles(1.0f);
            ++calls;
        }
        EXPECT_EQ(calls, 5);
    }
}

TEST(LuaParticleSystem, StorageIsClampedAndRemadeForNewMembers) {
    TR50Test::LogCapture log;
    TLuaParticleSystem system;
    ASSERT_TRUE(system.Init("SetNumParticles(20000)"));
    EXPECT_EQ(system.GetCollection().maxParticles, 16384);
    EXPECT_TRUE(log.Contains("SetNumParticles: 20000 particles asked, 16384 made")) << log.Text();
    system.GetScript()->DoLuaString("SetNumParticles(3) CreateParticles(2) n = GetParticleCount()");
    EXPECT_EQ(GlobalNumber(system, "n"), 2.0);
    EXPECT_EQ(system.GetCollection().stride, 40);
    // A member allocated after the storage remakes it at the new size.
    system.GetScript()->DoLuaString("pExtra = Allocate(3) n = GetParticleCount()");
    EXPECT_EQ(GlobalNumber(system, "n"), 0.0);
    EXPECT_EQ(system.GetCollection().maxParticles, 3);
    EXPECT_EQ(system.GetCollection().stride, 52);
    system.GetScript()->DoLuaString("pExtra:Init(Vec3(1, 2, 3)) CreateParticles(3)");
    for (const auto& p : Particles(system))
        EXPECT_EQ(std::vector<float>(p.begin() + 10, p.end()), (std::vector<float>{1, 2, 3}));
    // SetNumParticles drops the live ones.
    system.GetScript()->DoLuaString("SetNumParticles(-1) n = GetParticleCount()");
    EXPECT_EQ(GlobalNumber(system, "n"), 0.0);
    EXPECT_EQ(system.GetCollection().maxParticles, 0);
    EXPECT_TRUE(log.Contains("SetNumParticles: -1 particles asked, 0 made"));
}

TEST(LuaParticleSystem, RegisteredFunctionsAreValuesOfTheScript) {
    TLuaParticleSystem system;
    Locus locus;
    EXPECT_EQ(system.RegisterFunction("dLocus", &locus), -1);
    EXPECT_EQ(locus.name, str("dLocus"));
    ASSERT_TRUE(system.Init("pCopy = Allocate(2) pY = Allocate(1)\n"
                            "pCopy:Init(dLocus) pY:Init(dLocus[2])\n"
                            "SetNumParticles(1) CreateParticles(1)"));
    auto live = Particles(system);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(std::vector<float>(live[0].begin() + 10, live[0].end()), (std::vector<float>{7, 8, 8}));
    // Registrations go with every Reset.
    system.Reset();
    EXPECT_EQ(system.GetRegisteredFunction(0), nullptr);
}

TEST(LuaParticleSystem, DrawHandsTheLiveParticlesToTheRenderer) {
    RecordingRenderer renderer;
    TLuaParticleSystem system(&renderer);
    ASSERT_TRUE(system.Init("SetNumParticles(5) SetBlendMode(kBlendAdditiveAlpha)\n"
                            "SetRendererOption3('tint', 1, 2, 3)"));
    EXPECT_EQ(renderer.options, (std::vector<std::string>{"blendmode=2,0,0,0", "tint=1,2,3,0"}));
    system.Draw(TVec3(0, 0, 0));
    EXPECT_EQ(renderer.renders, 0);  // storage but no live particle
    system.GetScript()->DoLuaString("CreateParticles(2)");
    system.opacity = 0.25f;
    system.Draw(TVec3(0, 0, 0));
    EXPECT_EQ(renderer.renders, 1);
    EXPECT_EQ(renderer.lastCount, 5);  // the capacity sizes the buffers
    EXPECT_EQ(renderer.lastOpacity, 0.25f);
}

TEST(LuaParticleSystem, UpdateCallsTheScriptAndDoneStaysUntilInit) {
    TLuaParticleSystem system;
    ASSERT_TRUE(system.Init("seen = 0 timeout = NewTimeout(0.05)\n"
                            "gen = NewParticleGenerator()\n"
                            "function Update(s) seen = seen + s if timeout(s) then Done() end end"));
    system.Update(30);
    system.Update(30);
    EXPECT_FALSE(system.IsDone());
    system.Update(30);
    EXPECT_TRUE(system.IsDone());
    EXPECT_NEAR(GlobalNumber(system, "seen"), 0.09, 1e-6);
    // 25 particles a second over frames of 30 ms: the remainder carries.
    system.GetScript()->DoLuaString("a = gen(25, 30) b = gen(25, 30) c = gen(25, 30)");
    EXPECT_EQ(GlobalNumber(system, "a") + GlobalNumber(system, "b") + GlobalNumber(system, "c"), 2.0);
    ASSERT_TRUE(system.Init("x = 1"));
    EXPECT_FALSE(system.IsDone());
}

TEST(LuaParticleSystem, ProbesLogTheValuesNodesCompute) {
    TR50Test::LogCapture log;
    // Global Init and Anim both append to the update program.
    TLuaParticleSystem system;
    ASSERT_TRUE(system.Init("pAge = Allocate(1)\n"
                            "pAge:Init(50)\n"
                            "Init(fDebug(fFade(pAge, 0, 100, 10)))\n"
                            "Anim(fDebug(fFade(pAge, 0, 50, 10, 50, 20)))\n"
                            "Anim(fDebug(pColor[5]))\n"
                            "Anim(fDebug(fClosedCycle(0, 1, 3)))\n"
                            "SetNumParticles(4)"));
    system.CreateParticles(1);
    system.EvaluateParticles(0);
    std::string text = log.Text();
    EXPECT_NE(text.find("Particle Values: (5.000000) "), std::string::npos) << text;   // halfway to 10
    EXPECT_NE(text.find("Particle Values: (10.000000) "), std::string::npos) << text;  // D1 equal to t: P1
    EXPECT_NE(text.find("Particle Values: (0.000000) "), std::string::npos) << text;   // pFrame, the next member
    EXPECT_EQ(text.find("Particle Values: (0.500000) "), std::string::npos) << text;
    // The cycle node counts for every particle: 0, then 0.5 and 1.
    system.CreateParticles(2);
    system.EvaluateParticles(0);
    text = log.Text();
    EXPECT_NE(text.find("Particle Values: (0.500000) "), std::string::npos) << text;
    EXPECT_NE(text.find("Particle Values: (1.000000) "), std::string::npos) << text;

    // Each failing probe stops the particle's program and says why.
    const struct {
        const char* probe;
        const char* line;
    } failures[] = {
        // pAge is float 10, the last: float 11 is past the particle.
        {"pColor[7]", "..\\core\\luaparticlesystem("},
        {"pColor[7]", "): Out of range parameter index [7]"},
        {"fHsl(Vec3(1, 1, 1))", "fHsl: Parameter not a Color() value"},
        {"fHsl(Color(0, 0, 1, 1), 2)", "fHsl: Wrong number of parameters. Expecting 1, found 2"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.probe);
        TR50Test::LogCapture probeLog;
        TLuaParticleSystem bad;
        const std::string script = std::string("pAge = Allocate(1) Anim(fDebug(") + f.probe +
                                   ")) SetNumParticles(1) CreateParticles(1)";
        const bool initOk = bad.Init(script.c_str());
        EXPECT_TRUE(initOk);
        if (!initOk)
            continue;
        bad.EvaluateParticles(0);
        EXPECT_TRUE(probeLog.Contains(f.line)) << probeLog.Text();
        EXPECT_FALSE(probeLog.Contains("Particle Values")) << probeLog.Text();
    }
}

TEST(LuaParticleSystem, ExpireOfNaNRemovesAndStoredFloatsStay) {
    TLuaParticleSystem nan;
    ASSERT_TRUE(nan.Init("pAge = Allocate(1)\n"
                         "Anim(fExpire(pAge + 0 / 0))\n"
                         "SetNumParticles(3) CreateParticles(3)"));
    nan.EvaluateParticles(16);
    EXPECT_EQ(nan.GetParticleCount(), 0);

    // A particle whose program clears keep and then stops is still removed.
    TLuaParticleSystem stopped;
    ASSERT_TRUE(stopped.Init("pB = Allocate(1)\n"
                             "Anim(fExpire(1))\n"
                             "Anim(-pB)\n"
                             "SetNumParticles(2) CreateParticles(2)"));
    stopped.EvaluateParticles(16);
    EXPECT_EQ(stopped.GetParticleCount(), 0);

    // What a stopped program stored before the failing node stays stored.
    TLuaParticleSystem kept;
    ASSERT_TRUE(kept.Init("pB = Allocate(1)\n"
                          "pB:Anim(pB + 2)\n"
                          "Anim(-pB)\n"  // "unm" gets two operands and stops the program
                          "pB:Anim(pB + 100)\n"
                          "SetNumParticles(1) CreateParticles(1)"));
    kept.EvaluateParticles(16);
    auto live = Particles(kept);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].back(), 2.0f);
}

TEST(LuaParticleSystem, SharedScriptStateNumbersSystems) {
    struct SharingOn {
        SharingOn() { TSettings::Set("lpsonescript", "1"); }
        ~SharingOn() { TSettings::Set("lpsonescript", "0"); }
    };
    {
        SharingOn sharing;
        auto first = std::make_unique<TLuaParticleSystem>();
        auto second = std::make_unique<TLuaParticleSystem>();
        ASSERT_EQ(first->GetScript(), second->GetScript());
        const int n0 = first->GetSystemNumber();
        EXPECT_EQ(second->GetSystemNumber(), n0 + 1);
        // Each Init works on its own system, whichever was set up last.
        ASSERT_TRUE(first->Init("SetNumParticles(2) function Update(s) CreateParticles(1) end"));
        ASSERT_TRUE(second->Init("SetNumParticles(3) function Update(s) CreateParticles(2) end"));
        EXPECT_EQ(first->GetCollection().maxParticles, 2);
        EXPECT_EQ(second->GetCollection().maxParticles, 3);
        const std::string u0 = "Update" + std::to_string(n0);
        const std::string u1 = "Update" + std::to_string(n0 + 1);
        EXPECT_FALSE(GlobalIsNil(*first, u0.c_str()));
        EXPECT_FALSE(GlobalIsNil(*first, u1.c_str()));
        // Each update runs its own function and spawns into its own system.
        first->Update(10);
        second->Update(10);
        EXPECT_EQ(first->GetParticleCount(), 1);
        EXPECT_EQ(second->GetParticleCount(), 2);
        // The library ran once: a global set between systems survives.
        first->GetScript()->DoLuaString("marker = 5");
        {
            TLuaParticleSystem third;
            EXPECT_EQ(GlobalNumber(third, "marker"), 5.0);
        }
        // The functions are bound to the third system, which is gone: they
        // do nothing.
        second->GetScript()->DoLuaString("SetNumParticles(9) x = Allocate(1)");
        EXPECT_EQ(second->GetCollection().maxParticles, 3);
        EXPECT_TRUE(GlobalIsNil(*second, "x"));
        first.reset();
        EXPECT_TRUE(GlobalIsNil(*second, u0.c_str()));
        EXPECT_FALSE(GlobalIsNil(*second, u1.c_str()));
        second->Update(10);
        EXPECT_EQ(second->GetParticleCount(), 3);
    }
    TLuaParticleSystem alone;
    EXPECT_TRUE(GlobalIsNil(alone, "marker"));
}

TEST(LuaParticleSystem, FileScriptsFindTheirFolderAndTexture) {
    TR50Test::TempFolder folder{"tr50_particles_"};
    std::filesystem::create_directories(folder / "fx");
    std::ofstream(folder / "fx/sparks.lua") << "SetTexture('spark') SetNumParticles(2)\n";
    std::ofstream(folder / "fx/broken.lua") << "SetNumParticles(\n";
    TR50Test::WritePng(folder / "fx/spark.png", 6, 4, std::vector<uint32_t>(24, 0xFFFFFFFFu), true);
    const str saved = GetAssetFolder();
    SetAssetFolder(str(folder.Path().c_str()));
    ClearFileIndex();
    IndexFolder(str(folder.Path().c_str()), str());
    {
        TR50Test::NullRenderer gpu;
        // Other tests of this program take the image kinds away.
        if (!TAssetManager::IsKindRegistered("png"))
            TAssetManager::RegisterKind("png", [](const str& name) -> TAssetPtr {
                auto texture = TSurfaceTexture::Construct(name, true);
                texture->GetData()->SetName(name);
                texture->GetData()->AddFlags(kTexAlphaFromFile);
                return texture;
            });
        TLuaParticleSystem system;
        EXPECT_FALSE(system.Init("fx/missing.lua"));
        EXPECT_FALSE(system.Init("fx/broken.lua"));
        ASSERT_TRUE(system.Init("fx/sparks.lua"));
        EXPECT_EQ(system.GetFolder(), str("fx/"));
        EXPECT_EQ(system.GetSearchPath(), str("fx/?;fx/?"));
        EXPECT_EQ(system.GetCollection().maxParticles, 2);
        auto* renderer = static_cast<T2dParticleRenderer*>(system.GetRenderer());
        ASSERT_TRUE(renderer->texture);
        EXPECT_EQ(renderer->size.x, 6.0f);
        EXPECT_EQ(renderer->size.y, 4.0f);
        // A name that resolves to nothing leaves the texture as it was.
        system.GetScript()->DoLuaString("SetTexture('nothing')");
        EXPECT_EQ(renderer->size.x, 6.0f);
    }
    ClearFileIndex();
    SetAssetFolder(saved);
}

// Scripts that try to reach outside their particle, the value stack or their
// bounds: each leaves the system working and says what it refused.
TEST(LuaParticleSystem, HostileScriptsAreRefusedAndTheGameGoesOn) {
    const struct {
        const char* name;
        const char* script;
        const char* line;  // expected in the log ("" for none)
        int live;          // live particles after two updates
    } cases[] = {
        {"assign past the end", "Init(CreateValue('assign', {Color(1,2,3,4), 252, 4}))", "", 2},
        {"newindex past the end", "Init(CreateValue('newindex', {250, 9, 1}))", "", 2},
        {"fSelect 1e9", "pColor:Anim(fSelect(1e9, Color(0,0,0,0)))", "", 2},
        {"Allocate(200) twice", "a = Allocate(200) b = Allocate(200) ok = (a ~= nil and b == nil) and 1 or 0",
         "Allocate: a particle holds at most 255 floats (210 in use, 200 asked)", 2},
        {"Allocate after storage", "SetNumParticles(5) CreateParticles(3) p = Allocate(4)", "", 2},
        {"300-deep expression", "local e = pScale for i = 1, 300 do e = 1 + e end pScale:Anim(e)",
         "Particle statement dropped: it is nested more than 255 deep", 2},
        {"300 wide", "local e = {} for i = 1, 300 do e[i] = pScale end Anim(fPick(unpack(e)))",
         "Particle statement dropped: fPick takes at most 255 operands", 2},
        {"SetNumParticles(-1)", "SetNumParticles(-1)", "SetNumParticles: -1 particles asked, 0 made", 0},
        {"unknown index", "Anim(CreateValue('index', {-30000, 1}))", "", 2},
        {"not a handle", "GetParticleMemberParts(newproxy()) CompileParam(newproxy(true)) "
                         "Anim(CreateValue('fVec', {}))", "", 2},
        {"error inside an operand", "Anim(CreateValue('add', {setmetatable({}, {__index = error}), 1}))",
         "Particle statement dropped: compiling its operands failed", 2},
        {"200 deep, 250 entries", "local e = pScale for i = 1, 200 do e = fVec(1, 1, e) end Anim(e)",
         "Particle statement dropped: it needs more than 255 value-stack entries", 2},
        {"Allocate(-1)", "x = Allocate(-1)", "Allocate: a particle holds at most 255 floats", 2},
        {"stack underflow", "Anim(CreateValue('add', {Value(1), Value(2)}))", "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TR50Test::LogCapture log;
        TLuaParticleSystem system;
        Locus locus;
        system.RegisterFunction("dLocus", &locus);
        const std::string script = std::string("SetNumParticles(4) ") + c.script +
                                   "\nfunction Update(s) CreateParticles(1) end";
        const bool initOk = system.Init(script.c_str());
        EXPECT_TRUE(initOk);
        if (!initOk)
            continue;
        system.Update(16);
        system.Update(16);
        EXPECT_EQ(system.GetParticleCount(), c.live);
        EXPECT_LE(system.GetParticleSize(), 255);
        if (*c.line != 0) {
            EXPECT_TRUE(log.Contains(c.line)) << log.Text();
        }
        // The renderer's floats are untouched by what was refused.
        for (const auto& p : Particles(system))
            EXPECT_EQ(p[4], 1.0f);
    }
}

// The array form of the update program against the runner: two systems of
// one script, one of them made to run every particle through the runner,
// are updated alike; their particles, in list order, and the order of their
// free blocks must match bit for bit (new particles take the first free
// block, so the order shows in the particles made after an expiry).
TEST(LuaParticleSystem, ArrayFormMatchesTheRunnerBitForBit) {
    // pAge (10) starts spread out by a cycle, so particles take different
    // branches; 150 particles make three batches.
    const std::string prelude =
        "pAge = Allocate(1) pVelocity = Allocate(2) pB = Allocate(1) pC = Allocate(4)\n"
        "pAge:Init(fOpenCycle(0, 120, 7)) pVelocity:Init(Vec2(fOpenCycle(-3, 5, 11), 2.5))\n"
        "pB:Init(fOpenCycle(1, 9, 5))\n";
    const struct {
        const char* name;
        const char* script;
        bool array;  // whether the array form can run it
    } cases[] = {
        {"move, age, fade and expire",
         "pPosition:Anim(pPosition + fTimeScale(pVelocity))\n"
         "pAge:Anim(pAge + fAge())\n"
         "pColor:Anim(fFade(pAge, Color(1, 1, 1, 1), 40, Color(1, 0.5, 0, 0.5), 30.5, Color(0, 0, 0, 0)))\n"
         "Anim(fExpire(fGreater(pAge, 130)))\n",
         true},
        {"arithmetic and comparisons",
         "pB:Anim(fLessEqual(pAge, 50) * 3 - pB / 7 + fLess(pB, 4))\n"
         "pVelocity:Anim(fVec(pB, pAge) * 0.5)\n"
         "pScale:Anim(pB / 0)\n",
         true},
        {"mixed widths read floats the program wrote before",
         "pC:Anim(Color(1, 2, 3, 4))\n"
         "pVelocity:Anim(pVelocity + pB)\n"  // reads two floats from pB's entry on
         "pB:Anim(fFade(pAge, 3, 25, Vec2(7, 8)))\n",
         true},
        {"a statement that stops the program",
         "pB:Anim(pB + 2)\n"
         "Anim(-pB)\n"
         "pB:Anim(pB + 100)\n",
         true},
        {"mixed widths read floats of the particle before",
         "pVelocity:Anim(pVelocity + pB)\n", false},
        {"a float of a member by index", "pB:Anim(pC[2])\n", false},
        {"a node the array form does not have", "pB:Anim(fSelect(fLess(pB, 5), pB, 2))\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string script = prelude + c.script +
                                   "SetNumParticles(200) CreateParticles(150)\n"
                                   "function Update(s) CreateParticles(9) end\n";
        TLuaParticleSystem array, runner;
        runner.SetArrayPrograms(false);
        const bool arrayInitOk = array.Init(script.c_str());
        EXPECT_TRUE(arrayInitOk);
        if (!arrayInitOk)
            continue;
        const bool runnerInitOk = runner.Init(script.c_str());
        EXPECT_TRUE(runnerInitOk);
        if (!runnerInitOk)
            continue;
        for (int frame = 0; frame < 6; ++frame) {
            SCOPED_TRACE(frame);
            array.Update(17);
            runner.Update(17);
            EXPECT_EQ(array.RanArrayForm(), c.array);
            EXPECT_FALSE(runner.RanArrayForm());
            const auto a = Particles(array), r = Particles(runner);
            EXPECT_EQ(a.size(), r.size());
            if (a.size() != r.size())
                continue;
            // The first particle that differs is reported; the rest would add nothing.
            for (size_t i = 0; i < a.size(); ++i) {
                const int differs = std::memcmp(a[i].data(), r[i].data(), a[i].size() * sizeof(float));
                EXPECT_EQ(differs, 0) << "particle " << i;
                if (differs != 0)
                    break;
            }
        }
        EXPECT_GT(array.GetParticleCount(), 0);
    }
}
